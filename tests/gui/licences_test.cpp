// The licence tools from the Tools menu: the to-do window and its marks
// (snapshot, catalog, store, reload, rebuild), the source check against a
// local web server (progress, results, cancel, closing), the audit CSV and
// the attribution text.

#include "frame_fixture.h"

#include "core/curation_store.h"
#include "core/derived.h"
#include "core/http_client.h"
#include "core/license_review.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "support/fake_web.h"
#include "table/track_table.h"
#include "tools/licences/license_todo_window.h"
#include "tools/licences/licences_feature.h"
#include "tools/licences/source_check_window.h"
#include "widgets/table_window.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <set>

namespace vel::test {
namespace {

// The builder arguments expected for the rebuild that follows a licence mark.
const std::vector<std::string> REBUILD = {"--reuse-json", "--verbose"};

// One server for the tests of this program, started at first use and kept until the end. Its
// request counts therefore carry on from test to test, which is why tests compare a count with one
// taken earlier.
FakeWeb& web()
{
    static FakeWeb server;
    return server;
}

// Asks the server how many requests it has had for paths with this prefix. The prefix is encoded
// because it holds slashes and travels as a query value. A body without a number counts as 0.
int requests_to(const std::string& prefix)
{
    HttpOptions options;
    const std::string body = http_get(web().url("/count?prefix=" + url_encode(prefix)), options).body;
    return std::atoi(body.c_str());
}

// Each record stands for one case, and tests refer to them by position, so keep the order. Four
// have a web page (t-1, t-2, t-3 and t-7). Quiet Field is green and unmarked, so it is no to-do;
// Echo is green but marked unclear, so it is one; Fern has no licence but is already checked.
Json licence_catalog()
{
    Json rain = make_record("t-1", "Morning Rain", "Ada", "CC BY 4.0");
    rain["page_url"] = web().url("/page/match");
    Json drive = make_record("t-2", "Night Drive", "Bruno", "");
    drive["page_url"] = web().url("/page/none");
    Json field = make_record("t-3", "Quiet Field", "Cy", "CC0");
    field["page_url"] = web().url("/status/404");
    Json dawn = make_record("t-4", "Dawn", "Di", "GPL");
    dawn["page_url"] = "file:///music/dawn.mp3";
    dawn["download_url"] = "https://archive.example/dawn.mp3";
    Json echo = make_record("t-5", "Echo", "Ed", "CC0");
    echo["license_review_status"] = "unclear";
    Json fern = make_record("t-6", "Fern", "Fi", "");
    fern["license_review_status"] = "checked";
    // Another entry of Night Drive: the same page.
    Json copy = make_record("t-7", "Night Drive (copy)", "Bruno", "");
    copy["page_url"] = web().url("/page/none");
    return catalog_of({rain, drive, field, dawn, echo, fern, copy});
}

class LicencesTest : public FrameTest {
protected:
    // Starts the app on `catalog` with a builder that notes its arguments and does nothing else:
    // no rebuild runs and its callback is not called. `before` is read after the start, so changes
    // made while starting do not show up in catalog_diff().
    MusicLibraryApp& start_with(const Json& catalog, const std::string& language = "en")
    {
        make_root(dir / "root", catalog, language);
        MusicLibraryApp& app = start();
        app.set_builder_runner([this](const std::vector<std::string>& args, MusicLibraryApp::BuilderCallback) {
            builder_calls.push_back(args);
        });
        before = read_json_file(paths().catalog).value_or(Json::object());
        return app;
    }

    LicenceTools& tools() { return *main_window->ctx().findChild<LicenceTools*>(); }

    // Returns null when there is nothing to do; the operation itself still counts as run. Events
    // are processed so that the window is laid out before a test measures it.
    LicenseTodoWindow* open_todo()
    {
        EXPECT_TRUE(main_window->run_operation("show_license_todo"));
        QApplication::processEvents();
        return tools().todo_window();
    }

