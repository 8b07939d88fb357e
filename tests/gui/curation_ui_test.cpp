// Curation marks from the table and the toolbar, with undo and redo, checked
// in memory, in the curation store on disk and in the catalog file.

#include "frame_fixture.h"

#include "audio/playback_fixture.h"

#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "curation/curation_control.h"
#include "table/track_table.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>

namespace vel::test {
namespace {

// The mark of the stored catalog record with this track_id ("" when absent).
std::string stored_mark(const std::string& id)
{
    // A catalog that yields no value becomes an empty object, which has no "records", so the loop
    // runs zero times and the lookup ends in "<missing>".
    const Json catalog = read_json_file(paths().catalog).value_or(Json::object());
    for (const Json& record : catalog.value("records", Json::array()))
        if (string_field(record, "track_id") == id) return string_field(record, "curation_status");
    // Differs from "", so a check for an unmarked record fails if the record itself is gone.
    return "<missing>";
}

// Reads the file as it is right now, without waiting for a queued write. Tests go through
// store_on_disk(), which flushes the store writer first.
Json stored_store() { return read_json_file(paths().curation).value_or(Json::object()); }

// Fixture for marks in a running main window. Each mark can be seen in three places: mark() asks
// the library in memory, store_on_disk() reads the curation store and catalog_mark() reads the
// catalog file. The two files have separate writers, so each reader flushes its own before it
// looks.
class CurationUiTest : public FrameTest {
protected:
    // Writes the root before the app starts, so the catalog is there for the first load. The real
    // builder is then replaced by a recorder: it keeps the arguments and ignores its callback, so
    // no rebuild runs or reports back during a test.
    MusicLibraryApp& start_with(const Json& catalog)
    {
        make_root(dir / "root", catalog);
        MusicLibraryApp& a = start();
        a.set_builder_runner([this](const std::vector<std::string>& args, MusicLibraryApp::BuilderCallback) {
            builder_calls.push_back(args);
        });
        return a;
    }
    // Looks the record up anew on each call, so a test gets the library's present record even
    // after load_records().
    RecordPtr by_id(const std::string& id) { return main_window->library().record_by_identity(id); }
    // Dereferences the lookup without a check, so the id has to be in the library.
    std::string mark(const std::string& id) { return curation_status(main_window->library().curation(), *by_id(id)); }

    // The store file once its writer is through.
    Json store_on_disk()
    {
        // EXPECT instead of ASSERT, because a fatal assertion needs a function that returns void.
        // After a timeout the file is still read and the caller's own checks run on what it holds.
        EXPECT_TRUE(main_window->library().store_writer().flush(10000));
        return stored_store();
    }
    // The catalog once the writer has written what was queued.
    std::string catalog_mark(const std::string& id)
    {
        EXPECT_TRUE(main_window->library().writer().flush(10000));
        return stored_mark(id);
    }
    // Rebuilds asked for once the queued writes are through (each write
    // that carries marks asks for one).
    std::vector<std::vector<std::string>>& rebuilds()
    {
        // The result is a reference to builder_calls, so rebuilds().clear() first lets pending
        // writes finish and then drops their requests. A later count then starts from zero.
        EXPECT_TRUE(main_window->library().writer().flush(10000));
        return builder_calls;
    }

