#pragma once
// The local scan log: one JSON object per line, appended once per scan and
// never rewritten; read back for the latest-scan page and the CSV and HTML
// export of all scans.

#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

// The columns of the page and the CSV, in order.
inline constexpr const char* SCAN_LOG_COLUMNS[] = {"time",           "stopped",        "roots", "recursive",
                                                   "exclude_system", "processed",      "skipped_system",
                                                   "found",          "seconds",        "sample"};

inline constexpr const char* SCAN_LOG_DEFAULT_TITLE = "Velmora Scan Logs";

struct ScanLogInput {
    bool stopped = false;
    long long found = 0;
    long long processed = 0;
    long long skipped = 0;
    std::vector<fs::path> roots;
    bool recursive = true;
    bool exclude_system = true;
    std::optional<double> seconds; // none without a start time
    std::vector<fs::path> sample;  // only the first 50 are kept
    std::string time;              // local time; empty: now
};

// The entry with its members in log order; seconds rounded to two decimals.
Json make_scan_log_entry(const ScanLogInput& input);

// One line without its line feed: a blank after each comma and colon,
// non-ASCII as it is (invalid UTF-8 replaced).
std::string scan_log_line(const Json& entry);

// Appends the line (creating the folder). A last line that a crash left
// without its line feed gets one first, so it cannot swallow this entry.
// Throws std::runtime_error.
void append_scan_log_entry(const fs::path& log_file, const Json& entry);

// The objects of the log in file order. A line that cannot be read is
// skipped and named in the application log; the lines after it still count.
std::vector<Json> load_scan_log_entries(const fs::path& log_file);

// The text of one cell: lists joined by "; ", booleans "True"/"False",
// numbers as stored, missing members and null empty.
std::string scan_log_cell(const Json& entry, std::string_view column);

// The page: one line of UTF-8 with a table sortable by a click on a heading.
std::string scan_log_html(const std::vector<Json>& entries, const std::string& title = SCAN_LOG_DEFAULT_TITLE);
// Atomic write of the page. Throws std::runtime_error.
void write_scan_log_html(const std::vector<Json>& entries, const fs::path& html_path,
                         const std::string& title = SCAN_LOG_DEFAULT_TITLE);

// One CSV field: quoted when it holds a comma, a double quote or a line
// break; a field that a spreadsheet would take for a formula gets a leading '.
std::string csv_field(std::string_view text);
// Header and one line per entry, CR LF after each, no byte-order mark.
std::string scan_log_csv(const std::vector<Json>& entries);

} // namespace vel
