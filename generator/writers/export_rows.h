#pragma once
// The rows every export shares: one per record, with the cells of the export
// columns and the derived values (traffic lights, curation mark, attribution,
// links), computed once per run.

#include "core/derived.h"
#include "core/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gen {

enum class ExportKind { Text, Number };

struct ExportColumn {
    const char* key;
    ExportKind kind;
};

// Columns of the CSV, text, XML, spreadsheet and database exports, in order.
const std::vector<ExportColumn>& export_columns();
int export_column_index(const char* key); // -1 when unknown

struct ExportRow {
    const vel::Json* record = nullptr;
    std::string identity;
    std::vector<std::string> cells;             // display text per export column
    std::vector<std::optional<double>> numbers; // value of numeric columns
    int license_severity = 2;
    std::string license_label, license_reason;
    std::string quality_label, quality_reason;
    std::optional<double> profile_score;
    std::string curation;     // "favorite", "reject" or "neutral"
    std::string attribution;
    std::string audio_href;   // URL of the audio file relative to the cache folder ("" when none)
    std::string page_href;    // page address when it is http, https or file ("" otherwise)

    const std::string& cell(const char* key) const;
    std::optional<double> number(const char* key) const;
};

struct ExportContext {
    std::filesystem::path root;      // working folder
    std::filesystem::path cache_dir; // where the outputs go
    vel::DeriveContext derive;       // language, thresholds, profile
    std::string generated_at;        // local time of this run
};

// Builds the rows of all records of `document` in catalog order. The curation
// mark is the record's own curation_status, else the store's mark.
std::vector<ExportRow> build_export_rows(const vel::Json& document, const ExportContext& ctx, const vel::Json& curation_store);

// Percent-encodes a relative path for use in a URL (slashes stay).
std::string url_encode_path(const std::string& path);

// True for addresses that may become links: http, https and file.
bool linkable_url(const std::string& url);

} // namespace gen
