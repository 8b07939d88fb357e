#pragma once
// A search once a day at a local clock time. The next run is the same local
// time on the next date (never "now + 86,400 s", which is an hour off across
// a change to or from summer time), and the wall clock is looked at at
// least once a minute: while the machine sleeps a timer's clock stops, and a
// timer may fire a little early, which must not start a run before its time
// nor a second one after it.

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

struct ClockTime {
    int hour = 3;
    int minute = 15;
    bool operator==(const ClockTime&) const = default;
};

// "3:5" is 03:05, "25:99" is 23:59 (hours and minutes are clamped), "7" is
// 07:00; nothing for a text that is not whole numbers ("ab:cd", "", "7:").
std::optional<ClockTime> parse_clock_time(std::string_view text);
// "03:05".
std::string clock_time_text(ClockTime time);

// The moment the local clock shows `time` (seconds 0) on `date`. A time the
// change to summer time skips is run at the first minute after the gap; in
// the hour that repeats in autumn the first of the two.
QDateTime local_clock_moment(QDate date, ClockTime time);
// The first such moment later than `now`: today's, else the next date's.
QDateTime next_clock_moment(ClockTime time, const QDateTime& now);

// Whole seconds from `now` until the next moment of `hhmm`, at least 1.
// Throws std::invalid_argument (its text names the time) when `hhmm` is
// not a clock time.
long long seconds_until_clock(std::string_view hhmm, const QDateTime& now);

class DailySchedule : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit DailySchedule(QObject* parent = nullptr);

    // Tests give their own clock; the default is the system's local time.
    void set_clock(Clock clock);
    QDateTime now() const { return clock_(); }
    // How often the wall clock is looked at while waiting (at most 60 s).
    void set_check_interval_ms(int ms);

    // Waits for the next moment of `time`, replacing any earlier one.
    void arm(ClockTime time);
    void cancel();
    bool armed() const { return next_.has_value(); }
    std::optional<QDateTime> next_run() const { return next_; }
    ClockTime time() const { return time_; }
    // The milliseconds the timer waits now (tests).
    int pending_interval_ms() const { return timer_.isActive() ? timer_.interval() : -1; }

    // Looks at the clock: emits due() once when the moment has come and waits
    // for the next date's. The timer calls this; tests may too.
    void check();

signals:
    void due();

private:
    void wait();

    Clock clock_;
    QTimer timer_;
    int check_ms_ = 60000;
    ClockTime time_;
    std::optional<QDateTime> next_;
};

} // namespace vel
