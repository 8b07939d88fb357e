// Backups, catalog snapshots, their restore and the delta report, driven
// through the menu operations with scripted dialogs.

#include "frame_fixture.h"

#include "core/catalog_file.h"
#include "core/curation_store.h"
#include "core/record.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "library/library.h"
#include "widgets/table_window.h"

#include <QHeaderView>

namespace vel::test {
namespace {

// The tests start the main window on a small catalog, queue answers for the dialogs, run
// operations by name and check the outcome in dialog texts, log, archives, cache folder and the
// library in memory. Archives handed to a restore are built in the test's own directory, so the
// backup and snapshot folders hold only what the application wrote. Results can come after the
// call has returned: run_and_wait waits for the recorded dialog, while archive writes need their
// own wait before a folder is listed. To show that nothing was replaced, digests of the cache
// folder are compared before and after.
std::vector<fs::path> zips_in(const fs::path& folder)
{
    std::vector<fs::path> out;
    // With an error code a missing folder yields an empty list instead of an exception, which lets
    // tests check that no archive was written yet.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".zip") out.push_back(entry.path());
    // Directory order is unspecified; sorting makes indexes such as made[0] stable between runs.
    std::sort(out.begin(), out.end());
    return out;
}

// Maps file name to SHA-1 of the content, so comparing two maps shows added, removed and changed
// files at once. Subfolders are not entered, so archives written into one do not count as a
// change.
std::map<std::string, std::string> cache_digests()
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(paths().cache_dir)) {
        // The log grows while operations run and would make equal states look different.
        if (!entry.is_regular_file() || entry.path() == paths().app_log) continue;
        // A lock file says nothing about the data, so one that a write leaves behind must not
        // count as a difference.
        if (ends_with(path_to_utf8(entry.path().filename()), ".lock")) continue;
        out[path_to_utf8(entry.path().filename())] = sha1_hex(read_text_file(entry.path()));
    }
    return out;
}

// Keeps the order of the library's records, so a comparison with this list checks order as well as
// content.
std::vector<std::string> titles(const Library& library)
{
    std::vector<std::string> out;
    for (const auto& record : library.records()) out.push_back(string_field(*record, "title"));
    return out;
}

// Hidden windows are passed over: a closed one may still exist until its deferred delete, and must
// not count as open.
QWidget* window_titled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

class SafetyTest : public FrameTest {
protected:
    // The root with its catalog has to exist before start() brings up the window that loads it.
    void SetUp() override
    {
        FrameTest::SetUp();
        make_root(dir / "root", small_catalog());
        cache = paths().cache_dir;
        start();
    }
    void TearDown() override
    {
        // Archives may still be being written when a test ends, so this comes before the base
        // class takes the fixture down. EXPECT rather than ASSERT, so that the base TearDown runs
        // even after a timeout.
        EXPECT_TRUE(wait_for_archive_writes(20000));
        FrameTest::TearDown();
    }

    AppContext& ctx() { return main_window->ctx(); }
    // Runs a menu operation and waits until the dialog of `kind` came.
    void run_and_wait(const std::string& operation, const std::string& kind, int count = 1)
    {
        // A failed ASSERT leaves only this helper, not the calling test, whose next lines still
        // run.
        ASSERT_TRUE(main_window->run_operation(operation)) << operation;
        // The count is the total since the dialogs were last cleared. A test that expects a second
        // error box must pass 2, or the wait ends at once on the first.
        ASSERT_TRUE(wait_until([&] { return dialogs->count(kind) >= count; }, 20000)) << dialogs->transcript();
    }
    // An archive with these members, outside the cache folder.
    fs::path archive(const std::string& name, const std::vector<ZipEntry>& entries)
    {
        const fs::path path = dir / name;
        write_zip_archive(path, entries);
        return path;
    }
    // Reads the whole log again on each call, so a match may come from any earlier step of the
    // same test.
    std::string log() const { return read_text_file(paths().app_log); }

    fs::path cache;
};

