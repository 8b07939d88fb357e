// Deleting from the table's row menu: the three answers, the catalog diff,
// which files go, the curation store, the count of records really removed
// and a table that shows the change at once.

#include "frame_fixture.h"

#include "core/catalog_file.h"
#include "core/catalog_recovery.h"
#include "core/curation_store.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "safety/deletion.h"
#include "table/table_pointer.h"
#include "table/track_table.h"

#include <QMenu>
#include <QTableView>

namespace vel::test {
namespace {

// Builds a record whose files are given as catalog paths. preview_path is left out when no preview
// is passed, so such a record lacks the field instead of holding an empty path.
Json track(const std::string& id, const std::string& title, const std::string& local_path,
           const std::string& preview = {})
{
    Json record = make_record(id, title, "Dora");
    record["local_path"] = local_path;
    if (!preview.empty()) record["preview_path"] = preview;
    return record;
}

// Lists the track ids in file order, so one comparison shows both which records are left and that
// their order is unchanged.
std::vector<std::string> ids(const Json& catalog)
{
    std::vector<std::string> out;
    for (const Json& record : catalog["records"]) out.push_back(string_field(record, "track_id"));
    return out;
}

// Fixture with five records that differ in what deleting may do to their files: one with a cached
// track and preview of its own, one with a file outside the cache, one whose cache entry is a link
// to the outside, and two that share one cached file. Tests pick rows by title, answer the
// question and then look at the disk.
class DeletionTest : public FrameTest {
protected:
    // Files, catalog and marks are all in place before start_shown(), so the window's first load
    // sees them together.
    void SetUp() override
    {
        FrameTest::SetUp();
        make_root(dir / "root", std::nullopt);
        tracks = paths().tracks_dir;
        write_text_file(tracks / "a.mp3", "a");
        write_text_file(paths().cache_dir / "previews" / "a.mp3", "preview a");
        write_text_file(tracks / "shared.mp3", "shared");
        write_text_file(dir / "music" / "outside.mp3", "outside");
        write_text_file(dir / "music" / "linked.mp3", "linked");
        // The path lies inside the track cache but its target does not. Neither the link nor the
        // target may go when the record is deleted with its data.
        fs::create_symlink(dir / "music" / "linked.mp3", tracks / "link_out.mp3");
        // Titles sort the table: A..., B..., C..., D..., E...
        catalog = catalog_of({track("d-1", "A cached", "assets/music_cache/tracks/a.mp3", "assets/music_cache/previews/a.mp3"),
                              track("d-2", "B outside", path_to_utf8(dir / "music" / "outside.mp3")),
                              track("d-3", "C linked out", "assets/music_cache/tracks/link_out.mp3"),
                              track("d-4", "D shared", "assets/music_cache/tracks/shared.mp3"),
                              track("k-1", "E keeps shared", "assets/music_cache/tracks/shared.mp3")});
        write_text_file(paths().catalog, dump_json(catalog));
        // Marks of the first and the last track.
        Json store = Json::object();
        // Marks are set on copies, so the member catalog stays equal to what was written to disk,
        // and tests can compare whole records with it.
        Json first = catalog["records"][0];
        Json last = catalog["records"][4];
        set_record_mark(store, first, "favorite");
        set_record_mark(store, last, "reject");
        save_curation_data(store);
        start_shown();
    }
    void TearDown() override
    {
        // Snapshots are archived in the background. Waiting here keeps such a write from still
        // running while the base class tears down.
        EXPECT_TRUE(wait_for_archive_writes(20000));
        FrameTest::TearDown();
    }

