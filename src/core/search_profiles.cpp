/*
 * Supplies the search form with profiles and with numbers checked after typing. search_profile_map
 * joins the built-in table with the profiles saved in the settings, and the key and label lookups
 * work on the vector it returns. Saving goes the other way: a cleaned name and a record go into
 * the settings object, and the map has to be built again before it shows them. The number parsers
 * at the end use none of this and report unusable input as an empty optional.
 */
#include "core/search_profiles.h"

#include "core/record.h"
#include "core/search_args.h"
#include "core/settings.h"
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vel {

namespace {

// A member that is missing, null or an empty text takes the default.
bool member_empty(const Json& value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// A number is turned into text, so a query stored as 1984 still works; arrays, objects and
// booleans take the fallback.
std::string member_text(const Json& object, std::string_view key, const std::string& fallback)
{
    const Json& value = field(object, key);
    if (member_empty(value) || value.is_structured() || value.is_boolean())
        return fallback;
    return json_text(value);
}

// Text that does not read as a number and non-finite values take the fallback too, so the result
// is finite as long as the fallback is.
double member_number(const Json& object, std::string_view key, double fallback)
{
    const Json& value = field(object, key);
    if (member_empty(value))
        return fallback;
    const auto number = numeric_json(value);
    return number && std::isfinite(*number) ? *number : fallback;
}

} // namespace

std::vector<SearchProfileEntry> search_profile_map(const Json& settings)
{
    std::vector<SearchProfileEntry> map;
    map.reserve(SEARCH_PROFILES.size());
    // Built-in entries leave new_tracks unset; the saved ones below are given a count.
    for (const SearchProfile& profile : SEARCH_PROFILES)
        map.push_back({profile.key, profile.label_de, profile.label_en, profile.query, profile.min_duration,
                       profile.max_mb, std::nullopt});
    const Json& saved = field(settings, "custom_search_profiles");
    if (!saved.is_object())
        return map;
    const long long default_new =
        setting_int(settings, "search_new_tracks", setting_defaults::search_new_tracks);
    for (const auto& [raw_name, value] : saved.items()) {
        // Trimming comes before the key is made, so " Jazz" and "Jazz" both become "user:Jazz" and
        // meet in the duplicate check below.
        const std::string name = trim(raw_name);
        if (!value.is_object() || name.empty())
            continue;
        SearchProfileEntry entry;
        entry.key = std::string(USER_PROFILE_PREFIX) + name;
        entry.label_de = member_text(value, "de", name + " (eigene)");
        entry.label_en = member_text(value, "en", name + " (custom)");
        entry.query = member_text(value, "query", "");
        entry.max_mb = member_number(value, "max_mb", 25.0);
        entry.min_duration = member_number(value, "min_duration", 10.0);
        const double wanted = member_number(value, "new_tracks", static_cast<double>(default_new));
        // Casting a double beyond the range of long long is undefined, and 9.0e18 lies just below
        // that limit of about 9.22e18. Fractions are cut towards zero: 12.7 gives 12.
        entry.new_tracks = std::fabs(wanted) < 9.0e18 ? static_cast<long long>(wanted) : default_new;
        // A later member of the same trimmed name replaces the earlier one.
        bool replaced = false;
        for (SearchProfileEntry& existing : map)
            if (existing.key == entry.key) {
                // Copied, not moved, because the loop goes on comparing with entry.key after a
                // hit. The new entry takes over the earlier one's place in the order.
                existing = entry;
                replaced = true;
            }
        if (!replaced)
            map.push_back(std::move(entry));
    }
    return map;
}

// The pointer leads into `map`, so it is valid only while that vector lives unchanged; nullptr
// means the key is unknown.
const SearchProfileEntry* find_profile_entry(const std::vector<SearchProfileEntry>& map, std::string_view key)
{
    for (const SearchProfileEntry& entry : map)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

std::string profile_entry_label(const SearchProfileEntry& entry, std::string_view lang)
{
    const std::string& own = lang == "de" ? entry.label_de : entry.label_en;
    if (!own.empty())
        return own;
    if (!entry.label_en.empty())
        return entry.label_en;
    return entry.key;
}

std::string profile_map_label(const std::vector<SearchProfileEntry>& map, std::string_view key, std::string_view lang)
{
    const SearchProfileEntry* entry = find_profile_entry(map, key);
    if (!entry)
        entry = find_profile_entry(map, "custom");
    // The key itself is the last resort, for a map that has no custom entry either.
    return entry ? profile_entry_label(*entry, lang) : std::string(key);
}

std::string profile_key_for_label(const std::vector<SearchProfileEntry>& map, std::string_view label,
                                  std::string_view lang)
{
    // Labels need not be unique. In a map from search_profile_map the built-in entries come first,
    // so one of them wins over a saved profile with the same label. `lang` must be the language
    // the label was shown in.
    for (const SearchProfileEntry& entry : map)
        if (profile_entry_label(entry, lang) == label)
            return entry.key;
    return "custom";
}

Json user_profile_record(const std::string& name, const std::string& query, long long new_tracks, double max_mb,
                         double min_duration, const std::string& updated)
{
    // The member names must stay those search_profile_map reads, or a saved value silently falls
    // back to its default there.
    Json record = Json::object();
    record["de"] = name + " (eigene)";
    record["en"] = name + " (custom)";
    record["query"] = query;
    record["new_tracks"] = new_tracks;
    record["max_mb"] = max_mb;
    record["min_duration"] = min_duration;
    record["updated"] = updated;
    return record;
}

// `name` should already be trimmed and not empty: the map trims names when reading, so the key
// returned for " Jazz" would not be found in it.
std::string store_user_profile(Json& settings, const std::string& name, Json record)
{
    if (!settings.is_object())
        settings = Json::object();
    Json& saved = settings["custom_search_profiles"];
    if (!saved.is_object())
        saved = Json::object();
    saved[name] = std::move(record);
    return std::string(USER_PROFILE_PREFIX) + name;
}

// The first trim keeps leading blanks from using up the 80 characters; the second removes a blank
// the cut may leave at the end.
std::string user_profile_name(std::string_view typed) { return trim(utf8_substr(trim(typed), 0, 80)); }

std::optional<long long> parse_form_int(std::string_view text)
{
    const std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Long runs of digits are beyond the limit anyway.
    const std::size_t first = digits.find_first_not_of('0');
    // Leading zeros do not count, so "0000000000005" passes as 5. At most 12 significant digits
    // cannot overflow long long, which is why the from_chars result needs no check.
    if (first != std::string_view::npos && digits.size() - first > 12)
        return std::nullopt;
    long long value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Tested before the sign is applied, so the limit holds for negative input as well.
    if (value > GENERATOR_MAX_TRACKS)
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> parse_form_decimal(std::string_view text)
{
    std::string number = trim(text);
    for (char& c : number)
        if (c == ',')
            c = '.';
    std::string_view view = number;
    // std::from_chars accepts a minus but no leading plus.
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    if (view.empty())
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    // The whole text must be used up: "1.234,5" has become "1.234.5", where parsing stops at the
    // second point, so it is refused. The finite test is needed because from_chars also reads
    // "inf" and "nan".
    if (result.ec != std::errc() || result.ptr != view.data() + view.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string form_number_text(double value) { return format_min_duration(value); }

} // namespace vel
