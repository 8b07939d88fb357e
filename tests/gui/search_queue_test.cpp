// The search queue with a real queue file: the duplicate question, items run
// one after the other, older items that carry a target, changes made during
// a run, what a crash left running, an unreadable file, and the window's
// Rename, Delete and Retry.

#include "search_fixture_gui.h"

#include "core/text.h"
#include "search/search_queue_control.h"
#include "search/search_queue_window.h"

#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

using namespace vel;
using namespace vel::test;

namespace {

// Drives the queue against a generator that does nothing by itself: start_search collects the
// builder requests, begin takes a request's arguments, add_records plays its output and finish
// delivers the outcome. Statuses are checked in the queue file and often in the window's rows as
// well, since both must agree. After a success the next item starts from the event loop, so a test
// waits for the new request before it looks at it. Indexes into searches() follow the order of
// requests, not positions in the queue, which shift when items are deleted.
class SearchQueueTest : public SearchTest {
protected:
    SearchQueueControl& queue() const { return feature().queue(); }

    // Returns the cells of one column from top to bottom, so a single comparison covers row count,
    // order and text.
    static QStringList column(const QTreeWidget* tree, int c)
    {
        QStringList cells;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            cells << tree->topLevelItem(i)->text(c);
        return cells;
    }

    // Replaces the selection instead of adding to it. Rows are current positions and must exist;
    // after a delete they have to be counted anew.
    static void select_rows(QTreeWidget* tree, std::initializer_list<int> rows)
    {
        tree->clearSelection();
        for (int row : rows)
            tree->topLevelItem(row)->setSelected(true);
    }

    // Reads the file again on each call, so it shows what was saved and not what the window
    // displays. Without a readable file the list is empty.
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> out;
        for (const Json& item : queue_file())
            out.push_back(string_field(item, "status"));
        return out;
    }
};

TEST_F(SearchQueueTest, TheSameSearchStillWaitingIsAskedAboutOnlyWhileItWaits)
{
    start_search();
    ASSERT_TRUE(queue().add_search_queue_item("Night Drive", 5, 25.0, 10.0, "ambient"));
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Suche in Warteschlange gelegt."));
    EXPECT_EQ(dialogs->count("yes_no"), 0);

    // Letter case and blanks around make no other search.
    dialogs->yes_no_answers.push_back(false);
    // The minimum duration is 7 here and 10 in the waiting item, yet the question still comes: a
    // different duration does not make it another search.
    EXPECT_FALSE(queue().add_search_queue_item("  night DRIVE ", 5, 25.0, 7.0, "ambient"));
    ASSERT_EQ(dialogs->count("yes_no"), 1);
    EXPECT_EQ(dialogs->last("yes_no")->title, QStringLiteral("Doppelte Suche"));
    // The No makes the call return false and leaves the file with its one item; the Yes below adds
    // a second, equal one.
    EXPECT_EQ(queue_file().size(), 1u);
    dialogs->yes_no_answers.push_back(true);
    EXPECT_TRUE(queue().add_search_queue_item("night drive", 5, 25.0, 10.0, "ambient"));
    EXPECT_EQ(queue_file().size(), 2u);

    // Done and failed searches are no duplicates.
    Json items = queue_file();
    items[0]["status"] = "done";
    items[1]["status"] = "failed";
    // The statuses are changed directly in the file. The next add has to read them from there, or
    // it would still see two waiting duplicates.
    write_text_file(paths().search_queue, dump_json(items));
    dialogs->clear();
    EXPECT_TRUE(queue().add_search_queue_item("Night Drive", 5, 25.0, 10.0, "ambient"));
    EXPECT_EQ(dialogs->count("yes_no"), 0);
    // New items go to the end, so back() is the one just added, behind the done and the failed
    // one.
    const Json added = queue_file().back();
    EXPECT_EQ(added["name"], "Night Drive");
    EXPECT_EQ(added["profile"], "ambient");
    EXPECT_FALSE(string_field(added, "id").empty());
    const std::string log = read_text_file(paths().app_log);
    EXPECT_NE(log.find("Suche eingeplant: profile=ambient query=Night Drive new_tracks=5 max_mb=25.0 min_duration=10.0"),
              std::string::npos)
        << log;
}

