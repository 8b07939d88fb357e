/*
 * Works out what the table shows about a record: license risk, structure, loudness, quality and
 * the text of each cell. Most functions wrap the record in a field view and hand it to shared
 * templates in detail, together with a context that carries language, quality profile and
 * thresholds. These views point into the record, so it must not change while one is in use. The
 * enrich functions write the runtime fields back into the records, for long lists on several
 * threads.
 */
#include "core/derived.h"

#include "core/columns.h"
#include "core/derived_impl.h"
#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/settings.h"

#include <cmath>

namespace vel {

using detail::DirectFields;
using detail::F;
using detail::RecordFields;
using detail::value_text;

// "general" must stay first and keep its key: quality_profile returns element 0 for an unknown
// key, and derive_context_from_settings falls back to that name.
const std::array<QualityProfile, 5> QUALITY_PROFILES = {{
    {"general", "Allgemein", "General", "Ausgewogene Bewertung fuer normale Hintergrundmusik.",
     "Balanced scoring for ordinary background music.", 0.1, 0.1, 0.25, 0.05},
    {"video_bed", "Video-Hintergrund", "Video bed", "Bevorzugt lange, ruhige und gut wiederholbare Titel.",
     "Prefers long, calm, repeatable tracks.", 0.25, 0.2, 0.2, 0.05},
    {"loop", "Loop", "Loop", "Bewertet Wiederholbarkeit und Loop-Hinweise staerker.",
     "Weights repeatability and loop signals more strongly.", 0.15, 0.35, 0.2, 0.05},
    {"snippet", "Kurzer Effekt", "Short effect", "Akzeptiert kurze Schnipsel, achtet aber staerker auf Dateigroesse.",
     "Accepts short snippets and weights file size more strongly.", -0.1, 0.05, 0.25, 0.1},
    {"classical", "Klassik", "Classical", "Bevorzugt laengere klassische Stuecke mit sauberer Lizenzlage.",
     "Prefers longer classical pieces with clear licensing.", 0.2, 0.05, 0.25, 0.02},
}};

// The members enrich_runtime_fields sets, apart from added_at, which it also writes. A runtime
// field added there belongs in this list too.
const std::array<const char*, 6> RUNTIME_FIELDS = {
    "license_risk", "license_risk_reason", "track_structure", "track_structure_reason", "loudness_hint", "loudness_reason",
};

// Tells an unknown key apart from "general", which quality_profile cannot do because it answers
// both with the same profile.
bool is_quality_profile_key(std::string_view key)
{
    for (const auto& profile : QUALITY_PROFILES) {
        if (key == profile.key) return true;
    }
    return false;
}

const QualityProfile& quality_profile(std::string_view key)
{
    for (const auto& profile : QUALITY_PROFILES) {
        if (key == profile.key) return profile;
    }
    return QUALITY_PROFILES[0];
}

std::string quality_profile_label(std::string_view key, std::string_view lang)
{
    const QualityProfile& profile = quality_profile(key);
    // An empty text in the chosen language falls back to English and then to the key, so a profile
    // with a key has a label to show.
    std::string label = pick(lang, profile.label_de, profile.label_en);
    if (label.empty()) label = profile.label_en;
    if (label.empty()) label = profile.key;
    return label;
}

std::string quality_profile_description(std::string_view key, std::string_view lang)
{
    const QualityProfile& profile = quality_profile(key);
    std::string text = pick(lang, profile.description_de, profile.description_en);
    if (text.empty()) text = profile.description_en;
    return text;
}

DeriveContext derive_context_from_settings(const Json& settings, std::string_view lang, std::string_view profile_key)
{
    DeriveContext ctx;
    // Anything but exactly "de" becomes English, also a longer form such as "de-DE".
    ctx.lang = lang == "de" ? "de" : "en";
    ctx.quality_profile_key = is_quality_profile_key(profile_key) ? std::string(profile_key) : "general";
    // A stored 0, empty or null threshold means the default.
    auto threshold = [&](const char* key, double fallback) {
        const auto value = numeric_json(detail::member(settings, key));
        // Because 0 stands for "not set", a threshold of exactly 0 cannot be configured; a
        // negative number is taken as it is.
        return value && *value != 0 ? *value : fallback;
    };
    ctx.green_min = threshold("quality_green_min", setting_defaults::quality_green_min);
    ctx.yellow_min = threshold("quality_yellow_min", setting_defaults::quality_yellow_min);
    return ctx;
}

LicenseRisk license_risk_info(const Json& record, const DeriveContext& ctx)
{
    return detail::license_risk_of(DirectFields(record), ctx);
}

std::string license_tag(const Json& record, const DeriveContext& ctx)
{
    // The highest level is tested first, so a severity above 2 gets the same tag as 2.
    const int severity = license_risk_info(record, ctx).severity;
    if (severity >= 2) return "license_review";
    if (severity == 1) return "license_attribution";
    return "license_safe";
}

// Points added to or taken from a quality score. With weights of 0.1 for duration, 0.1 for loop,
// 0.25 for license and 0.05 for size, a track of 120 s, repeat 80, severity 1 and 40 MB gets 2 + 1
// - 6.25 - 0.5 = -3.75.
double quality_profile_adjustment(const QualityProfile& profile, double duration, double repeat, int severity,
                                  double size_mb)
{
    double adjustment = 0;
    // From 20 s up to just under 90 s the duration counts nothing. A negative weight turns the
    // rule round: with -0.1 a track of 10 s gains 3.5 points and one of 90 s loses 2.
    if (duration >= 90) adjustment += profile.duration_weight * 20;
    else if (duration < 20) adjustment -= profile.duration_weight * 35;
    // A repeat value of 60 is neutral. The clamp is reached at 100 and at 20, so values beyond
    // these change nothing more.
    adjustment += profile.loop_weight * std::clamp((repeat - 60) / 2, -20.0, 20.0);
    adjustment -= profile.license_weight * severity * 25;
    // Sizes up to 30 MB cost nothing, and the deduction stops growing at 55 MB.
    if (size_mb > 30) adjustment -= profile.size_weight * std::min(25.0, size_mb - 30);
    return adjustment;
}

ProfileScore quality_profile_score(const Json& record, const DeriveContext& ctx)
{
    const RecordFields g(record);
    // The license is worked out first because its severity is part of the score.
    return detail::profile_score_of(g, ctx, detail::license_risk_of(g, ctx).severity);
}

LabelReason quality_info(const Json& record, const DeriveContext& ctx)
{
    const RecordFields g(record);
    detail::CellDeriver<RecordFields> deriver(g, ctx, true);
    return deriver.quality();
}

LabelReason track_structure_info(const Json& record, const DeriveContext& ctx)
{
    return detail::track_structure_of(DirectFields(record), ctx);
}

LabelReason loudness_info(const Json& record, const DeriveContext& ctx)
{
    return detail::loudness_of(DirectFields(record), ctx);
}

// Builds the credit line for a record and fills gaps with fixed words. A record with none of these
// fields gives "Untitled by Unknown, unknown license. Source:", where the last trim drops the
// blank after the colon.
std::string attribution_line(const Json& record)
{
    auto text_or = [&](const char* key, const char* fallback) {
        std::string text = value_text(detail::member(record, key));
        return trim(text.empty() ? std::string(fallback) : text);
    };
    const std::string title = text_or("title", "Untitled");
    const std::string creator = text_or("creator", "Unknown");
    const std::string license = text_or("license", "unknown license");
    std::string address = value_text(detail::member(record, "page_url"));
    // The license's address stands in when the record has no page of its own.
    if (address.empty()) address = value_text(detail::member(record, "license_url"));
    address = trim(address);
    const std::string folded = detail::fold(license);
    std::string line;
    // The folded text serves the comparison alone; the line shows the license as it is stored.
    // Public domain titles get a dash and no "Source:" label.
    if (contains(folded, "cc0") || contains(folded, "public domain"))
        line = title + " - " + creator + ", " + license + ". " + address;
    else
        line = title + " by " + creator + ", " + license + ". Source: " + address;
    return trim(line);
}

std::string table_value(const Json& record, std::string_view key, const DeriveContext& ctx)
{
    const DirectFields g(record);
    detail::CellDeriver<DirectFields> deriver(g, ctx);
    return deriver.cell(key);
}

std::array<std::string, 25> table_row_values(const Json& record, const DeriveContext& ctx)
{
    const RecordFields g(record);
    detail::CellDeriver<RecordFields> deriver(g, ctx);
    std::array<std::string, 25> cells;
    const auto& plans = detail::column_plans();
    // column_plans follows the order of COLUMNS, so cells[i] belongs to COLUMNS[i]. One view and
    // one deriver serve the whole row.
    for (std::size_t i = 0; i < plans.size(); ++i) cells[i] = deriver.cell(plans[i]);
    return cells;
}

namespace {

// Sets members in one pass over the record: ordered_json's operator[] finds
// each name by a scan of all members.
template <std::size_t N>
void set_members(Json& record, std::array<std::pair<std::string_view, std::string>, N>& values)
{
    // The record must be an object, or get_ref throws; the caller has checked that. The names in
    // values must differ, as a missing name given twice would be appended twice.
    auto& members = static_cast<Json::object_t::Container&>(record.get_ref<Json::object_t&>());
    std::array<std::ptrdiff_t, N> at;
    at.fill(-1);
    std::size_t found = 0;
    // Stops as soon as all N names are found, so a record that has them near its front is not read
    // to the end.
    for (std::size_t i = 0; i < members.size() && found < N; ++i) {
        const std::string& name = members[i].first;
        for (std::size_t k = 0; k < N; ++k) {
            // A position already set is not replaced, so with repeated names the first member
            // counts, the one lookups find. Comparing the lengths first rules out most names
            // cheaply.
            if (at[k] < 0 && name.size() == values[k].first.size() && name == values[k].first) {
                at[k] = static_cast<std::ptrdiff_t>(i);
                ++found;
                break;
            }
        }
    }
    // Missing members are appended after the scan. Appending may move the vector's elements, which
    // is why positions were kept and not pointers.
    for (std::size_t k = 0; k < N; ++k) {
        if (at[k] < 0) {
            members.emplace_back(std::string(values[k].first), std::move(values[k].second));
            continue;
        }
        Json& member = members[static_cast<std::size_t>(at[k])].second;
        // A text already there (a reload, a language change) takes the new
        // one in place instead of a freshly allocated value.
        if (member.is_string()) member.get_ref<std::string&>() = std::move(values[k].second);
        else member = std::move(values[k].second);
    }
}

} // namespace

void enrich_runtime_fields(Json& record, const DeriveContext& ctx)
{
    if (!record.is_object()) return;
    std::string added_at;
    LicenseRisk license;
    LabelReason structure;
    LabelReason loudness;
    {
        // The view points into the record: finish reading before writing.
        const RecordFields g(record);
        // The first field with a usable value decides, in this order. Should its normalized text
        // be empty, the later fields are not tried and infer_record_added_at takes over below.
        for (const F time : {F::added_at, F::created, F::downloaded_at}) {
            if (json_truthy(g[time])) {
                added_at = normalize_timestamp(g[time]);
                break;
            }
        }
        license = detail::license_risk_of(g, ctx);
        structure = detail::track_structure_of(g, ctx);
        loudness = detail::loudness_of(g, ctx);
    }
    // Without a stored time: the file's time or now.
    if (added_at.empty()) added_at = infer_record_added_at(record);
    // The names are views of string literals, so they outlive the call. The texts are moved out of
    // the locals, which must not be read after this.
    std::array<std::pair<std::string_view, std::string>, 7> values = {{
        {"added_at", std::move(added_at)},
        {"license_risk", std::move(license.label)},
        {"license_risk_reason", std::move(license.reason)},
        {"track_structure", std::move(structure.label)},
        {"track_structure_reason", std::move(structure.reason)},
        {"loudness_hint", std::move(loudness.label)},
        {"loudness_reason", std::move(loudness.reason)},
    }};
    set_members(record, values);
}

void enrich_runtime_fields(RecordList& records, const DeriveContext& ctx)
{
    // Records are independent and the runtime fields read nothing of the
    // context's callbacks, so the work is shared by a few threads.
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Counted from the start of the chunk, so each chunk makes this call before its first
            // record, wherever it begins, and again after every 32 records.
            if ((i - begin) % 32 == 0) reserve_thread_heap();
            // An empty slot in the list is skipped, and the overload for one record ignores
            // anything that is not an object.
            if (records[i]) enrich_runtime_fields(*records[i], ctx);
        }
    });
}

