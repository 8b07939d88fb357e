// The daily schedule in Berlin time across both changes of 2026 (29 March,
// 25 October), with an injected clock: clock times as typed, the next run on
// the next date at the same local time, a timer that fires early, and a
// machine that slept through its time.

#include "core/daily_schedule.h"

#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

namespace vel::test {
namespace {

class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override
    {
        berlin_.reset();
        ::tzset();
    }

    // A local time of the zone the test runs in.
    static QDateTime at(int year, int month, int day, int hour, int minute, int second = 0)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    }

    std::unique_ptr<ScopedEnv> berlin_ = std::make_unique<ScopedEnv>("TZ", std::string("Europe/Berlin"));
};

TEST_F(BerlinTime, ClockTimesAsTyped)
{
    const struct {
        const char* text;
        std::optional<ClockTime> time;
    } cases[] = {
        {"03:15", ClockTime{3, 15}}, {"3:5", ClockTime{3, 5}},     {"25:99", ClockTime{23, 59}},
        {"7", ClockTime{7, 0}},      {" 12 : 30 ", ClockTime{12, 30}}, {"-1:-5", ClockTime{0, 0}},
        {"ab:cd", std::nullopt},     {"", std::nullopt},           {"7:", std::nullopt},
        {"7.5", std::nullopt},       {"12:30:00", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_clock_time(c.text), c.time) << c.text;
    EXPECT_EQ(clock_time_text({3, 5}), "03:05");
}

TEST_F(BerlinTime, SecondsUntilTheSameLocalTimeAcrossBothChanges)
{
    ASSERT_EQ(at(2026, 3, 29, 12, 0).offsetFromUtc(), 7200) << "TZ=Europe/Berlin is not in force";
    const struct {
        const char* name;
        QDateTime now;
        const char* time;
        long long seconds;
    } cases[] = {
        {"later today", at(2026, 3, 28, 1, 0), "03:15", 2 * 3600 + 15 * 60},
        {"the night the clocks go forward is 23 h", at(2026, 3, 28, 3, 15), "03:15", 23 * 3600},
        {"the night the clocks go back is 25 h", at(2026, 10, 24, 3, 15), "03:15", 25 * 3600},
        {"an ordinary night is 24 h", at(2026, 6, 1, 3, 15), "03:15", 24 * 3600},
        {"the current minute means tomorrow", at(2026, 6, 1, 3, 15, 30), "3:15", 24 * 3600 - 30},
        {"a skipped time runs when the gap ends", at(2026, 3, 28, 23, 0), "02:30", 3 * 3600},
        {"the repeated hour runs once, the first time", at(2026, 10, 24, 23, 0), "02:30", 3 * 3600 + 30 * 60},
        {"at least one second", at(2026, 6, 1, 3, 14, 59), "03:15", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seconds_until_clock(c.time, c.now), c.seconds) << c.name;
    EXPECT_THROW(seconds_until_clock("ab:cd", at(2026, 6, 1, 0, 0)), std::invalid_argument);
}

class FakeClock {
public:
    explicit FakeClock(QDateTime now) : now_(std::move(now)) {}
    DailySchedule::Clock clock()
    {
        return [this] { return now_; };
    }
    void set(const QDateTime& now) { now_ = now; }
    void advance_ms(qint64 ms) { now_ = now_.addMSecs(ms); }

private:
    QDateTime now_;
};

TEST_F(BerlinTime, OneRunADayAtTheSameLocalTimeEvenWhenTheTimerFiresEarly)
{
    FakeClock clock(at(2026, 3, 27, 12, 0));
    DailySchedule schedule;
    schedule.set_clock(clock.clock());
    QSignalSpy due(&schedule, &DailySchedule::due);
    schedule.arm({3, 15});
    ASSERT_TRUE(schedule.next_run().has_value());
    EXPECT_EQ(*schedule.next_run(), at(2026, 3, 28, 3, 15));
    // Never waits longer than a minute between looks at the wall clock.
    EXPECT_EQ(schedule.pending_interval_ms(), 60000);

    // A timer a second early starts nothing, and waits just the rest.
    clock.set(at(2026, 3, 28, 3, 14, 59));
    schedule.check();
    EXPECT_EQ(due.count(), 0);
    EXPECT_EQ(schedule.pending_interval_ms(), 1000);
    clock.set(at(2026, 3, 28, 3, 15));
    schedule.check();
    EXPECT_EQ(due.count(), 1);
    // Looking again in the same second does not run it twice.
    schedule.check();
    clock.advance_ms(400);
    schedule.check();
    EXPECT_EQ(due.count(), 1);
    // The next one is 03:15 summer time, 23 hours on.
    ASSERT_TRUE(schedule.next_run().has_value());
    EXPECT_EQ(*schedule.next_run(), at(2026, 3, 29, 3, 15));
    EXPECT_EQ(at(2026, 3, 28, 3, 15).secsTo(*schedule.next_run()), 23 * 3600);
    clock.set(at(2026, 3, 29, 3, 15));
    schedule.check();
    EXPECT_EQ(due.count(), 2);
    EXPECT_EQ(*schedule.next_run(), at(2026, 3, 30, 3, 15));

    // Autumn: armed the day before, run once on the day of the change, the
    // next one 24 hours later at 03:15 winter time.
    clock.set(at(2026, 10, 24, 12, 0));
    schedule.arm({3, 15});
    EXPECT_EQ(*schedule.next_run(), at(2026, 10, 25, 3, 15));
    clock.set(at(2026, 10, 25, 3, 15));
    schedule.check();
    EXPECT_EQ(due.count(), 3);
    EXPECT_EQ(*schedule.next_run(), at(2026, 10, 26, 3, 15));
    EXPECT_EQ(at(2026, 10, 25, 3, 15).secsTo(*schedule.next_run()), 24 * 3600);
}

TEST_F(BerlinTime, AMachineThatSleptThroughItsTimeRunsOnceOnWaking)
{
    FakeClock clock(at(2026, 5, 1, 12, 0));
    DailySchedule schedule;
    schedule.set_clock(clock.clock());
    QSignalSpy due(&schedule, &DailySchedule::due);
    schedule.arm({7, 0});
    // Three days later, at noon: the missed run once, then tomorrow's.
    clock.set(at(2026, 5, 4, 12, 0));
    schedule.check();
    schedule.check();
    EXPECT_EQ(due.count(), 1);
    EXPECT_EQ(*schedule.next_run(), at(2026, 5, 5, 7, 0));
    schedule.cancel();
    EXPECT_FALSE(schedule.armed());
    clock.set(at(2026, 5, 5, 7, 0));
    schedule.check();
    EXPECT_EQ(due.count(), 1);
}

TEST_F(BerlinTime, TheTimerItselfLooksAtTheClock)
{
    // With the real event loop: a short check interval, a clock that jumps.
    FakeClock clock(at(2026, 7, 1, 8, 59, 59));
    DailySchedule schedule;
    schedule.set_clock(clock.clock());
    schedule.set_check_interval_ms(20);
    QSignalSpy due(&schedule, &DailySchedule::due);
    schedule.arm({9, 0});
    EXPECT_LE(schedule.pending_interval_ms(), 20);
    QTest::qWait(60);
    EXPECT_EQ(due.count(), 0);
    clock.set(at(2026, 7, 1, 9, 0, 1));
    ASSERT_TRUE(wait_until([&] { return due.count() == 1; }, 2000));
    QTest::qWait(60);
    EXPECT_EQ(due.count(), 1);
}

} // namespace
} // namespace vel::test