    // The catalog is written in the background, so pending writes are flushed first; reading
    // straight away could return the state before the change.
    Json catalog_on_disk()
    {
        EXPECT_TRUE(main_window->library().writer().flush(10000));
        return read_json_file(paths().catalog).value_or(Json::object());
    }

    // Stored records whose fields changed since the start, by track_id.
    std::map<std::string, Json> catalog_diff()
    {
        const Json after = catalog_on_disk();
        std::map<std::string, Json> diff;
        // Works from the records now in the file: a record without an earlier version is compared
        // with an empty object and reported with all its fields. Records or fields that were
        // removed are not reported.
        for (const Json& now : after["records"]) {
            const std::string id = string_field(now, "track_id");
            Json old = Json::object();
            for (const Json& was : before["records"])
                if (string_field(was, "track_id") == id) old = was;
            Json changed = Json::object();
            for (const auto& [key, value] : now.items())
                if (!old.contains(key) || old[key] != value) changed[key] = value;
            if (!changed.empty()) diff[id] = changed;
        }
        return diff;
    }

    // Snapshots are written in the background too, so this waits for them before listing. A
    // missing folder sets `ec` and gives an empty list instead of an exception.
    std::vector<fs::path> snapshots_named(const std::string& reason)
    {
        wait_for_archive_writes(10000);
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(paths().snapshots_dir, ec))
            if (contains(entry.path().filename().string(), reason)) found.push_back(entry.path());
        return found;
    }

    static std::vector<std::string> column(QTreeWidget* tree, int c)
    {
        std::vector<std::string> out;
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) out.push_back(ss(tree->topLevelItem(i)->text(c)));
        return out;
    }

    // Sets the state of every row, so an earlier selection is dropped. Titles in column 2 must
    // match in full: "Night Drive" does not select "Night Drive (copy)".
    void select_titles(LicenseTodoWindow* window, const std::set<std::string>& titles)
    {
        for (int i = 0; i < window->tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = window->tree()->topLevelItem(i);
            item->setSelected(titles.count(ss(item->text(2))) > 0);
        }
    }

    // What catalog_diff() compares with. A test that rewrites the catalog file itself has to set
    // this to the new content.
    Json before;
    std::vector<std::vector<std::string>> builder_calls;
};

