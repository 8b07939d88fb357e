#include "search/search_run.h"

#include "core/version.h"

#include "analyze_track.h"
#include "core/catalog_file.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "housekeeping.h"
#include "rebuild.h"
#include "search/profiles.h"
#include "search/search_loop.h"
#include "merge_schedule.h"
#include "stop_signal.h"
#include "analysis/fingerprint.h"
#include "sources/archive.h"
#include "sources/commons.h"
#include "sources/download.h"
#include "writers/outputs.h"

#include <optional>

#include <QCoreApplication>

#include <curl/curlver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <system_error>

namespace gen {

namespace fs = std::filesystem;

namespace {

constexpr const char* PLACEHOLDER_CONTACT = "contact@velmora.invalid";

// Exit codes besides 0 (done) and the option errors of main.
constexpr int EXIT_CATALOG = 3;   // catalog unreadable or not written
constexpr int EXIT_NO_SOURCE = 4; // no archive answered
constexpr int EXIT_OUTPUTS = 5;   // catalog written, outputs not
constexpr int EXIT_TOOLS = 6;     // ffmpeg or ffprobe missing: nothing could be analysed

std::string user_agent(const std::string& contact)
{
    std::string version = vel::ss(QCoreApplication::applicationVersion());
    if (version.empty()) version = vel::APP_VERSION;
    const std::string who = contact.empty() ? std::string(PLACEHOLDER_CONTACT) : contact;
    return "Velmora/" + version + " (velmora-catalog; " + who + ") libcurl/" LIBCURL_VERSION;
}

// Seconds from an environment variable, for slow links (and fast tests).
std::optional<double> env_seconds(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end == v || *end != '\0' || !std::isfinite(s) || s <= 0) return std::nullopt;
    return s;
}

std::size_t usable_cached(const vel::Json& records)
{
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& r : records)
        if (!vel::string_field(r, "local_path").empty() && fs::is_regular_file(vel::local_track_path(r), ec)) ++n;
    return n;
}

// Accepted tracks on their way into the catalog. Each merge is one write
// under the lock into the catalog as it is then: records another writer
// changed meanwhile stay as they are, and a track that arrived meanwhile is
// not added twice. The downloads take their final names inside the merge, so
// no other run ever sees (or removes) them before they are committed.
class SearchMerge {
public:
    SearchMerge(const vel::Paths& p, Reporter& reporter) : p_(p), catalog_(p.catalog), reporter_(reporter) {}

    void accepted(vel::Json record, fs::path file)
    {
        pending_.push_back({std::move(record), std::move(file)});
        schedule_.pending(pending_.size());
    }

    // An intermediate merge when one is due; a failure waits for the next.
    void tick()
    {
        if (!schedule_.due(pending_.size())) return;
        try {
            merge(false);
        } catch (const std::exception& e) {
            reporter_.progress(std::string("catalog merge postponed: ") + e.what());
        }
    }

    // The last merge: whatever is pending, the run's stamps, and the document
    // as written (for the outputs). Throws std::runtime_error.
    vel::CatalogCommit finish(bool outputs_follow)
    {
        return merge(true, outputs_follow);
    }

    std::size_t added() const { return added_; }
    std::size_t final_count() const { return final_count_; }

private:
    struct Pending {
        vel::Json record;
        fs::path file;
    };

    vel::CatalogCommit merge(bool last, bool outputs_follow = false)
    {
        const auto started = MergeSchedule::Clock::now();
        struct Placed {
            fs::path staged, target;
        };
        std::vector<Placed> placed;
        std::size_t taken = 0, added = 0;
        vel::CatalogCommitOptions commit_options;
        commit_options.create = true;
        commit_options.digests = last;
        commit_options.timeout_ms = last ? 10000 : 2000; // a busy lock postpones a batch, not the search
        // Only the last document is kept: at 50k records it is big.
        commit_options.keep_document = last;
        // Not written: the files go back where they were, to be merged later.
        commit_options.write_failed = [&] {
            for (const auto& f : placed) {
                std::error_code ec;
                fs::rename(f.target, f.staged, ec);
            }
            placed.clear();
        };
        vel::CatalogCommit committed;
        try {
            committed = catalog_.commit([&](vel::Json& doc) {
                if (const std::string err = catalog_shape_error(doc); !err.empty()) throw std::runtime_error(err);
                if (!doc.contains("records")) doc["records"] = vel::Json::array();
                vel::Json& records = doc["records"];
                KnownTracks stored;
                std::set<std::string> stored_paths;
                for (const auto& r : records) {
                    stored.add(r);
                    stored_paths.insert(vel::string_field(r, "local_path"));
                }
                taken = 0;
                added = 0;
                for (const Pending& item : pending_) {
                    ++taken;
                    vel::Json r = item.record;
                    if (stored.known(r)) continue;
                    // A name another record took meanwhile gets a variant.
                    fs::path target = vel::local_track_path(r);
                    const std::string extension = vel::path_to_utf8(target.extension());
                    for (int k = 2; stored_paths.count(vel::relative_to_root(target)); ++k)
                        target = p_.tracks_dir / local_track_name(vel::string_field(r, "title"),
                                                                  vel::string_field(r, "track_id") + "#" + std::to_string(k), extension);
                    r["local_path"] = vel::relative_to_root(target);
                    place_staged(item.file, target);
                    placed.push_back({item.file, target});
                    stored.add(r);
                    stored_paths.insert(vel::string_field(r, "local_path"));
                    records.push_back(std::move(r));
                    ++added;
                }
                // Read before the members below are set: a new member of the
                // (ordered) document may move `records`.
                final_count_ = records.size();
                doc["tracks"] = final_count_;
                doc["generator"] = "velmora-catalog";
                doc["last_generator_run"] = vel::local_now_text();
                if (last && outputs_follow) doc["last_output_refresh"] = vel::local_now_text();
                // A stopped run with nothing new leaves the catalog alone.
                return added > 0 || (last && outputs_follow);
            }, commit_options);
        } catch (...) {
            schedule_.merged(MergeSchedule::Clock::now() - started, pending_.size());
            throw;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        added_ += added;
        schedule_.merged(MergeSchedule::Clock::now() - started, pending_.size());
        if (!last && added > 0)
            reporter_.progress("catalog merged: " + std::to_string(added) + (added == 1 ? " new track" : " new tracks")
                               + " (" + std::to_string(added_) + " so far)");
        return committed;
    }

    const vel::Paths& p_;
    vel::CatalogFile catalog_;
    Reporter& reporter_;
    std::vector<Pending> pending_;
    MergeSchedule schedule_;
    std::size_t added_ = 0;
    std::size_t final_count_ = 0;
};

} // namespace

