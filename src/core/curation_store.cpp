/*
 * Reads, changes and saves curation marks, which are kept in a JSON object "tracks" with one entry
 * per identity alias of a record. A lookup tries the record's aliases in order, takes the first
 * entry with a valid status and otherwise falls back to the record's own curation_status. Merging
 * brings catalog records and store into agreement, setting marks changes both in memory, and a
 * last step mirrors the marks into the catalog file. Setting a mark does not save, so the caller
 * must save the store and update the catalog afterwards. Bulk paths use a hash index because name
 * lookups in the JSON object are linear.
 */
#include "core/curation_store.h"

#include "core/catalog_file.h"
#include "core/derived_impl.h"
#include "core/formats.h"
#include "core/json_reader.h"
#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/settings.h"
#include "core/text.h"

#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace vel {

using detail::member;
using detail::value_text;

// The set of valid marks, used as a membership test here and by own_curation_mark; its order
// carries no meaning, unlike that of CURATION_ORDER.
const std::array<const char*, 3> CURATION_ALLOWED = {"favorite", "reject", "neutral"};
// The cycle next_curation_mark walks. Element 1 is also its answer to an unknown mark, so
// reordering the list changes that fallback too.
const std::array<const char*, 3> CURATION_ORDER = {"neutral", "favorite", "reject"};

namespace {

// Compares exactly, with case and blanks: " favorite" fails here, which is why text read from JSON
// is trimmed before it is tested.
bool is_allowed(std::string_view mark)
{
    for (const char* allowed : CURATION_ALLOWED) {
        if (mark == allowed) return true;
    }
    return false;
}

// The mark an entry stands for, when it is an object with a valid status.
std::optional<std::string> entry_mark(const Json& entry)
{
    if (!entry.is_object()) return std::nullopt;
    std::string status = trim(value_text(member(entry, "status")));
    // An explicit "neutral" counts as a valid mark and ends an alias search, while an unknown
    // status is passed over so that the next alias gets its turn.
    if (!is_allowed(status)) return std::nullopt;
    return status;
}

Json new_store()
{
    Json store = Json::object();
    store["version"] = 1;
    store["updated"] = local_now_text();
    store["tracks"] = Json::object();
    return store;
}

// Repairs a store of the wrong shape instead of failing, so callers can write to the result at
// once. The reference points into the store; adding a member to the store itself may move its
// members and leave the reference dangling.
Json& tracks_of(Json& store)
{
    if (!store.is_object()) store = new_store();
    Json& tracks = store["tracks"];
    if (!tracks.is_object()) tracks = Json::object();
    return tracks;
}

// The time is passed in so that a whole batch carries one timestamp. Title and creator are copies
// for information; lookups read nothing but the status.
Json make_entry(const Json& record, std::string_view mark, const std::string& now)
{
    Json entry = Json::object();
    entry["status"] = std::string(mark);
    entry["title"] = value_text(member(record, "title"));
    entry["creator"] = value_text(member(record, "creator"));
    entry["updated"] = now;
    return entry;
}

// Called before anything is touched, so an unknown mark throws with store and records unchanged.
void check_mark(std::string_view mark)
{
    if (!is_allowed(mark)) throw std::invalid_argument("unknown curation mark: " + std::string(mark));
}

// Hash index over the store's tracks object. ordered_json keeps members in a
// vector and finds them linearly; appending keeps earlier positions valid.
class TracksIndex {
public:
    // Works on the underlying vector so that put can append without a scan for the name. While the
    // index lives, nothing else may remove or reorder members, or the stored positions would point
    // at the wrong entries.
    explicit TracksIndex(Json& tracks)
        : object_(static_cast<Json::object_t::Container&>(tracks.get_ref<Json::object_t&>()))
    {
        positions_.reserve(object_.size());
        // The first member of a name is the one lookups find.
        for (std::size_t i = 0; i < object_.size(); ++i) positions_.emplace(object_[i].first, i);
    }

    // The pointer holds until the next put that appends, since a growing vector moves its
    // elements.
    Json* find(std::string_view alias)
    {
        auto it = positions_.find(alias);
        return it == positions_.end() ? nullptr : &object_[it->second].second;
    }

