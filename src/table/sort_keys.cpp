/*
 * Derives sort keys for table columns straight from the raw record, skipping the texts a cell
 * would show. Both score-based keys go through profile_score, which gathers its inputs in one
 * walk, asks the caller's SeverityMemo for the licence severity and clamps the sum. A record
 * without a numeric base score has no score at all, and the two keys treat that case differently.
 * The text helpers avoid work too: one folds ASCII by hand, the other hands out the stored string
 * without copying it.
 */
#include "table/sort_keys.h"

#include "core/messages.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <cstring>

namespace vel {

namespace {

bool is_name(const std::string& name, std::string_view wanted)
{
    return name.size() == wanted.size() && std::memcmp(name.data(), wanted.data(), wanted.size()) == 0;
}

// The members the profile score is made of, found in one pass (records are
// scattered in memory; one walk over the members beats one search per field).
struct ScoreFields {
    const Json* quality_score = nullptr;
    const Json* duration = nullptr;
    const Json* repeatability_score = nullptr;
    const Json* size_mb = nullptr;
    const Json* license = nullptr;
    const Json* license_url = nullptr;

    // The pointers lead into the record itself, so it must outlive this object and stay unchanged
    // meanwhile. A record that is not an object leaves them null; without that test get_ref would
    // throw.
    explicit ScoreFields(const Json& record)
    {
        if (!record.is_object()) return;
        for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
            // Choosing by length first means a name is compared with at most two candidates, and
            // most lengths with none.
            switch (name.size()) {
            case 7:
                if (is_name(name, "size_mb")) size_mb = &value;
                else if (is_name(name, "license")) license = &value;
                break;
            case 8:
                if (is_name(name, "duration")) duration = &value;
                break;
            case 11:
                if (is_name(name, "license_url")) license_url = &value;
                break;
            case 13:
                if (is_name(name, "quality_score")) quality_score = &value;
                break;
            case 19:
                if (is_name(name, "repeatability_score")) repeatability_score = &value;
                break;
            default:
                break;
            }
        }
    }
};

double number_or_zero(const Json* value) { return value ? numeric_json(*value).value_or(0.0) : 0.0; }

} // namespace

int SeverityMemo::severity(const Json* license, const Json* license_url)
{
    // Example: licence "CC0" without an address gives "CC0", 1F, 1E, 1F. The 1E mark keeps a
    // missing member apart from an empty string, and the 1F after both parts keeps "ab"+"c" apart
    // from "a"+"bc". Nothing here empties by_licence_, so a memo fits one state of its context.
    key_.clear();
    for (const Json* value : {license, license_url}) {
        if (!value) key_ += '\x1e';
        else if (value->is_string()) key_ += value->get_ref<const std::string&>();
        else key_ += value->dump();
        key_ += '\x1f';
    }
    const auto known = by_licence_.find(key_);
    if (known != by_licence_.end()) return known->second;
    Json slim = Json::object();
    if (license) slim["license"] = *license;
    if (license_url) slim["license_url"] = *license_url;
    const int severity = license_risk_info(slim, ctx_).severity;
    by_licence_.emplace(key_, severity);
    return severity;
}

namespace {

std::optional<double> profile_score(const Json& record, const DeriveContext& ctx, SeverityMemo& severities)
{
    const ScoreFields f(record);
    const auto base = f.quality_score ? numeric_json(*f.quality_score) : std::nullopt;
    if (!base) return std::nullopt;
    const double duration = number_or_zero(f.duration);
    const double repeat = number_or_zero(f.repeatability_score);
    const double size = number_or_zero(f.size_mb);
    const int severity = severities.severity(f.license, f.license_url);
    const double adjustment =
        quality_profile_adjustment(quality_profile(ctx.quality_profile_key), duration, repeat, severity, size);
    // A base of 96 with an adjustment of +7 gives 103 and is cut to 100.
    return std::clamp(*base + adjustment, 0.0, 100.0);
}

} // namespace

double profile_score_key(const Json& record, const DeriveContext& ctx, SeverityMemo& severities)
{
    return profile_score(record, ctx, severities).value_or(0.0);
}

std::string quality_signal_key(const Json& record, const DeriveContext& ctx, SeverityMemo& severities)
{
    // With green_min 80 and yellow_min 60, a score of 72 fails the first test and passes the
    // second: yellow. The green test must come first, as 85 would pass both.
    const auto score = profile_score(record, ctx, severities);
    if (!score) return fold_key(quality_info(record, ctx).label);
    if (*score >= ctx.green_min) return pick(ctx.lang, "gruen", "green");
    if (*score >= ctx.yellow_min) return pick(ctx.lang, "gelb", "yellow");
    return pick(ctx.lang, "rot", "red");
}

std::string fold_key(const std::string& text)
{
    // Full case folding of ASCII is plain lower-casing.
    for (const char c : text) {
        // The cast matters where char is signed: there a UTF-8 byte such as 0xC3 is negative and
        // would pass for ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return case_fold(text);
    }
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::string* plain_string_field(const Json& record, std::string_view key)
{
    // Columns whose cell is derived rather than the field's own text.
    static constexpr std::string_view DERIVED[] = {"curation_status", "is_new",       "added_at",  "quality_signal",
                                                   "quality_score",   "license_risk", "local_path", "page_url"};
    if (std::find(std::begin(DERIVED), std::end(DERIVED), key) != std::end(DERIVED)) return nullptr;
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return nullptr;
    // Points into the record, so it is valid only while that member exists unchanged.
    return &it->get_ref<const std::string&>();
}

} // namespace vel
