#pragma once
// Aids for sorting the catalog: the structure, loudness and source-rating
// reports, the candidates of the quarantine for new downloads, and the
// automatic shortlists of attribution lines.

#include "core/derived.h"
#include "core/json.h"
#include "core/report_rows.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vel {

// One row per record, in the given order.
Report track_structure_report(const RecordList& records, const DeriveContext& ctx);
// One row per record; the measured loudness (LUFS, LRA) has columns of its
// own, empty for records the generator did not measure.
Report loudness_report(const RecordList& records, const DeriveContext& ctx);
// One row per source (records without one under "(leer)"), sources in
// ascending order.
Report source_rating_report(const RecordList& records, const DeriveContext& ctx);

// The records whose is_new is true, in catalog order.
RecordList quarantine_candidates(const RecordList& records);
// The quarantine window's columns and its rows for `candidates`.
Report quarantine_report(const RecordList& candidates, const DeriveContext& ctx);
// What accepting (or rejecting) a new track sets on it.
Json quarantine_fields(bool reject);

struct ShortlistFile {
    std::string name;
    std::string text; // UTF-8, one attribution line per record, each ended by "\n"
};
// The five lists in the order they are written.
std::vector<ShortlistFile> automatic_shortlists(const RecordList& records, const DeriveContext& ctx);

// <cache folder>/shortlists
std::filesystem::path shortlist_folder();

struct ShortlistWrite {
    int written = 0;                  // files written before a failure (all when ok)
    std::filesystem::path failed;     // the folder or file that could not be written
    std::string error;                // empty when everything was written
    bool ok() const { return error.empty(); }
};
// Creates the folder when missing and replaces each file atomically, in
// order; stops at the first failure (files written before remain).
ShortlistWrite write_shortlists(const std::filesystem::path& folder, const std::vector<ShortlistFile>& files);

} // namespace vel
