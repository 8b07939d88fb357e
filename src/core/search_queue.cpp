/*
 * Works on the queue as a JSON array that the caller loads, changes in memory and saves again;
 * nothing is remembered here between calls. Loading makes sure that the items are objects with
 * distinct ids, and later calls find them by id, by status or by signature. A new item starts as
 * pending; the functions here turn running into failed and failed back into pending. Numbers are
 * read through tolerant helpers, so an item with missing or odd members still gives a signature
 * and a table row. The changing functions touch only the array passed in, so a save has to follow
 * them.
 */
#include "core/search_queue.h"

#include "core/messages.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/search_args.h"
#include "core/settings.h"
#include "core/text.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace vel {

namespace {

// Text made only of blanks counts as missing as well.
bool member_empty(const Json& value)
{
    return value.is_null() || (value.is_string() && trim(value.get_ref<const std::string&>()).empty());
}

// Missing, unreadable and non-finite values all give nothing, so callers can go on to another
// member or a default.
std::optional<double> member_number(const Json& item, std::string_view key)
{
    const Json& value = field(item, key);
    if (member_empty(value))
        return std::nullopt;
    const auto number = numeric_json(value);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

std::string member_string(const Json& item, std::string_view key)
{
    const Json& value = field(item, key);
    if (value.is_null())
        return {};
    return value.is_string() ? value.get<std::string>() : json_text(value);
}

// Different keys that find_search_profile does not know all become custom, and so compare equal in
// signatures.
std::string builtin_key(std::string_view profile)
{
    return find_search_profile(profile) ? std::string(profile) : std::string("custom");
}

// Rounding to thousandths lets values that differ only by floating-point noise compare equal:
// 12.3456 becomes 12.346.
double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

long long clamp_count(double value)
{
    // The cast is undefined outside the range of long long, so a larger magnitude gives 0;
    // fractions are cut towards zero.
    return std::fabs(value) < 9.0e18 ? static_cast<long long>(value) : 0;
}

// Where an unreadable queue goes: "<name>.bad", else the first free
// ".bad-N"; nothing when a hundred are taken (the file then stays).
std::optional<fs::path> bad_sibling(const fs::path& file)
{
    std::error_code ec;
    for (int n = 1; n <= 100; ++n) {
        fs::path candidate = file;
        candidate += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
        // symlink_status looks at the name itself, so a link with a missing target also counts as
        // taken and is not replaced by the rename.
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

SearchQueueLoad load_search_queue(const fs::path& file)
{
    SearchQueueLoad load;
    std::error_code ec;
    // A link whose target is missing does not pass for a missing file here; it goes on to the read
    // below.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return load;
    std::string error;
    std::optional<Json> document;
    if (const auto bytes = read_file_bytes(file, &error))
        document = parse_json(*bytes, &error);
    // Valid JSON of another kind is dropped here so that it takes the same path as a failed read
    // or parse.
    if (document && !document->is_array()) {
        document.reset();
        error = "no JSON array";
    }
    if (!document) {
        load.unreadable = true;
        load.error = error.empty() ? std::string("unreadable") : error;
        const std::optional<fs::path> kept = bad_sibling(file);
        // `kept` is filled in only after the rename has succeeded, because blocked() takes an
        // empty path to mean that the file is still in its place.
        if (kept)
            fs::rename(file, *kept, ec);
        if (kept && !ec)
            load.kept = *kept;
        else
            load.error += kept ? "; " + ec.message() : std::string("; no free .bad name");
        return load;
    }
    // Ids the file lacks (or repeats) are made from the position, so two
    // reads of the same file agree on them until a save stores them.
    for (Json& element : *document)
        if (element.is_object())
            load.items.push_back(std::move(element));
    // Two passes are needed: the ids worth keeping are gathered from the whole list first, so that
    // a made-up id cannot clash with one further down. Of items sharing an id, the first keeps it.
    std::set<std::string> taken;
    std::vector<bool> keeps(load.items.size(), false);
    for (std::size_t i = 0; i < load.items.size(); ++i) {
        const std::string id = string_field(load.items[i], "id");
        keeps[i] = !id.empty() && taken.insert(id).second;
    }
    for (std::size_t i = 0; i < load.items.size(); ++i) {
        if (keeps[i])
            continue;
        // With the stored ids "" and "p0", the first item tries p0, finds it taken by the second
        // and becomes p0-2. The index counts the objects left after other elements were dropped.
        std::string fresh = "p" + std::to_string(i);
        for (int n = 2; taken.count(fresh) != 0; ++n)
            fresh = "p" + std::to_string(i) + "-" + std::to_string(n);
        taken.insert(fresh);
        load.items[i]["id"] = fresh;
        load.ids_added = true;
    }
    return load;
}

void save_search_queue(const fs::path& file, const Json& items)
{
    // A failure to create the folder is not reported here; the write that follows then runs into
    // it. Anything but an array is written as an empty queue.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    write_json_atomic(file, items.is_array() ? items : Json::array());
}

std::string new_search_queue_id(const Json& items)
{
    for (;;) {
        // Room for "q", 16 hex digits and the closing NUL. A drawn id that is already in the queue
        // is thrown away and another is drawn.
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "q%016llx",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
        if (!search_queue_position(items, buffer))
            return buffer;
    }
}

std::optional<std::size_t> search_queue_position(const Json& items, std::string_view id)
{
    // An empty id matches nothing, so it cannot hit an item that lacks one.
    if (!items.is_array() || id.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (string_field(items[i], "id") == id)
            return i;
    return std::nullopt;
}

SearchQueueSignature search_queue_signature(std::string_view query, long long new_tracks, double max_mb,
                                            double min_duration, std::string_view profile)
{
    SearchQueueSignature signature;
    // " Jazz " and "jazz" are the same search once trimmed and folded.
    signature.query = case_fold(trim(query));
    signature.profile = builtin_key(profile);
    signature.new_tracks = new_tracks;
    // NaN is unequal even to itself, so a signature holding it would match nothing; the default
    // size stands in for it.
    signature.max_mb = round3(std::isfinite(max_mb) ? max_mb : 25.0);
    // Zero counts as not given. With the lower bound on the next line, 0 and 7.5 both end up as
    // 10.
    const double duration = std::isfinite(min_duration) && min_duration != 0.0 ? min_duration : 10.0;
    signature.min_duration = round3(std::max(10.0, duration));
    return signature;
}

SearchQueueSignature search_queue_item_signature(const Json& item)
{
    const auto wanted = member_number(item, "new_tracks");
    const auto target = member_number(item, "target");
    // `target` is used as stored, without taking off the loaded count, so the signature does not
    // change as tracks are added. A target of 40 with 30 loaded counts as 40 here but as 10 in
    // search_queue_item_new_tracks.
    const long long new_tracks = wanted ? clamp_count(*wanted) : target ? clamp_count(*target) : 0;
    const std::string profile = member_string(item, "profile");
    return search_queue_signature(member_string(item, "query"), new_tracks,
                                  member_number(item, "max_mb").value_or(25.0),
                                  member_number(item, "min_duration").value_or(10.0),
                                  profile.empty() ? std::string_view("custom") : std::string_view(profile));
}

bool search_queue_runnable(const Json& item)
{
    const std::string status = string_field(item, "status");
    return status == "pending" || status == "retry";
}

std::optional<std::size_t> first_runnable_search(const Json& items)
{
    // Array order is run order, so an item set back to pending goes ahead of those behind it.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (search_queue_runnable(items[i]))
            return i;
    return std::nullopt;
}

std::optional<std::size_t> duplicate_search(const Json& items, const SearchQueueSignature& signature)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string status = string_field(items[i], "status");
        // Finished and failed searches are passed over, so the same search can be queued again
        // without counting as a duplicate.
        if (status != "retry" && status != "pending" && status != "running")
            continue;
        if (search_queue_item_signature(items[i]) == signature)
            return i;
    }
    return std::nullopt;
}

Json make_search_queue_item(std::string_view query, std::string_view profile, long long new_tracks, double max_mb,
                            double min_duration, std::string_view lang, const std::string& now, std::string id)
{
    const std::string key = builtin_key(profile);
    std::string name = trim(query);
    // Without a term the item is named after its profile; the fixed word below covers a blank
    // label.
    if (name.empty())
        name = trim(search_profile_label(key, lang));
    if (name.empty())
        name = "Suche";
    Json item = Json::object();
    item["id"] = std::move(id);
    // Trimmed again because the cut can leave a blank at the end.
    item["name"] = trim(utf8_substr(name, 0, 80));
    // The term is stored as given, since search_queue_signature does its own trimming and folding
    // when searches are compared.
    item["query"] = std::string(query);
    item["profile"] = key;
    item["new_tracks"] = new_tracks;
    item["max_mb"] = max_mb;
    // Infinity is replaced first, as std::max would let it through; 5 is raised to 10 and 12.5
    // stays.
    item["min_duration"] = std::max(10.0, std::isfinite(min_duration) ? min_duration : 10.0);
    item["status"] = "pending";
    item["created"] = now;
    return item;
}

std::optional<long long> search_queue_item_new_tracks(const Json& item, std::size_t loaded)
{
    if (const auto wanted = member_number(item, "new_tracks"))
        return clamp_count(*wanted);
    // The result is negative once more tracks are loaded than the target names: 100 with 120
    // loaded gives -20.
    if (const auto target = member_number(item, "target"))
        return clamp_count(*target) - static_cast<long long>(loaded);
    return std::nullopt;
}

std::string search_queue_item_label(const Json& item, std::string_view lang)
{
    for (const char* key : {"name", "query"}) {
        const std::string text = trim(member_string(item, key));
        if (!text.empty())
            return text;
    }
    const std::string profile = trim(member_string(item, "profile"));
    if (!profile.empty())
        return search_profile_label(profile, lang);
    return "-";
}

std::vector<std::string> search_queue_row(const Json& item, std::size_t loaded, std::string_view lang)
{
    // The cells are pushed in column order, so an empty value still needs its push or the later
    // ones shift to the left.
    std::vector<std::string> row;
    row.reserve(8);
    row.push_back(search_queue_item_label(item, lang));
    row.push_back(search_profile_label(member_string(item, "profile"), lang));
    const std::string query = trim(member_string(item, "query"));
    row.push_back(query.empty() ? std::string("-") : query);
    // A target already passed shows as 0 here, where search_queue_item_new_tracks would give a
    // negative count. With neither member readable the cell stays empty.
    std::string wanted;
    if (const auto n = member_number(item, "new_tracks"))
        wanted = std::to_string(clamp_count(*n));
    else if (const auto target = member_number(item, "target"))
        wanted = std::to_string(std::max(0LL, clamp_count(*target) - static_cast<long long>(loaded)));
    row.push_back(wanted);
    // Size and duration are shown as stored, not rounded or raised as in the signature. A missing
    // size leaves the cell blank, a missing duration shows 10.
    const Json& mb = field(item, "max_mb");
    row.push_back(mb.is_null() ? std::string() : json_text(mb));
    const Json& duration = field(item, "min_duration");
    row.push_back(duration.is_null() ? std::string("10") : json_text(duration));
    row.push_back(member_string(item, "status"));
    // The last change is shown if there was one, else the time of creation.
    const std::string updated = member_string(item, "updated");
    row.push_back(updated.empty() ? member_string(item, "created") : updated);
    return row;
}

int fail_stale_running(Json& items, const std::string& now, std::string_view lang)
{
    int changed = 0;
    for (Json& item : items) {
        // Only the status is compared, so an item that is really being run would be marked as
        // well. The error text is stored in the language of this call and stays in it.
        if (string_field(item, "status") != "running")
            continue;
        item["status"] = "failed";
        item["updated"] = now;
        item["error"] = pick(lang, "Der Lauf wurde unterbrochen (das Programm endete waehrend der Suche).",
                             "The run was interrupted (the program ended during the search).");
        ++changed;
    }
    return changed;
}

int retry_failed_searches(Json& items, const std::string& now)
{
    int changed = 0;
    for (Json& item : items) {
        // Items keep their place, so a failed search near the front runs before those queued
        // behind it. "retry" items need no change, being runnable already.
        if (string_field(item, "status") != "failed")
            continue;
        item["status"] = "pending";
        item["updated"] = now;
        ++changed;
    }
    return changed;
}

int remove_search_queue_items(Json& items, const std::vector<std::string>& ids)
{
    const std::set<std::string> doomed(ids.begin(), ids.end());
    Json kept = Json::array();
    int removed = 0;
    // The remaining items are moved into a new array in their old order, which then replaces the
    // old one. Ids that match no item have no effect, so the count can be lower than the number of
    // ids.
    for (Json& item : items) {
        if (doomed.count(string_field(item, "id")) != 0) {
            ++removed;
            continue;
        }
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
    return removed;
}

// Trimmed before the cut so that leading blanks do not use up the length, and after it for a blank
// left at the end. Blank input gives an empty text, which the caller has to handle.
std::string search_queue_rename_text(std::string_view typed) { return trim(utf8_substr(trim(typed), 0, 120)); }

} // namespace vel