TEST_F(SafetyTest, TheMenuOperationsAreRegistered)
{
    // Operations are found by string, so the compiler does not notice a renamed one; the message
    // gives the name that is missing.
    for (const char* name : {"create_backup", "restore_backup", "create_catalog_snapshot:manual",
                             "restore_catalog_snapshot", "show_snapshot_delta_report"})
        EXPECT_TRUE(main_window->has_operation(name)) << name;
}

TEST_F(SafetyTest, BackupIsWrittenAndTold)
{
    run_and_wait("create_backup", "info");
    const auto made = zips_in(paths().backups_dir);
    // Has to stop the test on failure, because made[0] is used from here on.
    ASSERT_EQ(made.size(), 1u);
    const DialogCall* info = dialogs->last("info");
    EXPECT_EQ(info->title, QStringLiteral("Velmora"));
    EXPECT_EQ(info->text, qs("Backup erstellt: " + path_to_utf8(made[0])));
    EXPECT_EQ(main_window->status_text(), info->text);
    EXPECT_TRUE(contains(log(), "Backup erstellt: " + path_to_utf8(made[0])));
    ZipReader reader(made[0]);
    // The catalog in the archive must equal the file on disk byte for byte, not just hold the same
    // records.
    EXPECT_EQ(reader.read(*reader.find("music_library.json"), 1 << 20), read_text_file(paths().catalog));
    EXPECT_NE(reader.find("velmora_settings.json"), nullptr);
}

TEST_F(SafetyTest, BackupRestoreReplacesReloadsAndKeepsASnapshotOfBefore)
{
    // A backup of another state: one record with a mark, English settings
    // of an old schema.
    Json record = make_record("r-1", "Restored Song", "Dee");
    Json store = Json::object();
    // The mark lives in the curation store, apart from the record. It shows up after the restore
    // only if both files came back and belong to the same record.
    set_record_mark(store, record, "favorite");
    const fs::path backup =
        archive("velmora_backup_x.zip",
                {ZipEntry::from_bytes("music_library.json", dump_json(catalog_of({make_record("r-1", "Restored Song", "Dee")}))),
                 ZipEntry::from_bytes("music_library_curation.json", dump_json(store)),
                 ZipEntry::from_bytes("velmora_settings.json", R"({"language": "en", "hidden_columns": ["score"]})")});
    // Taken before the restore overwrites the file; the end of the test compares it with the
    // catalog in the snapshot.
    const std::string catalog_before = read_text_file(paths().catalog);
    // The test needs a German start, or the later switch to English would prove nothing.
    ASSERT_EQ(ctx().lang(), "de");
    dialogs->open_file_answers.push_back(path_qs(backup));
    run_and_wait("restore_backup", "info");

    const DialogCall* chooser = dialogs->last("open_file");
    // The chooser still speaks German, as it opens before the restored settings are read. The
    // closing message is in English, so the settings are reloaded before it is shown.
    EXPECT_EQ(chooser->title, QStringLiteral("Backup wiederherstellen..."));
    // No backups folder yet: the chooser starts in the cache folder.
    EXPECT_EQ(chooser->dir, path_qs(cache));
    // Restoring a backup goes ahead without a question, unlike restoring a catalog snapshot.
    EXPECT_EQ(dialogs->count("yes_no"), 0);
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();

    EXPECT_EQ(titles(main_window->library()), std::vector<std::string>{"Restored Song"});
    EXPECT_EQ(curation_status(main_window->library().curation(), *main_window->library().records().at(0)), "favorite");
    // The restored settings were read again and brought to the current schema.
    EXPECT_EQ(ctx().lang(), "en");
    // The archived settings carry no ui_schema_version, so a file that was only copied would give
    // the default 0 here.
    EXPECT_EQ(load_settings().value("ui_schema_version", 0), UI_SCHEMA_VERSION);
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Backup restored; catalog reloaded."));
    EXPECT_TRUE(contains(log(), "Backup wiederhergestellt: " + path_to_utf8(backup)));

    // The info box does not mean the snapshot of the old state is finished, so wait before listing
    // the folder.
    ASSERT_TRUE(wait_for_archive_writes(20000));
    const auto snapshots = zips_in(paths().snapshots_dir);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(ends_with(path_to_utf8(snapshots[0].filename()), "_before_backup_restore.zip"));
    ZipReader reader(snapshots[0]);
    EXPECT_EQ(reader.read(*reader.find("music_library.json"), 1 << 20), catalog_before);
}