TEST_F(SearchQueueTest, ItemsRunOneAfterTheOtherAndAFailureStopsTheQueue)
{
    start_search();
    ASSERT_TRUE(queue().add_search_queue_item("first", 2, 20.0, 10.0, "loop"));
    // A saved profile, unlike the built-in one of the first item; its run further down must not
    // pass a profile flag.
    ASSERT_TRUE(queue().add_search_queue_item("second", 4, 25.0, 30.0, "user:Mine"));
    ASSERT_TRUE(queue().add_search_queue_item("third", 1, 25.0, 10.0, "custom"));
    SearchQueueWindow* window = feature().show_search_queue();
    EXPECT_EQ(window->size(), QSize(940, 500));
    EXPECT_EQ(window->tree()->topLevelItemCount(), 3);

    window->start_button()->click();
    // The click alone sets the first item to running, before the generator has taken its
    // arguments.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"running", "pending", "pending"}));
    EXPECT_EQ(column(window->tree(), 6), qlist({"running", "pending", "pending"}));
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Suchwarteschlange gestartet."));
    ASSERT_EQ(searches().size(), 1u);
    // A second start while one runs does nothing.
    window->start_button()->click();
    EXPECT_EQ(searches().size(), 1u);

    auto args = begin(searches()[0]);
    // The limit is the size of the whole catalog, not the number of new tracks: 3 loaded plus 2
    // wanted gives 5.
    EXPECT_EQ(arg_after(args, "--max-tracks"), "5");
    EXPECT_EQ(arg_after(args, "--search-profile"), "loop");
    EXPECT_EQ(arg_after(args, "--max-mb"), "20.0");
    // The records must be loaded before the run is ended, because the summary counts the new
    // titles it finds then.
    add_records(2, "found");
    finish(searches()[0], true);
    EXPECT_EQ(statuses()[0], "done");
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Suche abgeschlossen.\n\nSoll: 2 neue Titel ab 10 s\nNeue Titel: 2")))
        << ss(dialogs->last("info")->text);
    // The next one after the confirmed summary.
    ASSERT_TRUE(wait_until([&] { return searches().size() == 2; }, 2000));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"done", "running", "pending"}));
    args = begin(searches()[1]);
    // The first run has left 5 records, so 5 plus the 4 wanted gives 9. The sum is made when the
    // run begins, not when the item was queued.
    EXPECT_EQ(arg_after(args, "--max-tracks"), "9");
    EXPECT_FALSE(has_arg(args, "--search-profile")) << "a saved profile is stored as custom";
    EXPECT_EQ(arg_after(args, "--min-duration"), "30");
    finish(searches()[1], false);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"done", "failed", "pending"}));
    EXPECT_EQ(column(window->tree(), 6), qlist({"done", "failed", "pending"}));
    // Nothing to wait for here, so the test gives a wrongly scheduled next start 50 ms to show
    // itself.
    QTest::qWait(50);
    EXPECT_EQ(searches().size(), 2u) << "the queue stops after a failure";
    EXPECT_NE(read_text_file(paths().app_log).find("Suchwarteschlange: Lauf fehlgeschlagen"), std::string::npos);
    EXPECT_FALSE(queue().running());
}

TEST_F(SearchQueueTest, AnOlderItemWithOnlyATargetAsksForWhatIsMissing)
{
    start_search(numbered_catalog(100));
    // The item has no id and no number of new tracks, only a total for the catalog.
    write_text_file(paths().search_queue, R"([{"name": "old", "query": "rain", "target": 120, "profile": "custom",
                                              "status": "pending", "created": "2025-01-01 00:00:00"}])");
    SearchQueueWindow* window = feature().show_search_queue();
    // 120 as target less the 100 loaded records leaves 20 to find.
    EXPECT_EQ(window->tree()->topLevelItem(0)->text(3), QStringLiteral("20"));
    EXPECT_EQ(window->tree()->topLevelItem(0)->textAlignment(3), int(Qt::AlignRight | Qt::AlignVCenter));
    window->start_button()->click();
    ASSERT_EQ(searches().size(), 1u);
    // The target goes to the generator unchanged, the same as 100 loaded plus 20 missing.
    EXPECT_EQ(arg_after(begin(searches()[0]), "--max-tracks"), "120");
    finish(searches()[0], false);
    EXPECT_FALSE(string_field(queue_file()[0], "id").empty()) << "the id the item got is kept";

    // With 130 loaded it would shrink the catalog: refused, failed, said.
    write_text_file(paths().search_queue, R"([{"query": "rain", "target": 120, "status": "pending"}])");
    // Raises the catalog to 130. The target of 120 is now 10 below it, which the column shows as 0
    // and not as a negative number.
    add_records(30, "more");
    window->start_button()->click();
    // Still the one request of the first run: the item is refused before the generator is asked.
    EXPECT_EQ(searches().size(), 1u);
    const Json item = queue_file()[0];
    EXPECT_EQ(item["status"], "failed");
    EXPECT_TRUE(string_field(item, "error").starts_with("Die Suche wuerde den Katalog nicht vergroessern.")) << item.dump();
    EXPECT_TRUE(ctx().status_text().startsWith(QStringLiteral("Die Suche wuerde den Katalog nicht vergroessern.")));
    EXPECT_EQ(window->tree()->topLevelItem(0)->text(3), QStringLiteral("0"));
    EXPECT_NE(read_text_file(paths().app_log).find("Suchwarteschlange verweigert: Die Suche wuerde"), std::string::npos);
}

