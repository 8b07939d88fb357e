// The search window driven offscreen: profiles and the draft, numbers as
// typed, one search from Start to the summary (also when the window was
// closed meanwhile), saved profiles, the goal dialog, several windows, and
// the archives' contact.

#include "search_fixture_gui.h"

#include "core/settings.h"
#include "core/text.h"
#include "search/goal_dialog.h"
#include "search/search_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

using namespace vel;
using namespace vel::test;

namespace {

// Fixture for the search window tests. Each test opens a window on chosen settings, drives its
// fields and buttons, and plays the generator itself through begin() and finish(), so that no real
// search runs. Results are read from the window, the recorded dialogs and the settings file.
class SearchWindowTest : public SearchTest {
protected:
    // The patch goes over the settings in memory before the window reads them. Keys it does not
    // name keep what an earlier window of the same test left there.
    SearchWindow* open(const Json& settings_patch = Json::object())
    {
        for (const auto& [key, value] : settings_patch.items())
            ctx().settings()[key] = value;
        return feature().search_more_music();
    }

    // Chooses an entry as a user would. The label is the translated one, so it must match the
    // current language.
    static void choose_profile(SearchWindow* window, const QString& label)
    {
        QComboBox* combo = window->profile_combo();
        const int index = combo->findText(label);
        // ASSERT_GE needs a void function and leaves just this helper; the calling test goes on
        // after a label that is not found.
        ASSERT_GE(index, 0) << ss(label);
        combo->setCurrentIndex(index);
        // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the signal is
        // sent by hand. Without it a handler connected to it would never hear of the new profile.
        emit combo->activated(index);
    }

