// The daily schedule: the dialog's fields and their fallbacks, a start time
// that is no clock time refused, switching it off, the restore after start,
// and scheduled runs with an injected clock in Berlin time: one goal search
// a day, at the same local time across the change to summer time.

#include "search_fixture_gui.h"

#include "core/settings.h"
#include "core/text.h"
#include "search/schedule_dialog.h"
#include "search/search_scheduler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <ctime>

using namespace vel;
using namespace vel::test;

namespace {

// Fixture for the schedule tests. The scheduler is reached through the search feature. The tests
// read the settings both in memory and from the file, because a refused form must leave neither
// changed. A test that depends on the time zone calls use_berlin_time() first, and TearDown takes
// the override away again.
class SearchScheduleTest : public SearchTest {
protected:
    void TearDown() override
    {
        // The base class is torn down first, while the zone the test ran in still applies. Then
        // the override goes, and tzset() makes the C library read TZ again, so that Berlin does
        // not stay cached for the next test. In a test that never set the zone, reset() on the
        // empty pointer does nothing.
        SearchTest::TearDown();
        berlin.reset();
        ::tzset();
    }

    // Must run before at() is used, since at() builds its times in the process's local zone.
    void use_berlin_time()
    {
        berlin = std::make_unique<ScopedEnv>("TZ", std::string("Europe/Berlin"));
        ::tzset();
    }

    // Local wall-clock time, not a fixed offset: 03:15 on 28 March 2026 in Berlin is 02:15 UTC,
    // but 03:15 on 29 March is 01:15 UTC. Comparing such values therefore checks the local hour
    // that the schedule promises.
    static QDateTime at(int year, int month, int day, int hour, int minute, int second = 0)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    }

    SearchScheduler& scheduler() const { return feature().scheduler(); }
    // Reads the file anew on every call, so it shows what was really saved and not what is merely
    // held in ctx().settings().
    static Json settings_on_disk() { return load_settings(paths().settings); }

    std::unique_ptr<ScopedEnv> berlin;
};

