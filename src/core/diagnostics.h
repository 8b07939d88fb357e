#pragma once
// What the start diagnostics and the GUI self-test find out without a
// window: the rows of the diagnostics, the self-test's checks that need no
// widget (curation store, music roots, the website's version feed), and the
// feed request itself.

#include "core/json.h"
#include "core/paths.h"
#include "core/update_check.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

enum class CheckStatus { ok, warn, fail };

// A diagnostics or self-test row: name, status, value.
struct CheckRow {
    std::string name;
    CheckStatus status = CheckStatus::ok;
    std::string value;
};

// The message key of a status: test_ok, test_warn or test_fail.
const char* check_status_key(CheckStatus status);
// OK / WARN / FAIL, the same in every language (command-line output).
const char* check_status_token(CheckStatus status);

struct CheckCounts {
    int ok = 0;
    int warn = 0;
    int fail = 0;
};
CheckCounts count_checks(const std::vector<CheckRow>& rows);

// One line of the command-line self-test: "FAIL  Katalog geladen: <value>".
std::string check_console_line(const CheckRow& row);

// ---- start diagnostics ----

struct StartDiagnosticsInput {
    Paths paths;                 // a copy: the rows are collected on a worker
    std::string lang = "en";
    std::size_t loaded_records = 0;
    std::string column_saved_at; // the setting column_state_saved_at
};

// The rows in their order (reads the catalog file and the root hints).
std::vector<CheckRow> start_diagnostics_rows(const StartDiagnosticsInput& input);

// ---- GUI self-test ----

inline constexpr const char* SELF_TEST_CURATION_KEY = "__vel_gui_regression__";

// "Katalog geladen".
CheckRow catalog_loaded_check(const fs::path& catalog, std::size_t loaded_records);

// "Kuratierung schreibbar": writes the temporary entry into the store file,
// reads the file back and removes the entry again, also when a step failed
// (a store that did not exist before is removed again). A store that cannot
// be read or parsed is a failure and is not written at all, so its marks are
// never replaced by an empty store.
CheckRow curation_write_check(const fs::path& store_file);

// "Lokale Musiksuche Roots": the roots of the whole-computer scan scope.
CheckRow music_roots_check();

// ---- the website's version feed ----

// The feed is fetched and read by the update check (core/update_check.h).

// "Website-Version": equal to the running version (as text) is OK, any
// other version a warning, and so is any failure to get the feed.
CheckRow website_version_check(const UpdateFeed& feed);

} // namespace vel