TEST_F(LicencesTest, TheTodoWindowListsTheTracksNeedingAttentionWorstFirst)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with(licence_catalog(), "de");
    LicenseTodoWindow* window = open_todo();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lizenz-To-do-Liste..."));
    EXPECT_EQ(window->size(), QSize(1060, 540));
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->parentWidget(), &app);
    QTreeWidget* tree = window->tree();
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    std::vector<std::string> headings;
    std::vector<int> widths;
    for (int c = 0; c < tree->columnCount(); ++c) {
        headings.push_back(ss(tree->headerItem()->text(c)));
        widths.push_back(tree->columnWidth(c));
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Lizenzampel", "Status", "Titel", "Urheber", "Lizenz", "URL"}));
    EXPECT_EQ(widths, (std::vector<int>{150, 110, 260, 160, 140, 300}));

    // Red before yellow before the green one marked unclear; checked Fern is gone.
    EXPECT_EQ(column(tree, 2), (std::vector<std::string>{"Dawn", "Night Drive", "Night Drive (copy)", "Morning Rain", "Echo"}));
    // GPL and a missing licence are both red, CC BY is yellow and CC0 green. Among the red ones
    // the title decides.
    EXPECT_EQ(column(tree, 0), (std::vector<std::string>{"Rot - pruefen", "Rot - pruefen", "Rot - pruefen",
                                                         "Gelb - Namensnennung", "Gruen - sicher"}));
    EXPECT_EQ(column(tree, 1), (std::vector<std::string>{"", "", "", "", "unclear"}));
    // Dawn also has an https download address; the page address goes first.
    EXPECT_EQ(column(tree, 5)[0], "file:///music/dawn.mp3");
    EXPECT_EQ(column(tree, 5)[4], "") << "neither page nor download address";
    EXPECT_EQ(tree->topLevelItem(0)->background(0).color(), QColor(QStringLiteral("#ffecef")));
    EXPECT_EQ(tree->topLevelItem(3)->background(0).color(), QColor(QStringLiteral("#fff6d8")));
    // Echo's licence is green, yet its row has the colour of a yellow one. Looking at the last
    // column shows that the tint is not limited to the first cell.
    EXPECT_EQ(tree->topLevelItem(4)->background(5).color(), QColor(QStringLiteral("#fff6d8")));

    std::vector<std::string> buttons;
    for (const char* key : {"license_todo_mark_checked", "license_todo_mark_unclear", "license_todo_mark_reject",
                            "open_url_link", "close"}) {
        ASSERT_NE(window->button(key), nullptr) << key;
        buttons.push_back(ss(window->button(key)->text()));
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Geprueft", "Unklar", "Ablehnen", "URL öffnen", "Schließen"}));
    EXPECT_LT(window->button("open_url_link")->x(), window->button("close")->x() - 100) << "Close sits at the right edge";

    // A heading click sorts by that column, the next one the other way.
    tree->header()->sectionClicked(2);
    EXPECT_EQ(column(tree, 2).front(), "Dawn");
    // Dawn led the risk order as well, so the whole column is compared to show the sort by title.
    EXPECT_EQ(column(tree, 2), (std::vector<std::string>{"Dawn", "Echo", "Morning Rain", "Night Drive", "Night Drive (copy)"}));
    tree->header()->sectionClicked(2);
    EXPECT_EQ(column(tree, 2).front(), "Night Drive (copy)");

    // Asked again, the same window comes up; it follows the language.
    EXPECT_EQ(open_todo(), window);
    app.set_language("en");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("License to-do list..."));
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("License risk"));
    EXPECT_EQ(window->button("license_todo_mark_reject")->text(), QStringLiteral("Reject"));
    // Row 3 is Morning Rain, as in the order by risk. Under the descending title sort from above
    // it would be Echo, so the rows have been put back in their first order.
    EXPECT_EQ(column(tree, 0)[3], "Yellow - attribution");
}

TEST_F(LicencesTest, NothingToDoIsToldAndOpensNoWindow)
{
    // Neither record is a to-do: green without a mark needs no attention, and " Checked " counts
    // as checked despite its spaces and capital letter.
    Json green = make_record("t-1", "Morning Rain", "Ada", "CC0");
    Json red = make_record("t-2", "Night Drive", "Bo", "");
    red["license_review_status"] = " Checked ";
    MusicLibraryApp& app = start_with(catalog_of({green, red}));
    EXPECT_EQ(open_todo(), nullptr);
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("License to-do list..."));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("No open license to-dos."));
    EXPECT_EQ(app.status_text(), QStringLiteral("No open license to-dos."));
}

