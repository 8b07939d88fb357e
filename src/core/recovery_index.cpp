/*
 * Keeps 64-bit digests of the identity aliases of a catalog file's records and tombstones, so that
 * a later lookup need not parse the file again. Entries come from a parsed document or from the
 * file's bytes, both through RecoveryEntryBuilder: resize, then add per record, then finish.
 * RecoveryIndex holds them in memory under a mutex and, given a store folder, as one .idx file
 * each. An entry counts only for the exact size and modification time it was made with; otherwise
 * find gives null. An index over a base asks the base for what it lacks, but keeps its own
 * additions to itself.
 */
#include "core/recovery_index.h"

#include "core/atomic_file.h"
#include "core/json_reader.h"
#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <unordered_set>

namespace vel {

namespace {

// The record objects of a document, in list order.
std::vector<const Json*> record_objects(const Json& document)
{
    // The pointers lead into `document`, which must outlive them unchanged. Entries that are not
    // objects are left out, so a position here can be lower than in the list itself.
    std::vector<const Json*> out;
    const Json& list = field(document, "records");
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const Json& entry : list)
        if (entry.is_object()) out.push_back(&entry);
    return out;
}

// ---- the stored form of an entry ----

constexpr char INDEX_MAGIC[4] = {'V', 'R', 'I', 'X'};
// Raise this when the layout or alias_digest changes: parse_entry refuses other versions, and the
// entry is then built anew.
constexpr std::uint32_t INDEX_VERSION = 1;

// Writes the bytes as they lie in memory, in the byte order of the machine, so T must be trivially
// copyable and as wide as the type parse_entry reads back.
template <typename T>
void put_raw(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
void put_vector(std::string& out, const std::vector<T>& values)
{
    put_raw(out, static_cast<std::uint64_t>(values.size()));
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Takes values off the front of `bytes`. A failed read gives a zero or empty value and clears
// `ok`, which is never set again, so a caller may read several fields and test once at the end.
struct Reader {
    std::string_view bytes;
    bool ok = true;
    template <typename T>
    T raw()
    {
        T value{};
        if (bytes.size() < sizeof(T)) {
            ok = false;
            return value;
        }
        std::memcpy(&value, bytes.data(), sizeof(T));
        bytes.remove_prefix(sizeof(T));
        return value;
    }
    template <typename T>
    std::vector<T> vector()
    {
        const auto count = raw<std::uint64_t>();
        std::vector<T> values;
        // Dividing avoids an overflow of count * sizeof(T) and stops a damaged count before it can
        // ask for a huge allocation. With 20 bytes left and 8-byte values, a count of 2 passes and
        // 3 fails.
        if (!ok || count > bytes.size() / sizeof(T)) {
            ok = false;
            return values;
        }
        if (count == 0)
            return values; // memcpy with a null pointer is undefined even for 0 bytes
        values.resize(count);
        std::memcpy(values.data(), bytes.data(), count * sizeof(T));
        bytes.remove_prefix(count * sizeof(T));
        return values;
    }
};

// The order of the fields is the format: parse_entry reads them in the same order, and a change in
// one needs the same change in the other.
std::string serialize_entry(const fs::path& file, const RecoveryIndexEntry& entry)
{
    std::string out;
    out.append(INDEX_MAGIC, 4);
    put_raw(out, INDEX_VERSION);
    const std::string path = path_to_utf8(file);
    put_raw(out, static_cast<std::uint64_t>(path.size()));
    out += path;
    put_raw(out, entry.size);
    put_raw(out, entry.mtime_ns);
    put_raw(out, static_cast<std::uint8_t>(entry.usable ? 1 : 0));
    put_raw(out, entry.record_count);
    put_vector(out, entry.digests);
    put_vector(out, entry.ends);
    put_vector(out, entry.tombstones);
    return out;
}

std::shared_ptr<RecoveryIndexEntry> parse_entry(std::string_view bytes, const fs::path& file)
{
    // Eight bytes are the magic and the version, the least that can be judged.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), INDEX_MAGIC, 4) != 0) return nullptr;
    Reader in{bytes.substr(4)};
    if (in.raw<std::uint32_t>() != INDEX_VERSION) return nullptr;
    const auto path_size = in.raw<std::uint64_t>();
    if (!in.ok || path_size > in.bytes.size()) return nullptr;
    // The file name is only a shortened hash of the path, so the full path inside decides whether
    // the entry belongs to `file`.
    if (in.bytes.substr(0, path_size) != path_to_utf8(file)) return nullptr;
    in.bytes.remove_prefix(path_size);
    auto entry = std::make_shared<RecoveryIndexEntry>();
    entry->size = in.raw<std::uint64_t>();
    entry->mtime_ns = in.raw<std::int64_t>();
    entry->usable = in.raw<std::uint8_t>() == 1;
    entry->record_count = in.raw<std::uint64_t>();
    entry->digests = in.vector<std::uint64_t>();
    entry->ends = in.vector<std::uint32_t>();
    entry->tombstones = in.vector<std::uint64_t>();
    // Bytes left over mean another layout or damage, so they are refused just like a short file.
    if (!in.ok || !in.bytes.empty() || entry->ends.size() != entry->record_count) return nullptr;
    // The ends must not fall and must stay within the digests, so that a record's slice, from the
    // previous end to its own, can be taken without further tests.
    std::uint32_t last = 0;
    for (const std::uint32_t end : entry->ends) {
        if (end < last || end > entry->digests.size()) return nullptr;
        last = end;
    }
    return entry;
}

void remove_quietly(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

} // namespace

std::uint64_t alias_digest(std::string_view alias)
{
    std::uint64_t hash = 1469598103934665603ull;
    // Unsigned, so a UTF-8 byte of 0x80 or more is not sign-extended into the upper bits of the
    // hash.
    for (const unsigned char c : alias) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Reads two forms of tombstone: a plain string is one alias, an object gives the strings in its
// "aliases" list. Anything else is passed over.
std::vector<std::string> tombstone_aliases(const Json& document)
{
    std::vector<std::string> out;
    const Json& list = field(document, DELETED_RECORDS_KEY);
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        if (entry.is_string()) {
            out.push_back(entry.get<std::string>());
            continue;
        }
        const Json& aliases = field(entry, "aliases");
        if (!aliases.is_array()) continue;
        for (const Json& alias : aliases)
            if (alias.is_string() && !alias.get_ref<const std::string&>().empty())
                out.push_back(alias.get<std::string>());
    }
    return out;
}

// `ok` is set last, after all queries succeeded. On a failure `size` may already be filled, so
// test `ok` before using the other fields.
FileStamp file_stamp(const fs::path& file)
{
    FileStamp stamp;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return stamp;
    stamp.size = fs::file_size(file, ec);
    if (ec) return stamp;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return stamp;
    stamp.mtime_ns = mtime_ns_of(time);
    stamp.ok = true;
    return stamp;
}

// Counted from the epoch of the file clock, which need not be 1970: good for comparing stamps, not
// for showing a date.
std::int64_t mtime_ns_of(const fs::file_time_type& time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Drops what was gathered before and must run before the first add, which indexes these tables
// without a range check.
void RecoveryEntryBuilder::resize(std::size_t records)
{
    digests_.assign(records, {});
    counts_.assign(records, 0);
}

// Writes only to slot i, so threads may add different records at the same time. The first four
// aliases are kept, in the order they are visited; the callback returns true once the slot is
// full.
void RecoveryEntryBuilder::add(std::size_t i, const Json& record)
{
    visit_identity_aliases(record, [&](std::string_view alias) {
        if (counts_[i] < 4) digests_[i][counts_[i]++] = alias_digest(alias);
        return counts_[i] >= 4;
    });
}

// Continues after digests already in the slot, under the same limit of four.
void RecoveryEntryBuilder::add_aliases(std::size_t i, const std::vector<std::string>& aliases)
{
    for (const std::string& alias : aliases) {
        if (counts_[i] >= 4) break;
        digests_[i][counts_[i]++] = alias_digest(alias);
    }
}

std::shared_ptr<RecoveryIndexEntry> RecoveryEntryBuilder::finish(std::uint64_t size, std::int64_t mtime_ns,
                                                                 const std::vector<std::string>& tombstones) const
{
    auto out = std::make_shared<RecoveryIndexEntry>();
    out->size = size;
    out->mtime_ns = mtime_ns;
    out->usable = true;
    out->record_count = counts_.size();
    out->ends.reserve(counts_.size());
    out->digests.reserve(counts_.size() * 4);
    // The slices are joined and each end is a running total: counts 2, 0, 3 give the ends 2, 2, 5,
    // so the second record has an empty slice and the third owns digests 2 to 4. At four per
    // record the totals fit 32 bits below 2^30 records.
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        out->digests.insert(out->digests.end(), digests_[i].begin(), digests_[i].begin() + counts_[i]);
        out->ends.push_back(static_cast<std::uint32_t>(out->digests.size()));
    }
    for (const std::string& alias : tombstones) out->tombstones.push_back(alias_digest(alias));
    return out;
}

std::shared_ptr<RecoveryIndexEntry> build_recovery_index_entry(const Json& document, std::uint64_t size,
                                                               std::int64_t mtime_ns)
{
    const std::vector<const Json*> records = record_objects(document);
    RecoveryEntryBuilder table(records.size());
    // No lock is needed, as the ranges do not overlap and each record has its own slot.
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) table.add(i, *records[i]);
    }, 512);
    return table.finish(size, mtime_ns, tombstone_aliases(document));
}