TEST_F(SafetyTest, ABadArchiveIsToldAndReplacesNothing)
{
    // The 4000 blanks are legal JSON whitespace, so the catalog itself is valid and only the cut
    // below spoils the archive.
    const fs::path good = archive("good.zip", {ZipEntry::from_bytes("music_library.json", std::string(4000, ' ') + "{}"),
                                               ZipEntry::from_bytes("music_library.html", "<new>")});
    const std::string bytes = read_text_file(good);
    // A zip keeps its central directory at the end, so the first half alone lacks the table of
    // members.
    write_text_file(dir / "truncated.zip", bytes.substr(0, bytes.size() / 2));
    // The intact HTML member comes before the cut-off JSON. A restore that wrote members one by
    // one before checking them all would leave "<new>" in the cache folder, and the digests would
    // differ.
    const fs::path invalid = archive("invalid.zip", {ZipEntry::from_bytes("music_library.html", "<new>"),
                                                     ZipEntry::from_bytes("music_library.json", R"({"records": [)")});
    const auto before = cache_digests();
    int errors = 0;
    for (const auto& [operation, path] :
         std::vector<std::pair<std::string, fs::path>>{{"restore_backup", dir / "truncated.zip"},
                                                       {"restore_backup", invalid},
                                                       {"restore_catalog_snapshot", dir / "truncated.zip"}}) {
        dialogs->open_file_answers.push_back(path_qs(path));
        // The counter goes 1, 2, 3 over the three cases, so each round waits for its own error box
        // and not for an earlier one.
        run_and_wait(operation, "error", ++errors);
        const DialogCall* error = dialogs->last("error");
        EXPECT_TRUE(error->text.contains(path_qs(path))) << error->text.toStdString();
        EXPECT_TRUE(error->text.contains(QStringLiteral("Es wurde keine Datei ersetzt."))) << error->text.toStdString();
        EXPECT_EQ(cache_digests(), before) << operation << " " << path;
        EXPECT_EQ(titles(main_window->library()),
                  (std::vector<std::string>{"Morning Rain", "Night Drive", "Quiet Field"}));
    }
    EXPECT_EQ(dialogs->count("info"), 0);
    EXPECT_EQ(dialogs->count("yes_no"), 0);
    // A failed restore must not ask for a rebuild either.
    EXPECT_TRUE(ctx().builder_requests().empty());
}

