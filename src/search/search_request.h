#pragma once
// One search through the runner for the goal search and the queue: the
// arguments and the identity set are taken when the run starts (after any
// run before it), and the caller hears whether it ran, succeeded or was
// ended by its time limit.

#include "app/app_context.h"
#include "core/search_args.h"
#include "search/search_run.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vel {

struct SearchRunOutcome {
    bool ok = false;
    bool timed_out = false;
    // The run was refused when it was to start (its arguments failed).
    std::string refused;
    // Taken when the run started; nothing when it never did.
    std::optional<IdentitySet> before;
    long long target = 0; // the catalog size asked for
};

// Asks for the loaded count plus `values.new_tracks` when the run starts.
// `timeout_seconds` above 0 makes it time-limited. `done` is called once.
void start_search_run(AppContext& ctx, const SearchValues& values, double timeout_seconds,
                      std::function<void(SearchRunOutcome&)> done, AppContext::BuilderLog log = {});

} // namespace vel
