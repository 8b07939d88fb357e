#pragma once
// The curation store music_library_curation.json: marks keyed by every
// identity alias, mirrored into the catalog as curation_status.

#include "core/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vel {

extern const std::array<const char*, 3> CURATION_ALLOWED;  // favorite, reject, neutral
extern const std::array<const char*, 3> CURATION_ORDER;    // neutral, favorite, reject
const char* curation_symbol(std::string_view mark);         // ★ ✕ ○
std::string next_curation_mark(std::string_view mark);

Json load_curation_data();                     // from paths().curation
Json load_curation_data(const fs::path& file);
// The same, but nullopt when the file is missing, unreadable or damaged
// (where load_curation_data starts an empty store).
std::optional<Json> read_curation_file(const fs::path& file);
void save_curation_data(Json& store);          // sets updated, writes atomically; throws
void save_curation_data(Json& store, const fs::path& file);

std::string curation_status(const Json& store, const Json& record);

// Catalog marks win and are copied into the store; store marks fill the
// in-memory records. Saves the store when an entry was written.
void merge_curation_from_records(Json& store, RecordList& records);
void merge_curation_from_records(Json& store, RecordList& records, const fs::path& store_file);
// The same with each record's aliases already at hand (index-aligned with
// `records`, as record_identity_aliases gives them).
void merge_curation_from_records(Json& store, RecordList& records, const std::vector<std::vector<std::string>>& aliases,
                                 const fs::path& store_file);

// Sets or removes the mark of one record in the store and on the record.
void set_record_mark(Json& store, Json& record, std::string_view mark);
// The same for many records with one pass over the store (the store's
// objects are searched linearly, so per-record calls grow quadratically).
void set_records_mark(Json& store, const RecordList& records, std::string_view mark);

// The marks of a store by alias, for many lookups at once (table refresh,
// filter, sort): status() answers as curation_status does for the store it
// was built from. Build it again after the store changed.
class CurationIndex {
public:
    CurationIndex() = default;
    explicit CurationIndex(const Json& store);
    std::string status(const Json& record) const;
    // The same with the record's aliases already at hand (no hashing).
    std::string status(const Json& record, const std::vector<std::string>& aliases) const;
    std::size_t size() const { return marks_.size(); }
    // Takes the entry of `alias` from `store` again (after a mark changed),
    // so a few changed marks need no index of the whole store.
    void refresh(const Json& store, const std::string& alias);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // alias -> valid trimmed status; looked up by views without copies
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> marks_;
};

// Mirrors the marks of `records` into the catalog file (nothing when the
// file is missing). Throws on read/write errors.
void apply_curation_status_to_json(const Json& store, const RecordList& records);
void apply_curation_status_to_json(const Json& store, const RecordList& records, const fs::path& catalog);

} // namespace vel
