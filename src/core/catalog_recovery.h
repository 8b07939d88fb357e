#pragma once
// Catalog recovery: tracks that other copies of the catalog know and the
// current one lacks. The copies are the catalogs of older installation
// folders and the catalog inside every backup and snapshot archive.
//
// A check reads each copy once per (path, size, modification time) and keeps
// only a digest of every record's identity aliases (RecoveryIndex, in memory
// and on disk), so a check at start-up reads the bodies of a copy only when
// that copy really holds something the catalog lacks. Nothing is copied or
// written by a check; the merge copies the audio files it needs and appends
// the records under the catalog lock, comparing them once more with the
// catalog as it is then.
//
// Deleted tracks do not come back: a deletion leaves the aliases of the
// records it removed in the catalog's top-level `deleted_records`, and the
// check skips every record one of those names (from the catalog and from
// every copy, so a tombstone outlives the loss of the catalog it was in).

#include "core/json.h"
#include "core/recovery_index.h"

#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vel {

// Settings key: identities of records whose offer the user closed without
// merging. The quiet check at start-up does not offer them again.
inline constexpr const char* RECOVERY_DECLINED_KEY = "catalog_recovery_declined";
// At most this many declined identities are kept (the newest).
inline constexpr std::size_t RECOVERY_DECLINED_LIMIT = 20000;

// The folders an older installation may have lived in, in search order and
// before the existence check: $XDG_DATA_HOME/Velmora (default
// ~/.local/share/Velmora), ~/Velmora, the program folder, the current
// directory (on Windows the local application-data folder's Programs\Velmora
// and Velmora instead of the first two).
std::vector<fs::path> recovery_root_candidates();
// The same, existing, resolved and each once.
std::vector<fs::path> recovery_roots();

struct RecoverySource {
    std::string label;            // full path of the catalog file or archive
    fs::path file;
    std::optional<fs::path> root; // the folder holding `assets` (folder sources)
    std::size_t record_count = 0; // all its records
    std::string modified;         // the file's time, local "%Y-%m-%d %H:%M:%S" ("" unreadable)
};

struct RecoveryCandidate {
    Json record;          // as it would be appended (is_new and added_at set)
    std::size_t source = 0;
    // The old installation's file, copied into the tracks folder by the
    // merge (empty: the record's file needs no copy), and the local_path the
    // record would get then.
    fs::path copy_from;
    std::string planned_local_path;
    // The local_path the review shows: the planned one, else the record's.
    std::string shown_local_path() const;
};

struct RecoveryScan {
    std::vector<RecoverySource> sources; // folder sources first, then archives newest first
    std::vector<RecoveryCandidate> candidates;
    std::vector<std::string> source_texts; // "<count>: <label>" per source that gave records
    std::size_t catalog_records = 0;       // records of the current catalog
    bool catalog_unreadable = false;       // then nothing is offered
    std::string error;
};

struct RecoveryScanOptions {
    // Identities never offered (declined before); their aliases still count
    // as seen, so the same track from a later source is not offered either.
    std::unordered_set<std::string> skip_identities;
    // Asked between files; true ends the scan with what it has.
    std::function<bool()> cancelled;
};

// The catalog copies alone, in the order a scan takes them.
std::vector<RecoverySource> catalog_recovery_sources(RecoveryIndex& index);

// Collects the sources and the records to add: a record is offered when it
// has an alias and none of its aliases is known (current catalog, a
// tombstone, or a record offered from an earlier source). Reads files only;
// never copies or writes anything.
RecoveryScan scan_catalog_recovery(RecoveryIndex& index, const RecoveryScanOptions& options = {});

// Source rows for the review window: count, modified, label; sorted by the
// count and then the time text, both descending.
struct RecoverySourceRow {
    std::size_t count = 0;
    std::string modified;
    std::string label;
    fs::path file;
};
std::vector<RecoverySourceRow> catalog_recovery_source_rows(const std::vector<RecoverySource>& sources);

// Where the old installation's `file` goes in the tracks folder: its name,
// or its stem with "_2", "_3", ... while a file of that name with other
// content lies there. Content is compared by SHA-256 (sizes first).
fs::path recovery_copy_target(const fs::path& file, const fs::path& tracks_dir);

// True when both files hold the same bytes.
bool same_file_content(const fs::path& a, const fs::path& b);

struct RecoveryMerge {
    std::size_t added = 0;
    std::size_t total = 0;                 // records of the catalog now
    std::vector<std::string> source_texts; // of what was added
    std::vector<fs::path> copied;          // audio files put into the tracks folder
};

// Copies the audio files the candidates need (through a temporary sibling,
// keeping the modification time), then, under the catalog lock, appends
// every candidate that neither a stored record nor a tombstone knows by
// alias, sets `tracks` and `catalog_recovery` and writes the catalog. A
// missing catalog is created. Copies whose record was not appended are
// removed again. Throws std::runtime_error (the catalog is then unchanged).
RecoveryMerge merge_recovery_candidates(const std::vector<RecoveryCandidate>& candidates,
                                        const std::vector<RecoverySource>& sources, int lock_timeout_ms = 10000);

// Tombstones of `records` for DELETED_RECORDS_KEY.
Json tombstones_for(const std::vector<Json>& records, const std::string& deleted_at);

// The declined identities of the settings, and the settings with `more`
// added (the newest kept, up to RECOVERY_DECLINED_LIMIT).
std::unordered_set<std::string> declined_identities(const Json& settings);
void remember_declined(Json& settings, const std::vector<std::string>& more);

} // namespace vel