TEST_F(LicencesTest, RejectingMarksEverySharingRecordTheStoreAndReloadsAndRebuilds)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with(licence_catalog());
    LicenseTodoWindow* window = open_todo();
    ASSERT_NE(window, nullptr);
    // Marking closes the window, which may delete it. The guarded pointer turns null in that case,
    // so the check after the click does not touch a deleted object.
    QPointer<LicenseTodoWindow> guard(window);

    // Without a selection nothing happens.
    window->button("license_todo_mark_reject")->click();
    QApplication::processEvents();
    EXPECT_TRUE(guard);
    // Without a selection the step has to stop before the snapshot, its first effect.
    EXPECT_TRUE(snapshots_named("license_todo").empty());

    // Set up before the click, so that a reload that comes early is counted as well.
    QSignalSpy reloaded(&app.library(), &Library::records_replaced);
    // One row is selected, but t-7 has the same page address as t-2, so both stored records get
    // the mark.
    select_titles(window, {"Night Drive"});
    window->button("license_todo_mark_reject")->click();
    QApplication::processEvents();
    EXPECT_TRUE(guard.isNull() || !guard->isVisible()) << "the window closes";
    EXPECT_EQ(app.status_text(), QStringLiteral("License rejected: 2")) << "the copy shares the page";
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();

    const Json after = catalog_on_disk();
    const std::map<std::string, Json> diff = catalog_diff();
    ASSERT_EQ(diff.size(), 2u);
    for (const char* id : {"t-2", "t-7"}) {
        const Json& changed = diff.at(id);
        EXPECT_EQ(changed["license_review_status"], "rejected") << id;
        EXPECT_EQ(changed["curation_status"], "reject") << id;
        // One time is used for the whole step: the records carry the same value as the catalog's
        // own last_license_todo.
        EXPECT_EQ(changed["license_reviewed_at"], after["last_license_todo"]) << id;
        // The three fields checked above are the only ones that may change.
        EXPECT_EQ(changed.size(), 3u) << changed.dump();
    }
    EXPECT_EQ(after.value("last_gui_edit_reason", ""), "license_todo");
    EXPECT_EQ(string_field(after, "last_license_todo").size(), 19u);

    // The store holds the selected track under each alias.
    ASSERT_TRUE(app.library().store_writer().flush(10000));
    // The curation store has a writer of its own, so flushing the catalog does not cover it.
    const Json store = read_json_file(paths().curation).value_or(Json::object());
    // Taken from the state before the mark, so the aliases are those the track had when it was
    // selected.
    const Json& drive = before["records"][1];
    for (const std::string& alias : record_identity_aliases(drive)) {
        const Json& entry = store["tracks"][alias];
        EXPECT_EQ(entry["status"], "reject") << alias;
        EXPECT_EQ(entry["title"], "Night Drive") << alias;
        EXPECT_EQ(entry["creator"], "Bruno") << alias;
        EXPECT_EQ(string_field(entry, "updated").size(), 19u) << alias;
    }

    // Reloaded after the write, then rebuilt.
    ASSERT_TRUE(wait_until([&] { return !builder_calls.empty(); }, 10000));
    EXPECT_EQ(builder_calls, (std::vector<std::vector<std::string>>{REBUILD}));
    EXPECT_EQ(reloaded.count(), 1);
    // The copy was not selected, so its mark in the library shows that the reload took over what
    // was written to the file.
    EXPECT_EQ(string_field(*app.library().record_by_identity("t-7"), "license_review_status"), "rejected");
    EXPECT_EQ(curation_status(app.library().curation(), *app.library().record_by_identity("t-2")), "reject");
    // One snapshot for both clicks together: the click without a selection added none.
    EXPECT_EQ(snapshots_named("license_todo").size(), 1u);
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "License rejected: 2"));
}

TEST_F(LicencesTest, MarkingWritesTheTimeOfTheMarkEvenWhenNoStoredRecordMatches)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with(licence_catalog(), "de");
    LicenseTodoWindow* window = open_todo();
    ASSERT_NE(window, nullptr);
    // The generator replaced the catalog meanwhile, without Dawn.
    Json changed = before;
    changed["records"].erase(3);
    changed["tracks"] = 6;
    write_text_file(paths().catalog, dump_json(changed));
    // From here on the comparison is with the replaced file; otherwise the test's own edit would
    // be mixed into the result.
    before = changed;

    select_titles(window, {"Dawn"});
    window->button("license_todo_mark_checked")->click();
    QApplication::processEvents();
    // The message counts the marked track although the file has no record for it.
    EXPECT_EQ(app.status_text(), QStringLiteral("Lizenz als geprueft markiert: 1"));
    const Json after = catalog_on_disk();
    EXPECT_TRUE(catalog_diff().empty());
    EXPECT_FALSE(string_field(after, "last_license_todo").empty());
    // The mark was written into the replaced file and not over it: the track count set above is
    // still there.
    EXPECT_EQ(after["tracks"], 6);
    // Checking adds nothing to the curation store.
    ASSERT_TRUE(app.library().store_writer().flush(10000));
    const Json store = read_json_file(paths().curation).value_or(Json::object());
    EXPECT_TRUE(store.value("tracks", Json::object()).empty()) << store.dump();
    ASSERT_TRUE(wait_until([&] { return !builder_calls.empty(); }, 10000));
    EXPECT_EQ(app.library().record_by_identity("t-4"), nullptr) << "the reload read the file";
}