TEST_F(SafetyTest, SnapshotRestoreAsksThenRestoresAndRebuilds)
{
    // The catalog sits under old/ but is listed and restored by its bare file name. notes.txt is
    // no catalog file, so it is missing from the question and is not written to the cache folder.
    const fs::path snapshot = archive(
        "catalog_20240101_000000_manual.zip",
        {ZipEntry::from_bytes("old/music_library.json", dump_json(catalog_of({make_record("s-1", "From Snapshot", "Eve")}))),
         ZipEntry::from_bytes("music_library.html", "<snap>"), ZipEntry::from_bytes("notes.txt", "skip")});

    // No: nothing happens.
    const auto before = cache_digests();
    dialogs->open_file_answers.push_back(path_qs(snapshot));
    dialogs->yes_no_answers.push_back(false);
    run_and_wait("restore_catalog_snapshot", "yes_no");
    const DialogCall* question = dialogs->last("yes_no");
    EXPECT_EQ(question->title, QStringLiteral("Katalog-Snapshot wiederherstellen..."));
    EXPECT_EQ(question->text, qs("Diesen Katalog-Snapshot wiederherstellen?\n\n" + path_to_utf8(snapshot)
                                 + "\n\nEnthaltene Dateien:\nmusic_library.json\nmusic_library.html"));
    // Lets queued events run first, so that work started in spite of the No would show in the
    // checks below.
    QApplication::processEvents();
    EXPECT_EQ(cache_digests(), before);
    EXPECT_TRUE(zips_in(paths().snapshots_dir).empty());

    // Yes.
    fs::create_directories(paths().backups_dir);
    dialogs->open_file_answers.push_back(path_qs(snapshot));
    dialogs->yes_no_answers.push_back(true);
    run_and_wait("restore_catalog_snapshot", "info");
    // The start folder depends on what exists: with a backups folder and no snapshot yet it is
    // that folder. After this restore has saved the old state, the last part of the test finds the
    // snapshots folder instead.
    EXPECT_EQ(dialogs->last("open_file")->dir, path_qs(paths().backups_dir));
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    EXPECT_EQ(titles(main_window->library()), std::vector<std::string>{"From Snapshot"});
    EXPECT_EQ(read_text_file(cache / "music_library.html"), "<snap>");
    EXPECT_FALSE(fs::exists(cache / "notes.txt"));
    EXPECT_EQ(dialogs->last("info")->text, qs("Katalog-Snapshot wiederhergestellt: " + path_to_utf8(snapshot)));
    // One request after both rounds: the refused restore asked for no rebuild, the accepted one
    // for exactly one.
    ASSERT_EQ(ctx().builder_requests().size(), 1u);
    EXPECT_EQ(ctx().builder_requests()[0], (std::vector<std::string>{"--reuse-json", "--verbose"}));
    ASSERT_TRUE(wait_for_archive_writes(20000));
    const auto snapshots = zips_in(paths().snapshots_dir);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(ends_with(path_to_utf8(snapshots[0].filename()), "_before_snapshot_restore.zip"));

    // Cancel at the chooser ends it.
    dialogs->clear();
    // No path is queued, so the chooser counts as cancelled and the checks can follow without a
    // wait.
    EXPECT_TRUE(main_window->run_operation("restore_catalog_snapshot"));
    EXPECT_EQ(dialogs->last("open_file")->dir, path_qs(paths().snapshots_dir));
    EXPECT_EQ(dialogs->count("yes_no"), 0);
}

TEST_F(SafetyTest, ManualSnapshotIsToldWhenWritten)
{
    run_and_wait("create_catalog_snapshot:manual", "info");
    const auto snapshots = zips_in(paths().snapshots_dir);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(ends_with(path_to_utf8(snapshots[0].filename()), "_manual.zip"));
    EXPECT_EQ(dialogs->last("info")->text, qs("Katalog-Snapshot erstellt: " + path_to_utf8(snapshots[0])));
    EXPECT_EQ(main_window->status_text(), dialogs->last("info")->text);
    // A failure is logged and in the status line, without a box.
    fs::remove_all(paths().backups_dir);
    // A plain file where the backups folder belongs keeps the folder from being created, which
    // makes the snapshot fail too.
    write_text_file(paths().backups_dir, "in the way");
    // Drops the info box of the successful snapshot, or the check for no dialogs at all would
    // fail.
    dialogs->clear();
    EXPECT_TRUE(main_window->run_operation("create_catalog_snapshot:manual"));
    EXPECT_TRUE(main_window->status_text().startsWith(QStringLiteral("Katalog-Snapshot fehlgeschlagen: ")));
    EXPECT_TRUE(dialogs->calls.empty()) << dialogs->transcript();
    EXPECT_TRUE(contains(log(), "Katalog-Snapshot fehlgeschlagen: "));
}

