// The log window on a big log, the start diagnostics and the GUI self-test
// through their menu operations, and `velmora --self-test` run as a program.

#include "frame_fixture.h"

#include "core/curation_store.h"
#include "core/diagnostics.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "support/static_http_server.h"
#include "tools/diagnostics/log_window.h"
#include "widgets/table_window.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QListView>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollBar>

#include <map>
#include <set>

namespace vel::test {
namespace {

// Looks only at visible top-level widgets, so a window that was closed but not yet deleted is
// passed over. Null means there is no such window yet, which lets callers poll this inside
// wait_until. Titles are translated, so the caller has to ask in the language the test runs in.
QWidget* window_titled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

// Rows of a table window as texts, one vector per row.
std::vector<std::vector<std::string>> table_rows(QWidget* window) { return table_window_rows(window); }

std::vector<std::string> headings(QWidget* window)
{
    std::vector<std::string> out;
    for (int c = 0; c < table_window_column_count(window); ++c) out.push_back(table_window_heading(window, c));
    return out;
}

// Every file below the cache folder with its bytes' digest, size and time.
std::map<std::string, std::string> cache_files(const std::set<fs::path>& except)
{
    // The map is sorted by path, so two snapshots compare equal whatever order the folder iterator
    // delivers.
    std::map<std::string, std::string> out;
    // With an error code a missing cache folder gives an empty range instead of an exception. The
    // result is then an empty map, which is why the caller first checks that the catalog is in it.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(paths().cache_dir, ec)) {
        // Exceptions are matched as whole paths, so they must be spelled the way the iterator
        // builds them from paths().cache_dir. Folders are skipped too, so a new empty folder would
        // not show up as a difference.
        if (except.count(entry.path()) || !entry.is_regular_file()) continue;
        const auto time = entry.last_write_time().time_since_epoch().count();
        // The digest shows changed bytes; the time also shows a file that was rewritten with the
        // same bytes.
        out[path_to_utf8(entry.path())] =
            sha1_hex(read_text_file(entry.path())) + " " + std::to_string(entry.file_size()) + " " + std::to_string(time);
    }
    return out;
}

// The three environment variables are members, so they are set after the FrameTest base is built
// and before SetUp runs, and they are restored only after TearDown. Everything a test starts
// therefore sees the temporary folders and the unreachable feed.
class DiagnosticsTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        fs::create_directories(dir / "home");
    }
    void TearDown() override
    {
        // Archive writes run in the background and are waited for before the base fixture takes
        // its turn.
        EXPECT_TRUE(wait_for_archive_writes(20000));
        // The list is returned by value, so closing windows does not disturb the loop. The main
        // window is left to FrameTest::TearDown.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main_window.get() && w->isVisible()) w->close();
        FrameTest::TearDown();
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a timeout
    // it therefore goes on and returns null, and the caller must assert the pointer before using
    // it.
    QWidget* run_self_test_window(const QString& title)
    {
        EXPECT_TRUE(main_window->run_operation("show_gui_regression_test"));
        QWidget* window = nullptr;
        EXPECT_TRUE(wait_until([&] { return (window = window_titled(title)) != nullptr; }, 15000));
        return window;
    }
    // The version check gets no answer here, so its row is a warning in the tests that keep this
    // value, without depending on a network. A test that needs a feed sets the variable again in
    // its own scope.
    ScopedEnv feed{"VELMORA_UPDATE_URL", unreachable_feed_url()};
    // Older installations the recovery would look at: only the test's own.
    ScopedEnv data_home{"XDG_DATA_HOME", path_to_utf8(dir / "data")};
    ScopedEnv home{"HOME", path_to_utf8(dir / "home")};
};

