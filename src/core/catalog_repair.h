#pragma once
// Catalog repair: which records miss their audio file and what can be done
// about each (point it at a compressed variant, download it again, nothing),
// and the run that does it on copies of the records. The catalog itself is
// written by the caller with only the fields the run changed, matched by the
// identity each record had when it was read, so edits made while downloads
// ran survive.

#include "core/compression_download.h"
#include "core/json.h"

#include <atomic>
#include <string>
#include <vector>

namespace vel {

struct RepairRow {
    std::string action; // "relink", "download" or "missing"
    std::string title;
    // The missing file, absolute; empty when the record names no file (its
    // "file" would otherwise be the working folder itself).
    std::string path;
    std::string target;     // relink: the file found; download: the download_url
    std::size_t record = 0; // position in the analysed list
};

// A row for every record whose file does not exist. Compressed variants are
// looked for without changing the records or the catalog, so the run relinks
// (and counts) exactly what the dry run shows.
std::vector<RepairRow> analyze_catalog_repair(const std::vector<Json>& records);

// A run's records: the analysed ones that have a row, as read and as the run
// changes them (index-aligned with `rows`).
struct RepairWork {
    std::vector<Json> originals;
    std::vector<Json> records;
    std::vector<RepairRow> rows;
};
RepairWork make_repair_work(const std::vector<Json>& catalog_records, const std::vector<RepairRow>& rows);

// The dry run of the catalog file itself: its records read and looked at
// on several threads, keeping only those that miss their file (the catalog
// is never held whole). The same rows and work as analyze_catalog_repair
// and make_repair_work give on the records CatalogFile::read gives.
struct RepairDryRun {
    bool missing = false; // no catalog file
    std::string error;    // unreadable, invalid JSON or not an object
    RepairWork work;
    bool ok() const { return !missing && error.empty(); }
};
RepairDryRun analyze_catalog_file_repair(const fs::path& catalog);

// Points every record whose file is still missing at its variant (the dry
// run's target while it exists, else one found now). Returns how many.
int relink_repair_records(RepairWork& work);

// Positions in `work` of the records whose file is missing now, and of those
// of them that have a download_url.
std::vector<std::size_t> missing_repair_records(const RepairWork& work);
std::vector<std::size_t> downloadable_repair_records(const RepairWork& work);

// Records of `work` whose file does not exist.
int count_missing_repair_records(const RepairWork& work);

// What the run changed on a record: each differing field with its new value,
// null for a field it removed.
Json repair_changed_fields(const Json& before, const Json& after);

// A record's file as a path below the working folder (relative paths) or as
// it is (absolute); empty when the field is empty or no text.
fs::path record_field_path(const Json& record, const char* key);

} // namespace vel