    static Json settings_on_disk() { return load_settings(paths().settings); }
};

TEST_F(SearchWindowTest, OpensOnTheStoredProfileAndMakesItsValuesTheDraft)
{
    start_search();
    // The stored term and size differ from the profile's on purpose: "other" and 10 must give way
    // to "ambient space" and 35.
    SearchWindow* window = open({{"search_profile", "ambient"}, {"search_query", "other"}, {"search_max_mb", 10}});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Internet-Suche"));
    EXPECT_EQ(window->profile_combo()->currentText(), QStringLiteral("Ambient/Raum"));
    EXPECT_EQ(window->query_edit()->text(), QStringLiteral("ambient space"));
    EXPECT_EQ(window->max_mb_edit()->text(), QStringLiteral("35"));
    EXPECT_EQ(window->min_duration_edit()->text(), QStringLiteral("20"));
    // Nothing has been typed or started yet. Opening the window is enough to write the profile's
    // values to the file.
    const Json stored = settings_on_disk();
    EXPECT_EQ(stored["search_query"], "ambient space");
    EXPECT_EQ(stored["search_max_mb"], 35.0);
    EXPECT_EQ(stored["search_min_duration"], 20.0);
    EXPECT_FALSE(window->isModal());
    window->close();

    // A profile that is neither built in nor saved opens on custom, which
    // keeps what was typed.
    SearchWindow* other = open({{"search_profile", "user:Gone"}, {"search_query", "rain"}});
    EXPECT_EQ(other->profile_combo()->currentText(), QStringLiteral("Eigen"));
    EXPECT_EQ(other->query_edit()->text(), QStringLiteral("rain"));
    // The first window stored 35 and this one shows 25, so the term carries over here while the
    // size does not.
    EXPECT_EQ(other->max_mb_edit()->text(), QStringLiteral("25"));
}

TEST_F(SearchWindowTest, AnotherProfileKeepsTheTermAndCustomChangesNothing)
{
    start_search();
    SearchWindow* window = open({{"search_profile", "ambient"}});
    choose_profile(window, QStringLiteral("Loop/nahtlos"));
    // The term stays from ambient, but the numbers follow the new profile: size from 35 to 25,
    // minimum duration from 20 to 10.
    EXPECT_EQ(window->query_edit()->text(), QStringLiteral("ambient space"));
    EXPECT_EQ(window->max_mb_edit()->text(), QStringLiteral("25"));
    EXPECT_EQ(window->min_duration_edit()->text(), QStringLiteral("10"));
    EXPECT_EQ(settings_on_disk()["search_profile"], "loop");

    // 33 belongs to neither profile, so finding it again after the switch shows that custom took
    // the field as it stood.
    window->max_mb_edit()->setText(QStringLiteral("33"));
    choose_profile(window, QStringLiteral("Eigen"));
    EXPECT_EQ(window->query_edit()->text(), QStringLiteral("ambient space"));
    EXPECT_EQ(window->max_mb_edit()->text(), QStringLiteral("33"));
    EXPECT_EQ(settings_on_disk()["search_profile"], "custom");
    EXPECT_EQ(settings_on_disk()["search_max_mb"], 33.0);

    // A draft that does not read stores what came before it, and not the file.
    window->target_edit()->setText(QStringLiteral("zwei"));
    // This edit triggers the store. The term is taken before the unreadable count stops it, so the
    // settings in memory have the new term while the file keeps the last complete draft.
    window->query_edit()->setText(QStringLiteral("new term"));
    EXPECT_EQ(ctx().settings()["search_query"], "new term");
    EXPECT_EQ(settings_on_disk()["search_query"], "ambient space");
}

TEST_F(SearchWindowTest, NumbersThatDoNotReadAreSaidOnStartAndNothingRuns)
{
    start_search();
    SearchWindow* window = open();
    // One row for each press of Start: the three fields as typed, the kind of dialog expected and
    // how its text begins. Text that is no whole number, or too large, is an error. 0 and -4 read
    // well but would add no track, so they bring a warning instead.
    const struct {
        const char* target;
        const char* max_mb;
        const char* min_duration;
        const char* kind;
        const char* text;
    } cases[] = {
        {"12.5", "25", "10", "error", "Ungueltige Zahl."},
        {"zwei", "25", "10", "error", "Ungueltige Zahl."},
        {"inf", "25", "10", "error", "Ungueltige Zahl."},
        {"nan", "25", "10", "error", "Ungueltige Zahl."},
        {"100000000", "25", "10", "error", "Ungueltige Zahl."}, // with the three loaded, above the limit
        {"5", "inf", "10", "error", "Ungueltige Zahl."},
        {"5", "25", "nan", "error", "Ungueltige Zahl."},
        {"0", "25", "10", "warning", "Die Suche wuerde den Katalog nicht vergroessern."},
        {"-4", "25", "10", "warning", "Die Suche wuerde den Katalog nicht vergroessern."},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that the count of one below belongs to this row and not to an
        // earlier one.
        dialogs->clear();
        window->target_edit()->setText(QString::fromUtf8(c.target));
        window->max_mb_edit()->setText(QString::fromUtf8(c.max_mb));
        window->min_duration_edit()->setText(QString::fromUtf8(c.min_duration));
        window->start_button()->click();
        ASSERT_EQ(dialogs->count(c.kind), 1) << c.target << " " << c.max_mb << "\n" << dialogs->transcript();
        EXPECT_TRUE(dialogs->last(c.kind)->text.startsWith(QString::fromUtf8(c.text))) << c.target;
        EXPECT_EQ(dialogs->last(c.kind)->title, QStringLiteral("Internet-Suche"));
        // The same window serves the next row, so a refused start must leave the button usable.
        EXPECT_TRUE(window->start_button()->isEnabled());
    }
    EXPECT_TRUE(searches().empty());

    // A decimal comma, and values below their floors, are taken and raised.
    window->target_edit()->setText(QStringLiteral("4"));
    window->max_mb_edit()->setText(QStringLiteral("0,5"));
    window->min_duration_edit()->setText(QStringLiteral("7,5"));
    window->start_button()->click();
    ASSERT_EQ(searches().size(), 1u) << dialogs->transcript();
    const auto args = begin(searches()[0]);
    // The generator is given the size the catalog should reach, not the number of new tracks: 4
    // wanted and 3 loaded make 7.
    EXPECT_EQ(arg_after(args, "--max-tracks"), "7");
    // "0,5" is read as 0.5 and raised to 1.0; in the same way "7,5" is raised to 10.
    EXPECT_EQ(arg_after(args, "--max-mb"), "1.0");
    EXPECT_EQ(arg_after(args, "--min-duration"), "10");
    // The settings get the raised values, not those typed.
    EXPECT_EQ(ctx().settings()["search_min_duration"], 10.0);
    EXPECT_EQ(ctx().settings()["search_max_mb"], 1.0);
}

TEST_F(SearchWindowTest, StartRunsOneSearchThenClosesTheWindowAndShowsTheSummary)
{
    start_search();
    // Held by QPointer, since the window is destroyed during the test and a plain pointer could
    // not be checked afterwards.
    QPointer<SearchWindow> window = open({{"search_profile", "piano"}});
    window->target_edit()->setText(QStringLiteral("2"));
    window->start_button()->click();
    // Disabled while the run is on, so this window cannot start a second one.
    EXPECT_FALSE(window->start_button()->isEnabled());
    const QString log = window->log_view()->toPlainText();
    // The head of the log names the values in use: the typed count of 2 and, for the rest, what
    // the piano profile brought.
    EXPECT_TRUE(log.startsWith(QStringLiteral("Internet-Suche/Generator läuft...\n"
                                              "Neue Songs: 2    Max. MB pro Track: 35.0    Min. Dauer s: 20    "
                                              "Suchprofil: Piano/ruhig    Suchbegriff: calm piano\n\n")))
        << ss(log);
    ASSERT_EQ(searches().size(), 1u);
    const auto args = begin(searches()[0]);
    // 2 wanted and 3 in the catalog.
    EXPECT_EQ(arg_after(args, "--max-tracks"), "5");
    EXPECT_EQ(arg_after(args, "--search-profile"), "piano");
    // The run's output reaches the window's log.
    requests[searches()[0]].on_log("accepted new track: IA - <b>Loud</b>\n");
    EXPECT_TRUE(window->log_view()->toPlainText().endsWith(QStringLiteral("accepted new track: IA - <b>Loud</b>\n")));
    // The records are added before the run is finished, because the summary counts what the
    // catalog holds by then: 3 known and 2 new make 5.
    add_records(2, "found");
    finish(searches()[0], true);
    // Gives the event loop its turn, so that a deletion waiting there has happened before the
    // pointer is checked.
    settle();
    EXPECT_TRUE(window.isNull()) << "the window closes after the run";
    ASSERT_EQ(dialogs->count("info"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("info")->text,
              QStringLiteral("Suche abgeschlossen.\n\nSoll: 2 neue Titel ab 20 s\nNeue Titel: 2\n"
                             "Bekannte im Katalog: 3\nGesamt im Katalog: 5\n\nBitte bestaetigen."));
}

TEST_F(SearchWindowTest, ACompletionAfterTheWindowClosedLeavesItAloneAndStillSummarises)
{
    start_search();
    QPointer<SearchWindow> window = open();
    window->target_edit()->setText(QStringLiteral("1"));
    window->start_button()->click();
    ASSERT_EQ(searches().size(), 1u);
    begin(searches()[0]);
    // Closed in the middle of the run. The window is shown to be gone before finish() is called,
    // so the completion meets no window, and the run has to carry on without it.
    window->close();
    settle();
    ASSERT_TRUE(window.isNull());
    add_records(1, "found");
    finish(searches()[0], true);
    ASSERT_EQ(dialogs->count("info"), 1) << dialogs->transcript();
    EXPECT_TRUE(dialogs->last("info")->text.contains(QStringLiteral("Neue Titel: 1")));

    // A failed run closes the window without a summary.
    dialogs->clear();
    // The catalog and the list of requests carry on from the first half, which is why the next
    // search is number two.
    QPointer<SearchWindow> failing = open();
    failing->start_button()->click();
    ASSERT_EQ(searches().size(), 2u);
    begin(searches()[1]);
    finish(searches()[1], false);
    settle();
    EXPECT_TRUE(failing.isNull());
    EXPECT_EQ(dialogs->count("info"), 0) << dialogs->transcript();
}

TEST_F(SearchWindowTest, SavedProfilesReplaceTheirNamesakeAndReachTheGeneratorOnlyAsValues)
{
    start_search();
    SearchWindow* window = open();
    window->query_edit()->setText(QStringLiteral("soft rain"));
    window->target_edit()->setText(QStringLiteral("6"));
    window->max_mb_edit()->setText(QStringLiteral("12"));
    // 100 characters go in and 80 are kept, as the expected name below shows.
    const QString long_name(100, QLatin1Char('N'));
    // The answer is queued before the click, because the name is asked for while the click is
    // being handled.
    dialogs->text_answers.push_back(long_name);
    window->save_button()->click();
    ASSERT_EQ(dialogs->count("text"), 1);
    EXPECT_EQ(dialogs->last("text")->text, QStringLiteral("Name fuer das neue Suchprofil:"));
    const std::string name(80, 'N');
    // The suffix belongs to the label in the list. The stored key is the bare name, and the
    // selected profile is stored as "user:" and that name.
    EXPECT_EQ(window->profile_combo()->currentText(), qs(name + " (eigene)"));
    EXPECT_EQ(ctx().status_text(), qs("Suchprofil gespeichert: " + name));
    EXPECT_TRUE(window->log_view()->toPlainText().endsWith(qs("Suchprofil gespeichert: " + name + "\n")));

    // The same name again replaces it.
    window->max_mb_edit()->setText(QStringLiteral("14"));
    // The long name is cut to the same 80 characters again, so it meets the entry saved before.
    // One entry with 14 in place of 12 shows that it was replaced and not added.
    dialogs->text_answers.push_back(long_name);
    window->save_button()->click();
    const Json saved = settings_on_disk()["custom_search_profiles"];
    ASSERT_EQ(saved.size(), 1u) << saved.dump();
    EXPECT_EQ(saved[name]["max_mb"], 14.0);
    EXPECT_EQ(saved[name]["new_tracks"], 6);
    EXPECT_EQ(settings_on_disk()["search_profile"], "user:" + name);

    // Opening on it fills the count too; the generator sees only values.
    SearchWindow* again = open();
    // "x" cannot pass for a count, so the 6 found afterwards must have come from the profile.
    again->target_edit()->setText(QStringLiteral("x"));
    choose_profile(again, qs(name + " (eigene)"));
    EXPECT_EQ(again->target_edit()->text(), QStringLiteral("6"));
    again->start_button()->click();
    ASSERT_EQ(searches().size(), 1u) << dialogs->transcript();
    const auto args = begin(searches()[0]);
    // The generator is not told the name of a saved profile. Term and size go to it as separate
    // arguments instead.
    EXPECT_FALSE(has_arg(args, "--search-profile"));
    EXPECT_EQ(arg_after(args, "--extra-query"), "soft rain");
    EXPECT_EQ(arg_after(args, "--max-mb"), "14.0");
}

TEST_F(SearchWindowTest, GoalDialogCancelledLeavesTheWindowOpenAndItsStartEndsTheWindow)
{
    start_search();
    QPointer<SearchWindow> window = open();
    // Collects the goal searches as they are announced, so the test can tell a cancelled dialog
    // from an accepted one.
    std::vector<GoalSearch*> started;
    QObject::connect(&feature(), &SearchFeature::goal_search_started, [&](GoalSearch* s) { started.push_back(s); });
    window->goal_button()->click();
    // The dialog is modal, yet click() has already returned, so the test can go on to fill it in
    // from here.
    QPointer<SearchGoalDialog> dialog = window->goal_dialog();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Such-Zielmodus"));
    EXPECT_EQ(dialog->size(), QSize(320, 160));
    EXPECT_EQ(dialog->new_edit()->text(), QStringLiteral("10"));
    // Cancelling must leave no trace: the search window stays open and no goal search is
    // announced.
    dialog->close_button()->click();
    settle();
    EXPECT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(started.empty());

    window->goal_button()->click();
    dialog = window->goal_dialog();
    ASSERT_FALSE(dialog.isNull());
    // A refused number leaves the dialog open, and the corrections below are made in that same
    // dialog.
    dialog->growth_edit()->setText(QStringLiteral("inf"));
    dialog->ok_button()->click();
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Such-Zielmodus"));
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("Ungueltige Zahl."));
    EXPECT_TRUE(dialog->isVisible());

    dialog->new_edit()->setText(QStringLiteral("5"));
    // A growth of 0 is raised to 0.1, which is also what gets stored; "7,5" is read as 7.5
    // minutes.
    dialog->growth_edit()->setText(QStringLiteral("0"));
    dialog->minutes_edit()->setText(QStringLiteral("7,5"));
    // Return in a field does the same as the OK button.
    QTest::keyClick(dialog->minutes_edit(), Qt::Key_Return);
    settle();
    // Unlike a cancelled dialog, an accepted one takes the search window with it.
    EXPECT_TRUE(window.isNull());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->limits().wanted, 5);
    EXPECT_DOUBLE_EQ(started[0]->limits().growth_percent, 0.1);
    EXPECT_DOUBLE_EQ(started[0]->limits().max_minutes, 7.5);
    EXPECT_EQ(settings_on_disk()["search_goal_growth_percent"], 0.1);
    const std::string app_log = read_text_file(paths().app_log);
    // No term was entered, and the log writes "-" for it.
    EXPECT_NE(app_log.find("Zielsuche startet: profile=custom query=- desired_new=5 growth=0.1 max_minutes=7.5"),
              std::string::npos)
        << app_log;
}

