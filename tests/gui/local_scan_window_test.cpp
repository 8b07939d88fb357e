// The scan window, the import preview and the import on real folders and
// real audio, driven through the widgets; the catalog is read back after.

#include "frame_fixture.h"

#include "core/local_import.h"
#include "core/record.h"
#include "core/scan_log.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/catalog_writer.h"
#include "local/found_files_model.h"
#include "local/import_preview.h"
#include "local/local_music.h"
#include "local/scan_window.h"
#include "table/track_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <fstream>

using namespace vel;
using namespace vel::test;

namespace {

// Dereferences the parse result at once, so paths().catalog must already exist and hold valid
// JSON. In the test that starts without a catalog, that is only the case after flush_writes().
Json read_catalog() { return *read_json_file(paths().catalog); }

// Writes a single byte, "x", and creates missing parent folders first. The scan tests need nothing
// more, since such a file is still listed as music; the import tests use generated audio instead.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Folders enough that a scan is still going when the test steps in.
void make_wide_tree(const fs::path& root, int folders)
{
    // Counting from 10000 gives every folder name the same width for the sizes used here, d10000
    // to d12999 for 3000 folders. Each folder holds one mp3, so a scan that ran to its end would
    // list exactly `folders` rows.
    for (int i = 0; i < folders; ++i) touch(root / ("d" + std::to_string(10000 + i)) / "t.mp3");
}

// Drives the scan window inside a started app. A test calls open() first, since that starts the
// app and sets `local`, and only then show() or scan(), which both go through `local`.
class LocalScanTest : public FrameTest {
protected:
    // Prepares the root on disk, starts the app and looks up the LocalMusic object below the app's
    // context. Passing std::nullopt starts without a catalog. The default language is "de", which
    // is why the tests expect German texts unless they switch.
    MusicLibraryApp& open(const std::optional<Json>& catalog = small_catalog(), const Json& settings = Json::object(),
                          const std::string& language = "de")
    {
        make_root(dir / "root", catalog, language);
        if (!settings.empty()) {
            // Starts from the loaded settings and overwrites just the given keys, so the other
            // stored values stay. This has to happen before start(), so that the app finds the
            // values on disk when it comes up.
            Json s = load_settings(paths().settings);
            for (const auto& [key, value] : settings.items()) s[key] = value;
            save_settings(s);
        }
        MusicLibraryApp& app = start();
        local = app.ctx().findChild<LocalMusic*>();
        EXPECT_NE(local, nullptr);
        return app;
    }
    // Opens the window through the named operation, as a menu command would, then asks `local` for
    // it. While a window is open, a repeated call returns that same one; after it was closed, the
    // call gives a new one.
    LocalMusicScanWindow* show()
    {
        EXPECT_TRUE(main_window->run_operation("show_local_music_scan"));
        return local->scan_window();
    }
    // Scans `folder` with the window and waits for the finish.
    LocalMusicScanWindow* scan(const fs::path& folder, bool exclude_system = true)
    {
        LocalMusicScanWindow* w = show();
        w->select_scope("folder");
        w->path_entry()->setText(QString::fromStdString(folder.native()));
        // Set on every call, so a choice left over from an earlier scan in the same window doesn't
        // carry over. The recursive box is left as it stands.
        w->exclude_box()->setChecked(exclude_system);
        // The spy has to exist before the click, or a very short scan could finish unnoticed and
        // the wait would run into its 20 seconds.
        QSignalSpy finished(local, &LocalMusic::scan_finished);
        w->start_button()->click();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be
        // used in a function that returns the window.
        EXPECT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 20000));
        return w;
    }
    std::vector<Json> log_entries() const { return load_scan_log_entries(paths().local_scan_log); }

    // Belongs to the app's context and not to the fixture. It is null until open() has run.
    LocalMusic* local = nullptr;
};

