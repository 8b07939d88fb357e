/*
 * Hands one search to the runner and collects what becomes of it in a shared SearchRunOutcome. The
 * callbacks each hold that outcome, since this function returns long before the run may start or
 * end.
 */
#include "search/search_request.h"

#include "library/library.h"

namespace vel {

void start_search_run(AppContext& ctx, const SearchValues& values, double timeout_seconds,
                      std::function<void(SearchRunOutcome&)> done, AppContext::BuilderLog log)
{
    auto outcome = std::make_shared<SearchRunOutcome>();
    AppContext::BuilderRequest request;
    request.args_at_start = [&ctx, values, outcome] {
        try {
            // Counted at the start, not at the request: with 400 tracks loaded and 25 wanted it
            // asks for 425, or 435 if an earlier run added ten.
            const long long target = search_target_total(ctx.library(), values.new_tracks);
            std::vector<std::string> args =
                search_builder_args(ctx, target, values.max_mb, values.query, values.min_duration, values.profile);
            outcome->target = target;
            outcome->before = catalog_identity_set(ctx.library());
            return args;
        } catch (const std::exception& error) {
            // Kept for the caller, then thrown on so that the runner learns of the failure too.
            outcome->refused = error.what();
            throw;
        }
    };
    request.on_log = std::move(log);
    request.timeout_seconds = timeout_seconds;
    request.on_time_limit = [outcome] { outcome->timed_out = true; };
    request.on_done = [outcome, done = std::move(done)](bool ok) {
        outcome->ok = ok;
        if (done)
            done(*outcome);
    };
    ctx.run_builder(std::move(request));
}

} // namespace vel
