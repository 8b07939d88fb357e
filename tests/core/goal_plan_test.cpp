// The arithmetic of the goal search: what each run asks for, when it stops,
// how long a run may take, and the growth of the data folder.

#include "core/goal_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vel {
namespace {

TEST(GoalPlanTest, EachRunAsksForWhatIsStillWantedButAtLeastTen)
{
    EXPECT_EQ(goal_batch(5, 0), 10);
    EXPECT_EQ(goal_batch(25, 12), 13);
    EXPECT_EQ(goal_batch(25, 0), 25);
    // Only five are still missing, so the floor of 10 applies and the run may bring more than was
    // wanted.
    EXPECT_EQ(goal_batch(25, 20), 10);
}

TEST(GoalPlanTest, LimitsHaveTheirFloors)
{
    const GoalLimits zero = clamp_goal_limits(0, 0, 0);
    EXPECT_EQ(zero.wanted, 1);
    EXPECT_DOUBLE_EQ(zero.growth_percent, 0.1);
    EXPECT_DOUBLE_EQ(zero.max_minutes, 1.0);
    // Infinity falls to the floor as well and does not mean "no limit". Taking the larger of value
    // and floor would keep it, so values that are not finite need their own check.
    const GoalLimits odd = clamp_goal_limits(-4, std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity());
    EXPECT_EQ(odd.wanted, 1);
    EXPECT_DOUBLE_EQ(odd.growth_percent, 0.1);
    EXPECT_DOUBLE_EQ(odd.max_minutes, 1.0);
    const GoalLimits kept = clamp_goal_limits(25, 12.5, 30);
    EXPECT_EQ(kept.wanted, 25);
    EXPECT_DOUBLE_EQ(kept.growth_percent, 12.5);
    EXPECT_DOUBLE_EQ(kept.max_minutes, 30);
}

TEST(GoalPlanTest, StopsInTheirOrder)
{
    const GoalLimits limits = clamp_goal_limits(10, 5.0, 20);
    // In the rows that stop, the later conditions are met too, so each result shows which one
    // wins. Growth 5.0 against a limit of 5.0 already counts as reached.
    const struct {
        const char* name;
        long long new_so_far;
        double growth;
        double remaining;
        GoalStop stop;
    } cases[] = {
        {"nothing reached", 3, 1.0, 12.0, GoalStop::keep_going},
        {"enough new tracks comes first", 10, 9.0, 0.0, GoalStop::new_tracks},
        {"then growth", 9, 5.0, 0.0, GoalStop::growth},
        {"then the time", 9, 4.9, 0.0, GoalStop::time},
    };
    for (const auto& c : cases)
        EXPECT_EQ(goal_stop_before_run(limits, c.new_so_far, c.growth, c.remaining), c.stop) << c.name;
    // Growth 0 is run with 0.1 %: the first run still starts.
    EXPECT_EQ(goal_stop_before_run(clamp_goal_limits(5, 0, 20), 0, 0.0, 20.0), GoalStop::keep_going);
}

TEST(GoalPlanTest, GrowthAndRunTime)
{
    // Growth is the gain over the starting size: 250 of 1000 is 25 %. A folder that shrank gives
    // 0, and a start of 0 is taken as 1, so 3 bytes give (3 - 1) / 1 = 200 %.
    EXPECT_DOUBLE_EQ(goal_growth_percent(1000, 1250), 25.0);
    EXPECT_DOUBLE_EQ(goal_growth_percent(1000, 900), 0.0);
    EXPECT_DOUBLE_EQ(goal_growth_percent(0, 3), 200.0) << "an empty folder counts as one byte";
    // Minutes become seconds, with a floor of 5: 0.01 minutes would be only 0.6 seconds.
    EXPECT_DOUBLE_EQ(goal_run_time_limit(20), 1200.0);
    EXPECT_DOUBLE_EQ(goal_run_time_limit(0.01), 5.0);
    EXPECT_EQ(goal_reason_text(GoalStop::time, "de"), "Zeitlimit erreicht");
    EXPECT_EQ(goal_reason_text(GoalStop::failed, "en"), "generator error");
    EXPECT_FALSE(goal_reason_text(GoalStop::exhausted, "de").empty());
}

} // namespace
} // namespace vel
