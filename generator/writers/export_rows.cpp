/*
 * Flattens the catalog's records into rows that hold display text, numbers and links side by side.
 * build_export_rows walks the records, derives the ratings, mark and links of each one first, and
 * then fills one cell per export column, partly from those derived values. The column list fixes
 * the layout: a column's position there is its index in both cells and numbers, and the lookups by
 * key depend on it.
 */
#include "writers/export_rows.h"

#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>

namespace gen {

// Built once on first use and constant afterwards. A new key is read straight from the record
// unless build_export_rows has a branch for it.
const std::vector<ExportColumn>& export_columns()
{
    using K = ExportKind;
    static const std::vector<ExportColumn> columns = {
        {"title", K::Text},
        {"creator", K::Text},
        {"source", K::Text},
        {"duration", K::Number},
        {"size_mb", K::Number},
        {"bit_rate", K::Number},
        {"quality_score", K::Number},
        {"quality_signal", K::Text},
        {"license", K::Text},
        {"license_risk", K::Text},
        {"license_url", K::Text},
        {"license_notice", K::Text},
        {"attribution", K::Text},
        {"music_direction", K::Text},
        {"repeatability_score", K::Number},
        {"spectral_flatness", K::Number},
        {"spectral_centroid_hz", K::Number},
        {"zero_crossing_rate", K::Number},
        {"energy_variation", K::Number},
        {"rms_db", K::Number},
        {"loudness_lufs", K::Number},
        {"loudness_range_lu", K::Number},
        {"playback_fit", K::Text},
        {"curation_status", K::Text},
        {"is_new", K::Text},
        {"added_at", K::Text},
        {"fingerprint_group", K::Text},
        {"keywords", K::Text},
        {"local_path", K::Text},
        {"page_url", K::Text},
        {"download_url", K::Text},
        {"track_id", K::Text},
    };
    return columns;
}

int export_column_index(const char* key)
{
    const auto& cols = export_columns();
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (std::string_view(cols[i].key) == key)
            return static_cast<int>(i);
    return -1;
}

// An unknown key yields a shared static empty string, so the reference stays valid. A known key
// needs cells already sized to the columns, as build_export_rows leaves them.
const std::string& ExportRow::cell(const char* key) const
{
    static const std::string empty;
    const int i = export_column_index(key);
    return i < 0 ? empty : cells[static_cast<std::size_t>(i)];
}

// Unknown keys, text columns and values that are missing or not finite all give nullopt.
std::optional<double> ExportRow::number(const char* key) const
{
    const int i = export_column_index(key);
    return i < 0 ? std::nullopt : numbers[static_cast<std::size_t>(i)];
}

// Works byte by byte, so a blank becomes %20 and C3 A9 becomes %C3%A9. The percent sign is encoded
// too, so a path must pass through only once.
std::string url_encode_path(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
            c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Checks the scheme alone, ignoring case and outer blanks; relative addresses and schemes such as
// javascript: are refused.
bool linkable_url(const std::string& url)
{
    const std::string folded = vel::to_lower(vel::trim(url));
    return vel::starts_with(folded, "http://") || vel::starts_with(folded, "https://") || vel::starts_with(folded, "file:");
}

namespace {

// With root /w and cache folder /w/cache, the file /w/audio/a.mp3 becomes ../audio/a.mp3, while
// /other/a.mp3 becomes a file address.
std::string audio_href(const std::string& local_path, const ExportContext& ctx)
{
    if (vel::trim(local_path).empty())
        return {};
    std::filesystem::path p = vel::path_from_utf8(local_path);
    // Relative paths count from the working folder, not from the process's current directory.
    if (p.is_relative())
        p = ctx.root / p;
    // Folds ".." parts before the test below, so a path that climbs out of the root is seen as
    // outside. This is purely textual: the file need not exist and symbolic links are not
    // followed.
    p = p.lexically_normal();
    const std::filesystem::path rel = p.lexically_relative(ctx.cache_dir);
    // Inside the working folder the page refers to the file relatively, so the
    // folder may move; anything else becomes a file address.
    const std::filesystem::path from_root = p.lexically_relative(ctx.root);
    const bool inside_root = !from_root.empty() && *from_root.begin() != "..";
    if (inside_root && !rel.empty())
    {
#ifdef _WIN32
        // Backslashes must become slashes before encoding, or they would turn into %5C.
        return url_encode_path(vel::replace_all(vel::path_to_utf8(rel), "\\", "/"));
#else
        return url_encode_path(vel::path_to_utf8(rel));
#endif
    }
    return vel::file_url(p);
}

// Only "favorite" and "reject" on the record outrank the store. A record that says "neutral" still
// takes a stored mark, and any other stored value reads as "neutral".
std::string mark_of(const vel::Json& record, const vel::CurationIndex& index)
{
    const std::string own = vel::trim(vel::string_field(record, "curation_status"));
    if (own == "favorite" || own == "reject")
        return own;
    const std::string stored = index.status(record);
    return (stored == "favorite" || stored == "reject") ? stored : "neutral";
}

} // namespace

std::vector<ExportRow> build_export_rows(const vel::Json& document, const ExportContext& ctx, const vel::Json& curation_store)
{
    std::vector<ExportRow> rows;
    const vel::Json& records = vel::field(document, "records");
    if (!records.is_array())
        return rows;
    const vel::CurationIndex index(curation_store);
    const auto& cols = export_columns();
    rows.reserve(records.size());
    for (const auto& record : records) {
        // Skipped entries leave no gap, so a row's position can differ from its record's position
        // in the document.
        if (!record.is_object())
            continue;
        ExportRow row;
        // Points into the document, which must outlive the rows and stay unchanged while they are
        // used.
        row.record = &record;
        row.identity = vel::record_identity(record);
        const vel::LicenseRisk risk = vel::license_risk_info(record, ctx.derive);
        row.license_severity = risk.severity;
        row.license_label = risk.label;
        row.license_reason = risk.reason;
        const vel::LabelReason quality = vel::quality_info(record, ctx.derive);
        row.quality_label = quality.label;
        row.quality_reason = quality.reason;
        row.profile_score = vel::quality_profile_score(record, ctx.derive).score;
        row.curation = mark_of(record, index);
        row.attribution = vel::attribution_line(record);
        row.audio_href = audio_href(vel::string_field(record, "local_path"), ctx);
        const std::string page = vel::trim(vel::string_field(record, "page_url"));
        row.page_href = linkable_url(page) ? page : std::string();

        // Both lists get one slot per column, so one index serves both; text columns keep an empty
        // number.
        row.cells.resize(cols.size());
        row.numbers.resize(cols.size());
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const std::string_view key = cols[c].key;
            std::string& cell = row.cells[c];
            if (key == "quality_signal")
                cell = row.quality_label;
            else if (key == "license_risk")
                cell = row.license_label;
            else if (key == "attribution")
                cell = row.attribution;
            else if (key == "curation_status")
                cell = row.curation;
            else if (key == "is_new")
                cell = vel::json_truthy(vel::field(record, "is_new")) ? "yes" : "";
            else if (key == "playback_fit") {
                const vel::Json& v = vel::field(record, "playback_fit");
                cell = v.is_boolean() ? (v.get<bool>() ? "yes" : "no") : vel::record_value(record, key);
            } else
                cell = vel::record_value(record, key);
            if (cols[c].kind == ExportKind::Number) {
                // NaN and infinities leave the number empty, while the cell keeps its text.
                const auto n = vel::numeric_value(record, key);
                if (n && std::isfinite(*n))
                    row.numbers[c] = n;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace gen
