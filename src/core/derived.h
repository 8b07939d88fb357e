#pragma once
// Values derived from records: licence and quality traffic lights, profile
// score, track structure, loudness hint, attribution line and cell texts.

#include "core/json.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

struct QualityProfile {
    const char* key;
    const char* label_de;
    const char* label_en;
    const char* description_de;
    const char* description_en;
    double duration_weight;
    double loop_weight;
    double license_weight;
    double size_weight;
};
extern const std::array<QualityProfile, 5> QUALITY_PROFILES;
const QualityProfile& quality_profile(std::string_view key); // unknown -> general
bool is_quality_profile_key(std::string_view key);

// What the derived values depend on besides the record itself.
struct DeriveContext {
    std::string lang = "en";
    std::string quality_profile_key = "general";
    double green_min = 75;      // setting quality_green_min (0/empty -> 75)
    double yellow_min = 55;     // setting quality_yellow_min (0/empty -> 55)
    // Does the record's audio file exist (playback may relink it)? Default:
    // std::filesystem::exists(local_track_path(record)).
    std::function<bool(const Json& record)> local_file_exists;
    // The curation mark of a record ("favorite", "reject", "neutral").
    // Default: the record's own curation_status field.
    std::function<std::string(const Json& record)> curation_status;
};
// Context from the settings object and language.
DeriveContext derive_context_from_settings(const Json& settings, std::string_view lang, std::string_view profile_key);

struct LicenseRisk {
    std::string label;
    std::string reason;
    int severity = 2;
};
LicenseRisk license_risk_info(const Json& record, const DeriveContext& ctx);
std::string license_tag(const Json& record, const DeriveContext& ctx);

std::string quality_profile_label(std::string_view key, std::string_view lang);
std::string quality_profile_description(std::string_view key, std::string_view lang);

struct ProfileScore {
    std::optional<double> score;
    std::string reason;
};
ProfileScore quality_profile_score(const Json& record, const DeriveContext& ctx);
// The profile's adjustment of a base score (the one formula behind the
// profile score, shared with the table's prepared sort keys).
double quality_profile_adjustment(const QualityProfile& profile, double duration, double repeat, int severity,
                                  double size_mb);

// The loudness hint of a measured track suggests the gain to this
// integrated loudness; a loudness range above the limit counts as dynamic.
inline constexpr double LOUDNESS_TARGET_LUFS = -16.0;
inline constexpr double LOUDNESS_WIDE_RANGE_LU = 15.0;

struct LabelReason {
    std::string label;
    std::string reason;
};
LabelReason quality_info(const Json& record, const DeriveContext& ctx);
LabelReason track_structure_info(const Json& record, const DeriveContext& ctx);
// From the EBU R128 loudness the generator measured (loudness_lufs,
// loudness_range_lu) when there is one, else estimated from the analysis
// values; the reason says which.
LabelReason loudness_info(const Json& record, const DeriveContext& ctx);
std::string attribution_line(const Json& record);
std::string table_value(const Json& record, std::string_view key, const DeriveContext& ctx);
// The 25 cell texts of a record in column order, each derived value computed
// once (for table refreshes and the search index).
std::array<std::string, 25> table_row_values(const Json& record, const DeriveContext& ctx);

// Sets the runtime fields on every record (in memory only).
void enrich_runtime_fields(RecordList& records, const DeriveContext& ctx);
void enrich_runtime_fields(Json& record, const DeriveContext& ctx);

// Runtime field names that never reach a file.
extern const std::array<const char*, 6> RUNTIME_FIELDS;

} // namespace vel
