// New tracks in the review table and the wizard: stepping round, marking as
// seen down to the last one, the licence and curation buttons, writes that
// reach the catalog file with one rebuild, titles shown as plain text, and a
// track the table filters out.

#include "search_fixture_gui.h"

#include "core/curation_store.h"
#include "core/new_tracks.h"
#include "core/record.h"
#include "core/text.h"
#include "curation/curation_control.h"
#include "search/new_tracks_wizard.h"
#include "table/track_table.h"
#include "widgets/table_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

using namespace vel;
using namespace vel::test;

namespace {

// Three of the four records are new, and the known one stands between them, so a position in the
// wizard is not a position in the catalog. Only n-1 has an address and keywords, and its title
// contains markup that must appear literally.
Json review_catalog()
{
    std::vector<Json> records;
    Json a = make_record("n-1", "<b>Bold</b> & Co", "Ada");
    a["is_new"] = true;
    a["page_url"] = "https://archive.org/details/n-1";
    a["keywords"] = Json::array({"rain", "loop"});
    Json b = make_record("old", "Known Track", "Bo");
    Json c = make_record("n-2", "Second Find", "Cy");
    c["is_new"] = true;
    Json d = make_record("n-3", "Third Find", "Di");
    d["is_new"] = true;
    return catalog_of({a, b, c, d});
}

class NewTracksTest : public SearchTest {
protected:
    NewTracksWizard* wizard() { return feature().show_new_tracks_wizard(); }

    // Only a request with exactly these two arguments in this order counts as a rebuild; other
    // requests the feature makes are left out.
    std::size_t rebuilds() const
    {
        std::size_t count = 0;
        for (const auto& request : requests)
            count += request.args == std::vector<std::string>{"--reuse-json", "--verbose"} ? 1 : 0;
        return count;
    }

    // Pending writes are flushed before the file is read, so the result shows what reached the
    // disk and not what is in memory. An unknown id gives a null value. The flush is a side effect
    // that the licence test relies on.
    Json stored(const std::string& id)
    {
        EXPECT_TRUE(main_window->library().flush_writes(5000));
        const Json catalog = read_json_file(paths().catalog).value_or(Json::object());
        for (const Json& record : field(catalog, "records"))
            if (string_field(record, "track_id") == id)
                return record;
        return nullptr;
    }
};

TEST_F(NewTracksTest, TheReviewListsEveryNewTrackAndSaysWhenThereIsNone)
{
    start_search(review_catalog());
    QWidget* review = feature().show_new_tracks_review();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->windowTitle(), QStringLiteral("Neue Tracks pruefen..."));
    ASSERT_NE(table_window_view(review), nullptr);
    ASSERT_EQ(table_window_column_count(review), 9);
    EXPECT_EQ(table_window_heading(review, 2), "Bereich");
    ASSERT_EQ(table_window_row_count(review), 3);
    QStringList titles;
    for (int i = 0; i < 3; ++i)
        titles << qs(table_window_cell(review, i, 0));
    // Sorting keeps the order of the table's rows out of this check.
    titles.sort();
    EXPECT_EQ(titles, qlist({"<b>Bold</b> & Co", "Second Find", "Third Find"}));
    review->close();

    // A second catalog without new tracks takes the place of the first. Review and wizard then
    // return null and show the same text, but under different titles: the program's name for the
    // review, the wizard's own title for the wizard.
    start_search(catalog_of({make_record("x", "Old", "A")}));
    EXPECT_EQ(feature().show_new_tracks_review(), nullptr);
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Velmora"));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Keine neuen Tracks markiert."));
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Keine neuen Tracks markiert."));
    EXPECT_EQ(feature().show_new_tracks_wizard(), nullptr);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Neue Tracks durchgehen..."));
}

TEST_F(NewTracksTest, TheWizardStepsRoundAndShowsTitlesAsTheyAre)
{
    start_search(review_catalog());
    NewTracksWizard* w = wizard();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(760, 360));
    EXPECT_EQ(w->title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("<b>Bold</b> & Co"));
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("1/3"));
    const QStringList lines = w->details()->toPlainText().split(QLatin1Char('\n'));
    // The count is asserted first because the lines below index up to 5.
    ASSERT_EQ(lines.size(), 6) << ss(w->details()->toPlainText());
    EXPECT_EQ(lines[4], QStringLiteral("URL: https://archive.org/details/n-1"));
    EXPECT_EQ(lines[5], QStringLiteral("Wert: ['rain', 'loop']"));

    // Stepping wraps at both ends: back from 1/3 leads to 3/3, and forward from there to 1/3
    // again.
    w->button("wizard_previous")->click();
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("3/3"));
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Third Find"));
    w->button("wizard_next")->click();
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("1/3"));
    w->button("wizard_next")->click();
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Second Find"));
    // The table follows when it shows the track.
    ASSERT_NE(main_window->table().selected_record(), nullptr);
    EXPECT_EQ(string_field(*main_window->table().selected_record(), "track_id"), "n-2");

    // The click on the second track must request nothing. After stepping back, the click on the
    // first makes the only request, so a count of one covers both cases.
    w->button("wizard_open_url")->click();
    w->button("wizard_previous")->click();
    w->button("wizard_open_url")->click();
    ASSERT_EQ(desktop->requested_urls.size(), 1u) << "the second track has no address";
    EXPECT_EQ(desktop->requested_urls[0], QStringLiteral("https://archive.org/details/n-1"));
}

