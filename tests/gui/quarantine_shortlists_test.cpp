// The curation aids from the Tools menu: the quarantine window (snapshot,
// catalog diff, store, rebuild, question before rejecting everything,
// failures shown), the automatic shortlists and the reports over the
// action records.

#include "frame_fixture.h"

#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "table/track_table.h"
#include "tools/aids/quarantine_window.h"
#include "widgets/table_window.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

namespace vel::test {
namespace {

// Compared as a whole with the last builder call, so the order and number of the arguments matter
// too.
const std::vector<std::string> REBUILD = {"--reuse-json", "--verbose"};

// Five records, so that each filter has something to take and something to leave. t-1, t-2 and t-4
// are new; t-3 says false and t-5 is not given the key, and neither may be listed. Tests address
// window rows by position: row 0 is t-1, row 1 is t-2, row 2 is t-4. Inserting or reordering
// records here shifts them.
Json quarantine_catalog()
{
    Json rain = make_record("t-1", "Morning Rain", "Ada");
    rain["is_new"] = true;
    rain["quality_score"] = 80;
    rain["duration"] = 120;
    rain["repeatability_score"] = 60;
    rain["page_url"] = "https://archive.example/rain";
    Json drive = make_record("t-2", "Night Drive", "Bo", "CC BY 4.0");
    drive["is_new"] = true;
    Json field = make_record("t-3", "Quiet Field", "Cy", "");
    field["is_new"] = false;
    Json dawn = make_record("t-4", "Dawn", "Di", "");
    dawn["is_new"] = true;
    // An older mark, to tell accepting, which keeps it, from rejecting, which replaces it.
    dawn["curation_status"] = "favorite";
    Json old = make_record("t-5", "Old Song", "Ed");
    return catalog_of({rain, drive, field, dawn, old});
}

// Archives may still be in the making when an action returns, so the list is only complete after
// the wait. With the error code a missing folder gives an empty list instead of an exception.
std::vector<fs::path> quarantine_snapshots()
{
    wait_for_archive_writes(10000);
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir, ec))
        if (contains(entry.path().filename().string(), "quarantine")) found.push_back(entry.path());
    return found;
}

// A test calls start_with first: it starts the app and fixes the state that catalog_diff compares
// against. The builder is replaced by a recorder, so a rebuild is only noted here.
class QuarantineTest : public FrameTest {
protected:
    // The root must be on disk before the app starts on it. The base state is read after the
    // start, so anything the start itself writes does not count as a change made by the window.
    MusicLibraryApp& start_with(const Json& catalog, const std::string& language = "en")
    {
        make_root(dir / "root", catalog, language);
        MusicLibraryApp& app = start();
        // The callback is dropped: a rebuild is asked for and never reports back to the app.
        app.set_builder_runner(
            [this](const std::vector<std::string>& args, MusicLibraryApp::BuilderCallback) { builder_calls.push_back(args); });
        before = read_json_file(paths().catalog).value_or(Json::object());
        return app;
    }

    // Null when the operation made no window. A second call is how a test checks that the window
    // is reused.
    QuarantineWindow* open_window()
    {
        EXPECT_TRUE(main_window->run_operation("show_quarantine_window"));
        QApplication::processEvents();
        return main_window->findChild<QuarantineWindow*>();
    }

    // The catalog on disk once the writer is through.
    Json catalog_on_disk()
    {
        // Changes reach the file through a writer of its own; without the flush the read could
        // still see the old state.
        EXPECT_TRUE(main_window->library().writer().flush(10000));
        return read_json_file(paths().catalog).value_or(Json::object());
    }

