/*
 * Ties the search arithmetic to the loaded library and runs one search with it. The short
 * functions pass the library's size, records and aliases and the language on to their namesakes.
 * run_search builds on them: arguments and identity set when the run starts, counts against that
 * set when it ends.
 */
#include "search/search_run.h"

#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"

#include <memory>
#include <optional>

namespace vel {

long long search_target_total(const Library& library, long long new_tracks)
{
    // The first argument is a count here, so this picks the other overload and does not call
    // itself.
    return search_target_total(library.size(), new_tracks);
}

std::vector<std::string> search_builder_args(AppContext& ctx, long long target, double max_mb,
                                             const std::string& query, double min_duration, const std::string& profile)
{
    return search_builder_args(target, ctx.library().size(), max_mb, query, min_duration, profile, ctx.lang());
}

IdentitySet catalog_identity_set(const Library& library)
{
    return catalog_identity_set(library.records(), library.aliases());
}

SearchCounts search_result_counts(const Library& library, const IdentitySet& before)
{
    return search_result_counts(library.records(), library.aliases(), before);
}

SearchCounts show_search_summary(AppContext& ctx, const IdentitySet& before, long long target, double min_duration)
{
    const SearchCounts counts = search_result_counts(ctx.library(), before);
    const std::string summary = ctx.text("search_summary", {{"target", target},
                                                            {"min_duration", min_duration},
                                                            {"new", counts.new_tracks},
                                                            {"known", counts.known},
                                                            {"total", counts.total}});
    // The status line holds one line. Without a line break find gives npos, and substr then
    // returns the whole text.
    ctx.set_status(summary.substr(0, summary.find('\n')));
    ctx.dialogs().info(ctx.window(), ctx.qtext("search_title"), qs(summary));
    return counts;
}

void run_search(AppContext& ctx, const SearchValues& values, SearchOptions options,
                std::function<void(bool ok, const SearchCounts& counts)> on_done)
{
    // Filled when the run starts, read when it ends.
    auto before = std::make_shared<std::optional<IdentitySet>>();
    AppContext::BuilderRequest request;
    // The set is stored after the arguments are made. If making them throws, `before` stays empty,
    // and on_done below passes on untouched counts.
    request.args_at_start = [&ctx, values, before] {
        const long long target = search_target_total(ctx.library(), values.new_tracks);
        std::vector<std::string> args =
            search_builder_args(ctx, target, values.max_mb, values.query, values.min_duration, values.profile);
        *before = catalog_identity_set(ctx.library());
        return args;
    };
    request.on_log = std::move(options.on_log);
    request.timeout_seconds = options.timeout_seconds;
    const bool show_summary = options.show_summary;
    // Runs long after this function has returned, so it holds copies of the values and a share of
    // `before`. The summary counts by itself, which is why either branch yields the counts. A
    // failed run is still counted, only without a box.
    request.on_done = [&ctx, values, before, show_summary, on_done = std::move(on_done)](bool ok) {
        SearchCounts counts;
        if (before->has_value()) {
            counts = ok && show_summary
                         ? show_search_summary(ctx, **before, std::max(1LL, values.new_tracks), values.min_duration)
                         : search_result_counts(ctx.library(), **before);
        }
        if (on_done)
            on_done(ok, counts);
    };
    ctx.run_builder(std::move(request));
}

} // namespace vel
