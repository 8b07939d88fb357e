#pragma once
// The demo form (--demo N): N short synthetic CC0 tracks of clearly different
// character, made with ffmpeg, analysed and written as a complete library.

#include "core/json.h"
#include "options.h"

#include <string>
#include <vector>

namespace gen {

struct DemoTrack {
    std::string slug;        // part of the file name and track_id
    std::string title;
    std::string creator;
    std::vector<std::string> keywords;
    std::string description;
    double duration = 0;     // seconds
    std::string source;      // lavfi source graph
    std::string filter;      // optional -af chain
    int channels = 1;
};

// The recipe of demo track `index` (0-based); recipes repeat with other
// pitches and lengths after the first eight.
DemoTrack demo_track(int index);

// Merges `fresh` records into `document["records"]` by identity alias: a
// known track gets the new generator values but keeps what the application
// owns (curation, review, new flag, added time, compression results).
// Returns the number of records that were new; `added`, when given, receives
// the positions in `fresh` of those records.
int merge_generated_records(vel::Json& document, const vel::Json& fresh, std::vector<std::size_t>* added = nullptr);

// Returns the process exit code; failures are reported on stderr.
int run_demo(const GeneratorOptions& options);

} // namespace gen