    // Stored records whose fields differ from the catalog at start, by
    // track_id, with the fields that changed (new value, or null if gone).
    std::map<std::string, Json> catalog_diff()
    {
        // Records are compared by position, not by identity, so the catalog must keep its order. A
        // different length is reported, and std::min keeps the loop inside both lists. Rejecting
        // t-1 gives t-1 with is_new false and curation_status "reject"; a record without changes
        // gets no entry.
        const Json after = catalog_on_disk();
        std::map<std::string, Json> diff;
        const Json& old_records = before["records"];
        const Json& new_records = after["records"];
        EXPECT_EQ(old_records.size(), new_records.size());
        for (std::size_t i = 0; i < std::min(old_records.size(), new_records.size()); ++i) {
            Json changed = Json::object();
            for (const auto& [key, value] : new_records[i].items())
                if (!old_records[i].contains(key) || old_records[i][key] != value) changed[key] = value;
            // The pass over the new keys cannot see a key that was dropped; this one can.
            for (const auto& [key, value] : old_records[i].items())
                if (!new_records[i].contains(key)) changed[key] = nullptr;
            if (!changed.empty()) diff[string_field(new_records[i], "track_id")] = changed;
        }
        return diff;
    }

    // The mark as the running app sees it, without a flush. The id must be in the catalog, because
    // the lookup is dereferenced.
    std::string mark(const std::string& id)
    {
        return curation_status(main_window->library().curation(), *main_window->library().record_by_identity(id));
    }

    // Set once by start_with, so each diff runs against the start and not against the last action.
    Json before;
    std::vector<std::vector<std::string>> builder_calls;
};

// By title Dawn would lead; here it comes last, as in the catalog. Starting in German gives the
// later switch of language something to change.
TEST_F(QuarantineTest, TheWindowListsTheNewTracksInCatalogOrder)
{
    MusicLibraryApp& app = start_with(quarantine_catalog(), "de");
    QuarantineWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarantaene fuer neue Downloads..."));
    EXPECT_EQ(window->size(), QSize(980, 520));
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->parentWidget(), &app);
    QTreeWidget* tree = window->tree();
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    std::vector<std::string> headings;
    for (int c = 0; c < tree->columnCount(); ++c) headings.push_back(ss(tree->headerItem()->text(c)));
    EXPECT_EQ(headings, (std::vector<std::string>{"Titel", "Urheber", "Lizenzampel", "Score", "Grund"}));
    EXPECT_EQ(tree->columnWidth(0), 260);
    EXPECT_EQ(tree->columnWidth(4), 420);
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Morning Rain"));
    EXPECT_EQ(tree->topLevelItem(0)->text(2), QStringLiteral("Gruen - sicher"));
    // The computed score, not the stored quality_score of 80.
    EXPECT_EQ(tree->topLevelItem(0)->text(3), QStringLiteral("82"));
    // An item's alignment can carry a vertical flag as well; the mask leaves the horizontal part.
    EXPECT_EQ(tree->topLevelItem(0)->textAlignment(3) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Night Drive"));
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("Dawn"));
    EXPECT_EQ(window->accept_button()->text(), QStringLiteral("Uebernehmen"));
    EXPECT_EQ(window->reject_button()->text(), QStringLiteral("Ablehnen"));
    EXPECT_EQ(window->close_button()->text(), QStringLiteral("Schließen"));
    // Asked again, the same window comes up.
    EXPECT_EQ(open_window(), window);
    EXPECT_EQ(app.findChildren<QuarantineWindow*>().size(), 1);
    // It follows a change of language.
    app.set_language("en");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarantine for new downloads..."));
    EXPECT_EQ(window->reject_button()->text(), QStringLiteral("Reject"));
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("License risk"));
    // This text sits in a row, so the rows have to change with the language and not just the
    // headings.
    EXPECT_EQ(tree->topLevelItem(0)->text(2), QStringLiteral("Green - safe"));
}

