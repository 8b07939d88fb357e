// The audio-dependency check and installer (with a scripted package manager),
// the busy popups, the music-cache cleanup and the waveform preview window.

#include "widgets/popups.h"
#include "audio/waveform_window.h"
#include "playback_fixture.h"

#include "core/text.h"

#include <QProgressBar>
#include <QStandardPaths>

#include <unistd.h>

using namespace vel;
using namespace vel::testing;

namespace {

// ffplay is nowhere: not in the working folder, not on the search path.
class NoFfplayTest : public PlaybackTest {
protected:
    // Replaces PATH with a folder that holds nothing, so programs called by bare name are no
    // longer found. The ASSERT ends only this helper, not the test that called it.
    void hide_ffplay()
    {
        fs::create_directories(dir / "empty_bin");
        path_env = std::make_unique<ScopedEnv>("PATH", QByteArray((dir / "empty_bin").string().c_str()));
        ASSERT_FALSE(find_ffplay());
    }
    // What an installation does here: ffplay appears in the working folder.
    void provide_ffplay() { fs::create_symlink("/usr/bin/ffplay", root / "ffplay"); }

    // PATH is restored before the base class cleans up; left to the member's destructor, it would
    // come back only after the whole TearDown.
    void TearDown() override
    {
        path_env.reset();
        PlaybackTest::TearDown();
    }
    std::unique_ptr<ScopedEnv> path_env;
};

TEST_F(NoFfplayTest, DecliningTheInstallStartsNothing)
{
    start(default_catalog());
    hide_ffplay();
    // The answer is queued before playing starts, because the question is asked and answered
    // inside play_selected: the count is checked right after it without any wait.
    dialogs->yes_no_answers.push_back(false);
    select("A Morning");
    playback().play_selected();
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("ffplay.exe missing"));
    EXPECT_EQ(dialogs->last("yes_no")->text,
              QStringLiteral("Internal playback needs ffplay.exe from FFmpeg.\n\nInstall FFmpeg in the background now?\n"
                             "The app uses apt-get, dnf, pacman or zypper when available."));
    EXPECT_EQ(packages->runs.load(), 0);
    EXPECT_EQ(playing_title(), "");
    EXPECT_EQ(playback().player(), nullptr);
}

TEST_F(NoFfplayTest, SuccessfulInstallStartsTheTrackThatWasAskedFor)
{
    start(default_catalog(), false);
    // The tracks are made while PATH is still intact, since make_audio starts ffmpeg by its bare
    // name and hide_ffplay would make that fail.
    make_long_tracks();
    hide_ffplay();
    // Stands in for the package manager's run: the link is created before success is reported, so
    // ffplay can be found by the time the result is handled.
    packages->outcome = [this] {
        provide_ffplay();
        return InstallResult{true, "Setting up ffmpeg ..."};
    };
    dialogs->yes_no_answers.push_back(true);
    select("C Evening");
    playback().play_selected();
    // Status line and popup are checked without waiting, so both must be in place when
    // play_selected returns, while the install goes on.
    EXPECT_EQ(status(), QStringLiteral("Installing FFmpeg..."));
    auto popups = app->findChildren<BusyPopup*>();
    ASSERT_FALSE(popups.empty());
    BusyPopup* popup = popups.back();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->message(), QStringLiteral("Installing FFmpeg..."));
    EXPECT_EQ(popup->size(), QSize(460, 146));

    // No second click follows: the title can only appear if the finished install starts the track
    // that was asked for earlier.
    ASSERT_TRUE(wait_until([&] { return playing_title() == "C Evening"; }, 20000)) << dialogs->transcript();
    EXPECT_EQ(packages->runs.load(), 1);
    EXPECT_EQ(packages->seen_working_dir, root);
    EXPECT_TRUE(dialogs->shown("info", QStringLiteral("FFmpeg/ffplay is available or has been installed.")));
    ASSERT_EQ(ffplay_children().size(), 1u);
    EXPECT_EQ(running_file(), (root / "assets/music_cache/tracks/c.wav").string());
    // A popup object may outlive its closing, so the check is that none is visible, not that none
    // exists.
    for (auto* p : app->findChildren<BusyPopup*>())
        EXPECT_FALSE(p->isVisible());
}