// Needs no app and no files: apply_catalog_changes works on a JSON document in memory and returns
// how many records it added.
TEST(CatalogAdditions, AppendedWhenTheIdentifierIsNewOnlyAndCreatedWhenMissing)
{
    // The document has no "tracks" field, so the count checked below must come from the change
    // itself. "extra" stands for a field the function knows nothing about and has to leave alone.
    Json document = Json{{"records", Json::array({Json{{"track_id", "a"}, {"title", "Song"}, {"creator", "Local file"}}})},
                         {"extra", 1}};
    // Each change names its id twice, as alias and as track_id of the new record. Title and
    // creator are the same for every id, so only the identifier can tell two records apart.
    const auto addition = [](const std::string& id) {
        CatalogChange change;
        change.aliases = {id};
        change.new_record = Json{{"track_id", id}, {"title", "Song"}, {"creator", "Local file"}};
        change.document_fields = {{"last_local_scan_import", "now"}};
        return change;
    };
    // "b" shares title and creator with "a" but is another file; "a" is there already.
    EXPECT_EQ(apply_catalog_changes(document, {addition("b"), addition("a")}, "local_scan"), 1);
    ASSERT_EQ(document["records"].size(), 2u);
    EXPECT_EQ(document["records"][1]["track_id"], "b");
    // Three fields are what "a" started with: track_id, title and creator. A larger number would
    // mean that the skipped change had been merged into it.
    EXPECT_EQ(document["records"][0].size(), 3u) << "the stored record is left as it was";
    EXPECT_EQ(document["tracks"], 2);
    EXPECT_EQ(document["last_local_scan_import"], "now");
    EXPECT_EQ(document["last_gui_edit_reason"], "local_scan");
    EXPECT_EQ(document["extra"], 1);

    Json again = document;
    EXPECT_EQ(apply_catalog_changes(again, {addition("b")}, "local_scan"), 0);
    EXPECT_EQ(again, document);

    // A document without a "records" array gets one, holding the single new record, and its
    // "tracks" becomes 1. An empty reason doesn't stop the addition.
    Json empty = Json::object();
    EXPECT_EQ(apply_catalog_changes(empty, {addition("c")}, ""), 1);
    EXPECT_EQ(empty["records"].size(), 1u);
    EXPECT_EQ(empty["tracks"], 1);
}