// Writes the log before the window opens, waits for the loading to end and then checks the rows,
// the scroll position, the copied text and that there is one window at a time.
TEST_F(DiagnosticsTest, LogWindowOpensABigLogAtItsEnd)
{
    make_root(dir / "root", small_catalog());
    // About 20 MB: every line numbered, one with bytes that are no UTF-8.
    std::string log;
    const int lines = 250000;
    // A line with a five-digit number takes 84 bytes: 27 for the start, 5 digits, a blank, 50
    // letters and the line feed. 250000 * 84 reserves 21 MB up front, so the string is not copied
    // again and again while it grows.
    log.reserve(std::size_t(lines) * 84);
    for (int i = 0; i < lines; ++i) {
        log += "2026-06-04 10:00:00 | line " + std::to_string(i) + " " + std::string(50, 'x');
        // The odd bytes go into the last line but one. The last line and the one at lines - 3,
        // which the copy check compares in full, stay plain text.
        log += i == lines - 2 ? " \xFF\xFE\n" : "\n";
    }
    write_text_file(paths().app_log, log);
    start_shown();

    ASSERT_TRUE(main_window->run_operation("show_log_window"));
    auto* window = main_window->findChild<LogWindow*>(QStringLiteral("log_window"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Logfenster"));
    EXPECT_EQ(window->size(), QSize(860, 520));
    EXPECT_FALSE(window->isModal());
    // The window exists before its rows do, so the model is asked only after loaded() turns true.
    ASSERT_TRUE(wait_until([&] { return window->loaded(); }, 10000));

    QListView* view = window->view();
    // An exact count: a line lost at the odd bytes, or one the program appended to the log before
    // loading, would fail here.
    ASSERT_EQ(view->model()->rowCount(), lines);
    EXPECT_EQ(view->model()->index(0, 0).data().toString().toStdString(),
              "2026-06-04 10:00:00 | line 0 " + std::string(50, 'x'));
    // Bytes that are no UTF-8 arrive as the replacement character U+FFFD; the line itself is kept.
    EXPECT_TRUE(view->model()->index(lines - 2, 0).data().toString().contains(QChar(0xFFFD)));
    // Scrolled to the end: the last line is on the screen, the first is not.
    QApplication::processEvents();
    const QRect shown = view->viewport()->rect();
    // visualRect() is in viewport coordinates, so a row scrolled out of view has a rectangle that
    // does not meet the viewport's own.
    EXPECT_TRUE(shown.intersects(view->visualRect(view->model()->index(lines - 1, 0))));
    EXPECT_FALSE(shown.intersects(view->visualRect(view->model()->index(0, 0))));
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());

    // Copy gives the selected lines in order.
    view->selectionModel()->select(view->model()->index(lines - 1, 0), QItemSelectionModel::Select);
    // Select adds to the selection, and the later row was selected first. The expected text has
    // them in row order and leaves out the unselected row between them, so the order of clicking
    // must not matter.
    view->selectionModel()->select(view->model()->index(lines - 3, 0), QItemSelectionModel::Select);
    EXPECT_EQ(window->selected_text().toStdString(), "2026-06-04 10:00:00 | line " + std::to_string(lines - 3) + " "
                                                         + std::string(50, 'x') + "\n2026-06-04 10:00:00 | line "
                                                         + std::to_string(lines - 1) + " " + std::string(50, 'x'));

    // Asked again, the one window comes to the front.
    ASSERT_TRUE(main_window->run_operation("show_log_window"));
    EXPECT_EQ(main_window->findChildren<LogWindow*>().size(), 1);
    window->findChild<QPushButton*>(QStringLiteral("log_window_close"))->click();
    // Waits for the window to be gone from the main window's children, not just hidden: closing
    // has to delete it, and that may take a turn of the event loop.
    EXPECT_TRUE(wait_until([&] { return main_window->findChildren<LogWindow*>().isEmpty(); }, 5000));
}

// A missing log is no error: the window still opens, reports itself loaded and has no rows.
TEST_F(DiagnosticsTest, LogWindowWithoutALogIsEmpty)
{
    make_root(dir / "root", small_catalog(), "en");
    fs::remove(paths().app_log);
    start();
    ASSERT_TRUE(main_window->run_operation("show_log_window"));
    auto* window = main_window->findChild<LogWindow*>(QStringLiteral("log_window"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Log window"));
    ASSERT_TRUE(wait_until([&] { return window->loaded(); }, 10000));
    EXPECT_EQ(window->view()->model()->rowCount(), 0);
}

// Runs the same operation in German and, after set_language, in English. The first window is
// closed in between, and the second is found by its translated title.
TEST_F(DiagnosticsTest, StartDiagnosticsInBothLanguages)
{
    make_root(dir / "root", small_catalog());
    start();
    ASSERT_TRUE(main_window->run_operation("show_start_diagnostics"));
    QWidget* window = nullptr;
    // The lambda assigns the window as it polls, so the pointer is set by the time the wait
    // succeeds.
    ASSERT_TRUE(wait_until([&] { return (window = window_titled(QStringLiteral("Start-Diagnose"))) != nullptr; }, 10000));
    EXPECT_EQ(headings(window), (std::vector<std::string>{"Feld", "Status", "Wert"}));
    const auto rows = table_rows(window);
    // Fatal, because the fixed rows below are read by index.
    ASSERT_GE(rows.size(), 12u);
    EXPECT_EQ(rows[0][0], "App");
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Arbeitsordner", "OK", path_to_utf8(paths().root)}));
    EXPECT_EQ(rows[4], (std::vector<std::string>{"Titel", "OK", "3"}));
    bool warned = false;
    for (const auto& row : rows) {
        EXPECT_TRUE(row[1] == "OK" || row[1] == "Warnung") << row[0] << ": " << row[1];
        // The database row is looked up by name, as its place is not fixed here. If the row were
        // missing, warned would stay false and the check after the loop would fail.
        if (row[0] == "SQLite") warned = row[1] == "Warnung";
    }
    EXPECT_TRUE(warned) << "the demo folder has no database";
    window->close();

    main_window->set_language("en");
    ASSERT_TRUE(main_window->run_operation("show_start_diagnostics"));
    ASSERT_TRUE(wait_until([&] { return (window = window_titled(QStringLiteral("Start diagnostics"))) != nullptr; }, 10000));
    EXPECT_EQ(headings(window), (std::vector<std::string>{"Field", "Status", "Value"}));
    EXPECT_EQ(table_rows(window)[4], (std::vector<std::string>{"Tracks", "OK", "3"}));
}

// The self-test writes to the real curation store to prove that it is writable. This test pins the
// rows and the summary, then checks that the probe entry is gone and the user's own entry and the
// catalog are unchanged.
TEST_F(DiagnosticsTest, SelfTestRowsSummaryAndNoTraceInTheLibrary)
{
    make_root(dir / "root", small_catalog());
    write_text_file(paths().curation, dump_json(Json{{"version", 1}, {"tracks", Json{{"t-1", Json{{"status", "favorite"}}}}}}));
    start();
    // Read after start(), so that whatever the start itself does to the catalog is not blamed on
    // the self-test.
    const std::string catalog_before = read_text_file(paths().catalog);

    ASSERT_TRUE(main_window->run_operation("show_gui_regression_test"));
    QWidget* window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = window_titled(QStringLiteral("GUI-Regressionstest..."))) != nullptr; }, 15000));
    EXPECT_EQ(headings(window), (std::vector<std::string>{"Test", "Status", "Wert"}));
    const auto rows = table_rows(window);
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"Katalog geladen", "Spalten sofort gespeichert", "Kuratierung schreibbar",
                                               "Offline-Suchindex", "Repair-Trockenlauf", "Katalog-Rettung",
                                               "Lokale Musiksuche Roots", "Website-Version"}));
    EXPECT_EQ(rows[0][2], "3 Titel");
    EXPECT_EQ(rows[1][1], "OK");
    // Only the ending is compared, since the number of visible columns depends on the settings.
    EXPECT_TRUE(ends_with(rows[1][2], " sichtbar"));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"Kuratierung schreibbar", "OK", path_to_utf8(paths().curation)}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"Offline-Suchindex", "OK", "3"}));
    // The three records name no file: each is a row of the dry run.
    EXPECT_EQ(rows[4], (std::vector<std::string>{"Repair-Trockenlauf", "Warnung", "3 Aktionen"}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"Katalog-Rettung", "OK",
                                                 "Keine neueren oder groesseren Katalogstaende gefunden. Der aktuelle "
                                                 "Katalog enthaelt 3 Titel."}));
    // No website here: a warning, counted as one.
    EXPECT_EQ(rows[7][1], "Warnung");
    // Six and two make the eight rows: the repair dry run and the website version warn, so the
    // music search row, not checked by itself, has to be OK as well.
    EXPECT_EQ(main_window->status_text(), QStringLiteral("GUI-Regressionstest fertig: 6 OK, 2 Warnungen, 0 Fehler."));

    const Json store = load_curation_data(paths().curation);
    EXPECT_FALSE(store["tracks"].contains(SELF_TEST_CURATION_KEY));
    EXPECT_EQ(store["tracks"]["t-1"]["status"], "favorite");
    EXPECT_EQ(read_text_file(paths().catalog), catalog_before);
}

