#include "core/daily_schedule.h"

#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vel {

namespace {

// A whole number as typed (blanks around, an optional sign); huge ones are
// only clamped later, so they are kept large.
std::optional<long long> clock_number(std::string_view text)
{
    const std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(1000000LL, value * 10 + (c - '0'));
    }
    return negative ? -value : value;
}

} // namespace

std::optional<ClockTime> parse_clock_time(std::string_view text)
{
    const std::string trimmed = trim(text);
    const std::size_t colon = trimmed.find(':');
    const auto hours = clock_number(std::string_view(trimmed).substr(0, colon));
    std::optional<long long> minutes = 0;
    if (colon != std::string::npos)
        minutes = clock_number(std::string_view(trimmed).substr(colon + 1));
    if (!hours || !minutes)
        return std::nullopt;
    return ClockTime{static_cast<int>(std::clamp(*hours, 0LL, 23LL)), static_cast<int>(std::clamp(*minutes, 0LL, 59LL))};
}

std::string clock_time_text(ClockTime time)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", time.hour, time.minute);
    return buffer;
}

QDateTime local_clock_moment(QDate date, ClockTime time)
{
    QDateTime moment(date, QTime(time.hour, time.minute), Qt::LocalTime);
    // Inside the hour skipped in spring the local time does not exist: the
    // first minute that does is the one after the gap.
    for (int minute = 1; !moment.isValid() && minute <= 24 * 60; ++minute) {
        const QTime later = QTime(time.hour, time.minute).addSecs(60 * minute);
        const QDate day = later < QTime(time.hour, time.minute) ? date.addDays(1) : date;
        moment = QDateTime(day, later, Qt::LocalTime);
    }
    return moment;
}

QDateTime next_clock_moment(ClockTime time, const QDateTime& now)
{
    QDate date = now.toLocalTime().date();
    QDateTime moment = local_clock_moment(date, time);
    while (moment <= now) {
        date = date.addDays(1);
        moment = local_clock_moment(date, time);
    }
    return moment;
}

long long seconds_until_clock(std::string_view hhmm, const QDateTime& now)
{
    const auto time = parse_clock_time(hhmm);
    if (!time)
        throw std::invalid_argument("\"" + trim(hhmm) + "\" is no clock time HH:MM");
    const QDateTime moment = next_clock_moment(*time, now);
    return std::max(1LL, now.secsTo(moment));
}

DailySchedule::DailySchedule(QObject* parent) : QObject(parent), clock_([] { return QDateTime::currentDateTime(); })
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &DailySchedule::check);
}

void DailySchedule::set_clock(Clock clock)
{
    clock_ = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
    if (next_)
        wait();
}

void DailySchedule::set_check_interval_ms(int ms)
{
    check_ms_ = std::clamp(ms, 1, 60000);
    if (next_)
        wait();
}

void DailySchedule::arm(ClockTime time)
{
    time_ = time;
    next_ = next_clock_moment(time, clock_());
    wait();
}

void DailySchedule::cancel()
{
    timer_.stop();
    next_.reset();
}

void DailySchedule::check()
{
    if (!next_)
        return;
    const QDateTime now = clock_();
    if (now < *next_) {
        // Early (a coarse timer, or the clock was set back): wait the rest.
        wait();
        return;
    }
    // The next date's moment, however long the machine slept past this one;
    // a run missed while it slept is made up once, not once per day.
    QDate date = next_->toLocalTime().date().addDays(1);
    QDateTime following = local_clock_moment(date, time_);
    while (following <= now) {
        date = date.addDays(1);
        following = local_clock_moment(date, time_);
    }
    next_ = following;
    wait();
    emit due();
}

void DailySchedule::wait()
{
    if (!next_)
        return;
    const qint64 left = clock_().msecsTo(*next_);
    // Never longer than the check interval: a sleeping machine's timers stop,
    // the wall clock does not.
    const qint64 interval = std::clamp<qint64>(left, 1, check_ms_);
    timer_.start(static_cast<int>(interval));
}

} // namespace vel