// No outcome is set here, so the test never creates the ffplay link. The install is still reported
// as done, exactly once, but no track may start and no second attempt may follow.
TEST_F(NoFfplayTest, InstallThatLeavesFfplayMissingDoesNotRetry)
{
    start(default_catalog());
    hide_ffplay();
    dialogs->yes_no_answers.push_back(true);
    select("A Morning");
    playback().play_selected();
    // Nothing starts playing in this case, so the end of the install itself is what the test waits
    // for.
    ASSERT_TRUE(wait_until([&] { return app->playback().audio_tools().installs_running() == 0; }, 20000));
    EXPECT_EQ(status(), app->qtext("ffmpeg_installed"));
    EXPECT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(playing_title(), "");
    EXPECT_TRUE(ffplay_children().empty());
}

TEST_F(NoFfplayTest, FailedInstallShowsTheTailOfItsOutput)
{
    start(default_catalog());
    hide_ffplay();
    // The marker is 10 characters long and replaces 10, so the output stays at 5000; the error
    // line adds 34, which makes 5034. The last 1200 characters begin at offset 3834 and the last
    // 3000 at 2034, so neither tail contains the marker and both end with the error line.
    std::string output(5000, 'x');
    output.replace(0, 10, "BEGINNING!");
    output += "E: Unable to locate package ffmpeg";
    packages->outcome = [output] { return InstallResult{false, output}; };
    dialogs->yes_no_answers.push_back(true);
    select("A Morning");
    playback().play_selected();
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 20000));
    const QString prefix = QStringLiteral("FFmpeg could not be installed automatically.\n\n");
    const QString tail_1200 = qs(output.substr(output.size() - 1200));
    const QString tail_3000 = qs(output.substr(output.size() - 3000));
    // The status line gets the shorter tail and the dialog the longer one, both after the same
    // prefix.
    EXPECT_EQ(status(), prefix + tail_1200);
    EXPECT_EQ(dialogs->last("error")->text, prefix + tail_3000);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(playing_title(), "");
}

TEST_F(NoFfplayTest, NoPackageManagerSaysSoAndStartsNothing)
{
    start(default_catalog());
    hide_ffplay();
    // With no command there is nothing to run, so the check has to end in an error dialog even
    // though a yes is waiting in the queue.
    packages->command.reset();
    dialogs->yes_no_answers.push_back(true);
    app->playback().audio_tools().check_audio_dependency();
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->text,
              QStringLiteral("None of apt-get, dnf, pacman or zypper was found. Please install FFmpeg and put "
                             "ffplay.exe into PATH."));
    EXPECT_EQ(packages->runs.load(), 0);
    // Stricter than checking visibility: no popup may have been created at all.
    EXPECT_TRUE(app->findChildren<BusyPopup*>().isEmpty());
}

TEST_F(NoFfplayTest, SeekAfterFfplayVanishedReportsInTheStatusLine)
{
    start(default_catalog(), false);
    make_tracks({{"a.wav", LONG_SECONDS}});
    select("A Morning");
    playback().play_selected();
    // The player must be running before ffplay is hidden; otherwise the seek below would not act
    // on a playing track.
    ASSERT_EQ(ffplay_children().size(), 1u);
    hide_ffplay();
    // A running process does not help here: the seek is expected to report ffplay as not found,
    // and the volume change after it must not throw.
    playback().seek_audio(1.0);
    EXPECT_EQ(status(), QString::fromUtf8(FFPLAY_NOT_FOUND_TEXT));
    EXPECT_NO_THROW(app->playback().volume_scale()->setValue(30)); // ignored
    playback().stop_audio();
    EXPECT_TRUE(ffplay_gone());
}

TEST_F(PlaybackTest, CheckWithFfplayPresentOnlyConfirms)
{
    start(default_catalog());
    app->playback().audio_tools().check_audio_dependency();
    // Counts dialogs of every kind, so a question or an error beside the one confirmation would
    // fail the test too.
    ASSERT_EQ(dialogs->calls.size(), 1u) << dialogs->transcript();
    EXPECT_EQ(dialogs->calls[0].kind, "info");
    EXPECT_EQ(dialogs->calls[0].text, app->qtext("ffmpeg_installed"));
    EXPECT_EQ(packages->runs.load(), 0);
}

