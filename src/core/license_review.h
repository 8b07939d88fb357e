#pragma once
// The licence tools without windows: which tracks still need a licence
// review, the fields a review mark sets, the audit CSV, the attribution
// text, and the check of a track's web page for its title, creator and
// licence.

#include "core/derived.h"
#include "core/json.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// ---- to-do list and marks ----

// The record's license_review_status, trimmed and lower-cased.
std::string license_review_status(const Json& record);
// "checked", "unclear" or "rejected".
bool is_license_review_mark(std::string_view mark);

// Records that need licence attention, worst light first, then by title
// (case-folded): every record not marked checked whose light is yellow or
// red, or that is marked unclear or rejected.
RecordList license_todo_records(const RecordList& records, const DeriveContext& ctx);

// The address a to-do row shows and opens: page_url, else download_url.
std::string license_todo_url(const Json& record);

// The fields a mark sets on every record sharing an alias with a marked
// one: license_review_status, license_reviewed_at = now, and for
// "rejected" curation_status = "reject".
Json license_mark_fields(std::string_view mark, const std::string& now);

// The fields the audit and the attribution read, as text, copied out of a
// record on the GUI thread (so a worker never touches a loaded record).
struct LicenseFields {
    std::string title;
    std::string creator;
    std::string source;
    std::string license;
    std::string license_url;
    std::string license_notice;
    std::string page_url;
    std::string download_url;
};
LicenseFields license_fields(const Json& record);
// A record holding the non-empty fields again (on the worker).
Json license_fields_record(const LicenseFields& fields);

// ---- audit ----

inline constexpr const char* LICENSE_AUDIT_FILE = "music_library_license_audit.csv";

// "attribution missing", "manual license review" or empty.
std::string license_audit_warning(const Json& record);
// One cell: a leading ' before =, +, -, @, a tab or a carriage return (the
// data comes from the internet and must not become a formula), quoted
// when it holds ";", a quote or a line break.
std::string audit_csv_cell(std::string_view text);
// Header and one line per record, ";"-separated, CRLF, no byte-order mark.
std::string license_audit_csv(const std::vector<Json>& records, std::string_view lang);
// Replaces <cache_dir>/music_library_license_audit.csv; returns its path.
// Throws std::runtime_error.
fs::path write_license_audit(const std::vector<Json>& records, std::string_view lang, const fs::path& cache_dir);

// ---- attribution ----

// One attribution_line per record, each ended by the platform's line break.
std::string attribution_text(const std::vector<Json>& records);
// Writes a new music_attribution_<stamp>.txt (with "_2", "_3", ... when
// that name is taken) in `cache_dir`; returns its path. Throws
// std::runtime_error.
fs::path write_attribution(const std::vector<Json>& records, const fs::path& cache_dir, std::string_view stamp);

// ---- source check ----

inline constexpr std::size_t LICENSE_SOURCE_MAX_TRACKS = 160;
inline constexpr std::size_t LICENSE_SOURCE_MAX_BYTES = 350000;
inline constexpr int LICENSE_SOURCE_TIMEOUT_MS = 10000;
inline constexpr const char* LICENSE_SOURCE_USER_AGENT = "Velmora/1.0";

struct LicenseSourceItem {
    std::string title;
    std::string creator;
    std::string license;
    std::string url; // trimmed page_url
};

// The chosen tracks whose page_url is an http or https address (a file://
// page of a local import is left out like an empty one), at most the
// first LICENSE_SOURCE_MAX_TRACKS, in order.
std::vector<LicenseSourceItem> license_source_items(const RecordList& chosen);

// Names ("title", "creator", "license") of the values found in the
// case-folded page text; each value trimmed, case-folded, cut to 80
// characters.
std::vector<std::string> license_source_hits(std::string_view folded_page, const LicenseSourceItem& item);

struct LicenseSourceResult {
    std::string status;     // "OK", "WARN", "FEHLER"/"ERROR"
    std::string detail;
    bool cancelled = false; // the check was stopped during this request
};

// Fetches the page (user agent Velmora/1.0, redirects followed within
// http/https, at most 350000 bytes read) and looks for the values on it.
// OK needs a hit; a reachable page naming none of them is WARN; a failure
// or an HTTP error status is an error row with the reason (240 characters).
LicenseSourceResult check_license_source(const LicenseSourceItem& item, std::string_view lang,
                                         int timeout_ms = LICENSE_SOURCE_TIMEOUT_MS,
                                         const std::atomic<bool>* cancel = nullptr);

// UTF-8 with invalid bytes dropped.
std::string drop_invalid_utf8(std::string_view bytes);

} // namespace vel
