#pragma once
// The daily scheduled search: one goal search a day at the clock time of the
// settings, restored shortly after start, and the dialog that sets it.

#include "core/daily_schedule.h"
#include "core/json.h"

#include <QObject>

#include <string>

namespace vel {

class AppContext;
class SearchFeature;

// What the schedule's search runs with (the settings, their fallbacks).
struct ScheduledSearch {
    std::string profile = "custom";
    std::string query;
    long long new_tracks = 20;
    double max_mb = 25.0;
    double min_duration = 10.0;
    double growth_percent = 10.0;
    double max_minutes = 20.0;
};
ScheduledSearch scheduled_search_values(const Json& settings);

// The dialog's fields as it shows them when it opens.
struct ScheduleForm {
    bool enabled = false;
    std::string time = "03:15";
    std::string profile = "custom";
    std::string query;
    std::string new_tracks = "20";
    std::string max_mb = "25";
    std::string min_duration = "10";
    std::string growth_percent = "10";
    std::string max_minutes = "20";
};
ScheduleForm schedule_form_values(const Json& settings);
// Stores the form in the settings (not saved); on a value that does not
// read, the error text and nothing is stored.
std::string store_schedule_form(Json& settings, const ScheduleForm& form, const std::string& lang);

class SearchScheduler : public QObject {
    Q_OBJECT
public:
    SearchScheduler(SearchFeature& feature, QObject* parent);

    // Arms the timer for the next moment of search_schedule_time (else
    // 03:15); with `notify` says so in the status line and a box. Throws
    // std::invalid_argument when the time is not a clock time.
    void schedule_search_from_settings(bool notify = true);
    // At start: schedules without a word when the schedule is on; a
    // failure only goes to the log.
    void restore_search_schedule();
    void run_scheduled_search();
    void cancel();

    DailySchedule& schedule() { return schedule_; }
    // How long after start-up the schedule is restored.
    static constexpr int RESTORE_DELAY_MS = 2200;

private:
    SearchFeature& feature_;
    AppContext& ctx_;
    DailySchedule schedule_;
};

} // namespace vel
