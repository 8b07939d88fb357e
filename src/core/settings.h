#pragma once
// The settings file velmora_settings.json: load, atomic save, migration to the
// current interface schema, and the typed registry of keys with defaults.

#include "core/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vel {

inline constexpr int UI_SCHEMA_VERSION = 4;

// Never fails: missing, unreadable, invalid or non-object files give {}.
Json load_settings();
Json load_settings(const fs::path& file);

// Atomic write of the settings file. Throws std::runtime_error on failure.
void save_settings(const Json& settings);

// Through a unique temporary sibling (write_file_atomic). Throws std::runtime_error.
void write_json_atomic(const fs::path& path, const Json& payload);

// Brings old files to schema 4 (column lists) and saves them (save failures
// are ignored). Returns the same object.
Json& migrate_settings(Json& settings);

// Typed readers with the "missing" rules of the settings table: null, "" and
// {} count as missing for text/profile keys.
std::string setting_text(const Json& settings, std::string_view key, std::string_view fallback);
double setting_number(const Json& settings, std::string_view key, double fallback);
long long setting_int(const Json& settings, std::string_view key, long long fallback);
bool setting_bool(const Json& settings, std::string_view key, bool fallback);

// Settings defaults used by several Parts.
namespace setting_defaults {
inline constexpr const char* language = "auto";
inline constexpr const char* sort_key = "title";
inline constexpr const char* curation_filter = "all";
inline constexpr int volume = 80;
inline constexpr const char* quality_profile = "general";
inline constexpr double quality_green_min = 75;
inline constexpr double quality_yellow_min = 55;
inline constexpr const char* compression_profile = "balanced";
inline constexpr const char* search_profile = "custom";
inline constexpr int search_new_tracks = 25;
inline constexpr double search_max_mb = 25;
inline constexpr double search_min_duration = 10;
inline constexpr const char* generator_contact = ""; // User-Agent contact of the archives' requests
} // namespace setting_defaults

} // namespace vel