TEST_F(LicencesTest, AFailedSnapshotIsAskedAboutBeforeAnythingChanges)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with(licence_catalog());
    LicenseTodoWindow* window = open_todo();
    ASSERT_NE(window, nullptr);
    // A file where the snapshots go.
    fs::create_directories(paths().snapshots_dir.parent_path());
    // A plain file at this path keeps the snapshot folder from being created, so the snapshot
    // fails.
    write_text_file(paths().snapshots_dir, "in the way");
    select_titles(window, {"Dawn"});
    window->button("license_todo_mark_unclear")->click(); // the fake answers No
    QApplication::processEvents();
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("License to-do list..."));
    EXPECT_TRUE(window->isVisible());
    // After No, nothing may have changed: not the records, not the time of the last mark in the
    // file, and not the record in memory.
    EXPECT_TRUE(catalog_diff().empty());
    EXPECT_FALSE(catalog_on_disk().contains("last_license_todo"));
    EXPECT_EQ(string_field(*app.library().record_by_identity("t-4"), "license_review_status"), "");

    // With Yes the same click goes on without a snapshot.
    dialogs->yes_no_answers.push_back(true);
    window->button("license_todo_mark_unclear")->click();
    QApplication::processEvents();
    EXPECT_EQ(catalog_diff().at("t-4")["license_review_status"], "unclear");
}