namespace detail {

// Decides once per column how its cells are made. A special column gets its own cell kind and
// returns before a field is looked up; any other key keeps the plan's default kind and is tied to
// a record field.
ColumnPlan plan_for(std::string_view key)
{
    static constexpr std::pair<std::string_view, Cell> SPECIAL[] = {
        {"curation_status", Cell::curation},      {"is_new", Cell::is_new},         {"added_at", Cell::added_at},
        {"quality_signal", Cell::quality_signal}, {"quality_score", Cell::quality_score},
        {"license_risk", Cell::license_risk},     {"local_path", Cell::local_path}, {"page_url", Cell::page_url},
    };
    ColumnPlan plan;
    plan.key = key;
    for (const auto& [name, cell] : SPECIAL) {
        if (key == name) {
            plan.cell = cell;
            return plan;
        }
    }
    plan.field = field_of(key);
    return plan;
}

// Built at the first call and shared from then on; C++ initializes a local static once even when
// several threads arrive together. COLUMNS may not have more entries than the 25 plans, since the
// loop writes one for each.
const std::array<ColumnPlan, 25>& column_plans()
{
    static const std::array<ColumnPlan, 25> plans = [] {
        std::array<ColumnPlan, 25> out;
        for (std::size_t i = 0; i < COLUMNS.size(); ++i) out[i] = plan_for(COLUMNS[i].key);
        return out;
    }();
    return plans;
}

bool default_local_file_exists(const Json& record)
{
    const std::string text = value_text(member(record, "local_path"));
    if (text.empty()) return false;
    // The kernel resolves links and ".." as local_track_path does, so the
    // joined path answers the same question with one system call.
    const fs::path path = path_from_utf8(text);
    std::error_code ec;
    // A relative path counts from the library root. With the error code a path that cannot be
    // examined gives false instead of throwing, and a folder is no regular file.
    return fs::is_regular_file(path.is_absolute() ? path : paths().root / path, ec);
}

// The last resort of the status lookups in the curation store: a record without a valid mark of
// its own is neutral, so callers get one of the three allowed marks in any case.
std::string own_curation_mark(const Json& record)
{
    const std::string mark = trim(value_text(member(record, "curation_status")));
    for (const char* allowed : CURATION_ALLOWED) {
        if (mark == allowed) return mark;
    }
    return "neutral";
}

std::string signed_one_decimal(double value)
{
    std::string text = fixed(value, 1);
    // A sign is added unless there is a minus already, so 2.5 becomes "+2.5" and zero also gets a
    // plus.
    if (text.empty() || text.front() != '-') text.insert(text.begin(), '+');
    return text;
}

// Turns a measured loudness into a label and a reason. The order of the cases matters: a wide
// range wins over being on target, and that wins over noise, so a track gets the first label that
// fits.
LabelReason measured_loudness(double lufs, std::optional<double> range_lu, std::optional<double> flatness,
                              const std::string& lang)
{
    // Positive when the track is quieter than the target: 4 below it gives +4.0 dB and "Raise", 4
    // above it gives -4.0 dB and "Lower".
    const double gain = LOUDNESS_TARGET_LUFS - lufs;
    std::string measured = pick(lang, "EBU R128 gemessen: ", "EBU R128 measured: ") + fixed(lufs, 1) + " LUFS";
    if (range_lu)
        measured += pick(lang, ", Lautheitsbereich ", ", loudness range ") + fixed(*range_lu, 1) + " LU";
    const std::string target = fixed(LOUDNESS_TARGET_LUFS, 0) + " LUFS";
    const std::string suggestion =
        pick(lang, "; Vorschlag ", "; suggested gain ") + signed_one_decimal(gain) + pick(lang, " dB auf ", " dB to ") + target;
    if (range_lu && *range_lu > LOUDNESS_WIDE_RANGE_LU)
        return {pick(lang, "Dynamisch", "Dynamic"),
                measured + suggestion +
                    pick(lang, "; hoher Lautheitsbereich: Normalisierung vorsichtig pruefen.",
                         "; wide loudness range: check normalization carefully.")};
    // Exactly 1 dB off still counts as on target, and the text then leaves out the suggested gain.
    if (std::fabs(gain) <= 1.0)
        return {pick(lang, "Im Ziel", "On target"),
                measured + pick(lang, "; hoechstens 1 dB neben ", "; within 1 dB of ") + target + "."};
    // Concerns quiet tracks alone, since the warning is about raising noise; a noisy track that is
    // too loud simply gets "Lower". Without a flatness value the case is skipped.
    if (gain > 0 && flatness && *flatness > 0.75)
        return {pick(lang, "Rauschartig", "Noise-like"),
                measured + suggestion +
                    pick(lang, "; hohe Flatness: eher nicht stark anheben.", "; high flatness: avoid strong gain.")};
    return {gain > 0 ? pick(lang, "Anheben", "Raise") : pick(lang, "Absenken", "Lower"), measured + suggestion + "."};
}

// Finds "loop" anywhere inside a keyword, so "looping" counts as well. An empty array gives false.
bool keywords_mention_loop(const Json& keywords)
{
    if (!keywords.is_array()) {
        // Keywords that are not a list are searched as one text. The buffer is declared here
        // because the view may point into it and must not outlive it.
        std::string storage;
        return folded_contains(text_view(keywords, storage), "loop");
    }
    for (const auto& item : keywords) {
        // Strings are searched in place; other values are turned into text first.
        if (item.is_string() ? folded_contains(item.get_ref<const std::string&>(), "loop")
                             : folded_contains(json_text(item), "loop"))
            return true;
    }
    return false;
}

} // namespace detail

} // namespace vel