// Rows 0 and 2 are t-1 and t-4. The unselected t-2 lies between them, so treating the selection as
// a range would show up.
TEST_F(QuarantineTest, RejectingTwoSelectedRowsChangesExactlyThoseTwo)
{
    MusicLibraryApp& app = start_with(quarantine_catalog());
    QuarantineWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    window->tree()->topLevelItem(0)->setSelected(true);
    window->tree()->topLevelItem(2)->setSelected(true);
    // Closing may delete the window; a QPointer then turns null where a plain pointer would
    // dangle. Deleted and hidden both pass below.
    QPointer<QuarantineWindow> guard(window);
    window->reject_button()->click();
    QApplication::processEvents();
    EXPECT_EQ(dialogs->count("yes_no"), 0) << "rows were selected: no question";
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());

    // In memory at once, the table with it.
    EXPECT_FALSE(json_truthy((*app.library().record_by_identity("t-1"))["is_new"]));
    EXPECT_EQ(mark("t-1"), "reject");
    EXPECT_EQ(mark("t-4"), "reject");
    EXPECT_EQ(mark("t-2"), "neutral");
    EXPECT_TRUE(json_truthy((*app.library().record_by_identity("t-2"))["is_new"]));

    const std::map<std::string, Json> expected = {
        {"t-1", {{"is_new", false}, {"curation_status", "reject"}}},
        {"t-4", {{"is_new", false}, {"curation_status", "reject"}}},
    };
    EXPECT_EQ(catalog_diff(), expected);
    const Json after = catalog_on_disk();
    EXPECT_EQ(after.value("last_gui_edit_reason", ""), "quarantine");
    // Rejected tracks stay in the catalog as records; only their fields change.
    EXPECT_EQ(after["tracks"], 5);
    // The rebuild follows the write.
    ASSERT_FALSE(builder_calls.empty());
    EXPECT_EQ(builder_calls.back(), REBUILD);
    // The store carries the reject mark, so a reload keeps it.
    ASSERT_TRUE(app.library().store_writer().flush(10000));
    const Json store = read_json_file(paths().curation).value_or(Json::object());
    // The mark has to stand under each identity alias of the track, not just under the one id used
    // here.
    for (const std::string& alias : record_identity_aliases(*app.library().record_by_identity("t-4")))
        EXPECT_EQ(store["tracks"][alias]["status"], "reject") << alias;
    app.load_records();
    EXPECT_EQ(mark("t-4"), "reject");
    EXPECT_FALSE(json_truthy((*app.library().record_by_identity("t-4"))["is_new"]));
    // The snapshot holds the catalog as it was.
    EXPECT_EQ(quarantine_snapshots().size(), 1u);
}