TEST_F(SafetyTest, DeltaReportOpensTheTableWindow)
{
    // Against the older catalog, t-2 gains license_reviewed, t-9 is added and Quiet Field is gone.
    // That gives 1 new, 1 deleted and 1 changed; Morning Rain is the same in both and gets no row.
    Json changed = make_record("t-2", "Night Drive", "Bo", "CC BY 4.0");
    changed["license_reviewed"] = true;
    const fs::path older = archive("old.zip", {ZipEntry::from_bytes("music_library.json", dump_json(small_catalog()))});
    const fs::path newer = archive(
        "new.zip", {ZipEntry::from_bytes("music_library.json",
                                         dump_json(catalog_of({make_record("t-1", "Morning Rain", "Ada"), changed,
                                                               make_record("t-9", "Fresh", "Fay")})))});
    // Answers are used in the order they are queued, the older archive first. Swapped, Fresh would
    // be reported as deleted and Quiet Field as new.
    dialogs->open_file_answers.push_back(path_qs(older));
    dialogs->open_file_answers.push_back(path_qs(newer));
    ASSERT_TRUE(main_window->run_operation("show_snapshot_delta_report"));
    QWidget* window = nullptr;
    // The predicate stores the pointer as it tests it, so window is set once the wait succeeds.
    ASSERT_TRUE(wait_until([&] { return (window = window_titled(QStringLiteral("Snapshot-Delta-Bericht"))); }, 20000))
        << dialogs->transcript();
    ASSERT_EQ(dialogs->count("open_file"), 2);
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Aelteren Snapshot waehlen"));
    EXPECT_EQ(dialogs->calls[1].title, QStringLiteral("Neueren Snapshot waehlen"));
    EXPECT_EQ(main_window->status_text(), QStringLiteral("Snapshot-Delta: 1 neu, 1 geloescht, 1 geaendert."));
    ASSERT_NE(table_window_view(window), nullptr);
    QStringList headings;
    for (int c = 0; c < table_window_column_count(window); ++c) headings << qs(table_window_heading(window, c));
    EXPECT_EQ(headings.join(QLatin1Char('|')), QStringLiteral("Aktion|Titel|Urheber|Hinzugefuegt|Felder|Anzahl"));
    QStringList rows;
    for (const TableWindowRow& row : table_window_rows(window)) {
        QStringList cells;
        for (const std::string& cell : row) cells << qs(cell);
        rows << cells.join(QLatin1Char('|'));
    }
    // Rows come grouped as new, deleted, changed. Only a changed row fills the last two cells,
    // with the names of the changed fields and their number.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("neu|Fresh|Fay|||"), QStringLiteral("geloescht|Quiet Field|Cy|||"),
                                 QStringLiteral("geaendert|Night Drive|Bo||license_reviewed|1")}));
    window->close();
}

TEST_F(SafetyTest, DeltaReportShowsAReadFailureAndOpensNothing)
{
    // A readable archive that merely lacks the catalog. It is given as the second file, so the
    // first has already been accepted when the error comes.
    const fs::path no_catalog = archive("empty.zip", {ZipEntry::from_bytes("music_library.html", "<x>")});
    const fs::path good = archive("good.zip", {ZipEntry::from_bytes("music_library.json", dump_json(small_catalog()))});
    dialogs->open_file_answers.push_back(path_qs(good));
    dialogs->open_file_answers.push_back(path_qs(no_catalog));
    run_and_wait("show_snapshot_delta_report", "error");
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Snapshot-Delta-Bericht"));
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("music_library.json fehlt im Snapshot"));
    EXPECT_EQ(window_titled(QStringLiteral("Snapshot-Delta-Bericht")), nullptr);
    // Cancel at the second question ends it.
    dialogs->clear();
    dialogs->open_file_answers.push_back(path_qs(good));
    EXPECT_TRUE(main_window->run_operation("show_snapshot_delta_report"));
    EXPECT_EQ(dialogs->count("open_file"), 2);
    // Two calls in all, both choosers: the cancel brings up neither an error nor any other box.
    EXPECT_TRUE(dialogs->calls.size() == 2u) << dialogs->transcript();
}

} // namespace
} // namespace vel::test
