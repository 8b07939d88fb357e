#pragma once
// What a catalog recovery check keeps of each catalog copy it read: the
// number of records, a digest of every record's identity aliases and the
// digests of its tombstones, valid for one size and modification time of the
// file. Kept in memory and in a folder (one small file per copy), so a check
// at the next program start reads a copy again only when it changed.

#include "core/json.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Top-level catalog member holding the tombstones of deleted records: a list
// of {"aliases": [...], "title", "creator", "deleted_at"}.
inline constexpr const char* DELETED_RECORDS_KEY = "deleted_records";

// 64-bit digest of an alias (FNV-1a; stable across runs, stored on disk).
std::uint64_t alias_digest(std::string_view alias);

// What a check keeps of one catalog copy.
struct RecoveryIndexEntry {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool usable = false;            // read and parsed; false: skipped
    std::uint64_t record_count = 0; // every record of its list
    // Alias digests of record i: digests[ends[i-1] .. ends[i]).
    std::vector<std::uint64_t> digests;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint64_t> tombstones; // digests of its deleted_records aliases
};

// Size and modification time of a file, as an entry is valid for.
struct FileStamp {
    bool ok = false; // false: no regular file, or it could not be looked at
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;

    bool same(const FileStamp& other) const
    {
        return ok && other.ok && size == other.size && mtime_ns == other.mtime_ns;
    }
};
FileStamp file_stamp(const fs::path& file);
std::int64_t mtime_ns_of(const fs::file_time_type& time);

// Builds an entry record by record: `add` may be called from several
// threads, each record once.
class RecoveryEntryBuilder {
public:
    explicit RecoveryEntryBuilder(std::size_t records = 0) { resize(records); }
    void resize(std::size_t records);
    // The record's aliases worked out here, or known already (in alias order).
    void add(std::size_t index, const Json& record);
    void add_aliases(std::size_t index, const std::vector<std::string>& aliases);
    std::shared_ptr<RecoveryIndexEntry> finish(std::uint64_t size, std::int64_t mtime_ns,
                                               const std::vector<std::string>& tombstones) const;

private:
    // Four aliases at most per record.
    std::vector<std::array<std::uint64_t, 4>> digests_;
    std::vector<std::uint8_t> counts_;
};

// Entries by file. Safe to use from several threads.
class RecoveryIndex {
public:
    explicit RecoveryIndex(fs::path store_dir = {});
    // A view of `base` for a check that must not write: it finds what
    // `base` knows (in memory and stored) and keeps what it learns itself,
    // in memory only; neither `base` nor its store is changed. `base` must
    // outlive it.
    explicit RecoveryIndex(RecoveryIndex& base);
    const fs::path& store_dir() const { return store_dir_; }

    // The entry of `file` when one for this size and time is known.
    std::shared_ptr<const RecoveryIndexEntry> find(const fs::path& file, std::uint64_t size, std::int64_t mtime_ns);
    void put(const fs::path& file, std::shared_ptr<const RecoveryIndexEntry> entry);
    // Keeps an entry in memory only: the catalog loader's, made from what it
    // read anyway and made again at every load.
    void remember(const fs::path& file, std::shared_ptr<const RecoveryIndexEntry> entry);
    // Removes stored entries of files not in `files` (archives that are gone).
    void prune(const std::vector<fs::path>& files);
    // Forgets every entry, in memory and stored (the next check reads all).
    void clear();
    // Files read from their catalog since construction (tests and benches).
    int parses() const { return parses_.load(); }
    void count_parse() { ++parses_; }

private:
    fs::path entry_file(const fs::path& file) const;
    fs::path store_dir_;
    RecoveryIndex* base_ = nullptr;
    std::mutex mutex_;
    std::map<fs::path, std::shared_ptr<const RecoveryIndexEntry>> entries_;
    std::atomic<int> parses_{0};
};

// The index kept beside the catalog of the working folder now
// (<cache folder>/recovery_index), one per folder for the program's life.
RecoveryIndex& working_folder_recovery_index();

// The entry of a parsed catalog document: the aliases of every object under
// `records` (worked out on several threads) and of its tombstones.
std::shared_ptr<RecoveryIndexEntry> build_recovery_index_entry(const Json& document, std::uint64_t size,
                                                               std::int64_t mtime_ns);

class PaddedFile;

// The same entry read from a catalog's bytes a record at a time, without
// the whole document in memory (as one document, 50,000 records take
// several times the file's size). nullptr when the bytes are not of the
// plain shape the record reader takes: the caller parses the document.
std::shared_ptr<RecoveryIndexEntry> read_recovery_index_entry(const PaddedFile& bytes, std::uint64_t size,
                                                              std::int64_t mtime_ns);

// The aliases the tombstone list of a catalog document names (objects with
// "aliases", or bare texts).
std::vector<std::string> tombstone_aliases(const Json& document);

} // namespace vel