TEST_F(LocalScanTest, OpensOnTheStoredFolderWithItsLayoutAndBothLanguages)
{
    // The folder has to exist before the window opens, because a stored path decides the scope
    // only when it is there.
    fs::create_directories(dir / "music");
    // The stored scope is "windows" on purpose: the window must still come up on "folder", which
    // shows that the existing path wins over the stored scope.
    MusicLibraryApp& app = open(small_catalog(), Json{{"local_scan_scope", "windows"},
                                                      {"local_scan_path", (dir / "music").native()},
                                                      {"local_scan_recursive", false}});
    EXPECT_TRUE(app.has_operation("show_local_music_scan"));
    LocalMusicScanWindow* w = show();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Musik auf Datentraegern suchen"));
    EXPECT_EQ(w->size(), QSize(980, 640));
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->parentWidget(), &app);
    // A stored, existing path opens on the folder scope.
    EXPECT_EQ(w->selected_scope(), "folder");
    EXPECT_EQ(w->scope_box()->currentText(), QStringLiteral("Gezielter Ordner"));
    EXPECT_EQ(w->scope_box()->count(), 5);
    EXPECT_FALSE(w->recursive_box()->isChecked());
    EXPECT_TRUE(w->exclude_box()->isChecked());
    EXPECT_EQ(w->active_roots_label()->text(), QStringLiteral("Aktiv: ") + QString::fromStdString((dir / "music").native()));
    EXPECT_TRUE(w->start_button()->isEnabled());
    EXPECT_FALSE(w->cancel_button()->isEnabled());
    EXPECT_FALSE(w->pause_button()->isEnabled());
    EXPECT_FALSE(w->import_button()->isEnabled());
    EXPECT_EQ(w->table()->columnWidth(0), 650);
    EXPECT_EQ(w->table()->columnWidth(1), 90);
    EXPECT_EQ(w->table()->columnWidth(2), 150);
    EXPECT_EQ(w->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Pfad"));
    EXPECT_EQ(w->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Geaendert"));
    EXPECT_EQ(w->table()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // A second call raises the same window.
    EXPECT_EQ(show(), w);

    // The language changes while the window is open. Title, scope names, buttons, column headers
    // and the label of active roots must follow without the window being opened again.
    app.set_language("en");
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Search storage for music"));
    EXPECT_EQ(w->scope_box()->currentText(), QStringLiteral("Specific folder"));
    EXPECT_EQ(w->start_button()->text(), QStringLiteral("Start search"));
    EXPECT_EQ(w->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Modified"));
    EXPECT_TRUE(w->active_roots_label()->text().startsWith(QStringLiteral("Active: ")));
}

TEST_F(LocalScanTest, UnknownScopeOpensOnMusicPathsAndAMissingFolderWarns)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // Points the lookup of the user's music folders at an empty home, so the result doesn't depend
    // on the machine running the test. Both variables must be set before the app starts and stay
    // set until the test ends, hence the named objects.
    ScopedEnv h("HOME", home.native());
    ScopedEnv c("XDG_CONFIG_HOME", (home / ".config").native());
    // "moon" is no known scope and no path is stored with it, so neither setting can choose the
    // folder scope and the window falls back to "windows".
    open(small_catalog(), Json{{"local_scan_scope", "moon"}});
    LocalMusicScanWindow* w = show();
    EXPECT_EQ(w->selected_scope(), "windows");
    EXPECT_EQ(w->active_roots_label()->text(), QStringLiteral("Aktiv: -"));
    // No music folders here: nothing starts and nothing is said.
    w->start_button()->click();
    EXPECT_FALSE(w->scan_running());
    EXPECT_EQ(dialogs->calls.size(), 0u) << dialogs->transcript();

    w->select_scope("folder");
    // With the folder scope an empty path is a missing entry by the user, so a warning appears.
    // That differs from the scope above, where finding no folders ends silently.
    w->path_entry()->clear();
    w->start_button()->click();
    EXPECT_FALSE(w->scan_running());
    ASSERT_EQ(dialogs->count("warning"), 1);
    EXPECT_EQ(dialogs->last("warning")->text, QStringLiteral("Bitte zuerst einen Ordner oder ein Laufwerk waehlen."));
    EXPECT_EQ(dialogs->last("warning")->title, QStringLiteral("Musik auf Datentraegern suchen"));
    // Neither of the two refused starts may leave an entry, since the log is for scans that ran.
    EXPECT_TRUE(log_entries().empty());
}

TEST_F(LocalScanTest, SettingsAreSavedWhenAnEditIsFinishedNotPerKey)
{
    open();
    LocalMusicScanWindow* w = show();
    // A change of scope is written to the settings file at once, unlike typed text, which waits
    // until the edit is finished.
    w->select_scope("partition");
    EXPECT_EQ(load_settings(paths().settings)["local_scan_scope"], "partition");
    w->path_entry()->setFocus();
    // Keys are sent one by one, as typing would do. Setting the text directly would not show
    // whether each keystroke causes a save.
    QTest::keyClicks(w->path_entry(), QStringLiteral("/media/usb"));
    EXPECT_EQ(setting_text(load_settings(paths().settings), "local_scan_path", ""), "") << "saved on a keystroke";
    EXPECT_TRUE(w->active_roots_label()->text().startsWith(QStringLiteral("Aktiv: ")));
    // Return ends the edit, and only now does the path reach the settings file.
    QTest::keyClick(w->path_entry(), Qt::Key_Return);
    EXPECT_EQ(load_settings(paths().settings)["local_scan_path"], "/media/usb");
    w->exclude_box()->setChecked(false);
    EXPECT_EQ(load_settings(paths().settings)["local_scan_exclude_system"], false);

    // Choosing a folder selects the folder scope and saves it.
    fs::create_directories(dir / "picked");
    // The answer must be queued before the click, because the dialog is asked and answered within
    // it.
    dialogs->folder_answers.push_back(QString::fromStdString((dir / "picked").native()));
    w->findChild<QPushButton*>(QStringLiteral("scan_choose_folder"))->click();
    ASSERT_EQ(dialogs->count("choose_folder"), 1);
    EXPECT_EQ(dialogs->last("choose_folder")->title, QStringLiteral("Ordner waehlen"));
    // The dialog opens at the path typed before, even though the test never created that folder.
    EXPECT_EQ(dialogs->last("choose_folder")->dir, QStringLiteral("/media/usb"));
    EXPECT_EQ(w->selected_scope(), "folder");
    const Json saved = load_settings(paths().settings);
    EXPECT_EQ(saved["local_scan_scope"], "folder");
    EXPECT_EQ(saved["local_scan_path"], (dir / "picked").native());
}

// Six entries are laid out and three are listed: the text file has no music extension, AppData
// counts as a system folder and the symbolic link is not listed as a further file.
TEST_F(LocalScanTest, AScanListsWhatIsFoundAndLogsIt)
{
    const fs::path music = dir / "My Music, old";
    touch(music / "a.mp3");
    // The upper-case extension checks that letter case doesn't matter for recognising music. It
    // also fixes the order: "B" sorts before "a" by character code, so B.MP3 comes first.
    touch(music / "B.MP3");
    touch(music / "sub" / "c.flac");
    touch(music / "AppData" / "skip.mp3");
    touch(music / "readme.txt");
    fs::create_symlink(music / "a.mp3", music / "link.mp3");
    open();
    LocalMusicScanWindow* w = scan(music);
    ASSERT_EQ(w->model()->rowCount(), 3);
    std::vector<QString> shown;
    for (int r = 0; r < 3; ++r) shown.push_back(w->model()->index(r, 0).data().toString());
    const QString base = QString::fromStdString(music.native());
    EXPECT_EQ(shown, (std::vector<QString>{base + QStringLiteral("/B.MP3"), base + QStringLiteral("/a.mp3"),
                                           base + QStringLiteral("/sub/c.flac")}));
    // One byte shows as 0.00 because the size is rounded to two decimals.
    EXPECT_EQ(w->model()->index(0, 1).data().toString(), QStringLiteral("0.00"));
    // Only the length is checked, as the time differs from run to run. Nineteen characters fit a
    // date and time down to the second.
    EXPECT_EQ(w->model()->index(0, 2).data().toString().size(), 19);
    EXPECT_EQ(w->current_label()->text(), QStringLiteral("Lokale Musiksuche beendet: 3 Musikdateien gefunden."));
    EXPECT_EQ(main_window->status_text(), w->current_label()->text());
    EXPECT_TRUE(w->info_label()->text().startsWith(QStringLiteral("Gefunden: 3    ETA: wird berechnet")))
        << w->info_label()->text().toStdString();
    EXPECT_TRUE(w->import_button()->isEnabled());
    EXPECT_TRUE(w->start_button()->isEnabled());
    EXPECT_FALSE(w->cancel_button()->isEnabled());
    EXPECT_EQ(w->progress_bar()->value(), w->progress_bar()->maximum());

    const std::vector<Json> entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["stopped"], false);
    EXPECT_EQ(entries[0]["found"], 3);
    // AppData is the one skipped folder. The 2 under "processed" fits the folders that were
    // entered, the top one and "sub".
    EXPECT_EQ(entries[0]["skipped_system"], 1);
    EXPECT_EQ(entries[0]["processed"], 2);
    EXPECT_EQ(entries[0]["roots"], Json::array({music.native()}));
    EXPECT_EQ(entries[0]["sample"].size(), 3u);
    const std::string app_log = read_text_file(paths().app_log);
    // The log line is compared literally, including the capital letter in "True". Recursive was
    // never set by this test, so the line also shows that it is on by default.
    EXPECT_NE(app_log.find("Lokale Suche startet: roots=" + music.native() + " recursive=True exclude_system=True"),
              std::string::npos);
    EXPECT_NE(app_log.find("Suchlauf protokolliert: " + paths().local_scan_log.native()), std::string::npos);

    // Nothing found: the note says so.
    fs::create_directories(dir / "empty");
    // Runs in the same window, so `w` stays valid. The import button, enabled by the three files
    // before, must go back to disabled when a scan finds nothing.
    scan(dir / "empty");
    EXPECT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Keine Musikdateien im gewaehlten Suchbereich gefunden."));
    EXPECT_FALSE(w->import_button()->isEnabled());
}

// Pauses, resumes, pauses again and cancels, then compares the window with the log entry.
TEST_F(LocalScanTest, PauseHoldsTheScanAndCancelWhilePausedEndsItAsStopped)
{
    make_wide_tree(dir / "wide", 3000);
    open();
    LocalMusicScanWindow* w = show();
    w->select_scope("folder");
    w->path_entry()->setText(QString::fromStdString((dir / "wide").native()));
    QSignalSpy finished(local, &LocalMusic::scan_finished);
    w->start_button()->click();
    // Clicked straight after the start, without the test waiting in between, so the pause reaches
    // the scan long before 3000 folders are done.
    w->pause_button()->click();
    EXPECT_EQ(w->pause_button()->text(), QStringLiteral("Fortsetzen"));
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Lokale Musiksuche pausiert."));
    EXPECT_TRUE(w->cancel_button()->isEnabled());
    EXPECT_FALSE(w->start_button()->isEnabled());
    QTest::qWait(300); // what was found before the pause arrives
    // Taken only after the first wait, because results found before the pause may still be on
    // their way. From then on the number must stand still.
    const int rows = w->model()->rowCount();
    QTest::qWait(300);
    EXPECT_EQ(w->model()->rowCount(), rows) << "a paused scan went on";
    // Without this check, equal row counts would prove nothing: a scan that had already listed all
    // 3000 files would not add rows either.
    EXPECT_LT(rows, 3000);
    EXPECT_TRUE(finished.isEmpty());

    w->pause_button()->click();
    EXPECT_EQ(w->pause_button()->text(), QStringLiteral("Pause"));
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Lokale Musiksuche laeuft..."));
    // The second pause makes the cancel arrive while the scan is being held. It has to get out of
    // the hold to end; if it stayed there, scan_finished would never come and the wait below would
    // fail.
    w->pause_button()->click();
    w->cancel_button()->click();
    ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 10000));
    // The second argument of scan_finished tells whether the scan was stopped early.
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_TRUE(w->current_label()->text().startsWith(QStringLiteral("Lokale Musiksuche abgebrochen: ")));
    EXPECT_EQ(w->pause_button()->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(w->pause_button()->isEnabled());
    const std::vector<Json> entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["stopped"], true);
    // The log and the table must agree on the number, so rows found before the cancel are neither
    // lost nor counted twice.
    EXPECT_EQ(entries[0]["found"].get<int>(), w->model()->rowCount());
}