// With no records the first check fails, while repair and recovery have nothing to complain about.
// The feed offers exactly the running version, so the last row is OK instead of a warning.
TEST_F(DiagnosticsTest, SelfTestWithoutRecordsFailsFirstAndAgreesWithAnEqualFeed)
{
    make_root(dir / "root", empty_catalog(), "en");
    // The file starts with a UTF-8 byte order mark, so the feed reader has to get past three bytes
    // before the JSON begins.
    write_text_file(dir / "www" / "version.json", std::string("\xEF\xBB\xBF{\"version\": \"") + APP_VERSION + "\"}");
    StaticHttpServer server(dir / "www");
    ASSERT_TRUE(server.started()) << server.error();
    // Replaces the fixture's unreachable address for this test. Being declared after the server,
    // it is undone before the server goes away.
    ScopedEnv local_feed("VELMORA_UPDATE_URL", server.url("version.json"));
    start();

    ASSERT_TRUE(main_window->run_operation("show_gui_regression_test"));
    QWidget* window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = window_titled(QStringLiteral("GUI regression test..."))) != nullptr; }, 15000));
    const auto rows = table_rows(window);
    ASSERT_EQ(rows.size(), 8u);
    // The names of the checks stay German in the English interface; the status and most messages
    // are translated.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Katalog geladen", "Failure", path_to_utf8(paths().catalog)}));
    EXPECT_EQ(rows[4], (std::vector<std::string>{"Repair-Trockenlauf", "OK",
                                                 "The repair catalog is empty: all reachable local files are linked correctly."}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"Katalog-Rettung", "OK",
                                                 "No newer or larger catalog state found. The current catalog has 0 tracks."}));
    EXPECT_EQ(rows[7], (std::vector<std::string>{"Website-Version", "OK", APP_VERSION}));
    EXPECT_TRUE(main_window->status_text().endsWith(QStringLiteral("1 failures."))) << ss(main_window->status_text());
}

