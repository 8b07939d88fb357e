#pragma once
// A goal search: generator searches one after the other, each limited to the
// time that is left, until enough new tracks, enough growth of the data
// folder or the time is up. A run ended by its time limit keeps what it
// found and ends the goal search as "time limit reached"; a run that adds
// nothing ends it too, instead of asking the archives again and again.

#include "core/goal_plan.h"
#include "core/json.h"
#include "core/search_args.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vel {

class AppContext;
struct SearchRunOutcome;

struct GoalSearchRequest {
    std::string query;
    double max_mb = 25.0;
    double min_duration = 10.0;
    std::string profile = "custom";
    long long desired_new = 10;
    double growth_percent = 25.0;
    double max_minutes = 20.0;
};

struct GoalSearchResult {
    GoalStop stop = GoalStop::keep_going;
    int runs = 0;
    SearchCounts counts;
    double growth = 0;
};

class GoalSearch : public QObject {
    Q_OBJECT
public:
    GoalSearch(AppContext& ctx, GoalSearchRequest request, QObject* parent);

    // Takes the identity set and the data folder's size, then runs at once.
    void start();

    const GoalLimits& limits() const { return limits_; }
    int runs() const { return runs_; }
    bool finished() const { return finished_; }
    // Minutes since the start (tests give their own clock).
    void set_elapsed_minutes(std::function<double()> clock) { elapsed_ = std::move(clock); }

signals:
    // Once, after the summary was shown; the object goes after this.
    void goal_finished(const vel::GoalSearchResult& result);

private:
    void measure(std::function<void(std::uint64_t bytes)> then);
    // Decides before each run; `new_before` is the count before the run
    // that just succeeded.
    void step(std::optional<long long> new_before);
    void run_once(long long new_so_far, double growth, double remaining);
    // The size of the data folder at the end when already known.
    void finish(GoalStop stop, std::optional<std::uint64_t> bytes = std::nullopt);
    void report(GoalStop stop, std::uint64_t bytes);

    AppContext& ctx_;
    GoalSearchRequest request_;
    GoalLimits limits_;
    IdentitySet before_;
    std::uint64_t start_bytes_ = 1;
    std::uint64_t last_bytes_ = 0;
    std::function<double()> elapsed_;
    int runs_ = 0;
    bool finished_ = false;
    bool closing_ = false;
};

// The bytes the goal search's growth is measured in: the data folder's
// parts (the same as database_size_parts' total) of `cache_dir`.
std::uint64_t goal_data_bytes(const fs::path& cache_dir);

} // namespace vel
