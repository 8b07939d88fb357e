// Settings load and migration on arbitrary file contents: load never fails,
// migration brings any object to the current schema with valid column
// lists, saves it, and is done after one pass; the typed readers always
// answer with a usable value.

#include "fuzz_support.h"

#include "core/columns.h"
#include "core/paths.h"
#include "core/settings.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace vel;

namespace {

void check_column_list(const Json& list)
{
    for (const Json& key : list) {
        FUZZ_CHECK(key.is_string());
        FUZZ_CHECK(is_column_key(key.get<std::string>()));
    }
}

bool lists_contain(const Json& list, const char* key)
{
    for (const Json& entry : list)
        if (entry == key) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::working_folder();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::write_bytes(paths().settings, bytes);

    Json settings = load_settings();
    FUZZ_CHECK(settings.is_object());
    const Json loaded = settings;

    // The typed readers answer for every key the file has, whatever its type.
    for (const auto& [key, value] : loaded.items()) {
        (void)value;
        (void)setting_text(loaded, key, "fallback");
        FUZZ_CHECK(std::isfinite(setting_number(loaded, key, 1.5)));
        (void)setting_int(loaded, key, 7);
        (void)setting_bool(loaded, key, true);
    }

    const bool had_visible = field(loaded, "visible_columns").is_array();
    migrate_settings(settings);
    FUZZ_CHECK(settings.is_object());
    const Json& visible = field(settings, "visible_columns");
    const Json& hidden = field(settings, "hidden_columns");
    if (settings != loaded) {
        // Migrated: the version is current and the column lists hold known
        // keys; the two columns added in schema 4 are shown, every other
        // column is either shown or hidden.
        FUZZ_CHECK(settings["ui_schema_version"] == UI_SCHEMA_VERSION);
        if (visible.is_array()) check_column_list(visible);
        if (hidden.is_array()) check_column_list(hidden);
        if (had_visible) {
            FUZZ_CHECK(lists_contain(visible, "license_risk"));
            FUZZ_CHECK(lists_contain(visible, "added_at"));
            for (const Json& key : hidden) FUZZ_CHECK(!lists_contain(visible, key.get<std::string>().c_str()));
            for (const ColumnDef& column : COLUMNS)
                FUZZ_CHECK(lists_contain(visible, column.key) != lists_contain(hidden, column.key));
        }
        // The migrated file was saved and reads back as it is in memory.
        FUZZ_CHECK(load_settings() == settings);
    }

    // A second pass has nothing left to do.
    Json twice = settings;
    migrate_settings(twice);
    FUZZ_CHECK(twice == settings);
    return 0;
}
