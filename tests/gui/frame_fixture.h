#pragma once
// A main window on a temporary working folder with scripted dialogs and
// desktop. Hint files go to temporary program and current folders, never
// next to the test binary.

#include "app/music_library_app.h"
#include "core/json.h"
#include "core/paths.h"
#include "support/fake_app.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vel::test {

inline Json make_record(const std::string& id, const std::string& title, const std::string& creator,
                        const std::string& license = "CC0")
{
    Json record = Json::object();
    record["track_id"] = id;
    record["title"] = title;
    record["creator"] = creator;
    record["source"] = "Internet Archive";
    record["license"] = license;
    record["duration"] = 61;
    return record;
}

inline Json small_catalog()
{
    Json catalog = Json::object();
    catalog["records"] = Json::array({make_record("t-1", "Morning Rain", "Ada"),
                                      make_record("t-2", "Night Drive", "Bo", "CC BY 4.0"),
                                      make_record("t-3", "Quiet Field", "Cy", "")});
    catalog["tracks"] = 3;
    return catalog;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "cwd");
        set_app_dir_for_tests(dir / "program");
        old_cwd_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString((dir / "cwd").string()));
    }

    void TearDown() override
    {
        main_window.reset();
        QDir::setCurrent(old_cwd_);
        set_app_dir_for_tests({});
    }

    // A working folder (catalog nullopt: without the validity marker) whose
    // settings ask for `language`.
    fs::path make_root(const fs::path& root, const std::optional<Json>& catalog, const std::string& language = "de")
    {
        fs::create_directories(root / "assets" / "music_cache");
        write_text_file(root / "assets" / "music_cache" / "velmora_settings.json",
                        dump_json(Json{{"language", language}}));
        return make_working_folder(root, catalog);
    }

    MusicLibraryApp& start()
    {
        auto fakes = make_fake_seams();
        dialogs = fakes.dialogs;
        desktop = fakes.desktop;
        main_window = std::make_unique<MusicLibraryApp>(std::move(fakes.seams));
        // The program folder holds no generator: without its runner the
        // context only logs requests and answers false, so a mark in a test
        // never starts a run (the runner's own tests keep it).
        if (!keep_builder_runner)
            main_window->set_builder_runner({});
        return *main_window;
    }

    MusicLibraryApp& start_shown()
    {
        start();
        main_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main_window.get()));
        QApplication::processEvents();
        return *main_window;
    }

    // Shown and past its start-up: the filled table has had its first picture
    // (the split pane is shared out and the layout settled before that).
    MusicLibraryApp& start_painted()
    {
        start();
        QSignalSpy painted(main_window.get(), &MusicLibraryApp::first_filled_paint);
        main_window->show();
        EXPECT_TRUE(wait_until([&] { return !painted.isEmpty(); }, 10000)) << "the filled table was never painted";
        return *main_window;
    }

    TempDir dir;
    bool keep_builder_runner = false;
    std::unique_ptr<MusicLibraryApp> main_window;
    FakeDialogs* dialogs = nullptr;
    FakeDesktop* desktop = nullptr;

private:
    QString old_cwd_;
};

} // namespace vel::test