TEST_F(LicencesTest, OpenUrlTakesThePageElseTheDownloadOfTheFirstSelectedRow)
{
    ASSERT_TRUE(web().ok());
    start_with(licence_catalog());
    LicenseTodoWindow* window = open_todo();
    ASSERT_NE(window, nullptr);
    window->button("open_url_link")->click();
    EXPECT_TRUE(desktop->requested_urls.empty()) << "no selection";
    select_titles(window, {"Echo"});
    window->button("open_url_link")->click();
    EXPECT_TRUE(desktop->requested_urls.empty()) << "no address";
    // Two rows are selected but one address is opened. Which one depends on the order in the
    // window, where Night Drive is red and stands above the yellow Morning Rain.
    select_titles(window, {"Morning Rain", "Night Drive"});
    window->button("open_url_link")->click();
    ASSERT_EQ(desktop->requested_urls.size(), 1u);
    EXPECT_EQ(ss(desktop->requested_urls[0]), web().url("/page/none")) << "Night Drive's row comes first";
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LicencesTest, TheSourceCheckShowsProgressThenOneRowPerWebPage)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with(licence_catalog());
    // The server is shared with the other tests, so the count is taken before the check starts and
    // subtracted later.
    const int before_requests = requests_to("/");
    // The spy has to exist before the check starts, or a quick end could be missed.
    QSignalSpy finished(&tools(), &LicenceTools::source_check_finished);
    ASSERT_TRUE(app.run_operation("check_license_sources"));
    SourceCheckWindow* progress = tools().check_window();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("Check license sources..."));
    EXPECT_EQ(progress->size(), QSize(520, 120));
    // Morning Rain, Night Drive, Quiet Field and the copy have web pages. The copy counts although
    // it shares Night Drive's page.
    EXPECT_EQ(progress->progress()->maximum(), 4) << "Dawn's file:// page and the tracks without one are left out";
    EXPECT_EQ(progress->label()->text(), QStringLiteral("Checking license sources: 0"));
    QPointer<SourceCheckWindow> guard(progress);

    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 20000));
    // The second value of the signal tells whether the check was cancelled; the first is the
    // number of rows.
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    EXPECT_EQ(app.status_text(), QStringLiteral("License sources checked: 4"));
    QWidget* results = app.findChild<QWidget*>(QStringLiteral("license_source_check_results"));
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->windowTitle(), QStringLiteral("Check license sources..."));
    QTreeView* view = table_window_view(results);
    ASSERT_NE(view, nullptr);
    std::vector<std::string> headings;
    std::vector<int> widths;
    for (int c = 0; c < table_window_column_count(results); ++c) {
        headings.push_back(table_window_heading(results, c));
        widths.push_back(view->columnWidth(c));
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"Status", "Title", "Creator", "License", "URL", "Value"}));
    EXPECT_EQ(widths, (std::vector<int>{80, 230, 150, 120, 320, 300}));

    // One row per page in the order of the chosen tracks.
    std::vector<std::string> expected_titles;
    // The expected order is read from the table and not written out, so the test does not depend
    // on how the table sorts.
    for (const RecordPtr& record : app.table().action_records())
        if (is_http_url(string_field(*record, "page_url"))) expected_titles.push_back(string_field(*record, "title"));
    std::vector<std::string> titles;
    std::map<std::string, std::pair<std::string, std::string>> by_title;
    for (int i = 0; i < table_window_row_count(results); ++i) {
        const std::string title = table_window_cell(results, i, 1);
        titles.push_back(title);
        by_title[title] = {table_window_cell(results, i, 0), table_window_cell(results, i, 5)};
    }
    EXPECT_EQ(titles, expected_titles);
    // The three outcomes: a page that mentions the title or the licence is OK, a page that loads
    // without a match is a warning, and an HTTP error is an error.
    EXPECT_EQ(by_title["Morning Rain"], std::make_pair(std::string("OK"), std::string("HTTP 200; Treffer: title, license")));
    EXPECT_EQ(by_title["Night Drive"], std::make_pair(std::string("WARN"), std::string("HTTP 200; keine Texttreffer")));
    EXPECT_EQ(by_title["Quiet Field"], std::make_pair(std::string("ERROR"), std::string("HTTP 404")));
    // The queries to /count must not be counted themselves, or the difference would be more than
    // 4.
    EXPECT_EQ(requests_to("/") - before_requests, 4) << "one request per page";

    // Shown only: nothing was written.
    EXPECT_EQ(read_json_file(paths().catalog).value_or(Json::object()), before);
    EXPECT_TRUE(builder_calls.empty());
}

TEST_F(LicencesTest, WithoutAWebPageTheCheckDoesNotStart)
{
    Json dawn = make_record("t-4", "Dawn", "Di", "GPL");
    dawn["page_url"] = "file:///music/dawn.mp3";
    MusicLibraryApp& app = start_with(catalog_of({dawn, make_record("t-5", "Echo", "Ed")}));
    ASSERT_TRUE(app.run_operation("check_license_sources"));
    EXPECT_EQ(tools().check_window(), nullptr);
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Check license sources..."));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("No new tracks marked."));
}

// Pages that the server answers after `ms` milliseconds. The number `n` gives each record an
// address of its own.
Json slow_catalog(int count, int ms)
{
    std::vector<Json> records;
    for (int i = 0; i < count; ++i) {
        Json record = make_record("s-" + std::to_string(i), "Slow " + std::to_string(i), "Ada");
        record["page_url"] = web().url("/page/slow?ms=" + std::to_string(ms) + "&n=" + std::to_string(i));
        records.push_back(record);
    }
    return catalog_of(records);
}

