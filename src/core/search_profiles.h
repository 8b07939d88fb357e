#pragma once
// What the search form offers and reads: the profile map (the built-in
// search profiles, then the user's saved ones from the settings), their
// labels, the record a saved profile is stored as, and the numbers of the
// form as the user typed them.

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The generator takes --max-tracks up to this many; a count that would ask
// for more is not a number the form accepts.
inline constexpr long long GENERATOR_MAX_TRACKS = 100000000;

struct SearchProfileEntry {
    std::string key; // built-in key, or "user:" + name
    std::string label_de;
    std::string label_en;
    std::string query;
    double min_duration = 10.0;
    double max_mb = 25.0;
    std::optional<long long> new_tracks; // saved user profiles only
};

inline constexpr std::string_view USER_PROFILE_PREFIX = "user:";

// The built-in profiles in their order, then one entry per saved profile of
// `custom_search_profiles` in the settings object's order (members that are
// not objects and names blank after trimming are skipped).
std::vector<SearchProfileEntry> search_profile_map(const Json& settings);
const SearchProfileEntry* find_profile_entry(const std::vector<SearchProfileEntry>& map, std::string_view key);

// The label in `lang`, else the English one, else the key.
std::string profile_entry_label(const SearchProfileEntry& entry, std::string_view lang);
// The label of `key` in the map; an unknown key gives the label of custom.
std::string profile_map_label(const std::vector<SearchProfileEntry>& map, std::string_view key,
                              std::string_view lang);
// The first key in map order whose label is `label`, else "custom".
std::string profile_key_for_label(const std::vector<SearchProfileEntry>& map, std::string_view label,
                                  std::string_view lang);

// A saved profile as stored under its name; `updated` in local time text.
Json user_profile_record(const std::string& name, const std::string& query, long long new_tracks, double max_mb,
                         double min_duration, const std::string& updated);
// Sets (or replaces) the saved profile `name` (making the member an object
// first when it is missing or not one); returns the profile's key.
std::string store_user_profile(Json& settings, const std::string& name, Json record);
// A name as typed: trimmed and cut to its first 80 characters.
std::string user_profile_name(std::string_view typed);

// ---- numbers as typed ----
// A whole number (optional sign, digits, blanks around); nothing for a
// decimal point, letters, or a magnitude above GENERATOR_MAX_TRACKS.
std::optional<long long> parse_form_int(std::string_view text);
// A decimal with point or comma (also 1e3 forms); nothing for inf, nan and
// anything that is not a finite number.
std::optional<double> parse_form_decimal(std::string_view text);
// "35", "12.5": up to six significant digits, no trailing zeros.
std::string form_number_text(double value);

} // namespace vel