TEST_F(SearchScheduleTest, TheDialogShowsTheFallbacksAndRefusesATimeThatIsNoClockTime)
{
    start_search();
    // Just the general search values are set here and no search_schedule_ key, so profile, term
    // and count in the dialog must come from these, and the remaining fields from their fixed
    // fallbacks.
    ctx().settings()["search_profile"] = "ambient";
    ctx().settings()["search_query"] = "rain";
    ctx().settings()["search_new_tracks"] = 30;
    // The QPointer turns null when the dialog is destroyed, which is how the test tells a refused
    // form, still open, from an accepted one.
    QPointer<ScheduleDialog> dialog = feature().show_search_schedule();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Suchprofil-Zeitplan"));
    EXPECT_FALSE(dialog->enabled_box()->isChecked());
    EXPECT_EQ(dialog->enabled_box()->text(), QStringLiteral("Suchprofil-Zeitplan..."));
    EXPECT_EQ(dialog->time_edit()->text(), QStringLiteral("03:15"));
    EXPECT_EQ(dialog->profile_combo()->currentText(), QStringLiteral("Ambient/Raum"));
    EXPECT_EQ(dialog->profile_combo()->count(), 9);
    EXPECT_EQ(dialog->query_edit()->text(), QStringLiteral("rain"));
    EXPECT_EQ(dialog->new_edit()->text(), QStringLiteral("30"));
    EXPECT_EQ(dialog->max_mb_edit()->text(), QStringLiteral("25"));
    EXPECT_EQ(dialog->growth_edit()->text(), QStringLiteral("10"));
    EXPECT_EQ(dialog->minutes_edit()->text(), QStringLiteral("20"));

    dialog->enabled_box()->setChecked(true);
    dialog->time_edit()->setText(QStringLiteral("ab:cd"));
    dialog->ok_button()->click();
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Suchprofil-Zeitplan"));
    EXPECT_EQ(dialogs->last("error")->text,
              QStringLiteral("Die Startzeit \"ab:cd\" ist keine Uhrzeit. Bitte HH:MM eingeben, z. B. 03:15."));
    EXPECT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    // File and memory are both checked, because a form applied field by field could leave a trace
    // in one and not in the other.
    EXPECT_FALSE(settings_on_disk().contains("search_schedule_time"));
    EXPECT_FALSE(ctx().settings().contains("search_schedule_enabled")) << "nothing of a refused form is kept";
    EXPECT_FALSE(scheduler().schedule().armed());

    // The time now reads as 03:05, so the second error can come from the count alone. Many number
    // parsers accept "inf", but here it has to be refused.
    dialog->time_edit()->setText(QStringLiteral("3:5"));
    dialog->new_edit()->setText(QStringLiteral("inf"));
    dialog->ok_button()->click();
    ASSERT_EQ(dialogs->count("error"), 2);
    EXPECT_EQ(dialogs->last("error")->text, QStringLiteral("Ungueltige Zahl."));

    // Values below their floors are raised and not refused: a count of 0 becomes 1, and "0,05",
    // read with a decimal comma as 0.05, becomes 0.1.
    dialog->new_edit()->setText(QStringLiteral("0"));
    dialog->growth_edit()->setText(QStringLiteral("0,05"));
    dialog->ok_button()->click();
    settle();
    EXPECT_TRUE(dialog.isNull());
    const Json stored = settings_on_disk();
    EXPECT_EQ(stored["search_schedule_enabled"], true);
    EXPECT_EQ(stored["search_schedule_time"], "3:5") << "stored as typed";
    EXPECT_EQ(stored["search_schedule_profile"], "ambient");
    EXPECT_EQ(stored["search_schedule_new_tracks"], 1);
    EXPECT_EQ(stored["search_schedule_growth_percent"], 0.1);
    ASSERT_TRUE(scheduler().schedule().armed());
    // The text stays "3:5" in the settings, while the armed schedule holds the parsed hour and
    // minute.
    EXPECT_EQ(scheduler().schedule().time(), (ClockTime{3, 5}));
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->text, QStringLiteral("Suchprofil-Zeitplan gespeichert: 3:5, Profil Ambient/Raum."));
    EXPECT_EQ(ctx().status_text(), dialogs->last("info")->text);
}

TEST_F(SearchScheduleTest, ClearingTheBoxCancelsThePendingRunAndSaysReady)
{
    start_search();
    // Just the switch is set, so the schedule arms with the fallback time.
    ctx().settings()["search_schedule_enabled"] = true;
    scheduler().schedule_search_from_settings(false);
    ASSERT_TRUE(scheduler().schedule().armed());
    ScheduleDialog* dialog = feature().show_search_schedule();
    EXPECT_TRUE(dialog->enabled_box()->isChecked());
    dialog->enabled_box()->setChecked(false);
    // Clearing the box alone cancels nothing in this test's terms; the OK button applies the form,
    // and the pending run goes with it.
    dialog->ok_button()->click();
    EXPECT_FALSE(scheduler().schedule().armed());
    // -1 stands for no run pending.
    EXPECT_EQ(scheduler().schedule().pending_interval_ms(), -1);
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Bereit"));
    EXPECT_EQ(settings_on_disk()["search_schedule_enabled"], false);
}