int run_search_form(const GeneratorOptions& options)
{
    Reporter reporter(options.verbose);
    const vel::Paths& p = vel::paths();

    if (!options.max_tracks) {
        reporter.error("velmora-catalog: --max-tracks is required for a search");
        return 2;
    }
    const auto plan = search_plan(options.search_profile, options.extra_query);
    if (!plan) {
        reporter.error("velmora-catalog: unknown search profile '" + options.search_profile + "'");
        return 2;
    }

    // A catalog we could not merge into stops the run before any download.
    std::error_code ec;
    KnownTracks known;
    std::unordered_set<std::string> taken_paths;
    std::size_t current = 0;
    FingerprintIndex groups;
    std::size_t unusable_fingerprints = 0;
    if (fs::exists(p.catalog, ec)) {
        std::string error;
        std::optional<vel::Json> before = vel::read_json_file(p.catalog, &error);
        if (before) error = catalog_shape_error(*before);
        if (!before || !error.empty()) {
            reporter.error("velmora-catalog: the catalog cannot be used, nothing was changed: "
                           + (error.empty() ? std::string("unreadable") : error));
            return EXIT_CATALOG;
        }
        for (const auto& r : vel::field(*before, "records")) {
            known.add(r);
            if (const std::string lp = vel::string_field(r, "local_path"); !lp.empty()) taken_paths.insert(lp);
        }
        current = vel::field(*before, "records").size();
        // New tracks join the groups the catalog has; nothing is renumbered.
        if (*options.max_tracks > static_cast<int>(current))
            unusable_fingerprints = groups.add_grouped(vel::field(*before, "records"));
    }
    const int wanted = std::max(0, *options.max_tracks - static_cast<int>(current));
    // Without the analysis tools every download would be thrown away; say so instead.
    if (wanted > 0 && (!vel::find_ffmpeg() || !vel::find_ffprobe())) {
        reporter.error("velmora-catalog: ffmpeg and ffprobe are needed to analyse new tracks; nothing was searched");
        return EXIT_TOOLS;
    }
    if (unusable_fingerprints > 0)
        reporter.progress("skipped " + std::to_string(unusable_fingerprints)
                          + " stored fingerprints that are not Chromaprint data (their tracks stay ungrouped)");

    fs::create_directories(p.tracks_dir, ec);
    if (ec) {
        reporter.error("velmora-catalog: cannot create " + vel::path_to_utf8(p.tracks_dir) + ": " + ec.message());
        return EXIT_CATALOG;
    }
    remove_leftovers(p);
    try {
        repair_outputs_if_needed(p, [&](const std::string& line) { reporter.progress(line); });
    } catch (const std::exception& e) {
        reporter.progress(std::string("cache outputs could not be repaired: ") + e.what());
    }
    // Downloads stay in a folder of this run until a locked merge names them.
    std::optional<StagingDir> staging;
    try {
        staging.emplace(p.tracks_dir, StagingKind::downloads);
    } catch (const std::exception& e) {
        reporter.error(std::string("velmora-catalog: ") + e.what());
        return EXIT_CATALOG;
    }
    // What a killed search had downloaded completely is not fetched again.
    const auto reusable = adopt_downloads(p.tracks_dir, staging->path());
    if (!reusable.empty())
        reporter.progress("kept downloads of an earlier run: " + std::to_string(reusable.size()));

    SourceContext ctx;
    ctx.reporter = &reporter;
    ctx.http.user_agent = user_agent(options.contact);
    ctx.http.accept_compressed = true;
    ctx.http.connect_timeout_ms = 15000;
    ctx.http.timeout_ms = 30000;
    ctx.http.stall_timeout_ms = 20000;
    ctx.http.cancel = stop_flag();
    if (const auto t = env_seconds("VELMORA_HTTP_TIMEOUT")) {
        ctx.http.timeout_ms = ctx.http.stall_timeout_ms = ctx.http.connect_timeout_ms = static_cast<int>(*t * 1000);
    }
    ctx.max_bytes = static_cast<std::uint64_t>(std::llround(options.max_mb * 1024.0 * 1024.0));
    ctx.min_duration = options.min_duration;
    ctx.candidate_limit = std::max<std::size_t>(100, static_cast<std::size_t>(wanted) * 25);
    ctx.known = [&known](const vel::Json& r) { return known.known(r); };

    std::vector<std::unique_ptr<CandidateSource>> sources;
    if (plan->archive) sources.push_back(std::make_unique<ArchiveSource>(options.archive_url, plan->terms, ctx));
    if (plan->commons) sources.push_back(std::make_unique<CommonsSource>(options.commons_url, plan->terms, ctx));

    SearchMerge merge(p, reporter);
    SearchSettings settings;
    settings.wanted = wanted;
    settings.max_bytes = ctx.max_bytes;
    settings.min_duration = options.min_duration;
    settings.loopable_min_duration = options.loopable_min_duration;
    settings.tracks_dir = p.tracks_dir;
    settings.staging_dir = staging->path();
    settings.taken_paths = taken_paths;
    settings.reusable = reusable;
    settings.stop = stop_flag();
    settings.download_http.user_agent = ctx.http.user_agent;
    settings.download_http.connect_timeout_ms = 15000;
    settings.download_http.timeout_ms = 20 * 60 * 1000;
    settings.download_http.stall_timeout_ms = 30000;
    settings.download_http.cancel = stop_flag();
    if (const auto t = env_seconds("VELMORA_HTTP_TIMEOUT")) {
        settings.download_http.connect_timeout_ms = settings.download_http.stall_timeout_ms = static_cast<int>(*t * 1000);
    }
    settings.accepted = [&](vel::Json record, fs::path file) {
        if (const std::string group = groups.group_for(record); !group.empty()) record["fingerprint_group"] = group;
        merge.accepted(std::move(record), std::move(file));
    };
    settings.tick = [&] { merge.tick(); };

    reporter.progress("search query: \"" + one_line(plan->terms) + "\", profile " + options.search_profile + ", "
                      + std::to_string(wanted) + " new tracks wanted (catalog has " + std::to_string(current) + ")");
    SearchResult found;
    if (wanted > 0 && !stop_requested()) found = run_search(sources, known, settings, reporter);
    for (const auto& f : found.failures) reporter.progress("source stopped early: " + f);
    const bool stopped = stop_requested();

    if (wanted > 0 && !found.any_source_reached && !stopped) {
        reporter.error("velmora-catalog: no archive could be reached; the catalog was not changed");
        return EXIT_NO_SOURCE;
    }

    // The last merge; the outputs are rendered after the lock, from exactly
    // the document that was written. A stopped run writes no outputs (the
    // next run renders them) and keeps its complete downloads.
    vel::CatalogCommit committed;
    try {
        committed = merge.finish(!stopped);
    } catch (const std::exception& e) {
        reporter.error(std::string("velmora-catalog: the catalog could not be written: ") + e.what());
        if (stopped) staging->keep();
        return stopped ? stopped_exit_code() : EXIT_CATALOG;
    }
    const std::size_t final_count = merge.final_count();
    const std::size_t added = merge.added();
    const std::size_t usable = committed.document ? usable_cached(vel::field(*committed.document, "records")) : 0;
    std::string outputs_error;
    if (stopped) {
        staging->keep();
    } else {
        staging.reset();
        reporter.progress("writing cache outputs (HTML, database, exports)");
        try {
            write_all_outputs(*committed.document, p.cache_dir, p.root, committed.written_sha1);
        } catch (const std::exception& e) {
            // The new tracks are still worth keeping; the outputs can be rebuilt later.
            outputs_error = e.what();
        }
    }

    reporter.line("cached usable tracks: " + std::to_string(usable));
    reporter.line("final tracks: " + std::to_string(final_count));
    reporter.line("new tracks: " + std::to_string(added));
    reporter.line("known tracks: " + std::to_string(final_count - added));
    if (stopped) {
        reporter.error("velmora-catalog: stopped by a signal; the " + std::to_string(added)
                       + " new tracks found so far are in the catalog, its outputs were not written");
        return stopped_exit_code();
    }
    if (!outputs_error.empty()) {
        reporter.error("velmora-catalog: the catalog was updated, but its outputs could not be written: " + outputs_error);
        return EXIT_OUTPUTS;
    }
    return 0;
}

} // namespace gen