TEST_F(NewTracksTest, MarkingSeenDownToTheLastOneClosesTheWizard)
{
    start_search(review_catalog());
    // The wizard goes away when the last track is marked, so a QPointer is used, which becomes
    // null where a plain pointer would dangle.
    QPointer<NewTracksWizard> w = wizard();
    // Starting from the last position tests the edge of the list: when 3/3 is removed there is no
    // next track, so the wizard falls back to 2/2, the second find.
    w->button("wizard_previous")->click();
    ASSERT_EQ(w->position_label()->text(), QStringLiteral("3/3"));
    w->button("wizard_mark_seen")->click();
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("2/2"));
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Second Find"));
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Nicht mehr neu"));
    const Json third = stored("n-3");
    EXPECT_EQ(third["is_new"], false);
    EXPECT_FALSE(string_field(third, "seen_at").empty());
    // Marking one track must leave the flag of the others as it was.
    EXPECT_EQ(stored("n-2")["is_new"], true);

    w->button("wizard_mark_seen")->click();
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("1/1"));
    // Earlier dialogs are cleared so that the count below covers only the one shown when the list
    // runs empty.
    dialogs->clear();
    w->button("wizard_mark_seen")->click();
    settle();
    EXPECT_TRUE(w.isNull());
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Neue Tracks durchgehen..."));
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Keine neuen Tracks markiert."));
    EXPECT_TRUE(new_track_records(main_window->library().records()).empty());
}

TEST_F(NewTracksTest, LicenceAndCurationAreWrittenAndTheTrackStays)
{
    start_search(review_catalog());
    NewTracksWizard* w = wizard();
    w->button("wizard_license_checked")->click();
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Lizenz geprueft"));
    w->button("wizard_favorite")->click();
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("1/3")) << "curating keeps the track in the wizard";
    // The favourite mark is looked up in the library's curation data, not in the catalog record.
    // It does not touch is_new, so the track stays in the wizard.
    EXPECT_EQ(curation_status(main_window->library().curation(), *w->current()), "favorite");
    w->button("wizard_next")->click();
    w->button("wizard_license_checked")->click();
    w->button("wizard_mark_seen")->click();
    const Json first = stored("n-1");
    EXPECT_EQ(first["license_review_status"], "checked");
    EXPECT_FALSE(string_field(first, "license_reviewed_at").empty());
    EXPECT_EQ(first["is_new"], true);
    const Json second = stored("n-2");
    EXPECT_EQ(second["license_review_status"], "checked");
    EXPECT_EQ(second["is_new"], false);
    EXPECT_EQ(stored("old").value("license_review_status", ""), "") << "no other record is touched";
    // How many rebuilds the clicks cause depends on how many of them share a write, so only a
    // lower bound is certain here.
    EXPECT_GE(rebuilds(), 1u) << "the outputs follow the catalog";
    // The stored() calls above have flushed everything, so this count is a settled starting point
    // for the next three clicks.
    const std::size_t before = rebuilds();
    w->button("wizard_license_checked")->click();
    w->button("wizard_license_checked")->click();
    w->button("wizard_license_checked")->click();
    // Called only for its flush: the three clicks are then written, and the count can be compared.
    stored("n-3");
    EXPECT_EQ(rebuilds(), before + 1) << "clicks that reach one write ask for one rebuild";
}

TEST_F(NewTracksTest, ATrackTheTableFiltersOutLeavesTheSelectionAlone)
{
    start_search(review_catalog());
    TrackTable& table = main_window->table();
    table.filter_entry()->setText(QStringLiteral("Known"));
    // The filter is applied by a direct call, so the row count below does not depend on when a
    // text change would take effect.
    table.on_search_filter_changed();
    ASSERT_EQ(table.visible_records().size(), 1u);
    table.select_row_only(0);
    NewTracksWizard* w = wizard();
    // The wizard walks all new tracks of the catalog, not just the visible rows. Its track has no
    // row here, so the selection must stay on the known one, both on opening and on stepping.
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("<b>Bold</b> & Co"));
    ASSERT_NE(table.selected_record(), nullptr);
    EXPECT_EQ(string_field(*table.selected_record(), "track_id"), "old");
    w->button("wizard_next")->click();
    EXPECT_EQ(string_field(*table.selected_record(), "track_id"), "old");
}

TEST_F(NewTracksTest, AReloadKeepsTheWizardOnItsTrack)
{
    start_search(review_catalog());
    NewTracksWizard* w = wizard();
    w->button("wizard_next")->click();
    // Loading replaces the records, so a pointer taken before it no longer counts. The wizard has
    // to find its track again and keep its place at 2/3.
    ctx().run_operation("load_records");
    EXPECT_EQ(w->position_label()->text(), QStringLiteral("2/3"));
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Second Find"));
    // The records it acts on are the loaded ones again.
    EXPECT_EQ(main_window->library().record_by_identity(record_identity(*w->current())), w->current());
    w->button("wizard_mark_seen")->click();
    EXPECT_EQ(stored("n-2")["is_new"], false);
}

} // namespace