// Two rounds on one window: a No that must leave catalog, snapshots and marks alone, then a Yes.
TEST_F(QuarantineTest, RejectingWithNoRowSelectedAsksFirstWithTheCount)
{
    MusicLibraryApp& app = start_with(quarantine_catalog());
    QuarantineWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    window->reject_button()->click(); // the fake answers No
    QApplication::processEvents();
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Quarantine for new downloads..."));
    EXPECT_EQ(dialogs->last("yes_no")->text, QStringLiteral("No row selected. Reject all 3 new tracks?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(catalog_diff().empty());
    // The question comes before the snapshot, so a No leaves no archive behind.
    EXPECT_TRUE(quarantine_snapshots().empty());
    EXPECT_EQ(mark("t-1"), "neutral");

    // The fake takes its answers from this list and says No when none is waiting.
    dialogs->yes_no_answers.push_back(true);
    window->reject_button()->click();
    QApplication::processEvents();
    const std::map<std::string, Json> expected = {
        {"t-1", {{"is_new", false}, {"curation_status", "reject"}}},
        {"t-2", {{"is_new", false}, {"curation_status", "reject"}}},
        {"t-4", {{"is_new", false}, {"curation_status", "reject"}}},
    };
    EXPECT_EQ(catalog_diff(), expected);
    EXPECT_EQ(mark("t-2"), "reject");
    EXPECT_EQ(quarantine_snapshots().size(), 1u);
    (void)app;
}

// Unlike rejecting, accepting takes all listed rows without a question, and it clears is_new only.
// That t-4 has no curation_status in the expected diff shows that its stored favorite is
// untouched.
TEST_F(QuarantineTest, AcceptingWithNoRowSelectedTakesEveryListedTrack)
{
    MusicLibraryApp& app = start_with(quarantine_catalog());
    QuarantineWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    window->accept_button()->click();
    QApplication::processEvents();
    EXPECT_EQ(dialogs->count("yes_no"), 0);
    const std::map<std::string, Json> expected = {
        {"t-1", {{"is_new", false}}}, {"t-2", {{"is_new", false}}}, {"t-4", {{"is_new", false}}}};
    EXPECT_EQ(catalog_diff(), expected);
    EXPECT_EQ(mark("t-4"), "favorite") << "accepting keeps the mark";
    // Nothing new is left.
    dialogs->clear();
    EXPECT_TRUE(app.run_operation("show_quarantine_window"));
    EXPECT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("No new tracks marked."));
}

// Three stages with t-2 selected: the snapshot fails and the user says No; the user says Yes and
// the write fails; a retry gets through. The second click relies on the selection having survived
// the No, or more than t-2 would turn up in the last diff.
TEST_F(QuarantineTest, AFailedSnapshotIsAskedAboutAndAFailedWriteIsShown)
{
    MusicLibraryApp& app = start_with(quarantine_catalog());
    QuarantineWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    window->tree()->topLevelItem(1)->setSelected(true);

    // A file where the snapshots go: no snapshot, and the user decides.
    fs::create_directories(paths().snapshots_dir.parent_path());
    write_text_file(paths().snapshots_dir, "in the way");
    window->accept_button()->click(); // the fake answers No
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    EXPECT_TRUE(dialogs->shown("yes_no", QStringLiteral("The catalog snapshot could not be made"))) << dialogs->transcript();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(catalog_diff().empty());
    EXPECT_TRUE(json_truthy((*app.library().record_by_identity("t-2"))["is_new"]));

    // Going on, with a folder where the catalog was: the write fails and
    // the user is told (the writer tries again by itself).
    const std::string text = read_text_file(paths().catalog);
    // The text was read first because the file has to go. Putting the same text back later makes
    // the last diff show only the pending change.
    fs::remove(paths().catalog);
    // A folder with something in it: a file cannot be renamed onto it, and a plain remove does not
    // clear it.
    fs::create_directories(paths().catalog / "in-the-way");
    dialogs->yes_no_answers.push_back(true);
    window->accept_button()->click();
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 10000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Quarantine for new downloads..."));
    EXPECT_TRUE(dialogs->shown("error", QStringLiteral("The catalog could not be written"))) << dialogs->transcript();
    EXPECT_TRUE(builder_calls.empty());

    // Once the file is back the retry gets the change through.
    fs::remove_all(paths().catalog);
    write_text_file(paths().catalog, text);
    // catalog_diff flushes the writer, which gives the waiting retry its chance before the file is
    // read.
    EXPECT_EQ(catalog_diff(), (std::map<std::string, Json>{{"t-2", {{"is_new", false}}}}));
    EXPECT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(builder_calls.size(), 1u);
}

TEST_F(QuarantineTest, ShortlistsAreWrittenAndAFailureIsShown)
{
    MusicLibraryApp& app = start_with(quarantine_catalog());
    const fs::path folder = paths().cache_dir / "shortlists";
    ASSERT_TRUE(app.run_operation("generate_automatic_shortlists"));
    ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == 1; }, 10000)) << dialogs->transcript();
    const QString done = QStringLiteral("Automatic shortlists generated: ") + QString::fromStdString(folder.string());
    EXPECT_EQ(dialogs->last("info")->text, done);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(app.status_text(), done);
    // The log line stays German while the app runs in English.
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Automatische Shortlists: " + folder.string()));
    // Scores: Morning Rain 82, the others none (0).
    const std::string rain = "Morning Rain - Ada, CC0. https://archive.example/rain\n";
    // The wording depends on the license: CC0 lines read "title - artist", the others "title by
    // artist" and end in "Source:" with nothing after it, as these records are given no page_url.
    const std::string drive = "Night Drive by Bo, CC BY 4.0. Source:\n";
    const std::string field = "Quiet Field by Cy, unknown license. Source:\n";
    const std::string dawn = "Dawn by Di, unknown license. Source:\n";
    const std::string old = "Old Song - Ed, CC0.\n";
    // Scores 82, 0, 0, 0, 0: the four that tie keep their catalog order.
    EXPECT_EQ(read_text_file(folder / "top_20_loops.txt"), rain + drive + field + dawn + old);
    EXPECT_EQ(read_text_file(folder / "top_20_public_domain.txt"), rain + old);
    EXPECT_EQ(read_text_file(folder / "small_good_tracks.txt"), rain);
    EXPECT_EQ(read_text_file(folder / "new_tracks.txt"), rain + drive + dawn);
    // The two records with an empty license; CC BY 4.0 is known and stays out.
    EXPECT_EQ(read_text_file(folder / "license_review.txt"), field + dawn);

    // A folder in the way of the third file: the user hears which.
    fs::remove(folder / "small_good_tracks.txt");
    // The entry inside keeps the folder from simply being replaced by a file.
    fs::create_directories(folder / "small_good_tracks.txt" / "x");
    dialogs->clear();
    ASSERT_TRUE(app.run_operation("generate_automatic_shortlists"));
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 10000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->count("info"), 0);
    const QString error = dialogs->last("error")->text;
    // Two and not four: the run stops at the blocked file instead of skipping it.
    EXPECT_TRUE(error.contains(QStringLiteral("2 of 5 files written"))) << ss(error);
    EXPECT_TRUE(error.contains(QString::fromStdString((folder / "small_good_tracks.txt").string()))) << ss(error);
    EXPECT_TRUE(app.status_text().startsWith(QStringLiteral("Shortlists not complete")));
}