// A library with a missing file, an old installation and a snapshot each
// knowing a lost track: both dry runs warn, and the self-test leaves the
// catalog, the tracks folder, the backups and the recovery index as they
// were (the recovery's copy of the old installation's file is not made).
TEST_F(DiagnosticsTest, SelfTestDryRunsOfRepairAndRecoveryWarnAndChangeNothing)
{
    // One record has its file on disk and the other does not, which gives the repair dry run
    // exactly one action.
    Json present = make_record("t-1", "Morning Rain", "Ada");
    present["local_path"] = "assets/music_cache/tracks/present.mp3";
    Json gone = make_record("t-2", "Night Drive", "Bo");
    gone["local_path"] = "assets/music_cache/tracks/gone.mp3";
    gone["download_url"] = "https://example.org/gone.mp3";
    make_root(dir / "root", catalog_of({present, gone}));
    write_text_file(paths().tracks_dir / "present.mp3", "here");
    Json old_song = make_record("o-1", "Old Song", "Oz");
    old_song["local_path"] = "assets/music_cache/tracks/old_song.mp3";
    // This is below the folder the fixture sets as XDG_DATA_HOME, where the recovery looks for
    // older installations.
    const fs::path old_root = dir / "data" / "Velmora";
    write_text_file(old_root / "assets/music_cache/tracks/old_song.mp3", "old song bytes");
    // Only the old song is new to the current catalog; the record already present must not be
    // counted again.
    write_text_file(old_root / "assets/music_cache/music_library.json", dump_json(catalog_of({present, old_song})));
    const std::string current = read_text_file(paths().catalog);
    // The catalog holds the extra song just long enough to be put into a snapshot, then its former
    // text is written back. The snapshot has to be finished before that, hence the wait in
    // between.
    write_text_file(paths().catalog, dump_json(catalog_of({present, gone, make_record("s-1", "Snapshot Song", "Sy")})));
    ASSERT_TRUE(create_catalog_snapshot("builder"));
    ASSERT_TRUE(wait_for_archive_writes(20000));
    write_text_file(paths().catalog, current);

    // Started before start(), so the 2500 ms below include the start-up itself.
    QElapsedTimer since_start;
    since_start.start();
    start();
    // The quiet check after start-up offers the two tracks; it has then
    // indexed every copy, and its later turn finds its window open.
    ASSERT_TRUE(main_window->run_operation("check_catalog_recovery_sources_on_start"));
    ASSERT_TRUE(wait_until([&] { return window_titled(QStringLiteral("Katalog-Rettung vergleichen...")) != nullptr; }, 20000));
    ASSERT_TRUE(wait_until([&] { return since_start.elapsed() > 2500; }, 5000));
    // No job may still be writing when the first listing of the cache is taken.
    ASSERT_TRUE(main_window->ctx().jobs().wait_for_idle(20000));
    // The column and curation checks write their own files on purpose.
    const std::set<fs::path> written = {paths().settings, paths().curation, paths().app_log};
    const auto before = cache_files(written);
    ASSERT_TRUE(before.count(path_to_utf8(paths().catalog)));
    const fs::path index = paths().cache_dir / "recovery_index";
    // An empty index would make the later comparison say nothing about whether the self-test
    // touches it.
    ASSERT_TRUE(fs::is_directory(index) && !fs::is_empty(index)) << "the quiet check keeps its index there";

    QWidget* window = run_self_test_window(QStringLiteral("GUI-Regressionstest..."));
    ASSERT_NE(window, nullptr);
    const auto rows = table_rows(window);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[4], (std::vector<std::string>{"Repair-Trockenlauf", "Warnung", "1 Aktionen"}));
    // The old installation adds "Old Song" and the snapshot adds "Snapshot Song": two entries from
    // two sources.
    EXPECT_EQ(rows[5], (std::vector<std::string>{"Katalog-Rettung", "Warnung", "2 neue Eintraege; 2 Quellen"}));
    EXPECT_EQ(rows[6][0], "Lokale Musiksuche Roots");

    // Work that ends after the window has appeared could still write, so the second listing also
    // waits for idle jobs.
    EXPECT_TRUE(main_window->ctx().jobs().wait_for_idle(20000));
    EXPECT_EQ(cache_files(written), before);
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "old_song.mp3"));
    EXPECT_EQ(main_window->library().size(), 2u);
}