    void put(std::string_view alias, const Json& entry)
    {
        // An existing alias is overwritten in place, which keeps its position and the order of the
        // file.
        if (Json* present = find(alias)) {
            *present = entry;
            return;
        }
        object_.emplace_back(std::string(alias), entry);
        // The new member is the last one: with three members before, the size is now 4 and the
        // position 3.
        positions_.emplace(std::string(alias), object_.size() - 1);
    }

    // curation_status with this index.
    std::string status(const Json& record, const std::vector<std::string>& aliases)
    {
        for (const auto& alias : aliases) {
            if (const Json* entry = find(alias)) {
                if (auto mark = entry_mark(*entry)) return *mark;
            }
        }
        return detail::own_curation_mark(record);
    }

    std::string status(const Json& record)
    {
        std::optional<std::string> mark;
        visit_identity_aliases(record, [&](std::string_view alias) {
            // An alias without an entry leaves the mark unset, and so does an entry with an
            // invalid status. Returning true ends the visit at the first valid mark.
            if (const Json* entry = find(alias)) mark = entry_mark(*entry);
            return mark.has_value();
        });
        return mark ? *mark : detail::own_curation_mark(record);
    }

private:
    // Together with std::equal_to<> this lets find take a string_view without building a
    // std::string for each lookup.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    Json::object_t::Container& object_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
};

// Rebuilds the object in one pass, because erasing members one by one would shift the rest of the
// vector each time. The order of the kept members stays, and repeated members of a removed name
// all go.
void remove_aliases(Json& tracks, const std::unordered_set<std::string>& aliases)
{
    auto& object = tracks.get_ref<Json::object_t&>();
    // Looks before it moves anything, so a store without these aliases is left as it is and not
    // rebuilt.
    bool any = false;
    for (const auto& member_pair : object) {
        if (aliases.count(member_pair.first)) {
            any = true;
            break;
        }
    }
    if (!any) return;
    Json kept = Json::object();
    auto& kept_object = static_cast<Json::object_t::Container&>(kept.get_ref<Json::object_t&>());
    kept_object.reserve(object.size());
    for (auto& member_pair : object) {
        // The name is copied because a member's key is const; the entry itself can be moved.
        if (!aliases.count(member_pair.first)) kept_object.emplace_back(member_pair.first, std::move(member_pair.second));
    }
    // Replaces the old object, so references and positions taken from it before the call no longer
    // hold.
    tracks = std::move(kept);
}

} // namespace

const char* curation_symbol(std::string_view mark)
{
    if (mark == "favorite") return "★";
    if (mark == "reject") return "✕";
    return "○";
}

// "reject" is element 2, and (2 + 1) % 3 = 0 leads back to "neutral". An unknown mark is treated
// like "neutral" and becomes "favorite".
std::string next_curation_mark(std::string_view mark)
{
    for (std::size_t i = 0; i < CURATION_ORDER.size(); ++i) {
        if (mark == CURATION_ORDER[i]) return CURATION_ORDER[(i + 1) % CURATION_ORDER.size()];
    }
    return CURATION_ORDER[1];
}

Json load_curation_data() { return load_curation_data(paths().curation); }

std::optional<Json> read_curation_file(const fs::path& file)
{
    auto bytes = detail::read_whole_file(file);
    if (!bytes) return std::nullopt;
    auto store = parse_json_large(*bytes);
    if (!store || !store->is_object()) return std::nullopt;
    if (!store->contains("version")) (*store)["version"] = 1;
    // Looked up after the version was filled in, since adding a member can move the others and
    // invalidate an iterator.
    auto tracks = store->find("tracks");
    if (tracks == store->end() || !tracks->is_object()) (*store)["tracks"] = Json::object();
    return store;
}

Json load_curation_data(const fs::path& file)
{
    // A damaged file starts an empty store; the next save overwrites it.
    std::optional<Json> store = read_curation_file(file);
    return store ? std::move(*store) : new_store();
}

void save_curation_data(Json& store) { save_curation_data(store, paths().curation); }

void save_curation_data(Json& store, const fs::path& file)
{
    // Repairs the caller's store as well as the file, so both hold the same shape and the same
    // time after the call.
    tracks_of(store);
    store["updated"] = local_now_text();
    write_json_atomic(file, store);
}

