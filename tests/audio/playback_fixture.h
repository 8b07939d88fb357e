/*
 * Builds a complete player window per test and lets the test watch the real ffplay child processes
 * it starts. A test calls start(), which fills a temporary folder, swaps in fake dialogs, desktop
 * and package manager, and shows the window. The helpers then read state from two sides: the app's
 * table, status and playing record, and the command line of the running child. Setup and teardown
 * share one process-wide killer hook, so the fixture replaces it before a test and again
 * afterwards.
 */
#pragma once
// The main window on a temporary working folder with real tracks (made by
// ffmpeg), scripted dialogs and desktop, and a process killer that ends only
// the ffplay processes this test program started.

#include "app/music_library_app.h"
#include "audio/audio_tools.h"
#include "audio/ffplay_player.h"
#include "audio/playback_control.h"
#include "audio_fixtures.h"
#include "core/ffmpeg_tools.h"
#include "core/record.h"
#include "core/settings.h"
#include "platform/package_manager.h"
#include "support/fake_app.h"
#include "support/test_support.h"
#include "table/track_table.h"

#include <QApplication>
#include <QCheckBox>
#include <QTableView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <atomic>
#include <csignal>
#include <mutex>

namespace vel::testing {

// An empty path or a duration of zero or less leaves the key out altogether, so a test can make a
// record that lacks the field rather than one holding a blank value.
inline Json track(const std::string& id, const std::string& title, const std::string& local_path, double duration)
{
    Json r = Json::object();
    r["track_id"] = id;
    r["title"] = title;
    r["creator"] = "Test";
    r["license"] = "CC0";
    if (!local_path.empty())
        r["local_path"] = local_path;
    if (duration > 0)
        r["duration"] = duration;
    return r;
}

// A package manager that never installs anything real.
class FakePackageManager final : public PackageManager {
public:
    // Tests may overwrite this or reset it to nullopt, which stands for a system with no install
    // command to offer.
    std::optional<InstallCommand> command =
        InstallCommand{QStringLiteral("apt-get"), QStringLiteral("/usr/bin/pkexec"),
                       {QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
                        QStringLiteral("ffmpeg")}};
    // Runs inside run() after the call has been counted, so a replacement can return a failure or
    // act in the middle of an install.
    std::function<InstallResult()> outcome = [] { return InstallResult{true, "done"}; };
    std::atomic<int> runs{0};
    std::filesystem::path seen_working_dir;

    std::optional<InstallCommand> ffmpeg_install_command() override { return command; }
    InstallResult run(const InstallCommand&, const std::filesystem::path& working_dir, int) override
    {
        ++runs;
        seen_working_dir = working_dir;
        return outcome();
    }
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kills = 0;
        // The hook captures this, so it must not outlive the fixture; TearDown swaps in one that
        // captures nothing.
        set_ffplay_killer([this] {
            ++kills;
            for (const auto& child : ffplay_children())
                ::kill(static_cast<pid_t>(child.pid), SIGTERM);
        });
    }

    void TearDown() override
    {
        // The window goes first, while the counting killer is still installed, and pending events
        // are then handled before the check for leftover processes.
        app.reset();
        QApplication::processEvents();
        EXPECT_TRUE(ffplay_gone()) << "an ffplay outlived the test";
        // Back to the harmless killer of the test main (own children only).
        set_ffplay_killer([] {
            for (const auto& child : ffplay_children())
                ::kill(static_cast<pid_t>(child.pid), SIGKILL);
        });
    }

    // Three tracks sorted by title: A and C have files, B has none.
    Json default_catalog()
    {
        return Json{{"records", Json::array({track("a", "A Morning", "assets/music_cache/tracks/a.wav", 1.2),
                                             track("b", "B Nowhere", "assets/music_cache/tracks/b.wav", 3),
                                             track("c", "C Evening", "assets/music_cache/tracks/c.wav", 1.2)})}};
    }