TEST(SystemPackageManager, CommandsPerManager)
{
    // Joining the arguments with spaces checks their number, order and spelling in one comparison.
    // A manager that is not known, such as brew here, gives an empty list.
    EXPECT_EQ(ffmpeg_install_arguments(QStringLiteral("winget")).join(QLatin1Char(' ')),
              QStringLiteral("install --id Gyan.FFmpeg -e --silent --accept-package-agreements --accept-source-agreements"));
    EXPECT_EQ(ffmpeg_install_arguments(QStringLiteral("choco")).join(QLatin1Char(' ')),
              QStringLiteral("install ffmpeg -y --no-progress"));
    EXPECT_EQ(ffmpeg_install_arguments(QStringLiteral("apt-get")).join(QLatin1Char(' ')), QStringLiteral("install -y ffmpeg"));
    EXPECT_EQ(ffmpeg_install_arguments(QStringLiteral("pacman")).join(QLatin1Char(' ')), QStringLiteral("-S --noconfirm ffmpeg"));
    EXPECT_TRUE(ffmpeg_install_arguments(QStringLiteral("brew")).isEmpty());
    // Here: apt-get is on the search path, so a command exists; nothing is run.
    SystemPackageManager system;
    const auto command = system.ffmpeg_install_command();
    // A command is expected only if a package manager is found and the test runs as root or can
    // find pkexec; on other machines the result is not checked.
    if (!find_system_package_manager().isEmpty() && (::geteuid() == 0 || !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())) {
        ASSERT_TRUE(command);
        EXPECT_TRUE(command->arguments.contains(QStringLiteral("ffmpeg")));
    }
    // A real run of a harmless program: exit code, merged output, time-out.
    const InstallResult ok = system.run({QStringLiteral("sh"), QStringLiteral("/bin/sh"),
                                         {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")}},
                                        {}, 5000);
    EXPECT_TRUE(ok.ok);
    EXPECT_NE(ok.output.find("out"), std::string::npos);
    EXPECT_NE(ok.output.find("err"), std::string::npos);
    const InstallResult failed =
        system.run({QStringLiteral("sh"), QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}}, {}, 5000);
    EXPECT_FALSE(failed.ok);
    // exec replaces the shell with sleep, so the process that runs into the limit is sleep itself
    // and no child of a shell is left over. The limit of 300 ms is far below the 20 s it would
    // take.
    const InstallResult slow =
        system.run({QStringLiteral("sh"), QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 20")}}, {}, 300);
    EXPECT_FALSE(slow.ok);
    EXPECT_NE(slow.output.find("Timeout"), std::string::npos);
    // A program that cannot be started must be reported as a failed result with some text in it,
    // not as an empty one.
    const InstallResult missing = system.run({QStringLiteral("x"), QStringLiteral("/nonexistent/installer"), {}}, {}, 1000);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.output.empty());
}

TEST(Popups, SizesPositionsAndTexts)
{
    QWidget main;
    main.setGeometry(100, 50, 1000, 700);
    // The popup is centred: (1000 - 280) / 2 = 360 and (700 - 120) / 2 = 290 from the window's
    // corner. In the small window below, the same sums give -40 and -10, which are raised to 40,
    // so the result is 100 + 40 and 50 + 40.
    EXPECT_EQ(popup_position(QRect(100, 50, 1000, 700), 280, 120), QPoint(100 + 360, 50 + 290));
    EXPECT_EQ(popup_position(QRect(100, 50, 200, 100), 280, 120), QPoint(140, 90)); // at least 40 in
    BusyPopup* loading = show_loading_popup(&main, QStringLiteral("Loading..."));
    // Only a start that lasts shows it.
    EXPECT_FALSE(loading->isVisible());
    EXPECT_TRUE(wait_until([&] { return loading->isVisible(); }, 5000));
    EXPECT_EQ(loading->size(), QSize(280, 96));
    EXPECT_EQ(loading->message(), QStringLiteral("Loading..."));
    EXPECT_EQ(loading->bar()->interval_ms(), 12);
    EXPECT_EQ(loading->bar()->width(), 220);
    // The step is compared with an earlier reading because the bar may already have moved while
    // the test waited for the popup to show.
    const int before = loading->bar()->step();
    EXPECT_TRUE(wait_until([&] { return loading->bar()->step() > before; }, 5000)); // the bar moves
    BusyPopup* progress = show_progress_popup(&main, QStringLiteral("Compressing"));
    EXPECT_EQ(progress->size(), QSize(460, 146));
    EXPECT_EQ(progress->bar()->width(), 260);
    EXPECT_EQ(progress->detail(), QString());
    // Detail and message are separate texts; both are read back after both were set, so one
    // overwriting the other would show.
    progress->set_detail(QStringLiteral("3 / 10"));
    progress->set_message(QStringLiteral("Compressing track 3"));
    EXPECT_EQ(progress->detail(), QStringLiteral("3 / 10"));
    EXPECT_EQ(progress->message(), QStringLiteral("Compressing track 3"));
    QPointer<BusyPopup> guard(progress);
    progress->close();
    // Closing only posts the deletion, so the DeferredDelete event is delivered by hand before the
    // guard is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    loading->close();
}

// ---- cache cleanup ----

class CacheCleanupTest : public PlaybackTest {
protected:
    fs::path cache() const { return paths().cache_dir; }
};

TEST_F(CacheCleanupTest, OnlyCatalogFilesMeansNothingToClean)
{
    start(default_catalog(), false);
    // Without the tracks folder only files that the cleanup must leave alone remain, so it reports
    // that and never asks.
    fs::remove_all(cache() / "tracks");
    app->playback().audio_tools().clean_music_cache();
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Clean local music cache"));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("No removable music cache found."));
    EXPECT_EQ(dialogs->count("yes_no"), 0);
}

TEST_F(CacheCleanupTest, DeletesTheAudioFoldersInsideTheCacheOnly)
{
    start(default_catalog(), false);
    const fs::path outside = dir / "outside";
    // Everything under outside is reached from the cache through links only, so it shows whether
    // the deletion follows them.
    test::write_text_file(outside / "kept_tracks/song.wav", std::string(500, 't'));
    test::write_text_file(outside / "precious.txt", "keep me");
    fs::remove_all(cache() / "tracks");
    fs::create_directory_symlink(outside / "kept_tracks", cache() / "tracks"); // counted, never deleted
    test::write_text_file(cache() / "previews/p1.mp3", std::string(1000, 'p'));
    test::write_text_file(cache() / "player_cache/sub/b.bin", std::string(2000, 'b'));
    fs::create_symlink(outside / "precious.txt", cache() / "previews/link.txt"); // a link, not its target
    fs::create_directory_symlink(outside, cache() / "player_cache/outside_dir");

    const CacheStats stats = app->playback().audio_tools().cache_cleanup_stats();
    EXPECT_EQ(stats.files, 5); // song, p1, link.txt, b.bin, outside_dir (links are entries)
    // 500 + 1000 + 2000 bytes: the song counts although tracks is a link, while the two links
    // inside the folders count as entries with no size. Following link.txt would add the 7 bytes
    // of its target.
    EXPECT_EQ(stats.bytes, 3500u);

    dialogs->yes_no_answers.push_back(true);
    app->playback().audio_tools().clean_music_cache();
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    // 3500 bytes round to 0.00 at two decimals, so the file count is the part of this text that
    // shows what was found.
    EXPECT_EQ(dialogs->last("yes_no")->text,
              QStringLiteral("Cache path:\n") + qpath(cache()) +
                  QStringLiteral("\n\nFiles to delete: 5\nSize: 0.00 MB\n\nThis deletes tracks, previews, and "
                                 "player_cache. Catalog files remain. Continue?"));
    EXPECT_FALSE(fs::exists(cache() / "previews"));
    EXPECT_FALSE(fs::exists(cache() / "player_cache"));
    // The song was among the 5 files counted, yet it stays, because it lies behind the tracks
    // link.
    EXPECT_TRUE(fs::exists(outside / "kept_tracks/song.wav"));
    EXPECT_EQ(test::read_text_file(outside / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(paths().catalog));
    EXPECT_TRUE(fs::exists(paths().settings));
    EXPECT_EQ(status(), QStringLiteral("Music cache cleaned: 5 files, 0.00 MB removed."));
    EXPECT_EQ(dialogs->last("info")->text, status());
    EXPECT_EQ(app->library().records().size(), 3u); // reloaded
}

TEST_F(CacheCleanupTest, ALinkToTheCacheItselfNeverDeletesTheCatalog)
{
    start(default_catalog(), false);
    fs::remove_all(cache() / "tracks");
    // One link leads to the cache itself and the next to the folder above it. Deleting through the
    // first would take the catalog, through the second the whole assets folder. The real folder
    // player_cache must still go.
    fs::create_directory_symlink(cache(), cache() / "tracks");
    fs::create_directory_symlink(cache() / "..", cache() / "previews");
    test::write_text_file(cache() / "player_cache/x.bin", "x");
    EXPECT_EQ(delete_cache_audio_folders(cache()), "");
    EXPECT_TRUE(fs::exists(paths().catalog));
    EXPECT_TRUE(fs::exists(root / "assets"));
    EXPECT_FALSE(fs::exists(cache() / "player_cache"));
}

TEST_F(CacheCleanupTest, ALinkToAnotherFolderOfTheCacheKeepsThatFolder)
{
    start(default_catalog(), false);
    fs::remove_all(cache() / "tracks");
    test::write_text_file(cache() / "backups/music_library_20250101_120000.zip", "backup");
    // The target lies inside the cache this time, so checking only that a path stays within the
    // cache would not protect the backup.
    fs::create_directory_symlink(cache() / "backups", cache() / "tracks");
    test::write_text_file(cache() / "previews/p.mp3", "p");
    dialogs->yes_no_answers.push_back(true);
    app->playback().audio_tools().clean_music_cache();
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    EXPECT_EQ(test::read_text_file(cache() / "backups/music_library_20250101_120000.zip"), "backup");
    // is_symlink looks at the link itself, where exists would follow it: the link stays in place,
    // while the real previews folder is removed.
    EXPECT_TRUE(fs::is_symlink(cache() / "tracks"));
    EXPECT_FALSE(fs::exists(cache() / "previews"));
}

TEST_F(CacheCleanupTest, DecliningKeepsEverything)
{
    start(default_catalog(), true);
    dialogs->yes_no_answers.push_back(false);
    app->playback().audio_tools().clean_music_cache();
    EXPECT_TRUE(fs::exists(cache() / "tracks/a.wav"));
    // After a no there is no closing message either, neither for a finished cleanup nor for an
    // empty cache.
    EXPECT_EQ(dialogs->count("info"), 0);
}

// ---- waveform preview window ----

TEST_F(PlaybackTest, WaveformPreviewOfTheSelectedTrack)
{
    start(default_catalog());
    // With nothing selected there is no track to draw, so the call returns null and tells the user
    // in a dialog.
    app->table().view()->clearSelection();
    EXPECT_EQ(show_waveform_preview(app->ctx(), app->table(), app->playback()), nullptr);
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("No new tracks marked."));

    select("C Evening");
    // The QPointer turns null if the window is deleted during the wait below, and the waiting
    // condition checks it before touching the canvas.
    QPointer<WaveformWindow> window = show_waveform_preview(app->ctx(), app->table(), app->playback());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Waveform preview..."));
    EXPECT_EQ(window->size(), QSize(900, 360));
    EXPECT_EQ(window->title_label()->text(), QStringLiteral("C Evening"));
    EXPECT_TRUE(window->canvas()->values().empty()); // loading first
    ASSERT_TRUE(wait_until([&] { return window && !window->canvas()->values().empty(); }, 30000));
    // 1.2 s of a real sine at 4 kHz: the peaks, not the substitute.
    EXPECT_NEAR(window->canvas()->values()[50], 0.125, 0.03);
    EXPECT_GE(window->canvas()->height(), 240);

    // A window closed before the result arrives gets no call.
    select("B Nowhere");
    QPointer<WaveformWindow> closed = show_waveform_preview(app->ctx(), app->table(), app->playback());
    ASSERT_TRUE(closed);
    // The window is closed and deleted at once, with no wait for its waveform, so the job can
    // still be under way when its window is gone.
    closed->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(closed.isNull());
    // Its result is delivered all the same and must find no canvas to draw on.
    EXPECT_TRUE(app->ctx().jobs().wait_for_idle(30000));
}

} // namespace