// The scan is tied to `local`, not to the window. Closing the window must end the scan as stopped
// and still write one log entry.
TEST_F(LocalScanTest, ClosingTheWindowDuringAScanIsSafeAndTheScanIsLoggedAsStopped)
{
    make_wide_tree(dir / "wide", 3000);
    open();
    LocalMusicScanWindow* w = show();
    w->select_scope("folder");
    w->path_entry()->setText(QString::fromStdString((dir / "wide").native()));
    QSignalSpy finished(local, &LocalMusic::scan_finished);
    w->start_button()->click();
    w->pause_button()->click(); // still running when the window goes
    // Becomes null when the window is deleted, so the wait below tells a deleted window from one
    // that is only hidden. `w` must not be used after that.
    QPointer<LocalMusicScanWindow> gone(w);
    w->close();
    ASSERT_TRUE(wait_until([&] { return gone.isNull(); }, 5000));
    // The spy watches `local`, which outlives the window, so the finish still arrives once the
    // window is gone.
    ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_TRUE(finished[0][1].toBool());
    const std::vector<Json> entries = log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["stopped"], true);
    EXPECT_TRUE(main_window->status_text().startsWith(QStringLiteral("Lokale Musiksuche abgebrochen: ")));
    // A new window starts afresh.
    LocalMusicScanWindow* again = show();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->model()->rowCount(), 0);
    EXPECT_FALSE(again->scan_running());
}