TEST_F(SearchWindowTest, SeveralWindowsQueueAndTheArchivesContact)
{
    start_search();
    // Each call opens a further window; an open one is not raised or reused.
    SearchWindow* first = open();
    SearchWindow* second = open();
    EXPECT_EQ(feature().search_windows().size(), 2u);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(first->parentWidget(), nullptr) << "not kept above the main window";

    auto* note = first->findChild<QLabel*>(QStringLiteral("contact_note"));
    ASSERT_NE(note, nullptr);
    // Plain text, so that nothing in the note is read as markup.
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_TRUE(note->text().contains(QStringLiteral("Kontaktadresse")));
    // The address is stored while it is being typed, without Start, and the spaces around it are
    // cut off.
    first->contact_edit()->setText(QStringLiteral("  me@example.org "));
    EXPECT_EQ(settings_on_disk()["generator_contact"], "me@example.org");
    // A window opened later picks up the stored address.
    SearchWindow* third = open();
    EXPECT_EQ(third->contact_edit()->text(), QStringLiteral("me@example.org"));

    second->query_edit()->setText(QStringLiteral("harp"));
    // Queueing writes the draft to the queue file as a pending entry and leaves the window open
    // with a line in its log.
    second->queue_button()->click();
    EXPECT_TRUE(second->log_view()->toPlainText().endsWith(QStringLiteral("Suche in Warteschlange gelegt.\n")));
    const Json queue = queue_file();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["query"], "harp");
    EXPECT_EQ(queue[0]["status"], "pending");
    EXPECT_TRUE(searches().empty()) << "queueing runs nothing";

    // English, and back.
    ctx().set_language("en");
    EXPECT_EQ(first->start_button()->text(), QStringLiteral("Start"));
    EXPECT_EQ(first->queue_button()->text(), QStringLiteral("Queue"));
    EXPECT_TRUE(note->text().contains(QStringLiteral("contact address")));
    // The selection is still custom; just its label has changed from "Eigen".
    EXPECT_EQ(first->profile_combo()->currentText(), QStringLiteral("Custom"));
}

} // namespace