    // Selects the table rows of these titles and opens the row menu on the first.
    QAction* delete_entry(const std::vector<std::string>& titles)
    {
        TrackTable& table = main_window->table();
        QTableView* view = table.view();
        // Starts from an empty selection, since the rows below are added one by one and older ones
        // would be deleted along with them.
        view->clearSelection();
        int first = -1;
        for (std::size_t row = 0; row < table.visible_records().size(); ++row) {
            const std::string title = string_field(*table.visible_records()[row], "title");
            if (std::find(titles.begin(), titles.end(), title) == titles.end()) continue;
            view->selectionModel()->select(view->model()->index(static_cast<int>(row), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (first < 0) first = static_cast<int>(row);
        }
        EXPECT_GE(first, 0);
        // Column 0 holds the mark, so the click position is taken from the next column of the
        // first selected row.
        const QRect rect = view->visualRect(view->model()->index(first, 1));
        table.pointer().on_tree_right_click(rect.center(), view->viewport()->mapToGlobal(rect.center()));
        QMenu* menu = table.pointer().last_menu();
        EXPECT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Eintrag/Daten löschen...")) return action;
        // The entry was not in the menu. The callers assert on the pointer before they use it.
        return nullptr;
    }
    void answer_and_delete(YesNoCancel answer, const std::vector<std::string>& titles)
    {
        QAction* entry = delete_entry(titles);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isEnabled());
        // The answer has to be queued before trigger(), because the question is asked while the
        // action runs.
        dialogs->yes_no_cancel_answers.push_back(answer);
        entry->trigger();
        if (QMenu* menu = main_window->table().pointer().last_menu()) menu->close();
    }
    void wait_until_deleted()
    {
        // Deletion finishes some time after the action was triggered, and the status line
        // announces the end of it. On a timeout the message shows the status and the dialogs so
        // far, which would include an error dialog.
        ASSERT_TRUE(wait_until([&] { return main_window->status_text().contains(QStringLiteral("gelöscht")); }, 20000))
            << main_window->status_text().toStdString() << dialogs->transcript();
    }
    std::vector<fs::path> delete_snapshots() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        // With an error code the iterator does not throw. A snapshot folder that does not exist
        // yet gives an empty list, which counts as no snapshot.
        for (const auto& entry : fs::directory_iterator(paths().snapshots_dir, ec))
            if (ends_with(path_to_utf8(entry.path().filename()), "_delete.zip")) out.push_back(entry.path());
        return out;
    }
    // Checks the files that have to outlive any answer: the one outside the cache, the link and
    // its target, and the cached file that k-1 still uses.
    void expect_survivors()
    {
        EXPECT_EQ(read_text_file(dir / "music" / "outside.mp3"), "outside");
        EXPECT_EQ(read_text_file(dir / "music" / "linked.mp3"), "linked");
        EXPECT_TRUE(fs::is_symlink(tracks / "link_out.mp3"));
        EXPECT_EQ(read_text_file(tracks / "shared.mp3"), "shared");
    }