std::shared_ptr<RecoveryIndexEntry> read_recovery_index_entry(const PaddedFile& bytes, std::uint64_t size,
                                                              std::int64_t mtime_ns)
{
    // Starts without slots; the count callback makes them, so it has to run before the first
    // record arrives.
    RecoveryEntryBuilder table;
    Json tombstones = Json::object();
    const bool plain = read_catalog_records(
        bytes, [&](std::size_t count) { table.resize(count); },
        [&](std::size_t index, Json&& record) { table.add(index, record); },
        [&](std::string_view key, Json&& value) {
            // A repeated key counts with its last value, as in the document.
            if (key == DELETED_RECORDS_KEY) tombstones[DELETED_RECORDS_KEY] = std::move(value);
        });
    // What was gathered until then is dropped, so a partly read file never becomes an entry.
    if (!plain) return nullptr;
    return table.finish(size, mtime_ns, tombstone_aliases(tombstones));
}

// ---- index ----

RecoveryIndex::RecoveryIndex(fs::path store_dir) : store_dir_(std::move(store_dir)) {}

// No store of its own: what it learns stays in its memory.
RecoveryIndex::RecoveryIndex(RecoveryIndex& base) : base_(&base) {}

// 24 of the 40 hex digits keep the name short. The path text is hashed as given, so two spellings
// of one path have separate entries.
fs::path RecoveryIndex::entry_file(const fs::path& file) const
{
    return store_dir_ / path_from_utf8(sha1_hex(path_to_utf8(file)).substr(0, 24) + ".idx");
}