TEST_F(QuarantineTest, StructureAndLoudnessCoverTheActionRecordsSourcesTheWholeCatalog)
{
    MusicLibraryApp& app = start_with(quarantine_catalog());
    // Runs an operation and returns the first column of its table window, which is found by an
    // object name equal to the operation's name.
    auto rows = [&](const char* operation) {
        EXPECT_TRUE(app.run_operation(operation));
        QApplication::processEvents();
        std::vector<std::string> first_cells;
        // An earlier window of the same operation can still be among the children. Hidden ones are
        // skipped and the cells cleared for each visible one, so rows of two windows never mix.
        for (QWidget* window : app.findChildren<QWidget*>(QString::fromLatin1(operation))) {
            if (!window->isVisible()) continue;
            first_cells.clear();
            for (int i = 0; i < table_window_row_count(window); ++i) first_cells.push_back(table_window_cell(window, i, 0));
        }
        return first_cells;
    };
    // A fixed order makes row numbers usable: by title Dawn is row 0 and Morning Rain row 1.
    app.table().set_sort("title", false);
    app.table().apply_filter();
    const std::vector<std::string> all = {"Dawn", "Morning Rain", "Night Drive", "Old Song", "Quiet Field"};
    EXPECT_EQ(rows("show_track_structure"), all);
    // With a row selected the table covers just that record; without a selection it took all five.
    app.table().select_row_only(1);
    EXPECT_EQ(rows("show_track_structure"), (std::vector<std::string>{"Morning Rain"}));
    EXPECT_EQ(rows("show_loudness_normalization"), (std::vector<std::string>{"Morning Rain"}));
    EXPECT_EQ(rows("show_source_rating"), (std::vector<std::string>{"Internet Archive"}));
}

} // namespace
} // namespace vel::test