TEST_F(SearchQueueTest, ChangesDuringARunNeverLandOnAnotherItem)
{
    start_search();
    ASSERT_TRUE(queue().add_search_queue_item("alpha", 1, 25.0));
    ASSERT_TRUE(queue().add_search_queue_item("beta", 1, 25.0));
    ASSERT_TRUE(queue().add_search_queue_item("gamma", 1, 25.0));
    SearchQueueWindow* window = feature().show_search_queue();
    window->start_button()->click();
    ASSERT_EQ(searches().size(), 1u);
    // Takes the arguments, so the run counts as under way when its item is deleted.
    begin(searches()[0]);

    // The running item goes; so the positions move under the run.
    select_rows(window->tree(), {0});
    dialogs->yes_no_answers.push_back(true);
    window->delete_button()->click();
    EXPECT_EQ(dialogs->last("yes_no")->text, QStringLiteral("Loeschen (1)?"));
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Warteschlangen-Eintraege geloescht: 1"));
    EXPECT_EQ(column(window->tree(), 0), qlist({"beta", "gamma"}));
    // Its outcome finds no item of its own and marks none of the others.
    finish(searches()[0], true);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "pending"}));
    // The run itself succeeded, so the queue goes on to beta although the item of that run no
    // longer exists.
    ASSERT_TRUE(wait_until([&] { return searches().size() == 2; }, 2000));

    Json items = queue_file();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["name"], "beta");
    EXPECT_EQ(items[0]["status"], "running");
    EXPECT_EQ(items[1]["status"], "pending");
    // A refresh during the run leaves the running item alone.
    feature().show_search_queue()->refresh();
    EXPECT_EQ(queue_file()[0]["status"], "running");

    // Renamed while it runs, it still gets its own outcome.
    select_rows(window->tree(), {0});
    // The blanks around the new name are cut off before it is saved.
    dialogs->text_answers.push_back(QStringLiteral("  beta renamed  "));
    window->rename_button()->click();
    begin(searches()[1]);
    finish(searches()[1], true);
    items = queue_file();
    // Name and status are both right, so storing the outcome did not bring back the item as it was
    // before the rename.
    EXPECT_EQ(items[0]["name"], "beta renamed");
    EXPECT_EQ(items[0]["status"], "done");
}

TEST_F(SearchQueueTest, WhatACrashLeftRunningFailsWhenNoRunIsActive)
{
    start_search();
    // No run was started in this process, so a saved "running" can only be left over from an
    // earlier one.
    write_text_file(paths().search_queue, R"([{"id": "a", "name": "stuck", "status": "running"},
                                              {"id": "b", "name": "next", "status": "pending"}])");
    // Opening the window is enough to fail the stuck item, both in the file and in the row; the
    // waiting one stays as it is.
    SearchQueueWindow* window = feature().show_search_queue();
    EXPECT_EQ(column(window->tree(), 6), qlist({"failed", "pending"}));
    const Json items = queue_file();
    EXPECT_EQ(items[0]["status"], "failed");
    EXPECT_FALSE(string_field(items[0], "error").empty());
    EXPECT_FALSE(window->tree()->topLevelItem(0)->toolTip(6).isEmpty()) << "the reason on hover";

    // Retry needs no selection: it puts each failed item back to pending and reports how many. The
    // first click finds 1, the second none.
    window->retry_button()->click();
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Fehlgeschlagene Suchen erneut eingeplant: 1"));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "pending"}));
    window->retry_button()->click();
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Fehlgeschlagene Suchen erneut eingeplant: 0"));
}

TEST_F(SearchQueueTest, AnUnreadableQueueIsKeptAndTheUserIsTold)
{
    start_search();
    write_text_file(paths().search_queue, "[{\"name\": \"cut off");
    // Adding reads the queue first. The cut-off text cannot be parsed, so it is set aside and the
    // new item starts a fresh list.
    ASSERT_TRUE(queue().add_search_queue_item("fresh", 3, 25.0));
    ASSERT_EQ(dialogs->count("warning"), 1) << dialogs->transcript();
    // The suffix is added to the full file name and does not replace its extension.
    const fs::path kept = fs::path(paths().search_queue.string() + ".bad");
    EXPECT_TRUE(dialogs->last("warning")->text.contains(qs(path_to_utf8(kept)))) << ss(dialogs->last("warning")->text);
    // The kept copy must hold the unreadable text unchanged, so that a user can still recover
    // entries from it.
    EXPECT_EQ(read_text_file(kept), "[{\"name\": \"cut off");
    ASSERT_EQ(queue_file().size(), 1u);
    EXPECT_EQ(queue_file()[0]["name"], "fresh");
    // Told once: the file is good now.
    feature().show_search_queue();
    EXPECT_EQ(dialogs->count("warning"), 1);
}