// Each alias costs a linear scan of the tracks, which suits a single record; CurationIndex gives
// the same answer for many.
std::string curation_status(const Json& store, const Json& record)
{
    const Json& tracks = member(store, "tracks");
    if (tracks.is_object() && !tracks.empty()) {
        std::optional<std::string> mark;
        visit_identity_aliases(record, [&](std::string_view alias) {
            mark = entry_mark(member(tracks, alias));
            return mark.has_value();
        });
        if (mark) return *mark;
    }
    return detail::own_curation_mark(record);
}

CurationIndex::CurationIndex(const Json& store)
{
    const Json& tracks = member(store, "tracks");
    if (!tracks.is_object()) return;
    const auto& object = tracks.get_ref<const Json::object_t&>();
    marks_.reserve(object.size());
    // Needed beside marks_, which holds valid marks alone: if the first "a" has an invalid status
    // and a second "a" says "reject", the second must still be ignored. The views point into the
    // store, which does not change during the loop.
    std::unordered_set<std::string_view> seen;
    for (const auto& [alias, entry] : object) {
        // The first member of a name is the one lookups find.
        if (!seen.insert(alias).second) continue;
        if (auto mark = entry_mark(entry)) marks_.emplace(alias, std::move(*mark));
    }
}

void CurationIndex::refresh(const Json& store, const std::string& alias)
{
    // Erased first, so an entry that has gone or lost its valid status leaves no old mark behind.
    marks_.erase(alias);
    const Json& tracks = member(store, "tracks");
    if (!tracks.is_object()) return;
    // The first member of a name, as the constructor takes it.
    for (const auto& [name, entry] : tracks.get_ref<const Json::object_t&>()) {
        if (name != alias) continue;
        // The search ends at the first match even when its status is invalid, so a repeated name
        // cannot take over.
        if (auto mark = entry_mark(entry)) marks_.emplace(alias, std::move(*mark));
        return;
    }
}

std::string CurationIndex::status(const Json& record, const std::vector<std::string>& aliases) const
{
    // The index holds valid marks alone, so the first hit can be returned without another check,
    // and an alias with an invalid entry is passed over as in curation_status.
    if (!marks_.empty()) {
        for (const auto& alias : aliases) {
            const auto it = marks_.find(std::string_view(alias));
            if (it != marks_.end()) return it->second;
        }
    }
    return detail::own_curation_mark(record);
}

std::string CurationIndex::status(const Json& record) const
{
    // With no marks at all the record's aliases need not be worked out.
    if (!marks_.empty()) {
        const std::string* mark = nullptr;
        visit_identity_aliases(record, [&](std::string_view alias) {
            auto it = marks_.find(alias);
            if (it == marks_.end()) return false;
            mark = &it->second;
            return true;
        });
        if (mark) return *mark;
    }
    return detail::own_curation_mark(record);
}

void merge_curation_from_records(Json& store, RecordList& records)
{
    merge_curation_from_records(store, records, paths().curation);
}

void merge_curation_from_records(Json& store, RecordList& records, const fs::path& store_file)
{
    // Sized beforehand, so each thread writes to its own slots and no lock is needed. A null or
    // non-object record keeps an empty list.
    std::vector<std::vector<std::string>> aliases(records.size());
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (records[i] && records[i]->is_object()) aliases[i] = record_identity_aliases(*records[i]);
        }
    });
    merge_curation_from_records(store, records, aliases, store_file);
}

void merge_curation_from_records(Json& store, RecordList& records, const std::vector<std::vector<std::string>>& aliases,
                                 const fs::path& store_file)
{
    // Checked before the store is touched, because aliases[i] is read for each object record
    // below.
    if (aliases.size() != records.size()) throw std::invalid_argument("merge_curation_from_records: one alias list per record");
    TracksIndex index(tracks_of(store));
    const std::string now = local_now_text();
    bool written = false;
    // In catalog order: a record's mark copied into the store decides for
    // the later records that share one of its aliases.
    for (std::size_t i = 0; i < records.size(); ++i) {
        Json* record = records[i].get();
        if (!record || !record->is_object()) continue;
        const std::string own = trim(value_text(member(*record, "curation_status")));
        if (own == "favorite" || own == "reject") {
            // The catalog's mark wins and is copied into the store.
            std::optional<Json> entry;
            // An entry that already has this status is left alone and keeps its time. If a
            // favorite has aliases A and B and the store knows A as "favorite" but not B, just B
            // is written. The entry is built at the first difference and then reused.
            for (const auto& alias : aliases[i]) {
                const Json* present = index.find(alias);
                if (!present || !present->is_object() || value_text(member(*present, "status")) != own) {
                    if (!entry) entry = make_entry(*record, own, now);
                    index.put(alias, *entry);
                    written = true;
                }
            }
            continue;
        }
        // The record's own mark is neither favorite nor reject here, so any mark other than
        // neutral comes from the store. Neutral is not written onto the record.
        const std::string mark = index.status(*record, aliases[i]);
        if (mark != "neutral") (*record)["curation_status"] = mark;
    }
    // Comes last: if saving throws, store and records in memory already hold the merged marks.
    if (written) save_curation_data(store, store_file);
}