class LocalImportWindowTest : public LocalScanTest {
protected:
    // Generates the audio once for all tests of the class. Two names differ only in case, so a
    // case-sensitive file system is needed: otherwise the second file would replace the first and
    // the scans would find two files, not three.
    static void SetUpTestSuite()
    {
        audio_ = new TempDir;
        ASSERT_TRUE(make_test_audio(*audio_ / "Song.mp3", 0.4, 440));
        ASSERT_TRUE(make_test_audio(*audio_ / "song.mp3", 0.4, 660));
        ASSERT_TRUE(make_test_audio(*audio_ / "deep" / "Tone.flac", 0.4, 550));
    }
    static void TearDownTestSuite()
    {
        delete audio_;
        audio_ = nullptr;
    }
    // The base class has to go first, since `dir` is used right after. Each test gets its own copy
    // of the audio, so changes to it can't reach the next test.
    void SetUp() override
    {
        LocalScanTest::SetUp();
        music = dir / "music";
        fs::copy(audio_->path(), music, fs::copy_options::recursive);
    }
    // The preview the import button opened.
    ImportPreviewDialog* preview()
    {
        ImportPreviewDialog* found = nullptr;
        EXPECT_TRUE(wait_until([&] { return (found = local->scan_window()->findChild<ImportPreviewDialog*>()); }, 10000));
        return found;
    }
    // visualRect gives viewport coordinates, so the click must go to the viewport and not to the
    // view itself, where a header would shift the position.
    void click_tick(ImportPreviewDialog* p, int row)
    {
        const QRect cell = p->view()->visualRect(p->model()->index(row, 0));
        QTest::mouseClick(p->view()->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // A runner that reloads the catalog and succeeds, as the real one does.
    void install_runner()
    {
        // Replaces the real builder: it notes the arguments, reloads the records and reports
        // success before returning. The callback may be empty and is tested first.
        main_window->set_builder_runner([this](const std::vector<std::string>& args, MusicLibraryApp::BuilderCallback done) {
            runs.push_back(args);
            main_window->load_records();
            if (done) done(true);
        });
    }

    static inline TempDir* audio_ = nullptr;
    fs::path music;
    // One entry for each start of the builder, so its size shows how many rebuilds ran.
    std::vector<std::vector<std::string>> runs;
};

// Follows one import from the ticks to the filtered table, then imports known files again. Rows
// come in the order Song.mp3, song.mp3, deep/Tone.flac, so unticking row 1 leaves Song and Tone.
TEST_F(LocalImportWindowTest, PreviewTicksThenImportCopiesWritesRebuildsAndFilters)
{
    MusicLibraryApp& app = open();
    install_runner();
    // Kept so that the three records already there can be compared one by one after the import.
    const Json before = read_catalog();
    LocalMusicScanWindow* w = scan(music);
    ASSERT_EQ(w->model()->rowCount(), 3);
    w->import_button()->click();
    // Stays disabled from opening the preview until the import is over, so a second import can't
    // be started from the window meanwhile.
    EXPECT_FALSE(w->import_button()->isEnabled());
    ImportPreviewDialog* p = preview();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isModal());
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Import-Vorschau"));
    EXPECT_EQ(p->size(), QSize(920, 520));
    // Song.mp3 and song.mp3 have different content, so all three count as new and none as a
    // duplicate within the selection.
    EXPECT_EQ(p->intro()->text(), QStringLiteral("3 neu, 0 bekannt, 0 doppelt in Auswahl, 0 nicht importierbar."));
    EXPECT_EQ(p->model()->index(0, 0).data().toString(), QStringLiteral("[x]"));
    EXPECT_EQ(p->model()->index(0, 1).data().toString(), QStringLiteral("neu"));
    EXPECT_EQ(p->model()->index(0, 4).data().toString(), QStringLiteral("mp3"));
    EXPECT_EQ(p->model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(0xee, 0xf8, 0xef));
    EXPECT_EQ(p->view()->columnWidth(2), 430);
    // Untick the second row by a click in its first column, untick and
    // tick the third with the space bar.
    click_tick(p, 1);
    EXPECT_EQ(p->model()->index(1, 0).data().toString(), QStringLiteral("[ ]"));
    // The space bar acts on the selection, so it is reduced to row 2 first. Two presses untick and
    // tick that row again, which leaves two of three files for the import.
    p->view()->selectionModel()->select(p->model()->index(2, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(p->view(), Qt::Key_Space);
    EXPECT_FALSE(p->model()->ticked(2));
    QTest::keyClick(p->view(), Qt::Key_Space);
    EXPECT_TRUE(p->model()->ticked(2));

    // Both spies are set before the click. import_finished brings the numbers of new and known
    // files, and import_rebuilt follows with the result of the builder run.
    QSignalSpy imported(local, &LocalMusic::import_finished);
    QSignalSpy rebuilt(local, &LocalMusic::import_rebuilt);
    p->import_button()->click();
    ASSERT_TRUE(wait_until([&] { return !imported.isEmpty(); }, 20000));
    EXPECT_EQ(imported[0][0].toInt(), 2);
    EXPECT_EQ(imported[0][1].toInt(), 0);
    ASSERT_TRUE(wait_until([&] { return !rebuilt.isEmpty(); }, 20000));
    EXPECT_TRUE(rebuilt[0][0].toBool());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"--reuse-json", "--verbose"}));
    ASSERT_TRUE(dialogs->shown("info", QStringLiteral("Lokale Musik importiert: 2 neu, 0 bereits bekannt.")))
        << dialogs->transcript();
    EXPECT_TRUE(w->import_button()->isEnabled());

