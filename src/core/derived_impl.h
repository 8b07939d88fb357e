/*
 * Turns one record into the ratings and texts shown for it: licence severity, profile score,
 * traffic light, structure and loudness hints, and cell texts. Fields come through an accessor g,
 * by enum or by name, and g.record() hands over the whole record where a callback needs it. The
 * licence severity feeds the profile score, and both feed the quality light; CellDeriver runs that
 * chain on demand and keeps the results. The structure and loudness hints stand outside the chain
 * and read their fields directly.
 */
#pragma once
// Internal: the derived values written once over any field accessor
// (RecordFields for bulk work, DirectFields for single values).

#include "core/curation_store.h"
#include "core/derived.h"
#include "core/formats.h"
#include "core/messages.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/text.h"

#include <algorithm>
#include <optional>

namespace vel::detail {

// A missing or non-numeric value counts as 0 here. Where absence must differ from a real 0, the
// functions below keep the optional from numeric_json instead.
inline double number_or_zero(const Json& value) { return numeric_json(value).value_or(0.0); }

bool default_local_file_exists(const Json& record);
std::string own_curation_mark(const Json& record);
std::string signed_one_decimal(double value);
// Whether the keywords, joined with blanks and case-folded, contain "loop"
// (no blank in the word, so each keyword can be checked on its own).
bool keywords_mention_loop(const Json& keywords);
// The loudness hint from an EBU R128 measurement: integrated loudness, and
// loudness range and flatness when known.
LabelReason measured_loudness(double lufs, std::optional<double> range_lu, std::optional<double> flatness,
                              const std::string& lang);

// Tests run from the least demanding licence to the unknown one, and the first match decides: 0
// for no attribution duty, 1 for attribution, 2 for manual review. The severity also goes into the
// profile score and the quality light, so a change here moves those too.
template <class G>
LicenseRisk license_risk_of(const G& g, const DeriveContext& ctx)
{
    // The license view may point into these buffers, so they have to live until the last use of it
    // at the end of the function.
    std::string storage, trimmed_storage;
    const std::string_view license = trim_view(text_view(g[F::license], storage), trimmed_storage);
    const std::string& lang = ctx.lang;
    if (folded_contains(license, "cc0") || folded_contains(license, "public domain") ||
        folded_contains(license, "public-domain")) {
        return {message(lang, "license_risk_safe"),
                pick(lang, "Lizenz ohne Namensnennungspflicht erkannt.", "License recognized without attribution requirement."), 0};
    }
    std::string url_storage;
    if (folded_contains(license, "cc by") ||
        folded_contains(text_view(g[F::license_url], url_storage), "creativecommons.org/licenses/by/")) {
        // The record's own notice is preferred as the reason; a blank one is replaced by the
        // general sentence.
        std::string notice = trim(value_text(g[F::license_notice]));
        if (notice.empty()) notice = pick(lang, "Namensnennung erforderlich.", "Attribution required.");
        return {message(lang, "license_risk_attribution"), std::move(notice), 1};
    }
    // Emptiness is tested only after the URL, so a record with no licence text but a matching
    // licence URL still gets severity 1.
    if (license.empty()) return {message(lang, "license_risk_review"), pick(lang, "Lizenz fehlt.", "License missing."), 2};
    return {message(lang, "license_risk_review"), "Lizenz manuell pruefen: " + std::string(license), 2};
}

// Without `with_reason` only the score is computed (table cells and sorting
// need no text).
template <class G>
ProfileScore profile_score_of(const G& g, const DeriveContext& ctx, int severity, bool with_reason = true)
{
    // Without a numeric base score there is no profile score at all, not a score of 0. quality_of
    // sees the empty optional and judges by single findings instead.
    const auto base = numeric_json(g[F::quality_score]);
    if (!base) return {};
    const double duration = number_or_zero(g[F::duration]);
    const double repeat = number_or_zero(g[F::repeatability_score]);
    const double size = number_or_zero(g[F::size_mb]);
    const QualityProfile& profile = quality_profile(ctx.quality_profile_key);

    const double adjustment = quality_profile_adjustment(profile, duration, repeat, severity, size);

    ProfileScore out;
    // The result stays within 0 to 100: a base of 96 with an adjustment of +7 gives 100, not 103.
    // The reason text below names the base and the adjustment before clamping, so their sum can
    // differ from the score.
    out.score = std::clamp(*base + adjustment, 0.0, 100.0);
    if (!with_reason) return out;
    const std::string& lang = ctx.lang;
    out.reason = pick(lang, "Profil ", "Profile ") + quality_profile_label(ctx.quality_profile_key, lang) +
                 pick(lang, ": Basis ", ": base ") + fixed(*base, 0) + pick(lang, ", Anpassung ", ", adjustment ") +
                 signed_one_decimal(adjustment);
    return out;
}

// Works in two ways: with a profile score the thresholds of the context decide, without one the
// findings collected from single fields do. The severity passed in is read only by the second way,
// since the score already contains it.
template <class G>
LabelReason quality_of(const G& g, const DeriveContext& ctx, const ProfileScore& profile, int severity,
                       bool with_reason = true)
{
    const std::string& lang = ctx.lang;
    // Short way for table cells: the same label as below, but no text is built. Both threshold
    // chains must stay alike, or a cell and its details would show different colours.
    if (profile.score && !with_reason) {
        const double score = *profile.score;
        return {score >= ctx.green_min    ? pick(lang, "Gruen", "Green")
                : score >= ctx.yellow_min ? pick(lang, "Gelb", "Yellow")
                                          : pick(lang, "Rot", "Red"),
                {}};
    }
    // Green is tested before yellow, and both limits are inclusive. With the defaults 75 and 55, a
    // score of 75 is green, 74.9 and 55 are yellow, and 54.9 is red.
    if (profile.score) {
        std::string reason = value_text(g[F::quality_explanation]);
        if (reason.empty()) reason = value_text(g[F::quality_reason]);
        // Stripping semicolons and blanks from both ends removes the separator left over when the
        // record has no explanation of its own.
        if (!profile.reason.empty()) reason = std::string(strip_chars(reason + "; " + profile.reason, "; "));
        const double score = *profile.score;
        const char* label = score >= ctx.green_min    ? pick(lang, "Gruen", "Green")
                            : score >= ctx.yellow_min ? pick(lang, "Gelb", "Yellow")
                                                      : pick(lang, "Rot", "Red");
        const std::string thresholds = pick(lang, "Schwellen: Gruen >= ", "Thresholds: green >= ") +
                                       fixed(ctx.green_min, 0) + pick(lang, ", Gelb >= ", ", yellow >= ") +
                                       fixed(ctx.yellow_min, 0);
        return {label, std::string(strip_chars(reason + "; " + thresholds, "; "))};
    }

    // From here on there is no score. Risks lead to red and warnings to yellow; the reason is
    // filled even when with_reason is false.
    std::vector<std::string> risks;
    std::vector<std::string> warnings;
    const Json& record = g.record();
    const bool exists = ctx.local_file_exists ? ctx.local_file_exists(record) : default_local_file_exists(record);
    if (!exists) risks.emplace_back("local file missing");
    if (severity >= 2) warnings.emplace_back("license needs review");
    // A duration of 0 stands for unknown and raises nothing. Otherwise 45 s is a risk, 60 s and 75
    // s are warnings, and 90 s passes.
    const double duration = number_or_zero(g[F::duration]);
    if (duration != 0 && duration < 60) risks.emplace_back("very short");
    else if (duration != 0 && duration < 90) warnings.emplace_back("short");
    // The optional is kept so that a missing value raises nothing, while a stored 0 counts as low.
    // The limits are exclusive: 40 is a warning, 60 passes.
    const auto repeat = numeric_json(g[F::repeatability_score]);
    if (repeat && *repeat < 40) risks.emplace_back("low repeatability");
    else if (repeat && *repeat < 60) warnings.emplace_back("medium repeatability");
    const auto flatness = numeric_json(g[F::spectral_flatness]);
    if (flatness && *flatness > 0.75) warnings.emplace_back("high flatness");
    const Json& compression = g[F::compression_status];
    // get_ref needs a value that really is a string, so the type is tested first.
    if (compression.is_string() && compression.template get_ref<const std::string&>() == "failed")
        warnings.emplace_back("compression failed");
    std::string fit = value_text(g[F::playback_fit]);
    // Lowers ASCII letters only, which is enough for the three words compared next.
    std::transform(fit.begin(), fit.end(), fit.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    if (fit == "0" || fit == "no" || fit == "false") risks.emplace_back("not playback-fit");

    if (!risks.empty()) {
        // One risk is enough for red. The warnings follow the risks so that no finding is lost: an
        // existing 45 s file with severity 2 gives "very short; license needs review".
        risks.insert(risks.end(), warnings.begin(), warnings.end());
        return {pick(lang, "Rot", "Red"), join(risks, "; ")};
    }
    if (!warnings.empty()) return {pick(lang, "Gelb", "Yellow"), join(warnings, "; ")};
    return {pick(lang, "Gruen", "Green"), "OK"};
}

// The first matching test gives the label, and the loop signal comes before the length: a 10 s
// track with repeatability 80 is a loop candidate, not a short effect. Without a loop signal,
// lengths from 25 s up to but not including 90 s are neutral.
template <class G>
LabelReason track_structure_of(const G& g, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    const double duration = number_or_zero(g[F::duration]);
    const double repeat = number_or_zero(g[F::repeatability_score]);
    LabelReason out;
    if (keywords_mention_loop(g[F::keywords]) || repeat >= 75) {
        out.label = pick(lang, "Loop-Kandidat", "Loop candidate");
        out.reason = "Repeat " + fixed(repeat, 1) +
                     pick(lang, "; Stichworte/Analyse sprechen fuer Loop.", "; keywords/analysis suggest a loop.");
    } else if (duration < 25) {
        out.label = pick(lang, "Kurzer Effekt", "Short effect");
        out.reason = pick(lang, "Dauer ", "Duration ") + fixed(duration, 1) + "s.";
    } else if (duration >= 90) {
        out.label = pick(lang, "Hintergrundbett", "Background bed");
        out.reason = pick(lang, "Dauer ", "Duration ") + fixed(duration, 1) +
                     pick(lang, "s, lang genug fuer Video-Hintergrund.", "s, long enough for video bed.");
    } else {
        out.label = "Neutral";
        out.reason = pick(lang, "Keine klare Intro/Loop/Outro-Auffaelligkeit.", "No clear intro/loop/outro signal.");
    }
    const auto flatness = numeric_json(g[F::spectral_flatness]);
    // Adds to the reason whatever the label is. The limit is lower than the 0.75 used for quality
    // and loudness, so a flatness of 0.72 is mentioned here but raises no warning there.
    if (flatness && *flatness > 0.7)
        out.reason += pick(lang, " Hohe Flatness: ggf. rauschartig.", " High flatness: may be noise-like.");
    return out;
}

template <class G>
LabelReason loudness_of(const G& g, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    // A measured loudness (EBU R128, from the generator) decides before the
    // estimate from the analysis values.
    if (const auto lufs = numeric_json(g.get("loudness_lufs")))
        return measured_loudness(*lufs, numeric_json(g.get("loudness_range_lu")),
                                 numeric_json(g[F::spectral_flatness]), lang);
    // The estimate tests reasons for caution before the favourable one. A track with energy
    // variation 0.9 and repeatability 80 is therefore "Dynamic", not "Steady".
    const auto energy = numeric_json(g[F::energy_variation]);
    if (energy && *energy > 0.85)
        return {pick(lang, "Dynamisch", "Dynamic"),
                pick(lang, "Hohe Energievariation: Normalisierung vorsichtig pruefen.",
                     "High energy variation: check normalization carefully.")};
    const auto flatness = numeric_json(g[F::spectral_flatness]);
    if (flatness && *flatness > 0.75)
        return {pick(lang, "Rauschartig", "Noise-like"),
                pick(lang, "Hohe Flatness: eher nicht stark anheben.", "High flatness: avoid strong gain.")};
    const auto repeat = numeric_json(g[F::repeatability_score]);
    if (repeat && *repeat >= 70)
        return {pick(lang, "Konstant", "Steady"),
                pick(lang, "Wahrscheinlich gut fuer moderate Lautheitsnormalisierung.",
                     "Likely good for moderate loudness normalization.")};
    // Reached when each of the three values is either missing or within its limit, so the text
    // says that nothing was measured.
    return {pick(lang, "Pruefen", "Review"),
            pick(lang, "Keine Lautheitsmessung vorhanden; Vorschlag basiert auf Analysewerten.",
                 "No loudness measurement available; suggestion is based on analysis values.")};
}

// How a column's cell text is made.
enum class Cell { curation, is_new, added_at, quality_signal, quality_score, license_risk, local_path, page_url, plain };
// Separates choosing how a column is made from making it, so one plan can serve many records. The
// key is only a view: the text behind it must outlive the plan.
struct ColumnPlan {
    Cell cell = Cell::plain;
    std::optional<F> field; // the record field of a plain cell, when it is a known one
    std::string_view key;
};
ColumnPlan plan_for(std::string_view key);
const std::array<ColumnPlan, 25>& column_plans(); // in COLUMNS order

// Cell texts of one record; each derived value is computed at most once.
template <class G>
class CellDeriver {
public:
    // `reasons`: also the explanation texts (details, tooltips), not only
    // what the cells show.
    CellDeriver(const G& g, const DeriveContext& ctx, bool reasons = false) : g_(g), ctx_(ctx), reasons_(reasons) {}

    // Computed on the first call and then kept. The returned reference points into this object and
    // ends with it.
    const LicenseRisk& license()
    {
        if (!license_) license_ = license_risk_of(g_, ctx_);
        return *license_;
    }
    const ProfileScore& profile()
    {
        // Asks license() rather than license_risk_of, so the severity is worked out once even when
        // the licence cell is wanted too.
        if (!profile_) profile_ = profile_score_of(g_, ctx_, license().severity, reasons_);
        return *profile_;
    }
    const LabelReason& quality()
    {
        // Pulls in profile() and license() as needed, so callers may ask for the values in any
        // order.
        if (!quality_) quality_ = quality_of(g_, ctx_, profile(), license().severity, reasons_);
        return *quality_;
    }

    std::string cell(std::string_view key) { return cell(plan_for(key)); }

    std::string cell(const ColumnPlan& plan)
    {
        switch (plan.cell) {
        case Cell::curation: {
            const Json& record = g_.record();
            // A curation callback in the context takes precedence over the mark stored in the
            // record.
            const std::string mark = ctx_.curation_status ? ctx_.curation_status(record) : own_curation_mark(record);
            return curation_symbol(mark);
        }
        case Cell::is_new: return json_truthy(g_[F::is_new]) ? pick(ctx_.lang, "Neu", "New") : "";
        case Cell::added_at: return format_added_date(g_[F::added_at]);
        case Cell::quality_signal: return quality().label;
        case Cell::quality_score:
            // Shows the profile-adjusted score without decimals. When there is none, the stored
            // field is displayed as it is.
            if (profile().score) return fixed(*profile().score, 0);
            return display_value(plan.key, g_[F::quality_score]);
        case Cell::license_risk: return license().label;
        // The cell carries a fixed marker instead of the path; an empty path gives an empty cell.
        case Cell::local_path: return value_text(g_[F::local_path]).empty() ? "" : "Local >>";
        case Cell::page_url: return value_text(g_[F::page_url]).empty() ? "" : "URL >>";
        case Cell::plain: break;
        }
        return display_value(plan.key, plain_value(plan));
    }

    // Appends the case-folded cell text; plain text fields fold straight
    // from the record without a copy.
    void append_folded(std::string& out, const ColumnPlan& plan)
    {
        // The mark symbols have no case.
        if (plan.cell == Cell::curation) {
            out += cell(plan);
            return;
        }
        if (plan.cell == Cell::plain) {
            // This shortcut folds the stored string and bypasses display_value. If display_value
            // ever changes the strings of plain columns, this branch must follow, or the folded
            // text no longer matches the cell.
            const Json& value = plain_value(plan);
            if (value.is_string()) {
                fold_append(out, value.template get_ref<const std::string&>());
                return;
            }
        }
        // Takes the derived columns and also plain values that are not strings, which need their
        // display text first.
        fold_append(out, cell(plan));
    }

private:
    // A known field is read by its enum, any other by name.
    const Json& plain_value(const ColumnPlan& plan) const { return plan.field ? g_[*plan.field] : g_.get(plan.key); }

    // Accessor and context are held by reference and must outlive this object. The record must not
    // change meanwhile either, because kept results are not computed again.
    const G& g_;
    const DeriveContext& ctx_;
    // Fixed for the object's lifetime, since the kept results are built with or without their
    // texts according to it.
    bool reasons_;
    std::optional<LicenseRisk> license_;
    std::optional<ProfileScore> profile_;
    std::optional<LabelReason> quality_;
};

} // namespace vel::detail
