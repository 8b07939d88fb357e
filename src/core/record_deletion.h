#pragma once
// Deleting records: the catalog is written first (without the records, with
// their tombstones), and only then are their audio and preview files removed
// - each only when it lies inside the cache folder and no record the catalog
// kept uses it.

#include "core/json.h"

#include <string>
#include <vector>

namespace vel {

// Tombstones kept in the catalog at most (the oldest go first).
inline constexpr std::size_t TOMBSTONE_LIMIT = 100000;

struct CatalogDeletion {
    std::size_t removed = 0;          // records really removed
    std::vector<Json> removed_records; // as they were stored
    std::vector<Json> kept_records;    // what the catalog holds now
};

// Under the catalog lock: removes every stored record whose record_identity
// is one of `identities`, adds their tombstones and writes the catalog
// (nothing is written when no record matched). Throws std::runtime_error;
// the catalog is then unchanged.
CatalogDeletion remove_catalog_records(const fs::path& catalog, const std::vector<std::string>& identities,
                                       int lock_timeout_ms = 10000);

// The files named by the records' local_path and preview_path that a
// deletion may remove: safe_cache_file accepts them and no record of `kept`
// names the same file (links resolved). Each once, in record order.
std::vector<fs::path> deletable_record_files(const std::vector<Json>& records, const std::vector<Json>& kept);

struct FileRemoval {
    std::vector<fs::path> deleted;
    std::vector<std::string> errors; // "<path>: <reason>"
};

// Removes the files (the named path itself: a link goes, not its target),
// each checked with safe_cache_file again just before; a file that is gone
// already is no error.
FileRemoval remove_record_files(const std::vector<fs::path>& files);

} // namespace vel
