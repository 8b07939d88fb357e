#pragma once
// The search queue file velmora_search_queue.json: a JSON array of searches
// to run one after the other. Every item carries a stable `id`, so a change
// made while a queued search runs (a delete, a rename) never lands on
// another item. A file that cannot be read is moved aside as ".bad" and
// never read as empty and overwritten.

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct SearchQueueLoad {
    Json items = Json::array(); // objects only, each with an id
    // The file was there but could not be read as a queue.
    bool unreadable = false;
    std::string error;
    // Where the unreadable file was kept (empty when it could not be moved).
    fs::path kept;
    // Ids were given to items that had none (or a taken one): saving keeps them.
    bool ids_added = false;
    // Saving would overwrite a file that could not be read or moved aside.
    bool blocked() const { return unreadable && kept.empty(); }
};

// Reads the queue. A missing file is an empty queue; one that is unreadable,
// not JSON or not an array is renamed to "<name>.bad" (".bad-2", ... when
// taken) and gives an empty queue with `unreadable` set. Elements that are
// not objects are dropped.
SearchQueueLoad load_search_queue(const fs::path& file);
// Writes the whole queue atomically (indent 2, UTF-8 unescaped). Throws
// std::runtime_error; the old file stays then.
void save_search_queue(const fs::path& file, const Json& items);

// A new id that no item of `items` has.
std::string new_search_queue_id(const Json& items);
// Position of the item with `id`, or nothing.
std::optional<std::size_t> search_queue_position(const Json& items, std::string_view id);

// Two searches are the same when these are equal.
struct SearchQueueSignature {
    std::string query;   // trimmed, fully case-folded
    std::string profile; // built-in key, else custom
    long long new_tracks = 0;
    double max_mb = 25.0;        // rounded to 3 decimals
    double min_duration = 10.0;  // at least 10, rounded to 3 decimals
    bool operator==(const SearchQueueSignature&) const = default;
};
SearchQueueSignature search_queue_signature(std::string_view query, long long new_tracks, double max_mb,
                                            double min_duration, std::string_view profile);
// From an item's members: query, new_tracks else target else 0, max_mb or
// 25.0, min_duration or 10.0, profile or custom.
SearchQueueSignature search_queue_item_signature(const Json& item);

// "pending" and the older "retry" are run; "running", "done", "failed" not.
bool search_queue_runnable(const Json& item);
// Position of the first runnable item.
std::optional<std::size_t> first_runnable_search(const Json& items);
// The first item of the same search still waiting or running (the
// duplicate question is asked about it).
std::optional<std::size_t> duplicate_search(const Json& items, const SearchQueueSignature& signature);

// A new item as added from the search window.
Json make_search_queue_item(std::string_view query, std::string_view profile, long long new_tracks, double max_mb,
                            double min_duration, std::string_view lang, const std::string& now, std::string id);

// New tracks an item asks for: `new_tracks` when present and not empty,
// else `target` minus the loaded count; nothing when neither reads as a
// number.
std::optional<long long> search_queue_item_new_tracks(const Json& item, std::size_t loaded);
// The texts of the queue window's row: name, profile label, term, new
// tracks, max MB, min duration, status, time.
std::vector<std::string> search_queue_row(const Json& item, std::size_t loaded, std::string_view lang);
// The shown name: name, else term, else the profile's label, else "-".
std::string search_queue_item_label(const Json& item, std::string_view lang);

// Items left "running" (the program ended during their run) become
// "failed"; call only while no queued search runs. Returns how many.
int fail_stale_running(Json& items, const std::string& now, std::string_view lang);
// Every "failed" item becomes "pending"; returns how many.
int retry_failed_searches(Json& items, const std::string& now);
// Removes the items with these ids; returns how many were removed.
int remove_search_queue_items(Json& items, const std::vector<std::string>& ids);
// The name as typed, trimmed and cut to 120 characters.
std::string search_queue_rename_text(std::string_view typed);

} // namespace vel
