#pragma once
// Backups and catalog snapshots: ZIP archives of the catalog's own small
// files from the cache folder (never audio), stored flat under their bare
// names, their restore, and the comparison of two snapshots.
//
// A snapshot reads its members on the calling thread (the catalog first), so
// the archive holds the files as they were at the call, and compresses and
// writes them on a worker of its own; wait_for_archive_writes() waits for
// what is still being written. Archives are only ever added, never replaced:
// a name already taken gets "_2", "_3", ... before ".zip".

#include "core/json.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr const char* CATALOG_MEMBER = "music_library.json";

// Member names, in archive order.
const std::vector<std::string>& backup_member_names();
const std::vector<std::string>& snapshot_member_names();
// One of the names above (both lists hold the same ten).
bool is_restorable_member(std::string_view base_name);

// Letters and digits of any script, "-" and "_" stay, everything else
// becomes "_"; cut to 40 characters; "snapshot" when nothing is left.
std::string safe_snapshot_reason(std::string_view reason);
// "velmora_backup_<stamp>.zip" and "catalog_<stamp>_<safe reason>.zip".
std::string backup_archive_name(std::string_view stamp);
std::string snapshot_archive_name(std::string_view stamp, std::string_view reason);

// A name in `dir` that neither exists nor is handed out for a write still
// going on: `file_name`, else its stem with "_2", "_3", ... and ".zip".
// Reserved until released.
fs::path reserve_archive_path(const fs::path& dir, const std::string& file_name);
void release_archive_path(const fs::path& path);

// ---- snapshots ----

// Makes a snapshot with this reason. Never throws: a failure goes to the
// application log ("Katalog-Snapshot fehlgeschlagen: <error>") and gives
// nothing; success logs "Katalog-Snapshot: <path>" once the archive is
// written. The path is chosen and the members are read before the call
// returns; a write that fails later on the worker is only logged.
std::optional<fs::path> create_catalog_snapshot(const std::string& reason);

// The same, with `done(error)` called on the worker once the archive is
// written (error empty) or failed (error text), or at once when the
// snapshot could not be started (then the result is nothing).
std::optional<fs::path> create_catalog_snapshot(const std::string& reason,
                                                std::function<void(const std::string& error)> done);

// Waits until every archive write started so far has ended; false when
// `timeout_ms` (negative: no limit) passed first.
bool wait_for_archive_writes(int timeout_ms = -1);

// ---- backups ----

// Writes a backup of the current cache folder into the backups folder and
// returns its path; logs "Backup erstellt: <path>". Throws std::runtime_error
// (nothing is left behind then). Runs wholly on the calling thread.
fs::path create_backup_archive();

// ---- restore ----

// A restorable member of an archive: its base name and its name inside.
struct RestoreMember {
    std::string base_name;
    std::string member_name;
};

// The restorable members of an archive in archive order; of members sharing
// a base name only the last one is kept (it wins). Throws ZipError.
std::vector<RestoreMember> restorable_members(const fs::path& archive);

class RestoreError : public std::runtime_error {
public:
    RestoreError(const std::string& text, std::vector<std::string> replaced)
        : std::runtime_error(text), replaced_(std::move(replaced))
    {
    }
    // Files of the cache folder already replaced when the restore stopped
    // (empty: nothing was changed).
    const std::vector<std::string>& replaced() const { return replaced_; }

private:
    std::vector<std::string> replaced_;
};

// Writes every restorable member of `archive` into the cache folder. All
// members are read and checked first (each JSON member must parse as an
// object) and written to temporary siblings; only then are the files
// replaced, the catalog through the catalog file API under its lock. Returns
// the base names replaced (the catalog first, then the others in archive
// order). Throws RestoreError. Does not log; the caller reports.
std::vector<std::string> restore_archive_members(const fs::path& archive, int lock_timeout_ms = 10000);

// ---- reading snapshots and the delta report ----

// The records of an archive's catalog member (`music_library.json`, else a
// member ending in "/music_library.json"); entries that are no objects are
// dropped. Throws std::runtime_error ("music_library.json fehlt im
// Snapshot", a ZIP error, invalid JSON).
std::vector<Json> load_snapshot_records(const fs::path& archive);

// Records by record_identity, ascending; of records with the same identity
// the last one wins.
std::map<std::string, Json> snapshot_record_map(const std::vector<Json>& records);

struct SnapshotDeltaRow {
    std::string action; // "new", "deleted" or "changed"
    std::string title;
    std::string creator;
    std::string added_at;
    std::string fields; // up to 12 differing field names, ", " between
    std::string count;  // number of differing fields ("" for new/deleted)
};

struct SnapshotDelta {
    std::vector<SnapshotDeltaRow> rows; // new, then deleted, then changed
    int added = 0;
    int deleted = 0;
    int changed = 0;
};

// Field names that differ between two records, sorted by name; a field
// missing on one side and null on the other is equal.
std::vector<std::string> differing_fields(const Json& older, const Json& newer);

// Compares two snapshots' records. A record whose identity changed between
// them (say a track without track_id whose file was relinked) is matched by
// its identity aliases and counts as changed, not as deleted plus new.
SnapshotDelta snapshot_delta(const std::vector<Json>& older, const std::vector<Json>& newer);

} // namespace vel
