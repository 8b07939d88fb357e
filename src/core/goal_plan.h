#pragma once
// The arithmetic of a goal search: repeated generator searches until enough
// new tracks, enough growth of the data folder or the time is up.

#include <cstdint>
#include <string>

namespace vel {

struct GoalLimits {
    long long wanted = 10;       // new tracks, at least 1
    double growth_percent = 25;  // at least 0.1
    double max_minutes = 20;     // at least 1.0
};
// The limits as a goal search uses them (non-finite values count as the least).
GoalLimits clamp_goal_limits(long long wanted, double growth_percent, double max_minutes);

// Growth of the data folder since the start, in percent, at least 0; the
// start size counts as at least 1 byte.
double goal_growth_percent(std::uint64_t start_bytes, std::uint64_t current_bytes);

enum class GoalStop {
    keep_going,
    new_tracks, // enough new tracks
    growth,     // the data folder grew enough
    time,       // the time is up, or the time limit ended a run
    failed,     // a run failed
    exhausted,  // a run found nothing new
};
// The checks before each run, in this order: new tracks, growth, time.
GoalStop goal_stop_before_run(const GoalLimits& limits, long long new_so_far, double growth, double remaining_minutes);
// The message key (or, for `exhausted`, nothing: its text is its own).
const char* goal_reason_key(GoalStop stop);
// The reason as the user reads it.
std::string goal_reason_text(GoalStop stop, const std::string& lang);

// Tracks one run asks for beyond the loaded count: what is still wanted,
// but at least 10.
long long goal_batch(long long wanted, long long new_so_far);
// The time limit of one run: the remaining time, at least 5 s.
double goal_run_time_limit(double remaining_minutes);

} // namespace vel