    // Arguments of each rebuild request, in the order they were asked for.
    std::vector<std::vector<std::string>> builder_calls;
};

// The full argument list a rebuild after marking has to carry.
const std::vector<std::string> REBUILD = {"--reuse-json", "--verbose"};

// Follows one mark through memory, store, catalog, history and table, then takes it back with
// "neutral". The twin record shows that the mark reaches other records through a shared alias,
// while t-2, which shares none, stays unmarked.
TEST_F(CurationUiTest, MarkingWritesEveryAliasToTheStoreAndMirrorsIntoTheCatalog)
{
    // The case differs from "Morning Rain" by "Ada" on purpose: the alias has to match regardless
    // of case.
    Json twin = make_record("t-9", "morning rain", "ADA"); // same title/creator alias as t-1
    Json catalog = small_catalog();
    catalog["records"].push_back(twin);
    MusicLibraryApp& app = start_with(catalog);
    CurationControl& curation = app.curation_control();
    curation.set_curation_records({by_id("t-1")}, "favorite");

    EXPECT_EQ(mark("t-1"), "favorite");
    EXPECT_EQ(string_field(*by_id("t-1"), "curation_status"), "favorite");
    const Json store = store_on_disk();
    // Each alias gets a full entry of its own, with the spelling of the record that was marked and
    // not the twin's "morning rain". ASSERT stops the test before the next lines index an entry
    // that is not there.
    for (const std::string& alias : record_identity_aliases(*by_id("t-1"))) {
        ASSERT_TRUE(store["tracks"].contains(alias)) << alias;
        EXPECT_EQ(store["tracks"][alias]["status"], "favorite");
        EXPECT_EQ(store["tracks"][alias]["title"], "Morning Rain");
        EXPECT_EQ(store["tracks"][alias]["creator"], "Ada");
    }
    EXPECT_EQ(catalog_mark("t-1"), "favorite");
    EXPECT_EQ(catalog_mark("t-9"), "favorite"); // shares the title/creator alias
    EXPECT_EQ(catalog_mark("t-2"), "");
    EXPECT_EQ(app.status_text(), app.qtext("curation_saved", {{"count", 1}}));
    // One request although two catalog records were rewritten: the count follows the write, not
    // the records it touched.
    ASSERT_EQ(rebuilds().size(), 1u);
    EXPECT_EQ(rebuilds()[0], REBUILD);
    ASSERT_EQ(app.curation_control().undo_stack().size(), 1u);
    // The stack holds actions, and each action holds one change per record. The record had no mark
    // field before, and the history notes that as "neutral".
    EXPECT_EQ(app.curation_control().undo_stack()[0][0].old_mark, "neutral");
    EXPECT_EQ(app.curation_control().undo_stack()[0][0].new_mark, "favorite");
    // The marked record is selected again after the refilter, with the row
    // that shares its aliases; the focus is on the marked one.
    const RecordList reselected = app.table().selected_records();
    ASSERT_EQ(reselected.size(), 2u);
    EXPECT_EQ(reselected[0], by_id("t-1"));
    EXPECT_EQ(reselected[1], by_id("t-9"));
    EXPECT_EQ(app.table().view()->currentIndex().row(), app.table().visible_index_for_record(by_id("t-1")));
    EXPECT_EQ(app.table().view()->model()->data(app.table().view()->model()->index(app.table().visible_index_for_record(by_id("t-1")), 0))
                  .toString(),
              QStringLiteral("★"));

    // Neutral is stored as the absence of a mark: the field leaves the record, and the aliases
    // leave the store. The catalog check below expects "" and not "<missing>", so it also shows
    // that the record itself is still there.
    curation.set_curation_records({by_id("t-1")}, "neutral");
    EXPECT_EQ(mark("t-1"), "neutral");
    EXPECT_FALSE(by_id("t-1")->contains("curation_status"));
    for (const std::string& alias : record_identity_aliases(*by_id("t-1")))
        EXPECT_FALSE(store_on_disk()["tracks"].contains(alias));
    EXPECT_EQ(catalog_mark("t-1"), "");
}

TEST_F(CurationUiTest, TheFirstMarkAfterALoadKeepsWhatTheStoreHeldAlsoWhenItsFileWentAway)
{
    // An entry of a track the catalog does not have, and a mark of t-2.
    make_root(dir / "root", small_catalog());
    // "note" is a key that marking has no use for. It stands for content that has to survive a
    // rewrite of the store, as does the entry of the track "gone-1".
    Json store = {{"version", 1}, {"tracks", Json::object()}, {"note", "kept"}};
    store["tracks"]["gone-1"] = {{"status", "favorite"}, {"title", "Gone"}, {"creator", "X"}};
    store["tracks"]["t-2"] = {{"status", "reject"}, {"title", "Night Drive"}, {"creator", "Bo"}};
    // Written before start(), so the first load already finds these marks. The check on t-2 below
    // proves that it did, since the catalog has no mark for it.
    write_text_file(paths().curation, dump_json(store));
    MusicLibraryApp& app = start();
    ASSERT_EQ(mark("t-2"), "reject");

    // The second round repeats the first without the file. What the store held must then come from
    // the copy in memory.
    for (const bool file_gone : {false, true}) {
        SCOPED_TRACE(file_gone ? "file gone" : "file there");
        if (file_gone) {
            // The order matters: the reload happens while the file still exists, and the file goes
            // away afterwards. Removed before the reload, its entries could not be read again.
            app.load_records();
            ASSERT_TRUE(fs::remove(paths().curation));
        }
        // A different mark in each round. t-1 is already "favorite" after the first, so a second
        // "favorite" could not show that the new mark was written.
        const std::string wanted = file_gone ? "reject" : "favorite";
        app.curation_control().set_curation_records({by_id("t-1")}, wanted);
        const Json written = store_on_disk();
        EXPECT_EQ(written["note"], "kept");
        EXPECT_EQ(written["tracks"]["gone-1"]["status"], "favorite");
        EXPECT_EQ(written["tracks"]["t-2"]["status"], "reject");
        EXPECT_EQ(written["tracks"]["t-1"]["status"], wanted);
        // The next mark writes from the copy the first one made.
        app.curation_control().set_curation_records({by_id("t-3")}, "favorite");
        const Json next = store_on_disk();
        EXPECT_EQ(next["tracks"]["t-1"]["status"], wanted);
        EXPECT_EQ(next["tracks"]["t-3"]["status"], "favorite");
        EXPECT_EQ(next["tracks"]["gone-1"]["status"], "favorite");
        // Takes t-3 back out, so the second round starts without it and its check cannot pass on
        // an entry left over from the first.
        app.curation_control().set_curation_records({by_id("t-3")}, "neutral");
        EXPECT_FALSE(store_on_disk()["tracks"].contains("t-3"));
    }
}

TEST_F(CurationUiTest, MarkingAFavouriteAgainSavesAndRebuildsButAddsNoHistory)
{
    Json catalog = small_catalog();
    // The mark comes from the catalog record alone, with no store entry behind it. Old and new
    // mark are then both "favorite", which leaves undo nothing to restore, yet the save and the
    // rebuild still happen.
    catalog["records"][0]["curation_status"] = "favorite";
    MusicLibraryApp& app = start_with(catalog);
    app.curation_control().set_curation_records({by_id("t-1")}, "favorite");
    EXPECT_TRUE(app.curation_control().undo_stack().empty());
    EXPECT_EQ(app.status_text(), app.qtext("curation_saved", {{"count", 1}}));
    EXPECT_EQ(rebuilds().size(), 1u);
    EXPECT_EQ(catalog_mark("t-1"), "favorite");
}

TEST_F(CurationUiTest, UndoRestoresEachOwnMarkAndRedoReappliesThem)
{
    Json catalog = small_catalog();
    // Gives the two records different starting marks, neutral and reject. Undo has to bring back
    // each one's own mark and cannot pass by setting both to the same value.
    catalog["records"][1]["curation_status"] = "reject";
    MusicLibraryApp& app = start_with(catalog);
    CurationControl& curation = app.curation_control();
    app.table().select_records_by_keys({"t-1", "t-2"}, "t-1");
    ASSERT_EQ(curation.curation_target_records().size(), 2u);
    curation.set_curation_selected("favorite");
    EXPECT_EQ(mark("t-1"), "favorite");
    EXPECT_EQ(mark("t-2"), "favorite");
    // Both changes form one action, so a single undo takes back the whole selection.
    EXPECT_EQ(app.curation_control().undo_stack().back().size(), 2u);

    // Nothing flushes the catalog writer between the mark and this undo. A catalog_mark() or
    // rebuilds() call in between would let the mark be written on its own and raise the rebuild
    // count expected below from 2 to 3.
    curation.undo_curation();
    EXPECT_EQ(mark("t-1"), "neutral");
    EXPECT_EQ(mark("t-2"), "reject");
    EXPECT_EQ(catalog_mark("t-1"), "");
    EXPECT_EQ(catalog_mark("t-2"), "reject");
    EXPECT_EQ(app.status_text(), app.qtext("curation_undo_done", {{"count", 2}}));
    EXPECT_TRUE(app.curation_control().undo_stack().empty());
    EXPECT_EQ(app.curation_control().redo_stack().size(), 1u);
    EXPECT_EQ(app.table().selected_records().size(), 2u);

    curation.redo_curation();
    EXPECT_EQ(mark("t-1"), "favorite");
    EXPECT_EQ(mark("t-2"), "favorite");
    EXPECT_EQ(catalog_mark("t-2"), "favorite");
    EXPECT_EQ(app.status_text(), app.qtext("curation_redo_done", {{"count", 2}}));
    // The mark and its undo came before the first write and share it (and
    // its rebuild); the redo has its own.
    EXPECT_EQ(rebuilds().size(), 2u);

    // A new mark after undo empties the redo stack.
    curation.undo_curation();
    curation.set_curation_records({by_id("t-3")}, "reject");
    EXPECT_TRUE(app.curation_control().redo_stack().empty());
    // The redo stack is empty at this point, so this only reports that there is no history left.
    curation.redo_curation();
    EXPECT_EQ(app.status_text(), app.qtext("curation_history_empty"));
    // One action is left, the mark of t-3. The first call undoes it, and the other two find an
    // empty stack and have to leave it at the message.
    curation.undo_curation();
    curation.undo_curation();
    curation.undo_curation();
    EXPECT_EQ(app.status_text(), app.qtext("curation_history_empty"));
}

TEST_F(CurationUiTest, HistoryKeepsEveryActionWithoutALimit)
{
    MusicLibraryApp& app = start_with(small_catalog());
    CurationControl& curation = app.curation_control();
    const int steps = 130;
    // Favorite and reject alternate because setting the same mark again adds no history. Every
    // step is therefore a real change: step 0 goes from neutral to favorite, and step 129, the
    // last, ends on reject.
    for (int i = 0; i < steps; ++i) curation.set_curation_records({by_id("t-1")}, i % 2 == 0 ? "favorite" : "reject");
    ASSERT_EQ(app.curation_control().undo_stack().size(), std::size_t(steps));
    for (int i = 0; i < steps; ++i) {
        // The status is checked after each undo, with the step in the message, so a history that
        // was cut short shows where it ran out.
        curation.undo_curation();
        ASSERT_EQ(app.status_text(), app.qtext("curation_undo_done", {{"count", 1}})) << i;
    }
    EXPECT_EQ(mark("t-1"), "neutral");
    EXPECT_EQ(app.curation_control().redo_stack().size(), std::size_t(steps));
    curation.undo_curation();
    EXPECT_EQ(app.status_text(), app.qtext("curation_history_empty"));
    for (int i = 0; i < steps; ++i) curation.redo_curation();
    EXPECT_EQ(mark("t-1"), "reject"); // the last mark set
    EXPECT_EQ(app.status_text(), app.qtext("curation_redo_done", {{"count", 1}}));
}

// Separates two counts: the status line tells how many records were passed in, the undo entry
// holds those whose mark changed. For the first case that is 2 in the status and 1 in the history,
// as t-1 is a favorite already.
TEST_F(CurationUiTest, StatusCountsTheGivenRecordsAndHistoryOnlyTheChangedOnes)
{
    Json catalog = small_catalog();
    catalog["records"][0]["curation_status"] = "favorite";
    catalog["records"][2]["curation_status"] = "reject";
    MusicLibraryApp& app = start_with(catalog);
    struct Case {
        std::vector<std::string> ids;
        const char* mark;
        std::size_t changed; // triples in the new undo entry (0: none pushed)
    };
    // The cases build on each other and must keep their order. The marks of t-1, t-2, t-3 start as
    // favorite, neutral, reject. The first case changes t-2, the second t-3, and the third finds
    // all three favorite. The fourth sets t-2 and t-3 back, and the fifth finds t-2 neutral
    // already.
    const Case cases[] = {
        {{"t-1", "t-2"}, "favorite", 1},
        {{"t-1", "t-2", "t-3"}, "favorite", 1},
        {{"t-1", "t-2", "t-3"}, "favorite", 0},
        {{"t-2", "t-3"}, "neutral", 2},
        {{"t-2"}, "neutral", 0},
    };
    for (const Case& c : cases) {
        RecordList records;
        for (const std::string& id : c.ids) records.push_back(by_id(id));
        const std::size_t before = app.curation_control().undo_stack().size();
        // Drops the requests of the previous case, so the count below covers this case alone.
        rebuilds().clear();
        app.curation_control().set_curation_records(records, c.mark);
        EXPECT_EQ(app.status_text(), app.qtext("curation_saved", {{"count", c.ids.size()}})) << c.mark;
        EXPECT_EQ(rebuilds().size(), 1u) << c.mark; // rebuilt even when nothing changed
        if (c.changed == 0) {
            EXPECT_EQ(app.curation_control().undo_stack().size(), before) << c.mark;
        } else {
            ASSERT_EQ(app.curation_control().undo_stack().size(), before + 1) << c.mark;
            EXPECT_EQ(app.curation_control().undo_stack().back().size(), c.changed) << c.mark;
        }
        for (const std::string& id : c.ids) EXPECT_EQ(mark(id), c.mark) << id;
    }
}

TEST_F(CurationUiTest, SortingByTheMarkColumnFollowsNewMarks)
{
    MusicLibraryApp& app = start_with(small_catalog());
    // Gives the visible order as the digits of the track ids: "t-2", "t-3", "t-1" becomes "231".
    auto ids = [&] {
        std::string out;
        for (const RecordPtr& record : app.table().visible_records()) out += string_field(*record, "track_id").substr(2);
        return out;
    };
    app.table().sort_by("curation_status");
    EXPECT_EQ(ids(), "123");
    // ○ before ★ before ✕ (code points); the rows move as soon as a mark changes.
    app.curation_control().set_curation_records({by_id("t-1")}, "reject");
    EXPECT_EQ(ids(), "231");
    app.curation_control().set_curation_records({by_id("t-3")}, "favorite");
    // The marks are now ✕, ○, ★ for t-1, t-2, t-3, so the order stays 2, 3, 1. Sorting by the
    // stored words favorite, neutral, reject would give "321" instead.
    EXPECT_EQ(ids(), "231");
    app.curation_control().set_curation_records({by_id("t-2")}, "reject");
    EXPECT_EQ(ids(), "312"); // equal marks keep catalog order
    app.curation_control().undo_curation();
    EXPECT_EQ(ids(), "231");
    // The reselected row is the one just changed back.
    ASSERT_EQ(app.table().selected_records().size(), 1u);
    EXPECT_EQ(app.table().selected_records()[0], by_id("t-2"));
}

TEST_F(CurationUiTest, UndoAfterTheRecordLeftTheCatalogReportsZeroAndMovesTheAction)
{
    MusicLibraryApp& app = start_with(small_catalog());
    app.curation_control().set_curation_records({by_id("t-3")}, "reject");
    // The record disappears from the catalog (deleted elsewhere), then reload.
    Json catalog = read_json_file(paths().catalog).value();
    Json kept = Json::array();
    for (Json& record : catalog["records"])
        if (string_field(record, "track_id") != "t-3") kept.push_back(record);
    catalog["records"] = kept;
    write_text_file(paths().catalog, dump_json(catalog));
    app.load_records();
    // Clears the request that came from the mark itself, so the empty list below speaks for the
    // undo alone.
    rebuilds().clear();
    app.curation_control().undo_curation();
    // The action finds none of its records, yet it still moves to the redo stack. A vanished track
    // therefore does not block the older history beneath it.
    EXPECT_EQ(app.status_text(), app.qtext("curation_undo_done", {{"count", 0}}));
    EXPECT_TRUE(app.curation_control().undo_stack().empty());
    EXPECT_EQ(app.curation_control().redo_stack().size(), 1u);
    EXPECT_TRUE(rebuilds().empty()); // nothing found, nothing to rebuild
}

TEST_F(CurationUiTest, RejectingAVisibleFavouriteUnderTheFavouritesFilterRemovesItsRow)
{
    Json catalog = small_catalog();
    catalog["records"][0]["curation_status"] = "favorite";
    catalog["records"][2]["curation_status"] = "favorite";
    MusicLibraryApp& app = start_with(catalog);
    app.table().curation_filter_combo()->setCurrentIndex(1);
    // setCurrentIndex() alone does not send activated(), which Qt keeps for a choice made by the
    // user. The test sends it by hand, as a real pick from the list would.
    emit app.table().curation_filter_combo()->activated(1);
    ASSERT_EQ(app.table().visible_records().size(), 2u);
    app.curation_control().set_curation_records({by_id("t-1")}, "reject");
    ASSERT_EQ(app.table().visible_records().size(), 1u);
    EXPECT_EQ(string_field(*app.table().visible_records()[0], "track_id"), "t-3");
    // The marked record is normally selected again after the refilter. Here it has no row any
    // more, and the selection must not jump to t-3 in its place.
    EXPECT_TRUE(app.table().selected_records().empty());
}

TEST_F(CurationUiTest, StoreMarkSurvivesALostTrackId)
{
    MusicLibraryApp& app = start_with(small_catalog());
    app.curation_control().set_curation_records({by_id("t-2")}, "favorite");
    // The generator rebuilt the catalog: new track_id, no mark in the file.
    Json catalog = small_catalog();
    // Title and creator stay as they were, so the title/creator alias still leads to the store
    // entry although the track_id alias no longer matches.
    catalog["records"][1]["track_id"] = "t-2-new";
    write_text_file(paths().catalog, dump_json(catalog));
    app.load_records();
    EXPECT_EQ(mark("t-2-new"), "favorite");
    const int row = app.table().visible_index_for_record(by_id("t-2-new"));
    EXPECT_EQ(app.table().view()->model()->data(app.table().view()->model()->index(row, 0)).toString(), QStringLiteral("★"));
}

TEST_F(CurationUiTest, ToolbarTargetsTheSelectionAndDoesNothingWithout)
{
    MusicLibraryApp& app = start_with(small_catalog());
    CurationControl& curation = app.curation_control();
    EXPECT_TRUE(curation.curation_target_records().empty());
    // With no row selected and nothing playing there is no target. The call has to end without a
    // write, a rebuild or an undo entry.
    curation.set_curation_selected("reject");
    EXPECT_TRUE(rebuilds().empty());
    EXPECT_TRUE(app.curation_control().undo_stack().empty());

    app.table().select_row_only(0);
    const RecordList targets = curation.curation_target_records();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], app.table().visible_records()[0]);
    // Goes through the real button, so its connection to the marking code is tested along with the
    // choice of target.
    app.curation_control().button("reject")->click();
    EXPECT_EQ(curation_status(app.library().curation(), *targets[0]), "reject");
}

