/*
 * Regenerates the outputs from an existing catalog without searching. The catalog is read and
 * checked under its lock, records still waiting for analysis are analysed, and new outputs are
 * prepared from the resulting document before they replace the old ones. Then the catalog gets its
 * refresh stamp, and a manifest is written with the hash of the catalog the outputs belong to.
 * Document and hash travel together through these steps and have to be updated as a pair. A stop
 * request is obeyed up to the point where the outputs are placed.
 */
#include "rebuild.h"

#include "core/catalog_file.h"
#include "core/formats.h"
#include "core/paths.h"
#include "housekeeping.h"
#include "local_analysis.h"
#include "sources/source.h"
#include "stop_signal.h"
#include "writers/outputs.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace gen {

std::string catalog_shape_error(const vel::Json& document)
{
    if (!document.is_object())
        return "the catalog is not a JSON object";
    const auto it = document.find("records");
    // A catalog without a record list is usable and counts as empty; run_rebuild then reports 0
    // tracks.
    if (it == document.end())
        return {};
    if (!it->is_array())
        return "\"records\" in the catalog is not a list";
    std::size_t index = 0;
    for (const auto& record : *it) {
        if (!record.is_object())
            return "record " + std::to_string(index) + " of the catalog is not an object";
        ++index;
    }
    return {};
}

int run_rebuild(const GeneratorOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    const vel::Paths& p = vel::paths();
    std::error_code ec;
    if (!std::filesystem::exists(p.catalog, ec)) {
        std::fprintf(stderr, "velmora-catalog: catalog not found: %s\n", vel::path_to_utf8(p.catalog).c_str());
        return 2;
    }
    if (options.verbose)
        std::printf("Rebuilding outputs from cache %s\n", vel::path_to_utf8(p.cache_dir).c_str());

    remove_leftovers(p);
    Reporter reporter(options.verbose);
    std::optional<PreparedOutputs> prepared;
    std::vector<std::pair<std::string, double>> timings;
    std::size_t count = 0;
    bool stopped = false;
    try {
        // Read under the lock, so a writer that is busy now is waited for and
        // the outputs show its result. The lock is not held while analysing
        // or rendering.
        vel::CatalogCommitOptions read_options;
        // The hash of what was read is needed later for the stamp and the manifest, and the parsed
        // document for rendering once the lock is gone.
        read_options.digests = true;
        read_options.keep_document = true;
        const vel::CatalogFile catalog(p.catalog);
        vel::CatalogCommit read = catalog.commit([&](vel::Json& document) {
            if (const std::string err = catalog_shape_error(document); !err.empty())
                throw std::runtime_error(err + " (" + vel::path_to_utf8(p.catalog) + ")");
            return false;
        }, read_options);
        // Imported tracks get what search and demo tracks have from the start.
        if (const auto waiting = records_to_analyse(vel::field(*read.document, "records")); !waiting.empty()) {
            LocalAnalysisOutcome analysed = analyse_local_records(*read.document, waiting, catalog, reporter);
            if (analysed.unusable_fingerprints > 0)
                reporter.progress("skipped " + std::to_string(analysed.unusable_fingerprints)
                                  + " stored fingerprints that are not Chromaprint data (their tracks stay as they are)");
            stopped = analysed.stopped;
            if (analysed.last && analysed.last->document) {
                read.document = std::move(analysed.last->document);
                // The analysis may have written the catalog itself. Keeping the hash from the
                // first read would then make the conditional stamp below see a foreign change and
                // skip, so the hash follows the document: that of the written file, or of the last
                // read if nothing was written.
                read.read_sha1 = analysed.last->written ? analysed.last->written_sha1 : analysed.last->read_sha1;
            }
        }
        stopped = stopped || stop_requested();
        if (stopped) {
            reporter.error("velmora-catalog: stopped by a signal; the analyses made so far are in the catalog, "
                           "its outputs were not written");
            return stopped_exit_code();
        }
        const vel::Json& document = *read.document;
        count = document.contains("records") ? document["records"].size() : 0;
        prepared = prepare_outputs(document, p.cache_dir, p.root);
        timings = prepared->timings();
        // Last point where a stop is obeyed. Once placing begins, outputs, stamp and manifest are
        // carried through together, so a signal does not leave new outputs with an old manifest.
        if (stop_requested()) {
            prepared.reset();
            reporter.error("velmora-catalog: stopped by a signal; the outputs were not replaced");
            return stopped_exit_code();
        }
        // Outputs first, then the stamp: an output that cannot be replaced
        // leaves the catalog without a refresh stamp it did not earn.
        prepared->place();
        // Stamping changes the catalog file and with it the hash. If A was read and the stamped
        // file hashes to B, the manifest gets B; if someone else changed the catalog to C
        // meanwhile, no stamp is written and the manifest keeps A.
        std::string shown = read.read_sha1;
        // A catalog changed meanwhile is not stamped: these outputs show the
        // older one, and the manifest says so.
        vel::CatalogCommitOptions stamp_options;
        stamp_options.digests = true;
        stamp_options.only_if_sha1 = read.read_sha1;
        const vel::CatalogCommit stamped = catalog.commit([&](vel::Json& now) {
            now["last_output_refresh"] = vel::local_now_text();
            return true;
        }, stamp_options);
        if (stamped.written) shown = stamped.written_sha1;
        prepared->write_manifest(shown);
    } catch (const std::exception& e) {
        prepared.reset(); // removes temporary files of an uncommitted run
        std::fprintf(stderr, "velmora-catalog: rebuild failed: %s\n", e.what());
        return 1;
    }
    if (options.verbose) {
        for (const auto& [name, seconds] : timings)
            if (name != "rows")
                std::printf("wrote cache file %s (%.2f s)\n", name.c_str(), seconds);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("final tracks: %zu (outputs in %.2f s)\n", count, seconds);
    }
    return 0;
}

} // namespace gen