TEST_F(LicencesTest, CancellingOrClosingStopsTheCheckAndShowsWhatWasChecked)
{
    ASSERT_TRUE(web().ok());
    // Eight pages of 700 ms leave enough time to cancel after the first one.
    MusicLibraryApp& app = start_with(slow_catalog(8, 700));
    QSignalSpy finished(&tools(), &LicenceTools::source_check_finished);
    const int before_requests = requests_to("/page/slow");

    ASSERT_TRUE(app.run_operation("check_license_sources"));
    SourceCheckWindow* progress = tools().check_window();
    ASSERT_NE(progress, nullptr);
    // A second request while it runs brings the same window up.
    ASSERT_TRUE(app.run_operation("check_license_sources"));
    EXPECT_EQ(app.findChildren<SourceCheckWindow*>().size(), 1);
    // Waits for one finished page, so that the cancel comes in the middle of the check and there
    // is a row to show.
    ASSERT_TRUE(wait_until([&] { return progress->progress()->value() == 1; }, 10000));
    EXPECT_EQ(progress->label()->text(), QStringLiteral("Checking license sources: 1"));
    progress->cancel_button()->click();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(finished[0][1].toBool());
    const int rows = finished[0][0].toInt();
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 8);
    // The page being fetched at the moment of the cancel may be requested without giving a row.
    // With 1 row, for example, 2 requests are allowed.
    EXPECT_LE(requests_to("/page/slow") - before_requests, rows + 1) << "no page after the one it stopped in";
    EXPECT_EQ(app.status_text(), QStringLiteral("License sources checked: ") + QString::number(rows));
    EXPECT_FALSE(tools().check_running());

    // Closing the window from its title bar stops the next run the same way.
    for (QWidget* shown : app.findChildren<QWidget*>(QStringLiteral("license_source_check_results"))) shown->close();
    ASSERT_TRUE(app.run_operation("check_license_sources"));
    ASSERT_NE(tools().check_window(), nullptr);
    // Closed right after the start, perhaps before any page is done. The check still has to report
    // its end, marked as cancelled.
    tools().check_window()->close();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 2; }, 10000));
    EXPECT_TRUE(finished[1][1].toBool());
    EXPECT_EQ(dialogs->count("error"), 0) << dialogs->transcript();
}

TEST_F(LicencesTest, ClosingTheProgramDuringACheckEndsTheRequestAtOnce)
{
    ASSERT_TRUE(web().ok());
    // Each page takes 30 s, far longer than the 5 s allowed below, so waiting for an answer cannot
    // pass unnoticed.
    MusicLibraryApp& app = start_with(slow_catalog(3, 30000));
    ASSERT_TRUE(app.run_operation("check_license_sources"));
    // The request must have reached the server first; closing earlier would not test a request
    // that is under way.
    ASSERT_TRUE(wait_until([&] { return requests_to("/page/slow") >= 1; }, 10000));
    QElapsedTimer timer;
    timer.start();
    main_window.reset();
    // Without the cancel reaching the request this waits for its time-out.
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(LicencesTest, TheAuditCoversEveryRecordInCatalogOrder)
{
    ASSERT_TRUE(web().ok());
    Json catalog = licence_catalog();
    // A spreadsheet would run a cell that begins with "=" as a formula. The title also has
    // quotation marks, which a CSV cell has to double.
    catalog["records"][0]["title"] = "=HYPERLINK(\"http://evil.example\")";
    MusicLibraryApp& app = start_with(catalog);
    app.table().select_records_by_keys({"t-1"}, "t-1"); // the audit ignores the selection
    QSignalSpy written(&tools(), &LicenceTools::file_written);
    ASSERT_TRUE(app.run_operation("export_license_audit"));
    ASSERT_TRUE(wait_until([&] { return written.count() == 1; }, 10000));
    const fs::path file = paths().cache_dir / "music_library_license_audit.csv";
    EXPECT_EQ(written[0][0].toString(), qs(path_to_utf8(file)));
    const QString done = QStringLiteral("License audit exported: ") + qs(path_to_utf8(file));
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(dialogs->last("info")->text, done);
    EXPECT_EQ(app.status_text(), done);
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Lizenz-Audit exportiert: " + path_to_utf8(file)));

    const std::string text = read_text_file(file);
    const std::vector<std::string> lines = split_lines(text);
    // One heading and seven records make 8 lines, and 8 line breaks mean that the last line ends
    // with one too.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1) << "CRLF line ends";
    EXPECT_EQ(lines[0], "title;creator;source;license;license_risk;page_url;notice;warning");
    // The written cell starts with an apostrophe, which makes the title plain text. Each inner
    // quotation mark is doubled and the whole cell is quoted.
    EXPECT_TRUE(starts_with(lines[1], "\"'=HYPERLINK(\"\"http://evil.example\"\")\";Ada;Internet Archive;CC BY 4.0;"
                                      "Yellow - attribution;"))
        << lines[1];
    EXPECT_TRUE(ends_with(lines[1], ";attribution missing"));
    EXPECT_TRUE(starts_with(lines[4], "Dawn;Di;")) << "catalog order";
    EXPECT_TRUE(ends_with(lines[4], ";manual license review"));
    EXPECT_TRUE(starts_with(lines[7], "Night Drive (copy);"));
}

TEST_F(LicencesTest, AFailedAuditIsShownAndLogged)
{
    MusicLibraryApp& app = start_with(small_catalog(), "de");
    const fs::path file = paths().cache_dir / "music_library_license_audit.csv";
    // A folder with something in it at the file's path cannot be replaced by a file, so writing
    // fails.
    fs::create_directories(file / "in-the-way");
    QSignalSpy written(&tools(), &LicenceTools::file_written);
    ASSERT_TRUE(app.run_operation("export_license_audit"));
    ASSERT_TRUE(wait_until([&] { return written.count() == 1; }, 10000));
    // The signal also comes after a failure, with an empty path. That lets the test wait for the
    // end in both cases.
    EXPECT_TRUE(written[0][0].toString().isEmpty());
    EXPECT_EQ(dialogs->count("info"), 0);
    ASSERT_EQ(dialogs->count("error"), 1);
    // Compared up to the colon, since what follows depends on the cause of the failure.
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("Die Datei konnte nicht geschrieben werden: ")))
        << dialogs->transcript();
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Lizenz-Audit nicht geschrieben:"));
}