    fs::path tracks;
    // The catalog as it was before a deletion, used to compare kept records and to work out the
    // aliases of deleted ones.
    Json catalog;
};

TEST_F(DeletionTest, CancelDoesNothing)
{
    const std::string bytes = read_text_file(paths().catalog);
    answer_and_delete(YesNoCancel::Cancel, {"A cached"});
    const DialogCall* question = dialogs->last("yes_no_cancel");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title, QStringLiteral("Eintrag/Daten löschen..."));
    EXPECT_TRUE(question->text.startsWith(QStringLiteral("Was soll mit 1 ausgewählten Einträgen passieren?")));
    // Gives work queued by the action a chance to run, so that a deletion started despite Cancel
    // could show up in the checks below.
    QApplication::processEvents();
    EXPECT_EQ(read_text_file(paths().catalog), bytes);
    EXPECT_TRUE(delete_snapshots().empty());
    EXPECT_EQ(main_window->library().size(), 5u);
}

// Answer No drops the records from the catalog and nothing else. Even "A cached", which has a
// track, a preview and a mark of its own, keeps all three.
TEST_F(DeletionTest, EntriesOnlyLeaveFilesAndMarks)
{
    const std::string store_before = read_text_file(paths().curation);
    answer_and_delete(YesNoCancel::No, {"A cached", "D shared"});
    wait_until_deleted();
    EXPECT_EQ(main_window->status_text(), QStringLiteral("2 Einträge gelöscht."));
    // At once, without waiting for the generator.
    EXPECT_EQ(main_window->library().size(), 3u);
    EXPECT_EQ(main_window->table().visible_records().size(), 3u);
    const Json now = *read_json_file(paths().catalog);
    EXPECT_EQ(ids(now), (std::vector<std::string>{"d-2", "d-3", "k-1"}));
    // The kept records as they were; the deleted ones leave tombstones.
    const std::size_t kept[] = {1, 2, 4};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(now["records"][i], catalog["records"][kept[i]]);
    const auto stones = tombstone_aliases(now);
    for (const std::size_t gone : {0u, 3u})
        EXPECT_NE(std::find(stones.begin(), stones.end(), record_identity(catalog["records"][gone])), stones.end());
    EXPECT_EQ(read_text_file(tracks / "a.mp3"), "a");
    EXPECT_EQ(read_text_file(paths().cache_dir / "previews" / "a.mp3"), "preview a");
    EXPECT_EQ(read_text_file(paths().curation), store_before);
    expect_survivors();
    // The status line can report the deletion before the archive is finished, so the snapshot is
    // looked for after this wait.
    ASSERT_TRUE(wait_for_archive_writes(20000));
    const auto snapshots = delete_snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(load_snapshot_records(snapshots[0]).size(), 5u) << "the snapshot holds the catalog before";
    EXPECT_EQ(main_window->ctx().builder_requests().back(), (std::vector<std::string>{"--reuse-json", "--verbose"}));
}

// Answer Yes on four different kinds of file. The track and preview of d-1 go, being in the cache
// and used by no kept record. The file of d-4 is in the cache too, but k-1 still points to it, so
// it stays.
TEST_F(DeletionTest, WithDataOnlyCacheFilesNoKeptRecordUsesGo)
{
    answer_and_delete(YesNoCancel::Yes, {"A cached", "B outside", "C linked out", "D shared"});
    wait_until_deleted();
    EXPECT_EQ(main_window->status_text(), QStringLiteral("4 Einträge gelöscht."));
    EXPECT_EQ(ids(*read_json_file(paths().catalog)), std::vector<std::string>{"k-1"});
    EXPECT_FALSE(fs::exists(tracks / "a.mp3"));
    EXPECT_FALSE(fs::exists(paths().cache_dir / "previews" / "a.mp3"));
    expect_survivors();
    // The mark of the deleted track is gone from the store, the kept one's stays.
    const Json store = load_curation_data();
    // The aliases come from the record as it was before, since the catalog on disk no longer has
    // it. Checking each one makes sure that no entry is left through which the mark could return.
    for (const std::string& alias : record_identity_aliases(catalog["records"][0]))
        EXPECT_FALSE(store["tracks"].contains(alias)) << alias;
    EXPECT_EQ(curation_status(store, catalog["records"][4]), "reject");
    EXPECT_EQ(main_window->library().size(), 1u);
}

TEST_F(DeletionTest, TheCountIsOfRecordsReallyRemoved)
{
    // Another writer removed one of the two selected records meanwhile.
    QAction* entry = delete_entry({"A cached", "B outside"});
    ASSERT_NE(entry, nullptr);
    CatalogFile(paths().catalog).modify([](Json& document) {
        document["records"].erase(document["records"].begin());
        return true;
    });
    dialogs->yes_no_cancel_answers.push_back(YesNoCancel::No);
    entry->trigger();
    wait_until_deleted();
    // d-1 was already gone from the file, so d-2 is the one record this deletion removed. The size
    // of the selection would have given 2.
    EXPECT_EQ(main_window->status_text(), QStringLiteral("1 Einträge gelöscht."));
    EXPECT_EQ(ids(*read_json_file(paths().catalog)), (std::vector<std::string>{"d-3", "d-4", "k-1"}));
}

TEST_F(DeletionTest, AFailedWriteIsToldAndDeletesNothing)
{
    // Broken after the start, so the table still shows the records and the deletion fails when it
    // gets to the catalog file.
    write_text_file(paths().catalog, "{ broken");
    answer_and_delete(YesNoCancel::Yes, {"A cached"});
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 20000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Eintrag/Daten löschen..."));
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("Löschen fehlgeschlagen: ")));
    // Yes would normally remove this file. It has to stay when the catalog entry could not be
    // removed, or the record would point to a track that no longer exists.
    EXPECT_EQ(read_text_file(tracks / "a.mp3"), "a");
    // The unreadable catalog is left exactly as it was and not replaced by an empty or partial
    // one.
    EXPECT_EQ(read_text_file(paths().catalog), "{ broken");
}

} // namespace
} // namespace vel::test
