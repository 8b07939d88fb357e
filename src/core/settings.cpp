/*
 * Reads settings as a JSON object, moves older column lists to the current schema, and turns
 * single values into text, numbers or flags. Loading yields an empty object when nothing usable is
 * found, so the typed readers can run on the result and answer with their fallbacks. Saving goes
 * through one atomic writer that throws on failure; migration calls it and swallows the exception.
 * The settings object belongs to the caller, and migration changes it in place.
 */
#include "core/settings.h"

#include "core/atomic_file.h"
#include "core/columns.h"
#include "core/paths.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vel {

namespace {

bool contains_key(const std::vector<std::string>& list, const std::string& key)
{
    return std::find(list.begin(), list.end(), key) != list.end();
}

// ui_schema_version as a whole number; anything unusable counts as 0.
long long schema_version(const Json& settings)
{
    const Json& v = field(settings, "ui_schema_version");
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        // Out of range of a whole number the conversion is undefined; such a
        // value is as unusable as text.
        const double d = v.get<double>();
        // The fraction is cut off, so 3.9 counts as schema 3.
        return std::isfinite(d) && d > -1.0e18 && d < 1.0e18 ? static_cast<long long>(d) : 0;
    }
    if (v.is_string()) {
        const std::string text = trim(v.get_ref<const std::string&>());
        long long n = 0;
        const auto* end = text.data() + text.size();
        // from_chars refuses a leading plus, so it is stepped over. Requiring the parse to reach
        // the end rejects "4.0" and "4x", which then count as 0.
        const auto result = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, n);
        if (result.ec == std::errc() && result.ptr == end && !text.empty()) return n;
    }
    return 0;
}

std::vector<std::string> column_keys()
{
    std::vector<std::string> keys;
    for (const ColumnDef& column : COLUMNS) keys.emplace_back(column.key);
    return keys;
}

// Booleans, null and containers give nullopt. from_chars also accepts "inf" and "nan", so callers
// must test the result with isfinite.
std::optional<double> number_of(const Json& v)
{
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string text = trim(v.get_ref<const std::string&>());
        double d = 0;
        const auto* end = text.data() + text.size();
        const auto result = std::from_chars(text.data(), end, d);
        if (!text.empty() && result.ec == std::errc() && result.ptr == end) return d;
    }
    return std::nullopt;
}

} // namespace

Json load_settings() { return load_settings(paths().settings); }

Json load_settings(const fs::path& file)
{
    auto parsed = read_json_file(file);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

void save_settings(const Json& settings) { write_json_atomic(paths().settings, settings); }

void write_json_atomic(const fs::path& path, const Json& payload)
{
    if (path.empty()) throw std::runtime_error("no target file for JSON write");
    std::error_code ec;
    // A bare file name has no parent, and creating an empty path would report an error.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw std::runtime_error("cannot create " + path_to_utf8(path.parent_path()) + ": " + ec.message());
    }
    write_file_atomic(path, dump_json(payload));
}

Json& migrate_settings(Json& settings)
{
    if (!settings.is_object()) settings = Json::object();
    // An equal or newer version returns before any save, so repeated calls don't rewrite the file.
    if (schema_version(settings) >= UI_SCHEMA_VERSION) return settings;

    const std::vector<std::string> order = column_keys();
    struct Required {
        const char* key;
        const char* anchor;
    };
    // Each key is placed directly after its anchor column when that one is visible.
    const Required required[] = {{"license_risk", "license"}, {"added_at", "is_new"}};

    const Json& visible = field(settings, "visible_columns");
    const Json& hidden = field(settings, "hidden_columns");
    if (visible.is_array()) {
        std::vector<std::string> kept;
        for (const Json& entry : visible) {
            const std::string key = json_text(entry);
            if (is_column_key(key)) kept.push_back(key);
        }
        for (const Required& r : required) {
            if (contains_key(kept, r.key)) continue;
            const auto anchor = std::find(kept.begin(), kept.end(), r.anchor);
            if (anchor != kept.end()) {
                kept.insert(anchor + 1, r.key);
            } else {
                const auto index = static_cast<std::size_t>(column_index(r.key));
                // Without the anchor the key takes its standard position, capped at the list's
                // end: index 9 with three kept keys inserts at 3.
                kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(index, kept.size())), r.key);
            }
        }
        // Once a visible list exists, the hidden list is rebuilt as everything not in it; the
        // stored hidden list is ignored.
        Json hidden_out = Json::array();
        for (const std::string& key : order)
            if (!contains_key(kept, key)) hidden_out.push_back(key);
        settings["visible_columns"] = kept;
        settings["hidden_columns"] = std::move(hidden_out);
    } else if (hidden.is_array()) {
        std::vector<std::string> listed;
        for (const Json& entry : hidden) listed.push_back(json_text(entry));
        Json hidden_out = Json::array();
        for (const std::string& key : order) {
            // With only a hidden list, leaving these two out is what makes them visible. Walking
            // the standard order also drops unknown and repeated entries.
            if (key == "license_risk" || key == "added_at") continue;
            if (contains_key(listed, key)) hidden_out.push_back(key);
        }
        settings["hidden_columns"] = std::move(hidden_out);
    }

    // Set before saving, so even after a failed save this object isn't migrated twice.
    settings["ui_schema_version"] = UI_SCHEMA_VERSION;
    try {
        save_settings(settings);
    } catch (const std::exception&) {
        // The next successful save writes the migrated lists.
    }
    return settings;
}

std::string setting_text(const Json& settings, std::string_view key, std::string_view fallback)
{
    const Json& v = field(settings, key);
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        return text.empty() ? std::string(fallback) : text;
    }
    if (v.is_null() || v.is_boolean() || v.is_structured()) return std::string(fallback);
    return json_text(v);
}

double setting_number(const Json& settings, std::string_view key, double fallback)
{
    const auto n = number_of(field(settings, key));
    return n && std::isfinite(*n) ? *n : fallback;
}

long long setting_int(const Json& settings, std::string_view key, long long fallback)
{
    const Json& v = field(settings, key);
    // Integers skip the double conversion, which would lose digits above 2^53.
    if (v.is_number_integer()) return v.get<long long>();
    const auto n = number_of(v);
    // The limit lies below 2^63, about 9.22e18, keeping the cast defined. The cast truncates
    // toward zero: "7.9" gives 7.
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 9.0e18) return fallback;
    return static_cast<long long>(*n);
}

bool setting_bool(const Json& settings, std::string_view key, bool fallback)
{
    const Json& v = field(settings, key);
    if (v.is_boolean()) return v.get<bool>();
    // Any nonzero number is true, whereas the text "2" matches no listed word and gives the
    // fallback.
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) {
        const std::string text = to_lower(trim(v.get_ref<const std::string&>()));
        if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
        if (text == "false" || text == "0" || text == "no" || text == "off") return false;
    }
    return fallback;
}

} // namespace vel