void set_record_mark(Json& store, Json& record, std::string_view mark)
{
    check_mark(mark);
    Json& tracks = tracks_of(store);
    const std::vector<std::string> aliases = record_identity_aliases(record);
    // Neutral is stored as absence: the entries and the record's member are removed instead of
    // being written with that status.
    if (mark == "neutral") {
        remove_aliases(tracks, {aliases.begin(), aliases.end()});
        if (record.is_object()) record.erase("curation_status");
        return;
    }
    const Json entry = make_entry(record, mark, local_now_text());
    for (const auto& alias : aliases) tracks[alias] = entry;
    record["curation_status"] = std::string(mark);
}

void set_records_mark(Json& store, const RecordList& records, std::string_view mark)
{
    check_mark(mark);
    Json& tracks = tracks_of(store);
    if (mark == "neutral") {
        // Gathers the aliases of all records first, so that the store is rebuilt at most once
        // however many records are given.
        std::unordered_set<std::string> aliases;
        for (const auto& record : records) {
            if (!record) continue;
            for (auto& alias : record_identity_aliases(*record)) aliases.insert(std::move(alias));
        }
        remove_aliases(tracks, aliases);
        for (const auto& record : records) {
            if (record && record->is_object()) record->erase("curation_status");
        }
        return;
    }
    const std::string now = local_now_text();
    // If two records share an alias, the later one overwrites the entry. The status is the same,
    // but title and creator are then those of the later record.
    TracksIndex index(tracks);
    for (const auto& record : records) {
        if (!record) continue;
        const Json entry = make_entry(*record, mark, now);
        // Returning false keeps the visit going, so the entry is stored under each alias and not
        // just the first.
        visit_identity_aliases(*record, [&](std::string_view alias) {
            index.put(alias, entry);
            return false;
        });
        (*record)["curation_status"] = std::string(mark);
    }
}

void apply_curation_status_to_json(const Json& store, const RecordList& records)
{
    apply_curation_status_to_json(store, records, paths().catalog);
}

void apply_curation_status_to_json(const Json& store, const RecordList& records, const fs::path& catalog)
{
    std::error_code ec;
    // With the error code a failing check counts as a missing file instead of throwing.
    if (!fs::exists(catalog, ec)) return;

    std::optional<CurationIndex> index;
    // Building the index reads the whole store, so up to 8 records are looked up directly and from
    // 9 on the index is used.
    if (records.size() > 8) index.emplace(store);
    std::unordered_map<std::string, std::string> marks;
    for (const auto& record : records) {
        if (!record) continue;
        const std::string mark = index ? index->status(*record) : curation_status(store, *record);
        // For an alias shared by several records the last record's mark stands.
        for (auto& alias : record_identity_aliases(*record)) marks[std::move(alias)] = mark;
    }

    CatalogFile(catalog).modify([&](Json& document) {
        auto it = document.find("records");
        if (it != document.end() && it->is_array() && !marks.empty()) {
            for (auto& stored : *it) {
                if (!stored.is_object()) continue;
                // The first alias found among the marks decides, and the others are not looked at.
                // A stored record with no known alias keeps its mark.
                for (const auto& alias : record_identity_aliases(stored)) {
                    auto found = marks.find(alias);
                    if (found == marks.end()) continue;
                    if (found->second == "neutral") stored.erase("curation_status");
                    else stored["curation_status"] = found->second;
                    break;
                }
            }
        }
        // Set even when no stored record matched, so each successful call leaves a new edit time.
        document["last_gui_edit"] = local_now_text();
        return true;
    });
}

} // namespace vel