TEST_F(LicencesTest, TheAttributionCreditsTheChosenTracksInTheirOrder)
{
    ASSERT_TRUE(web().ok());
    MusicLibraryApp& app = start_with(licence_catalog(), "de");
    // Selects two tracks, with t-1 as the current one. The order in the file has to be that of
    // action_records(), not that of the keys given here.
    app.table().select_records_by_keys({"t-4", "t-1"}, "t-1");
    const RecordList chosen = app.table().action_records();
    ASSERT_EQ(chosen.size(), 2u);
    QSignalSpy written(&tools(), &LicenceTools::file_written);
    ASSERT_TRUE(app.run_operation("generate_attribution"));
    ASSERT_TRUE(wait_until([&] { return written.count() == 1; }, 10000));
    // Part of the file name varies, so the path is taken from the signal and only its beginning
    // and end are checked.
    const fs::path file = path_from_utf8(ss(written[0][0].toString()));
    EXPECT_EQ(file.parent_path(), paths().cache_dir);
    EXPECT_TRUE(starts_with(file.filename().string(), "music_attribution_"));
    EXPECT_TRUE(ends_with(file.filename().string(), ".txt"));
    std::string expected;
    // Built with the same function the program has for such lines, so this checks order and
    // completeness. The two written-out lines below check the wording itself.
    for (const RecordPtr& record : chosen) expected += attribution_line(*record) + "\n";
    EXPECT_EQ(read_text_file(file), expected);
    EXPECT_TRUE(contains(expected, "Dawn by Di, GPL. Source: file:///music/dawn.mp3\n"));
    EXPECT_TRUE(contains(expected, "Morning Rain by Ada, CC BY 4.0. Source: " + web().url("/page/match") + "\n"));
    const QString done = QStringLiteral("Attribution exportiert: ") + written[0][0].toString();
    EXPECT_EQ(dialogs->last("info")->text, done);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Attribution exportiert: " + path_to_utf8(file)));
}

} // namespace
} // namespace vel::test