    // The catalog: what was there, then the two new records, and the marks
    // of the import.
    const Json after = read_catalog();
    ASSERT_EQ(after["records"].size(), 5u);
    // New records are only appended: the first three stay equal to those before, and 3 + 2 gives
    // the 5 above.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after["records"][i], before["records"][i]);
    EXPECT_EQ(after["tracks"], 5);
    EXPECT_EQ(after["last_gui_edit_reason"], "local_scan");
    EXPECT_EQ(after["last_local_scan_import"].get<std::string>().size(), 19u);
    const Json& first = after["records"][3];
    EXPECT_EQ(first["title"], "Song");
    EXPECT_EQ(first["original_source_path"], (music / "Song.mp3").native());
    // local_path is stored relative to the root, so the two are joined before the copy is looked
    // up. It must lie in the tracks folder and match its source byte for byte.
    const fs::path copy = paths().root / first["local_path"].get<std::string>();
    EXPECT_TRUE(path_inside(copy, paths().tracks_dir)) << copy;
    EXPECT_EQ(read_text_file(copy), read_text_file(music / "Song.mp3"));
    EXPECT_EQ(after["records"][4]["title"], "Tone");
    EXPECT_EQ(after["records"][4]["license_notice"], "Lokale Datei: Lizenz bitte pruefen.");

