#pragma once
// A search on the loaded library: the catalog size to ask for, the
// generator arguments, the identity set before and the count after, the
// summary box, and one search request through the runner whose arguments
// and identity set are taken when the run starts.

#include "app/app_context.h"
#include "core/search_args.h"

#include <functional>
#include <string>
#include <vector>

namespace vel {

class Library;

long long search_target_total(const Library& library, long long new_tracks);
// Throws SearchArgsError (search_refuse_shrink) when `target` would not
// grow the loaded catalog.
std::vector<std::string> search_builder_args(AppContext& ctx, long long target, double max_mb,
                                             const std::string& query = {}, double min_duration = 10.0,
                                             const std::string& profile = "custom");
IdentitySet catalog_identity_set(const Library& library);
SearchCounts search_result_counts(const Library& library, const IdentitySet& before);

// Counts against `before`, puts the summary's first line in the status line
// and shows it whole in an information box; `target` is the number of new
// tracks asked for.
SearchCounts show_search_summary(AppContext& ctx, const IdentitySet& before, long long target, double min_duration);

struct SearchValues {
    long long new_tracks = 25;
    double max_mb = 25.0;
    std::string query;
    double min_duration = 10.0;
    std::string profile = "custom";
};

struct SearchOptions {
    AppContext::BuilderLog on_log;
    double timeout_seconds = 0;  // above 0: time-limited
    bool show_summary = true;    // the summary box after success
};

// Asks the runner for one search. When it starts (perhaps after other runs)
// it takes the identity set and asks for the loaded count plus new_tracks;
// `on_done` hears the outcome and the counts against that set (after the
// reload; zero counts when the run never started).
void run_search(AppContext& ctx, const SearchValues& values, SearchOptions options,
                std::function<void(bool ok, const SearchCounts& counts)> on_done = {});

} // namespace vel