std::shared_ptr<const RecoveryIndexEntry> RecoveryIndex::find(const fs::path& file, std::uint64_t size,
                                                              std::int64_t mtime_ns)
{
    {
        const std::lock_guard lock(mutex_);
        const auto it = entries_.find(file);
        // An entry with another size or time is not an answer, but the search goes on, since the
        // base or the store may hold a matching one.
        if (it != entries_.end() && it->second->size == size && it->second->mtime_ns == mtime_ns) return it->second;
    }
    // The own lock is already released here, so the two mutexes are never held together. A find in
    // the base is not copied into this index.
    if (base_) return base_->find(file, size, mtime_ns);
    if (store_dir_.empty()) return nullptr;
    // Read and parsed without the lock, so other threads do not wait for the disk. The shared
    // pointer stays valid for its holder even if the entry is replaced or pruned later.
    const auto bytes = read_file_bytes(entry_file(file));
    if (!bytes) return nullptr;
    std::shared_ptr<const RecoveryIndexEntry> stored = parse_entry(*bytes, file);
    if (!stored || stored->size != size || stored->mtime_ns != mtime_ns) return nullptr;
    const std::lock_guard lock(mutex_);
    entries_[file] = stored;
    return stored;
}

// Memory only; use put to have the entry at the next start as well.
void RecoveryIndex::remember(const fs::path& file, std::shared_ptr<const RecoveryIndexEntry> entry)
{
    if (!entry) return;
    const std::lock_guard lock(mutex_);
    entries_[file] = std::move(entry);
}

void RecoveryIndex::put(const fs::path& file, std::shared_ptr<const RecoveryIndexEntry> entry)
{
    if (!entry) return;
    {
        const std::lock_guard lock(mutex_);
        entries_[file] = entry;
    }
    if (store_dir_.empty()) return;
    // The entry is already in memory, so a failed write leaves this run unaffected.
    try {
        std::error_code ec;
        fs::create_directories(store_dir_, ec);
        write_file_atomic(entry_file(file), serialize_entry(file, *entry));
    } catch (const std::exception&) {
        // Only costs a read of the file at the next start.
    }
}

void RecoveryIndex::prune(const std::vector<fs::path>& files)
{
    std::unordered_set<std::string> keep;
    // An .idx name cannot be turned back into its path, so the names to keep are worked out from
    // the paths beforehand. An empty `files` removes every entry.
    for (const fs::path& file : files) keep.insert(path_to_utf8(entry_file(file).filename()));
    {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (std::find(files.begin(), files.end(), it->first) == files.end())
                it = entries_.erase(it);
            else
                ++it;
        }
    }
    if (store_dir_.empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(store_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        // Files with another ending are left alone, and one that cannot be removed is simply
        // passed over.
        if (ends_with(name, ".idx") && !keep.count(name)) remove_quietly(it->path());
    }
}

void RecoveryIndex::clear()
{
    {
        const std::lock_guard lock(mutex_);
        entries_.clear();
    }
    if (store_dir_.empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(store_dir_, ec), end; !ec && it != end; it.increment(ec))
        if (ends_with(path_to_utf8(it->path().filename()), ".idx")) remove_quietly(it->path());
}

// Holds one index per cache folder for the life of the process, so a changed working folder gets
// its own and earlier references stay valid. The lock guards only this map; each index has its own
// mutex.
RecoveryIndex& working_folder_recovery_index()
{
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<RecoveryIndex>> indexes;
    const std::lock_guard lock(mutex);
    const fs::path dir = paths().cache_dir / "recovery_index";
    auto& slot = indexes[dir];
    if (!slot) slot = std::make_unique<RecoveryIndex>(dir);
    return *slot;
}

} // namespace vel