// The command line form, as CI runs it: the real program, offscreen.
class SelfTestCommandLine : public ::testing::Test {
protected:
    // The defaults describe a run that never took place, so a test that asserts finished first
    // cannot mistake it for a result.
    struct Run {
        bool finished = false;
        int exit_code = -1;
        std::vector<std::string> lines;
        std::string err;
    };
    // Starts the program and blocks until it ends, for at most 60 seconds. The changed variables
    // go to the child process alone; this process keeps its own environment.
    Run run_self_test(const fs::path& root)
    {
        Run run;
        const QString bin = qEnvironmentVariable("VELMORA_BIN_DIR");
        if (bin.isEmpty()) return run;
        QProcess process;
        // Starts from the full system environment, so the child keeps its search paths, and
        // replaces just what would lead it to a real screen, library, feed or home folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELMORA_ROOT"), path_qs(root));
        env.insert(QStringLiteral("VELMORA_UPDATE_URL"), qs(unreachable_feed_url()));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path_qs(dir / "data"));
        fs::create_directories(dir / "home");
        env.insert(QStringLiteral("HOME"), path_qs(dir / "home"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(path_qs(dir.path()));
        process.start(bin + QStringLiteral("/velmora"), {QStringLiteral("--self-test")});
        run.finished = process.waitForFinished(60000);
        if (!run.finished) {
            // A run that hangs is killed and waited for, so what it printed until then can still
            // be read for the failure message. Its exit code means nothing in that case.
            process.kill();
            process.waitForFinished(5000);
        }
        run.exit_code = process.exitCode();
        // The two channels are kept apart: the lines are checked by position, and a message on
        // stderr must not shift them.
        run.lines = split_lines(process.readAllStandardOutput().toStdString());
        run.err = process.readAllStandardError().toStdString();
        return run;
    }
    TempDir dir;
};

TEST_F(SelfTestCommandLine, OneLinePerCheckAndTheExitCodeTellsAFailure)
{
    if (qEnvironmentVariable("VELMORA_BIN_DIR").isEmpty()) GTEST_SKIP() << "VELMORA_BIN_DIR is not set (run through ctest)";
    const fs::path good = make_working_folder(dir / "good", small_catalog());
    const Run ok = run_self_test(good);
    ASSERT_TRUE(ok.finished) << ok.err;
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    // Eight checks and the summary line.
    ASSERT_EQ(ok.lines.size(), 9u) << join(ok.lines, "\n");
    EXPECT_EQ(ok.lines[0], "OK    Katalog geladen: 3 Titel");
    EXPECT_EQ(ok.lines[4], "WARN  Repair-Trockenlauf: 3 Aktionen");
    EXPECT_TRUE(starts_with(ok.lines[5], "OK    Katalog-Rettung: ")) << ok.lines[5];
    EXPECT_TRUE(starts_with(ok.lines[7], "WARN  Website-Version: ")) << ok.lines[7];
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(starts_with(ok.lines[i], "OK    ") || starts_with(ok.lines[i], "WARN  ")) << ok.lines[i];
    EXPECT_TRUE(contains(ok.lines[8], "0 failures") || contains(ok.lines[8], "0 Fehler")) << ok.lines[8];

    const fs::path empty = make_working_folder(dir / "empty", empty_catalog());
    const Run failed = run_self_test(empty);
    ASSERT_TRUE(failed.finished) << failed.err;
    EXPECT_EQ(failed.exit_code, 1);
    ASSERT_FALSE(failed.lines.empty());
    // paths() follows the folder made last, so this is the catalog of the empty folder.
    EXPECT_EQ(failed.lines[0], "FAIL  Katalog geladen: " + path_to_utf8(paths().catalog));
    // The probe entry has to be removed even when the run ends with a failure.
    EXPECT_FALSE(load_curation_data(paths().curation)["tracks"].contains(SELF_TEST_CURATION_KEY));

    // Nobody is there to close a message box: an unreadable catalog is said
    // on stderr and the run goes on to its verdict.
    const fs::path broken = make_working_folder(dir / "broken", std::nullopt);
    // The JSON breaks off inside the array, so the file exists but cannot be parsed.
    write_text_file(paths().catalog, "{\"records\": [");
    const Run unreadable = run_self_test(broken);
    ASSERT_TRUE(unreadable.finished) << "a message box stopped the run: " << unreadable.err;
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_TRUE(contains(unreadable.err, "error: Velmora: ")) << unreadable.err;
}

} // namespace
} // namespace vel::test