    // Needs root, which start() sets; before that the path would be relative to the current
    // directory.
    void make_tracks(const std::vector<std::pair<std::string, double>>& files)
    {
        for (const auto& [name, seconds] : files)
            make_sine(root / "assets/music_cache/tracks" / name, seconds);
    }
    // Files that never end by themselves while a test looks at them, however
    // slow the machine; the catalog's durations stay as they are.
    static constexpr double LONG_SECONDS = 30.0;
    void make_long_tracks() { make_tracks({{"a.wav", LONG_SECONDS}, {"c.wav", LONG_SECONDS}}); }

    MusicLibraryApp& start(const Json& catalog, bool with_default_files = true)
    {
        fs::create_directories(dir / "root/assets/music_cache/tracks");
        // Settings and catalog are on disk before the window is constructed, so it never starts on
        // a half-filled folder.
        test::write_text_file(dir / "root/assets/music_cache/velmora_settings.json",
                              dump_json(Json{{"language", "en"}, {"volume", 80}}));
        root = test::make_working_folder(dir / "root", catalog);
        if (with_default_files)
            make_tracks({{"a.wav", 1.2}, {"c.wav", 1.2}});
        auto fakes = test::make_fake_seams();
        dialogs = fakes.dialogs;
        desktop = fakes.desktop;
        app = std::make_unique<MusicLibraryApp>(std::move(fakes.seams));
        auto manager = std::make_unique<FakePackageManager>();
        // Keep the raw pointer before ownership moves away; it is usable only as long as the new
        // owner keeps the manager.
        packages = manager.get();
        app->playback().audio_tools().set_package_manager(std::move(manager));
        app->show();
        QApplication::processEvents();
        return *app;
    }

    PlaybackControl& playback() { return app->playback(); }

    // Playback reads `clock` from here on: time passes only by advance().
    // It starts well above 0, which would read as "no start time".
    void use_manual_clock()
    {
        clock = 1000.0;
        playback().set_clock([this] { return clock; });
    }
    // Only changes the number: from 1000.0, advance(1.5) gives 1001.5. Playback sees it only after
    // use_manual_clock().
    void advance(double seconds) { clock += seconds; }
    FfplayAudioPlayer* engine() { return app->playback().player(); }

    std::vector<std::string> running_cmdline()
    {
        const auto children = ffplay_children();
        // With no child or more than one there is no single answer, so the result is empty, and
        // running_file() and running_option() return empty strings too.
        if (children.size() != 1)
            return {};
        return process_cmdline(children.front().pid);
    }
    std::string running_file()
    {
        const auto cmd = running_cmdline();
        // Relies on the file being the last argument.
        return cmd.empty() ? std::string() : cmd.back();
    }
    std::string running_option(const std::string& option)
    {
        const auto cmd = running_cmdline();
        // Stopping one short keeps cmd[i + 1] in range, also for an empty list. For example,
        // "-volume", "80", "a.wav" gives "80" for "-volume".
        for (std::size_t i = 0; i + 1 < cmd.size(); ++i)
            if (cmd[i] == option)
                return cmd[i + 1];
        return {};
    }
    // Rows count only visible records in their present order, so look them up again after sorting
    // or filtering. The first match wins, and a title not shown gives -1.
    int row_of(const std::string& title)
    {
        for (std::size_t i = 0; i < app->table().visible_records().size(); ++i)
            if (record_value(*app->table().visible_records()[i], "title") == title)
                return static_cast<int>(i);
        return -1;
    }
    void select(const std::string& title) { app->table().select_row_only(row_of(title)); }
    QString status() const { return app->status_text(); }
    std::string playing_title() const
    {
        auto r = app->playback().playing_record();
        return r ? record_value(*r, "title") : std::string();
    }

    test::TempDir dir;
    fs::path root;
    std::unique_ptr<MusicLibraryApp> app;
    test::FakeDialogs* dialogs = nullptr;
    test::FakeDesktop* desktop = nullptr;
    FakePackageManager* packages = nullptr;
    // Counts calls of the killer, not processes ended: a call that finds no child still adds one.
    std::atomic<int> kills{0};
    double clock = 0.0;
};

} // namespace vel::testing
