#pragma once
// The search itself: take candidates from the archives in turn, screen them,
// download and analyse the good ones in parallel, and hand back the new
// records. Nothing here touches the catalog file.

#include "analyze_track.h"
#include "sources/download.h"
#include "sources/source.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace gen {

// The identity aliases of the catalog plus everything taken in this run.
class KnownTracks {
public:
    void add(const vel::Json& record);
    bool known(const vel::Json& record) const;
    std::size_t size() const { return aliases_.size(); }

private:
    std::unordered_set<std::string> aliases_;
};

// The partial record a candidate stands for before it is downloaded.
vel::Json candidate_identity(const Candidate& c);

struct SearchSettings {
    int wanted = 0;                  // new tracks to add
    std::uint64_t max_bytes = 0;
    double min_duration = 10;
    double loopable_min_duration = 10;
    std::filesystem::path tracks_dir;
    // Where downloads go until the locked merge gives them their names in
    // tracks_dir (empty: straight into tracks_dir).
    std::filesystem::path staging_dir;
    vel::HttpOptions download_http;
    RetryPolicy retry;
    int download_threads = 4;
    int per_host = 2;
    int max_in_flight = 6;
    AnalysisOptions analysis;        // min durations are filled from above
    // local_path values the catalog already uses: a download never replaces them.
    std::unordered_set<std::string> taken_paths;
    // Complete downloads of earlier runs lying in staging_dir (file name ->
    // bytes): a candidate whose file is among them is analysed, not fetched.
    std::map<std::string, std::uintmax_t> reusable;
    // Raised when the run is asked to stop: no new downloads start, running
    // ones end, and what is accepted stays accepted.
    const std::atomic<bool>* stop = nullptr;
    // Each accepted record with the file it came in (in staging_dir); without
    // it the records are collected in SearchResult.
    std::function<void(vel::Json record, std::filesystem::path file)> accepted;
    // Called after each round of results and at least every 200 ms while the
    // loop waits, so the caller can merge on time.
    std::function<void()> tick;
};

struct SearchResult {
    // New records in the order they were accepted (when no `accepted` callback took them).
    std::vector<vel::Json> records;
    std::vector<std::filesystem::path> files; // per record: where its download is now
    int accepted = 0;
    bool any_source_reached = false;
    std::vector<std::string> failures; // "<source>: <reason>" for sources that stopped early
    int downloads_started = 0;
    int downloads_reused = 0;
    bool stopped = false; // the stop flag ended the search
    int peak_per_host = 0;
};

// Runs until `wanted` records are accepted, every source is exhausted or the
// stop flag is raised. Prints "candidate metadata rows: N" as the rows grow,
// "accepted new track: <source> - <title>" per record and progress lines; the
// caller prints the summary. Rejected downloads are removed; a download whose
// analysis a stop cut short stays for the next run.
SearchResult run_search(std::vector<std::unique_ptr<CandidateSource>>& sources, KnownTracks& known,
                        const SearchSettings& settings, Reporter& reporter);

// Builds the catalog record of a downloaded and analysed candidate.
vel::Json build_record(const Candidate& c, const std::string& local_path, const vel::Json& analysis,
                       const std::string& added_at);

} // namespace gen
