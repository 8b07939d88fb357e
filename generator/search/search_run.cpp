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
    const vel::CatalogFile catalog(p.catalog);
    std::optional<vel::Json> before;
    std::error_code ec;
    if (fs::exists(p.catalog, ec)) {
        std::string error;
        before = vel::read_json_file(p.catalog, &error);
        if (before) error = catalog_shape_error(*before);
        if (!before || !error.empty()) {
            reporter.error("velmora-catalog: the catalog cannot be used, nothing was changed: "
                           + (error.empty() ? std::string("unreadable") : error));
            return EXIT_CATALOG;
        }
    }
    KnownTracks known;
    std::unordered_set<std::string> taken_paths;
    std::size_t current = 0;
    if (before) {
        for (const auto& r : vel::field(*before, "records")) {
            known.add(r);
            if (const std::string lp = vel::string_field(r, "local_path"); !lp.empty()) taken_paths.insert(lp);
        }
        current = vel::field(*before, "records").size();
    }
    const int wanted = std::max(0, *options.max_tracks - static_cast<int>(current));
    // Without the analysis tools every download would be thrown away; say so instead.
    if (wanted > 0 && (!vel::find_ffmpeg() || !vel::find_ffprobe())) {
        reporter.error("velmora-catalog: ffmpeg and ffprobe are needed to analyse new tracks; nothing was searched");
        return EXIT_TOOLS;
    }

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
    // Downloads stay in a folder of this run until the locked merge names them.
    std::optional<StagingDir> staging;
    try {
        staging.emplace(p.tracks_dir);
    } catch (const std::exception& e) {
        reporter.error(std::string("velmora-catalog: ") + e.what());
        return EXIT_CATALOG;
    }

    SourceContext ctx;
    ctx.reporter = &reporter;
    ctx.http.user_agent = user_agent(options.contact);
    ctx.http.accept_compressed = true;
    ctx.http.connect_timeout_ms = 15000;
    ctx.http.timeout_ms = 30000;
    ctx.http.stall_timeout_ms = 20000;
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

    SearchSettings settings;
    settings.wanted = wanted;
    settings.max_bytes = ctx.max_bytes;
    settings.min_duration = options.min_duration;
    settings.loopable_min_duration = options.loopable_min_duration;
    settings.tracks_dir = p.tracks_dir;
    settings.staging_dir = staging->path();
    settings.taken_paths = taken_paths;
    settings.download_http.user_agent = ctx.http.user_agent;
    settings.download_http.connect_timeout_ms = 15000;
    settings.download_http.timeout_ms = 20 * 60 * 1000;
    settings.download_http.stall_timeout_ms = 30000;
    if (const auto t = env_seconds("VELMORA_HTTP_TIMEOUT")) {
        settings.download_http.connect_timeout_ms = settings.download_http.stall_timeout_ms = static_cast<int>(*t * 1000);
    }

    reporter.progress("search query: \"" + one_line(plan->terms) + "\", profile " + options.search_profile + ", "
                      + std::to_string(wanted) + " new tracks wanted (catalog has " + std::to_string(current) + ")");
    SearchResult found;
    if (wanted > 0) found = run_search(sources, known, settings, reporter);
    for (const auto& f : found.failures) reporter.progress("source stopped early: " + f);

    if (wanted > 0 && !found.any_source_reached) {
        reporter.error("velmora-catalog: no archive could be reached; the catalog was not changed");
        return EXIT_NO_SOURCE;
    }

    // One write under the lock, into the catalog as it is now: records another
    // writer changed meanwhile stay as they are, and a track that arrived
    // meanwhile is not added twice. The downloads take their final names
    // here, so no other run ever sees (or removes) them before they are
    // committed; whatever is not taken stays in the staging folder and goes
    // with it. The outputs are rendered after the lock, from exactly the
    // document that was written.
    std::size_t final_count = current;
    std::size_t added = 0;
    std::string outputs_error;
    std::size_t usable = 0;
    std::vector<fs::path> placed_new; // final files that did not exist before
    vel::CatalogCommit committed;
    try {
        vel::CatalogCommitOptions commit_options;
        commit_options.create = true;
        commit_options.digests = true;
        commit_options.keep_document = true;
        commit_options.write_failed = [&] {
            for (const auto& f : placed_new) fs::remove(f, ec);
        };
        committed = catalog.commit([&](vel::Json& doc) {
            if (const std::string err = catalog_shape_error(doc); !err.empty()) throw std::runtime_error(err);
            if (!doc.contains("records")) doc["records"] = vel::Json::array();
            vel::Json& records = doc["records"];
            KnownTracks stored;
            std::set<std::string> stored_paths;
            for (const auto& r : records) {
                stored.add(r);
                stored_paths.insert(vel::string_field(r, "local_path"));
            }
            added = 0;
            for (std::size_t i = 0; i < found.records.size(); ++i) {
                vel::Json r = found.records[i];
                if (stored.known(r)) continue;
                // A name another record took meanwhile gets a variant.
                fs::path target = vel::local_track_path(r);
                const std::string extension = vel::path_to_utf8(target.extension());
                for (int k = 2; stored_paths.count(vel::relative_to_root(target)); ++k)
                    target = p.tracks_dir / local_track_name(vel::string_field(r, "title"),
                                                             vel::string_field(r, "track_id") + "#" + std::to_string(k), extension);
                r["local_path"] = vel::relative_to_root(target);
                const bool existed = fs::exists(target, ec);
                place_staged(found.files[i], target);
                if (!existed) placed_new.push_back(target);
                stored.add(r);
                stored_paths.insert(vel::string_field(r, "local_path"));
                records.push_back(std::move(r));
                ++added;
            }
            if (added > 0) assign_fingerprint_groups(records);
            final_count = records.size();
            usable = usable_cached(records);
            doc["tracks"] = final_count;
            doc["generator"] = "velmora-catalog";
            doc["last_generator_run"] = vel::local_now_text();
            doc["last_output_refresh"] = vel::local_now_text();
            return true;
        }, commit_options);
    } catch (const std::exception& e) {
        reporter.error(std::string("velmora-catalog: the catalog could not be written: ") + e.what());
        return EXIT_CATALOG;
    }
    staging.reset();
    reporter.progress("writing cache outputs (HTML, database, exports)");
    try {
        write_all_outputs(*committed.document, p.cache_dir, p.root, committed.written_sha1);
    } catch (const std::exception& e) {
        // The new tracks are still worth keeping; the outputs can be rebuilt later.
        outputs_error = e.what();
    }

    reporter.line("cached usable tracks: " + std::to_string(usable));
    reporter.line("final tracks: " + std::to_string(final_count));
    reporter.line("new tracks: " + std::to_string(added));
    reporter.line("known tracks: " + std::to_string(final_count - added));
    if (!outputs_error.empty()) {
        reporter.error("velmora-catalog: the catalog was updated, but its outputs could not be written: " + outputs_error);
        return EXIT_OUTPUTS;
    }
    return 0;
}

} // namespace gen
