/*
 * Computes the limits, progress and stop reasons of a goal search in functions that keep no state.
 * Wishes are clamped first; before a run the totals so far are compared with these limits, and the
 * resulting stop value is turned into text for the user.
 */
#include "core/goal_plan.h"

#include "core/messages.h"

#include <algorithm>
#include <cmath>

namespace vel {

GoalLimits clamp_goal_limits(long long wanted, double growth_percent, double max_minutes)
{
    GoalLimits limits;
    limits.wanted = std::max(1LL, wanted);
    // Without the finite test, infinity would pass std::max and no growth could ever reach the
    // limit.
    limits.growth_percent = std::isfinite(growth_percent) ? std::max(0.1, growth_percent) : 0.1;
    limits.max_minutes = std::isfinite(max_minutes) ? std::max(1.0, max_minutes) : 1.0;
    return limits;
}

double goal_growth_percent(std::uint64_t start_bytes, std::uint64_t current_bytes)
{
    const double start = static_cast<double>(std::max<std::uint64_t>(1, start_bytes));
    // Subtracting as doubles keeps a shrunken folder from wrapping around as unsigned: 200 to 250
    // bytes gives 25, 200 to 150 gives 0.
    return std::max(0.0, (static_cast<double>(current_bytes) - start) * 100.0 / start);
}

GoalStop goal_stop_before_run(const GoalLimits& limits, long long new_so_far, double growth, double remaining_minutes)
{
    if (new_so_far >= limits.wanted)
        return GoalStop::new_tracks;
    if (growth >= limits.growth_percent)
        return GoalStop::growth;
    if (remaining_minutes <= 0)
        return GoalStop::time;
    return GoalStop::keep_going;
}

const char* goal_reason_key(GoalStop stop)
{
    switch (stop) {
    case GoalStop::new_tracks: return "search_goal_reason_new";
    case GoalStop::growth: return "search_goal_reason_growth";
    case GoalStop::time: return "search_goal_reason_time";
    case GoalStop::failed: return "search_goal_reason_failed";
    case GoalStop::keep_going:
    case GoalStop::exhausted: break;
    }
    return nullptr;
}

std::string goal_reason_text(GoalStop stop, const std::string& lang)
{
    if (const char* key = goal_reason_key(stop))
        return message(lang, key);
    return pick(lang, "keine weiteren neuen Titel gefunden", "no further new tracks found");
}

// With 30 wanted and 25 found, the run still asks for 10, not 5.
long long goal_batch(long long wanted, long long new_so_far) { return std::max(10LL, wanted - new_so_far); }

double goal_run_time_limit(double remaining_minutes) { return std::max(5.0, remaining_minutes * 60.0); }

} // namespace vel