TEST_F(SearchQueueTest, WindowListsRenamesAndDeletes)
{
    start_search(small_catalog(), "en");
    // Without a search term the item takes the label of its profile as name, and the term column
    // shows a dash.
    ASSERT_TRUE(queue().add_search_queue_item("", 3, 30.0, 12.0, "classical"));
    ASSERT_TRUE(queue().add_search_queue_item("wind", 2, 25.0));
    ASSERT_TRUE(queue().add_search_queue_item("bells", 1, 25.0));
    SearchQueueWindow* window = feature().show_search_queue();
    QStringList headings;
    for (int c = 0; c < window->tree()->columnCount(); ++c)
        headings << window->tree()->headerItem()->text(c);
    EXPECT_EQ(headings, qlist({"Name", "Search profile", "Search term", "New songs", "Max MB per track",
                                     "Min duration s", "Status", "Time"}));
    EXPECT_EQ(window->tree()->columnWidth(2), 220);
    EXPECT_EQ(window->tree()->topLevelItem(0)->text(0), QStringLiteral("Classical"));
    EXPECT_EQ(window->tree()->topLevelItem(0)->text(2), QStringLiteral("-"));
    EXPECT_EQ(window->tree()->topLevelItem(0)->text(4), QStringLiteral("30.0"));
    EXPECT_EQ(window->retry_button()->text(), QStringLiteral("Retry"));

    // Nothing selected: nothing asked.
    window->rename_button()->click();
    window->delete_button()->click();
    // One sum for both kinds of dialog: it is 0 only if neither button asked anything.
    EXPECT_EQ(dialogs->count("text") + dialogs->count("yes_no"), 0);

    select_rows(window->tree(), {1});
    // Names are limited to 120 characters, so the 130 typed here lose their last 10.
    dialogs->text_answers.push_back(qs(std::string(130, 'w')));
    window->rename_button()->click();
    ASSERT_EQ(dialogs->count("text"), 1);
    EXPECT_EQ(dialogs->last("text")->title, QStringLiteral("Search queue..."));
    EXPECT_EQ(window->tree()->topLevelItem(1)->text(0), qs(std::string(120, 'w')));
    EXPECT_TRUE(window->tree()->topLevelItem(1)->isSelected()) << "the selection stays";
    // A cancelled or blank name changes nothing.
    dialogs->text_answers.push_back(QStringLiteral("   "));
    window->rename_button()->click();
    EXPECT_EQ(window->tree()->topLevelItem(1)->text(0), qs(std::string(120, 'w')));

    // Two rows with one between them. Deleting row 0 moves bells from 2 to 1, so removing by the
    // old positions one after the other would miss it.
    select_rows(window->tree(), {0, 2});
    dialogs->yes_no_answers.push_back(false);
    window->delete_button()->click();
    EXPECT_EQ(queue_file().size(), 3u);
    dialogs->yes_no_answers.push_back(true);
    window->delete_button()->click();
    EXPECT_EQ(dialogs->last("yes_no")->text, QStringLiteral("Delete (2)?"));
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Queue entries deleted: 2"));
    ASSERT_EQ(queue_file().size(), 1u);
    // Only the name was changed above; the search term of the remaining item is still the one it
    // was queued with.
    EXPECT_EQ(queue_file()[0]["query"], "wind");
}

TEST_F(SearchQueueTest, ARunOutlivesItsClosedWindow)
{
    start_search();
    ASSERT_TRUE(queue().add_search_queue_item("one", 1, 25.0));
    ASSERT_TRUE(queue().add_search_queue_item("two", 1, 25.0));
    // A QPointer turns null when its object is destroyed, which lets the test prove that the
    // window is really gone.
    QPointer<SearchQueueWindow> window = feature().show_search_queue();
    window->start_button()->click();
    window->close();
    // The window is deleted through a deferred event, so this has to run before the check below.
    settle();
    ASSERT_TRUE(window.isNull());
    // From here on the outcome, the summary and the start of the next item have to come from the
    // queue control, as no window is left to carry them.
    begin(searches()[0]);
    add_records(1, "found");
    finish(searches()[0], true);
    EXPECT_EQ(statuses()[0], "done");
    EXPECT_EQ(dialogs->count("info"), 1);
    ASSERT_TRUE(wait_until([&] { return searches().size() == 2; }, 2000));
    EXPECT_EQ(statuses()[1], "running");
}

} // namespace