    // A snapshot of the catalog as it was.
    ASSERT_TRUE(wait_for_archive_writes(10000));
    bool snapshot = false;
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir))
        snapshot = snapshot || contains(entry.path().filename().string(), "local_scan");
    EXPECT_TRUE(snapshot);

    // The licence review filter shows the imported tracks.
    EXPECT_EQ(app.table().filter_entry()->text(), QStringLiteral("local-scan"));
    EXPECT_EQ(load_settings(paths().settings)["search_filter"], "local-scan");
    EXPECT_EQ(app.status_text(), QStringLiteral("Lizenzpruef-Filter aktiv: lokale neue Titel."));
    ASSERT_EQ(app.table().visible_records().size(), 2u);
    EXPECT_EQ(string_field(*app.table().visible_records()[0], "source"), "Local scan");

    // Everything imported now: a second import adds nothing, writes nothing,
    // takes no snapshot and runs no rebuild.
    const std::string bytes = read_text_file(paths().catalog);
    const auto snapshots = std::distance(fs::directory_iterator(paths().snapshots_dir), fs::directory_iterator());
    // Drops the first result; otherwise the next wait would return at once and read the old
    // numbers.
    imported.clear();
    w->table()->clearSelection();
    // Select without clearing adds to the selection, so rows 0 and 2 are chosen together and row 1
    // is left out. Only chosen rows go into the preview.
    w->table()->selectionModel()->select(w->model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->table()->selectionModel()->select(w->model()->index(2, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(w->selected_paths(), (std::vector<fs::path>{music / "Song.mp3", music / "deep" / "Tone.flac"}));
    w->import_button()->click();
    p = preview();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->intro()->text(), QStringLiteral("0 neu, 2 bekannt, 0 doppelt in Auswahl, 0 nicht importierbar."));
    EXPECT_FALSE(p->import_button()->isEnabled());
    EXPECT_EQ(p->model()->index(0, 5).data().toString(), QStringLiteral("catalog"));
    p->close_button()->click();
    ASSERT_TRUE(wait_until([&] { return !w->importing(); }, 5000));
    // The preview offers no import when nothing is new, so the import is called directly. That
    // checks that it recognises known files by itself: 0 new, 1 known.
    local->import_local_music({music / "Song.mp3"}, {});
    ASSERT_TRUE(wait_until([&] { return !imported.isEmpty(); }, 10000));
    EXPECT_EQ(imported[0][0].toInt(), 0);
    EXPECT_EQ(imported[0][1].toInt(), 1);
    // Waiting and then flushing gives a write that was wrongly queued the time to reach the disk,
    // so the comparison below would notice it.
    QTest::qWait(400); // longer than the writer gathers
    EXPECT_TRUE(app.library().flush_writes(5000));
    EXPECT_EQ(read_text_file(paths().catalog), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(paths().snapshots_dir), fs::directory_iterator()), snapshots);
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(dialogs->shown("info", QStringLiteral("Lokale Musik importiert: 0 neu, 1 bereits bekannt.")));
}

TEST_F(LocalImportWindowTest, NothingTickedKeepsThePreviewOpenClosingImportsNothing)
{
    open();
    LocalMusicScanWindow* w = scan(music);
    w->import_button()->click();
    ImportPreviewDialog* p = preview();
    ASSERT_NE(p, nullptr);
    // All rows start ticked, so one click on each leaves nothing to import.
    for (int r = 0; r < 3; ++r) click_tick(p, r);
    p->import_button()->click();
    EXPECT_TRUE(p->isVisible());
    ASSERT_TRUE(dialogs->shown("info", QStringLiteral("Bitte mindestens eine neue Datei markieren.")));
    // Checks that the closed preview is deleted and not just hidden. It is set before the close,
    // while the pointer is still valid.
    QPointer<ImportPreviewDialog> gone(p);
    p->close_button()->click();
    ASSERT_TRUE(wait_until([&] { return gone.isNull(); }, 5000));
    EXPECT_FALSE(w->importing());
    EXPECT_TRUE(w->import_button()->isEnabled());
    // The tracks folder may be missing or may exist empty; both mean that nothing was copied.
    EXPECT_FALSE(fs::exists(paths().tracks_dir) && !fs::is_empty(paths().tracks_dir));
}

TEST_F(LocalImportWindowTest, AFolderWithoutCatalogGetsOneOnTheFirstImport)
{
    MusicLibraryApp& app = open(std::nullopt);
    // Drops whatever the start without a catalog may have shown, so the error count below speaks
    // for the import alone.
    dialogs->clear();
    QSignalSpy imported(local, &LocalMusic::import_finished);
    // The second path doesn't exist. It must not stop the first one: one record is written and no
    // error dialog appears.
    local->import_local_music({music / "deep" / "Tone.flac", music / "nothing.mp3"}, {});
    ASSERT_TRUE(wait_until([&] { return !imported.isEmpty(); }, 10000));
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    // import_finished comes before the catalog is written, so the file may be read only after the
    // flush.
    ASSERT_TRUE(app.library().flush_writes(5000));
    const Json catalog = read_catalog();
    ASSERT_EQ(catalog["records"].size(), 1u);
    EXPECT_EQ(catalog["records"][0]["title"], "Tone");
    EXPECT_EQ(catalog["tracks"], 1);
}