TEST_F(CurationUiTest, ClickingTheMarkCellThreeTimesCyclesFavouriteRejectNeutral)
{
    MusicLibraryApp& app = start_with(small_catalog());
    app.show();
    // The window has to be on screen before the clicks, as the cell positions are taken from the
    // view's layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const RecordPtr record = by_id("t-2");
    std::size_t clicks = 0;
    for (const std::string expected : {"favorite", "reject", "neutral"}) {
        // Row and rectangle are worked out anew for each click, because a mark refreshes the
        // table. visualRect() gives viewport coordinates, which is why the click goes to the
        // viewport and not to the view.
        const int row = app.table().visible_index_for_record(record);
        const QRect cell = app.table().view()->visualRect(app.table().view()->model()->index(row, 0));
        QTest::mouseClick(app.table().view()->viewport(), Qt::LeftButton, {}, cell.center());
        ++clicks;
        // The mark follows once the view has selected the clicked row.
        ASSERT_TRUE(wait_until([&] { return app.curation_control().undo_stack().size() == clicks; }, 5000))
            << "click " << clicks << " marked nothing";
        EXPECT_EQ(mark("t-2"), expected);
        // The clicked record stays the one selected.
        ASSERT_EQ(app.table().selected_records().size(), 1u);
        EXPECT_EQ(app.table().selected_records()[0], record);
    }
}

} // namespace
} // namespace vel::test

