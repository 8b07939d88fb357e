#pragma once
// A compression run over catalog records. Per track: encode to a temporary
// sibling, prove the result whole, rename it into place, commit the record
// (merged by identity under the catalog lock), and only then delete the
// source, and only a source inside the cache folder that no stored record
// names any more. A kill at any point leaves a catalog whose records name
// files that exist. Several tracks are encoded at once; commits gather what
// finished meanwhile.

#include "core/compression.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct CompressionCounts {
    int changed = 0;
    int skipped = 0;
    int failed = 0;
    double saved = 0; // MiB, not rounded
};

// Where a run's time went (seconds, monotonic clock).
struct CompressionRunTimes {
    double total = 0;        // the whole call
    double catalog_read = 0; // reading the records at the start
    int commits = 0;         // catalog writes, the summary's included
    double commit_sum = 0;   // their durations added up
    double commit_longest = 0;
    // The part of the commits during which no track was under way any more:
    // what the run waited for them (the last commit, mostly).
    double commit_waited = 0;
    double tail = 0; // from the end of the last track to the return
};

struct CompressionRunResult : CompressionCounts {
    int targets = 0;        // candidates the run set out with
    bool cancelled = false;
    std::string error;      // the run could not start or finish (nothing or part done)
    CompressionRunTimes times;
};

struct CompressionProgressInfo {
    int index = 0; // 1-based among the targets
    int total = 0;
    const Json* record = nullptr;
    std::string method;
    std::uint64_t source_bytes = 0;
    std::string eta;
};
// Called before each encoder start, from the thread that encodes the track
// (calls never overlap).
using CompressionProgress = std::function<void(const CompressionProgressInfo&)>;

// One record's change from one attempt.
struct CompressionUpdate {
    std::string identity; // record_identity of the stored record as the run read it
    Json fields;          // set on the stored record; null removes a field
    fs::path result;      // a kept result (empty otherwise)
    fs::path source;
    bool delete_source = false; // a kept result whose source lies in the cache folder
};

struct CompressionCommitOutcome {
    bool applied = false;     // a stored record took the fields
    bool source_free = false; // a kept result: no stored record names the source now
    // The write may still come (it was queued, its end not seen): the result
    // and the source both stay.
    bool uncertain = false;
};

// Where a run's changes go. `commit` returns once they are on the disk (or
// throws, leaving the catalog as it was); it is called from one thread.
class CompressionCatalog {
public:
    virtual ~CompressionCatalog() = default;
    virtual std::vector<CompressionCommitOutcome> commit(const std::vector<CompressionUpdate>& updates) = 0;
    // Sets the run's summary `last_compression` and `tracks` (lock, read
    // afresh, replace).
    virtual void finish(const Json& summary);
    // The run's last commit with its summary; by default commit, then finish.
    virtual std::vector<CompressionCommitOutcome> commit_last(const std::vector<CompressionUpdate>& updates,
                                                              const Json& summary);
    // Why changes handed over could not be written and wait to be tried
    // again (empty while writes succeed); the run then starts nothing more.
    virtual std::string failure() const { return {}; }
};

// Straight into the catalog file: lock, read afresh, merge, replace.
class CatalogFileCompression : public CompressionCatalog {
public:
    std::vector<CompressionCommitOutcome> commit(const std::vector<CompressionUpdate>& updates) override;
    // One write for both (a rewrite of a large catalog is what a commit costs).
    std::vector<CompressionCommitOutcome> commit_last(const std::vector<CompressionUpdate>& updates,
                                                      const Json& summary) override;
};

// The merge itself: fields onto every stored record whose identity is the
// update's, then which sources are still named. Marks nothing else.
std::vector<CompressionCommitOutcome> apply_compression_updates(Json& document,
                                                                const std::vector<CompressionUpdate>& updates);
// For each file: some stored record's local file is it.
std::vector<bool> files_named_by_catalog(const Json& document, const std::vector<fs::path>& files);
// The same over loaded records.
std::vector<bool> files_named_by_records(const RecordList& records, const std::vector<fs::path>& files);

struct CompressionRunOptions {
    std::string profile_key = DEFAULT_COMPRESSION_PROFILE;
    std::optional<fs::path> ffmpeg;  // default: find_ffmpeg()
    std::optional<fs::path> ffprobe; // default: find_ffprobe(); without it no cover art and no PCM length check
    int timeout_ms = 900000;         // per encoder run
    int parallel = 0;                // tracks at once; 0: compression_parallelism()
    std::function<bool()> cancel;    // polled; true stops the run (the tracks under way are no attempts)
    CompressionCatalog* catalog = nullptr; // default: CatalogFileCompression
    // The records as the caller holds them (a window's loaded library, whose
    // writer `catalog` goes through): the run takes the ones with the keys
    // from here instead of reading the catalog file.
    std::optional<std::vector<Json>> records;
    // Results that finish within this time of the last commit wait for the
    // next one (a rewrite of a large catalog costs a quarter of a second);
    // their sources wait with them.
    int commit_interval_ms = 1500;
    std::string lang = "en";               // of the remaining-time text
};

// min(4, cores / 2), at least 1.
int compression_parallelism();

// Compresses the candidates among the stored records with these identities
// (largest first); with a target size, stops starting tracks once the
// tracks folder is at or below it (measured once, then followed by what each
// track frees or adds). Writes `last_compression` at the end. Errors of
// single tracks are counted; an error of the run itself is returned.
CompressionRunResult compress_records_by_keys(const std::vector<std::string>& keys, std::optional<double> target_mb,
                                              const CompressionProgress& progress, bool force,
                                              const CompressionRunOptions& options = {});

} // namespace vel