TEST_F(LocalImportWindowTest, AGeneratorRunEndingDuringTheImportKeepsItsRecords)
{
    MusicLibraryApp& app = open();
    QSignalSpy imported(local, &LocalMusic::import_finished);
    // The copies are done; before the catalog is written, a generator run
    // ends and writes a record of its own.
    QObject::connect(local, &LocalMusic::import_finished, local, [] {
        Json catalog = read_catalog();
        catalog["records"].push_back(make_record("t-gen", "Found Meanwhile", "Gen"));
        catalog["tracks"] = catalog["records"].size();
        write_text_file(paths().catalog, dump_json(catalog));
    });
    local->import_local_music({music / "Song.mp3"}, {});
    ASSERT_TRUE(wait_until([&] { return !imported.isEmpty(); }, 10000));
    ASSERT_TRUE(app.library().flush_writes(5000));
    const Json catalog = read_catalog();
    std::vector<std::string> ids;
    for (const Json& r : catalog["records"]) ids.push_back(string_field(r, "track_id"));
    // Three records from the start, "t-gen" at index 3 and the imported one at index 4 make five.
    // The order shows that the import was applied on top of the other run's result.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[3], "t-gen");
    EXPECT_TRUE(starts_with(ids[4], "local-"));
    EXPECT_EQ(catalog["tracks"], 5);
}

TEST_F(LocalScanTest, ScanLogCommandsOpenTheLatestAndExportAll)
{
    open();
    main_window->run_operation("open_latest_scan_log");
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Suchlauf-Protokolle exportieren..."));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Noch keine Suchlauf-Protokolle vorhanden."));
    // With no scans logged, the export ends with the same kind of note and doesn't ask for a
    // folder.
    main_window->run_operation("export_scan_logs");
    EXPECT_EQ(dialogs->count("info"), 2);
    EXPECT_EQ(dialogs->count("choose_folder"), 0);

    // The comma in the folder name forces quoting in the CSV export, which is checked at the end.
    const fs::path odd = dir / "a,b";
    touch(odd / "one.mp3");
    touch(dir / "second" / "two.mp3");
    LocalMusicScanWindow* w = scan(odd);
    // The window is still on the folder scope from the scan before, so a new path is enough for
    // the second scan.
    w->path_entry()->setText(QString::fromStdString((dir / "second").native()));
    QSignalSpy finished(local, &LocalMusic::scan_finished);
    w->start_button()->click();
    ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 10000));

    main_window->run_operation("open_latest_scan_log");
    const fs::path latest = paths().cache_dir / "velmora_latest_scan.html";
    ASSERT_EQ(desktop->opened_urls.size(), 1u);
    EXPECT_EQ(desktop->opened_urls[0], QString::fromStdString(file_url(latest)));
    const std::string page = read_text_file(latest);
    EXPECT_NE(page.find("<title>Letzten Suchlauf oeffnen</title>"), std::string::npos);
    EXPECT_NE(page.find("<p>1 Suchlaeufe / scan runs</p>"), std::string::npos);
    EXPECT_NE(page.find((dir / "second").native()), std::string::npos);
    // Two scans are logged by now, but the page must hold the second one alone, so the first
    // folder must not appear.
    EXPECT_EQ(page.find(odd.native()), std::string::npos) << "the latest scan only";
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Letzter Suchlauf geoeffnet: ") + QString::fromStdString(latest.native()));

    // Export: cancelled, then into a folder.
    main_window->run_operation("export_scan_logs");
    EXPECT_EQ(dialogs->last("choose_folder")->dir, QString::fromStdString(paths().cache_dir.native()));
    fs::create_directories(dir / "out");
    dialogs->folder_answers.push_back(QString::fromStdString((dir / "out").native()));
    main_window->run_operation("export_scan_logs");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "out")) files.push_back(entry.path());
    // Directory order is unspecified. Both files share one stem, so sorting puts .csv before .html
    // and makes the indexes below reliable.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(starts_with(files[0].filename().string(), "velmora_scan_logs_"));
    EXPECT_EQ(files[0].extension(), ".csv");
    EXPECT_EQ(files[1].extension(), ".html");
    EXPECT_EQ(files[0].stem(), files[1].stem());
    const std::string csv = read_text_file(files[0]);
    // Three line ends: one header line and one line for each of the two scans.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
    EXPECT_NE(csv.find(",\"" + odd.native() + "\","), std::string::npos) << csv;
    EXPECT_NE(read_text_file(files[1]).find("<p>2 Suchlaeufe / scan runs</p>"), std::string::npos);
    ASSERT_TRUE(dialogs->last("info"));
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Suchlauf-Protokolle exportiert: ")));
    EXPECT_EQ(main_window->status_text(), dialogs->last("info")->text);
}

} // namespace