namespace vel::testing {
namespace {

// Fixture for marks that depend on a playing track. It takes its player helpers from PlaybackTest,
// which the window tests above do without.
class CurationPlayingTest : public PlaybackTest {};

// Walks through the choice of target: a playing track that is visible wins over a single selected
// row, several selected rows win over the playing track, and a playing track hidden by the filter
// gives way to the selection.
TEST_F(CurationPlayingTest, ToolbarMarksThePlayingTrackUnlessSeveralRowsAreSelected)
{
    start(default_catalog(), false);
    make_long_tracks();
    // Marks ask for a rebuild. This test does not look at those requests, so they are swallowed.
    app->set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    auto mark_of = [&](const std::string& id) { return curation_status(app->library().curation(), *app->library().record_by_identity(id)); };
    select("C Evening");
    playback().play_selected();
    // Everything below rests on C being the playing track, so the test stops here if playback did
    // not start.
    ASSERT_EQ(playing_title(), "C Evening");

    // One other row selected: the playing track is the target.
    select("A Morning");
    app->curation_control().button("favorite")->click();
    EXPECT_EQ(mark_of("c"), "favorite");
    EXPECT_EQ(mark_of("a"), "neutral");

    // Several rows selected: they are the target.
    app->table().select_records_by_keys({"a", "b"}, "a");
    app->curation_control().button("reject")->click();
    EXPECT_EQ(mark_of("a"), "reject");
    EXPECT_EQ(mark_of("b"), "reject");
    // C is still playing but lies outside the selection of two rows, so it keeps the mark from the
    // first click.
    EXPECT_EQ(mark_of("c"), "favorite");

    // The playing track filtered out of the table: the selection again.
    app->table().filter_entry()->setText(QStringLiteral("nowhere"));
    // Called directly after setText(), so the filter is in force before the rows are counted.
    app->table().on_search_filter_changed();
    ASSERT_EQ(app->table().visible_records().size(), 1u);
    select("B Nowhere");
    app->curation_control().button("neutral")->click();
    EXPECT_EQ(mark_of("b"), "neutral");
    // Just one row was selected, as in the first step, but this time the mark went to that row: C
    // is still playing, yet has no row in the filtered table.
    EXPECT_EQ(mark_of("c"), "favorite");
    playback().stop_audio();
}

} // namespace
} // namespace vel::testing