TEST_F(SearchScheduleTest, OneGoalSearchADayAtTheSameLocalTimeAcrossTheChangeToSummerTime)
{
    use_berlin_time();
    start_search();
    // The evening before two runs, the second of which falls on 29 March 2026, when Berlin skips
    // from 02:00 to 03:00. 03:15 still exists on that day.
    QDateTime now = at(2026, 3, 27, 22, 0);
    // The clock reads the local variable by reference, so each assignment to now moves the
    // scheduler's time without any waiting. check() is then called by hand.
    scheduler().schedule().set_clock([&now] { return now; });
    Json& settings = ctx().settings();
    settings["search_schedule_enabled"] = true;
    settings["search_schedule_time"] = "03:15";
    settings["search_schedule_profile"] = "ambient";
    settings["search_schedule_new_tracks"] = 7;
    std::vector<GoalSearch*> started;
    QObject::connect(&feature(), &SearchFeature::goal_search_started, [&](GoalSearch* s) { started.push_back(s); });
    QStringList statuses;
    QObject::connect(&ctx(), &AppContext::status_changed, [&](const QString& text) { statuses << text; });
    scheduler().schedule_search_from_settings(false);
    EXPECT_EQ(*scheduler().schedule().next_run(), at(2026, 3, 28, 3, 15));

    // Up to a second early: nothing yet.
    now = at(2026, 3, 28, 3, 14, 59);
    scheduler().schedule().check();
    EXPECT_TRUE(started.empty());
    now = at(2026, 3, 28, 3, 15);
    scheduler().schedule().check();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->limits().wanted, 7);
    // Growth and minutes were not set above, so these are the fallbacks the dialog shows as well.
    EXPECT_DOUBLE_EQ(started[0]->limits().growth_percent, 10.0);
    EXPECT_DOUBLE_EQ(started[0]->limits().max_minutes, 20.0);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Geplante Suche startet: Ambient/Raum"))) << ss(statuses.join(QLatin1Char('\n')));
    // No term was stored for the schedule; "ambient space" comes with the profile.
    EXPECT_NE(read_text_file(paths().app_log).find("Geplante Suche startet: profile=ambient query=ambient space new=7"),
              std::string::npos);
    // The next run is tomorrow at 03:15, which is 23 hours away tonight.
    ASSERT_TRUE(scheduler().schedule().next_run().has_value());
    // Adding 24 hours to the last run would give 04:15 summer time. The next run has to be worked
    // out from the date and the clock time.
    EXPECT_EQ(*scheduler().schedule().next_run(), at(2026, 3, 29, 3, 15));
    now = now.addMSecs(600);
    scheduler().schedule().check();
    EXPECT_EQ(started.size(), 1u) << "a second look in the same second starts no second search";

    // The generator request may come some time after the goal search is announced, hence the wait
    // before its arguments are read.
    ASSERT_TRUE(wait_until([&] { return !searches().empty(); }, 3000));
    const auto args = begin(searches()[0]);
    EXPECT_EQ(arg_after(args, "--search-profile"), "ambient");
    EXPECT_EQ(arg_after(args, "--extra-query"), "ambient space");
    // The ambient profile's own size limit, not the 25 that the dialog falls back to.
    EXPECT_EQ(arg_after(args, "--max-mb"), "35.0");

    // The first search was begun but never finished in this test, and the second day's search is
    // announced all the same.
    now = at(2026, 3, 29, 3, 15);
    scheduler().schedule().check();
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(*scheduler().schedule().next_run(), at(2026, 3, 30, 3, 15));
}

TEST_F(SearchScheduleTest, RestoredShortlyAfterStartAndAFailureOnlyLogged)
{
    make_root(dir / "root", small_catalog());
    // The file has to be there before start(), because the restore works from what is loaded then.
    // The language is fixed since the log text is compared in German.
    write_text_file(paths().settings,
                    dump_json(Json{{"language", "de"}, {"search_schedule_enabled", true}, {"search_schedule_time", "04:30"}}));
    start();
    EXPECT_FALSE(feature().scheduler().schedule().armed()) << "not before 2200 ms";
    // The limit leaves room beyond the 2200 ms delay for a slow machine.
    ASSERT_TRUE(wait_until([&] { return feature().scheduler().schedule().armed(); }, 5000));
    EXPECT_EQ(feature().scheduler().schedule().time(), (ClockTime{4, 30}));
    EXPECT_EQ(dialogs->count("info"), 0) << "restored without a word";

    // The schedule is still armed for 04:30 here. A restore that cannot read the time must drop
    // that run and not leave the old one in place.
    ctx().settings()["search_schedule_time"] = "ab:cd";
    feature().scheduler().restore_search_schedule();
    EXPECT_FALSE(feature().scheduler().schedule().armed());
    EXPECT_NE(read_text_file(paths().app_log).find("Suchzeitplan konnte nicht wiederhergestellt werden: \"ab:cd\""),
              std::string::npos)
        << read_text_file(paths().app_log);
    EXPECT_EQ(dialogs->count("error"), 0);
}

} // namespace
