/*
 * Turns catalog records into curation output: three report tables, the list of new downloads with
 * its own table, and five text files of attribution lines. Licence severity, scores, structure and
 * loudness come from the shared derivation helpers; this code selects, groups, sorts and formats
 * them. The source rating and the shortlists first fill vectors indexed like the input records,
 * then work on those indices in a second pass, so a null record keeps its slot and is skipped
 * later. Building the shortlists touches no disk; their result is handed to a separate write step.
 */
#include "core/curation_aids.h"

#include "core/atomic_file.h"
#include "core/derived_impl.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/report_work.h"
#include "core/text.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace vel {

using detail::F;
using detail::RecordFields;
using detail::each_record;
using detail::rows_for;
using detail::value_text;

namespace {

ReportColumn column(const std::string& lang, const char* key, const char* de, const char* en, int width)
{
    return {key, pick(lang, de, en), width};
}

// Licence severity and profile score (0 without a base score) of a record.
struct Scored {
    int severity = 2;
    double score = 0;
};

// Severity has to be derived first because the profile score takes it as an input. A record
// without a score gets 0, so it sorts last and pulls averages down.
Scored scored(const RecordFields& g, const DeriveContext& ctx)
{
    Scored out;
    out.severity = detail::license_risk_of(g, ctx).severity;
    out.score = detail::profile_score_of(g, ctx, out.severity, false).score.value_or(0.0);
    return out;
}

// A title with a line break would split its entry over two lines.
std::string one_line(std::string text)
{
    // Replaces in place, so a CR LF pair becomes two spaces and the length stays the same.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// The row builders dereference every pointer they get, so nulls are dropped beforehand. Order is
// kept, but after a null the row numbers no longer match positions in the original list.
RecordList present(const RecordList& records)
{
    RecordList out;
    out.reserve(records.size());
    for (const RecordPtr& record : records)
        if (record) out.push_back(record);
    return out;
}

// `chosen` holds indices into `records`, and each must point to a non-null record. The order of
// `chosen` is the order of the lines.
std::string list_text(const RecordList& records, const std::vector<std::size_t>& chosen)
{
    // An empty selection still yields one line break rather than an empty text.
    if (chosen.empty()) return "\n";
    std::string text;
    for (const std::size_t i : chosen) {
        text += one_line(attribution_line(*records[i]));
        text += '\n';
    }
    return text;
}

} // namespace

Report track_structure_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    Report report;
    report.title = message(lang, "track_structure");
    report.columns = {column(lang, "title", "Titel", "Title", 260),      column(lang, "creator", "Urheber", "Creator", 150),
                      column(lang, "role", "Struktur", "Structure", 140), column(lang, "duration", "Dauer", "Duration", 80),
                      column(lang, "repeat", "Repeat", "Repeat", 80),     column(lang, "reason", "Grund", "Reason", 420)};
    report.rows = rows_for(present(records), [&](std::size_t, const RecordPtr& record) {
        const RecordFields g(*record);
        // Label and reason come from one derivation, so the two cells cannot disagree; each is
        // moved out once, as separate members.
        LabelReason structure = detail::track_structure_of(g, ctx);
        return std::vector<std::string>{value_text(g[F::title]), value_text(g[F::creator]), std::move(structure.label),
                                        display_value("duration", g[F::duration]),
                                        display_value("repeatability_score", g[F::repeatability_score]),
                                        std::move(structure.reason)};
    });
    return report;
}

Report loudness_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    Report report;
    report.title = message(lang, "loudness_normalization");
    report.columns = {column(lang, "title", "Titel", "Title", 300),       column(lang, "hint", "Hinweis", "Hint", 140),
                      column(lang, "energy", "Energie", "Energie", 90),   column(lang, "flatness", "Flatness", "Flatness", 90),
                      column(lang, "lufs", "LUFS", "LUFS", 70),           column(lang, "lra", "LRA (LU)", "LRA (LU)", 70),
                      column(lang, "reason", "Grund", "Reason", 420)};
    report.rows = rows_for(present(records), [&](std::size_t, const RecordPtr& record) {
        const RecordFields g(*record);
        LabelReason hint = detail::loudness_of(g, ctx);
        return std::vector<std::string>{value_text(g[F::title]), std::move(hint.label),
                                        display_value("energy_variation", g[F::energy_variation]),
                                        display_value("spectral_flatness", g[F::spectral_flatness]),
                                        display_value("loudness_lufs", g.get("loudness_lufs")),
                                        display_value("loudness_range_lu", g.get("loudness_range_lu")),
                                        std::move(hint.reason)};
    });
    return report;
}

Report source_rating_report(const RecordList& records, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    struct Tally {
        std::size_t count = 0;
        double score_sum = 0;
        std::size_t by_severity[3] = {0, 0, 0};
        std::size_t fresh = 0;
    };
    std::vector<std::string> names(records.size());
    std::vector<Scored> scores(records.size());
    // One char per record instead of vector<bool>, whose packed bits would make neighbouring
    // elements share a byte when written.
    std::vector<char> fresh(records.size(), 0);
    each_record(records, [&](std::size_t i, const Json& record) {
        const RecordFields g(record);
        // Trimming comes before grouping, so names that differ just in outer blanks share a row.
        // Names that differ in case stay apart.
        names[i] = trim(value_text(g[F::source]));
        if (names[i].empty()) names[i] = "(leer)";
        scores[i] = scored(g, ctx);
        fresh[i] = json_truthy(g[F::is_new]) ? 1 : 0;
    });
    std::map<std::string, Tally> sources; // byte order of UTF-8 is code point order
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Without this skip, a null slot would be counted as a track of some source.
        if (!records[i]) continue;
        Tally& tally = sources[names[i]];
        ++tally.count;
        tally.score_sum += scores[i].score;
        // The clamp keeps the index inside the three counters; a severity above 2 counts in the
        // review column.
        ++tally.by_severity[std::clamp(scores[i].severity, 0, 2)];
        if (fresh[i]) ++tally.fresh;
    }
    Report report;
    report.title = message(lang, "source_rating");
    report.columns = {column(lang, "source", "Quelle", "Source", 220), {"count", message(lang, "count"), 80},
                      column(lang, "score", "Score", "Score", 80),     column(lang, "green", "Gruen", "Green", 80),
                      column(lang, "attr", "Namensn.", "Attribution", 100),
                      column(lang, "review", "Pruefen", "Review", 80), column(lang, "new", "Neu", "New", 70)};
    // A source enters the map together with its first record, so the count is at least 1 and the
    // division is defined. Scores of 80 and 65 give 72.5; 80 and a record without a score give
    // 40.0.
    for (const auto& [source, tally] : sources) {
        report.rows.push_back({source, std::to_string(tally.count),
                               detail::fixed(tally.score_sum / static_cast<double>(tally.count), 1),
                               std::to_string(tally.by_severity[0]), std::to_string(tally.by_severity[1]),
                               std::to_string(tally.by_severity[2]), std::to_string(tally.fresh)});
    }
    return report;
}

RecordList quarantine_candidates(const RecordList& records)
{
    RecordList out;
    for (const RecordPtr& record : records)
        if (record && json_truthy(detail::member(*record, "is_new"))) out.push_back(record);
    return out;
}

// Takes the candidates as given and does not test is_new again. Rows line up with `candidates` by
// index as long as it holds no null, which quarantine_candidates ensures.
Report quarantine_report(const RecordList& candidates, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    Report report;
    report.title = message(lang, "quarantine_window");
    report.columns = {column(lang, "title", "Titel", "Title", 260), column(lang, "creator", "Urheber", "Creator", 150),
                      column(lang, "license", "Lizenzampel", "License risk", 140),
                      column(lang, "quality", "Score", "Score", 80), column(lang, "reason", "Grund", "Reason", 420)};
    for (const RecordPtr& record : candidates) {
        if (!record) continue;
        const RecordFields g(*record);
        detail::CellDeriver<RecordFields> deriver(g, ctx, true);
        const double score = deriver.profile().score.value_or(0.0);
        report.rows.push_back({value_text(g[F::title]), value_text(g[F::creator]), deriver.license().label,
                               detail::fixed(score, 0), deriver.quality().reason});
    }
    return report;
}

Json quarantine_fields(bool reject)
{
    // Cleared for both decisions, so the record drops out of the candidates and the new-tracks
    // list. Accepting leaves curation_status untouched.
    Json fields = {{"is_new", false}};
    if (reject) fields["curation_status"] = "reject";
    return fields;
}

std::vector<ShortlistFile> automatic_shortlists(const RecordList& records, const DeriveContext& ctx)
{
    std::vector<Scored> scores(records.size());
    std::vector<double> repeat(records.size(), 0.0), size(records.size(), 0.0);
    std::vector<char> fresh(records.size(), 0);
    each_record(records, [&](std::size_t i, const Json& record) {
        const RecordFields g(record);
        scores[i] = scored(g, ctx);
        repeat[i] = detail::number_or_zero(g[F::repeatability_score]);
        const double mb = detail::number_or_zero(g[F::size_mb]);
        // A size of 0 counts as unknown and becomes 9999, so it sorts behind ordinary sizes: 3.2,
        // 0 and 8 come out as 3.2, 8, unknown.
        size[i] = mb == 0 ? 9999.0 : mb;
        fresh[i] = json_truthy(g[F::is_new]) ? 1 : 0;
    });
    // Indices of the non-null records in catalog order. Every list below is drawn from it, which
    // is what lets list_text dereference without a check.
    std::vector<std::size_t> all;
    all.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i]) all.push_back(i);
    auto first = [](std::vector<std::size_t> list, std::size_t at_most) {
        if (list.size() > at_most) list.resize(at_most);
        return list;
    };
    // Strictly greater, as the sort requires: equal scores count as equivalent, and the stable
    // sort then leaves them in catalog order.
    auto by_score = [&](std::size_t a, std::size_t b) { return scores[a].score > scores[b].score; };

    std::vector<std::size_t> loops = all;
    // Repeatability decides and the score just breaks exact ties: 0.9 with score 50 comes before
    // 0.8 with score 90. No minimum applies, so a short catalog also lists tracks with 0.
    std::stable_sort(loops.begin(), loops.end(), [&](std::size_t a, std::size_t b) {
        if (repeat[a] != repeat[b]) return repeat[a] > repeat[b];
        return by_score(a, b);
    });

    std::vector<std::size_t> public_domain;
    // Membership rests on severity 0 alone, the same class the source rating counts as green.
    for (const std::size_t i : all)
        if (scores[i].severity == 0) public_domain.push_back(i);
    std::stable_sort(public_domain.begin(), public_domain.end(), by_score);

    std::vector<std::size_t> small_good;
    // The limit is inclusive: 75 gets in, 74.9 does not. Smallest size then comes first, with the
    // score as tie-break.
    for (const std::size_t i : all)
        if (scores[i].score >= 75) small_good.push_back(i);
    std::stable_sort(small_good.begin(), small_good.end(), [&](std::size_t a, std::size_t b) {
        if (size[a] != size[b]) return size[a] < size[b];
        return by_score(a, b);
    });

    // Both lists keep catalog order and have no length limit; a record can be in both.
    std::vector<std::size_t> new_tracks, review;
    for (const std::size_t i : all) {
        if (fresh[i]) new_tracks.push_back(i);
        if (scores[i].severity >= 2) review.push_back(i);
    }

    // All five entries are returned even when a selection is empty, so writing them also replaces
    // the content of an earlier run.
    return {
        {"top_20_loops.txt", list_text(records, first(std::move(loops), 20))},
        {"top_20_public_domain.txt", list_text(records, first(std::move(public_domain), 20))},
        {"small_good_tracks.txt", list_text(records, first(std::move(small_good), 30))},
        {"new_tracks.txt", list_text(records, new_tracks)},
        {"license_review.txt", list_text(records, review)},
    };
}

fs::path shortlist_folder() { return paths().cache_dir / "shortlists"; }

ShortlistWrite write_shortlists(const fs::path& folder, const std::vector<ShortlistFile>& files)
{
    ShortlistWrite result;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An existing folder is no error for create_directories. The second check catches a path that
    // is something else, and may set `ec` itself.
    if (ec || !fs::is_directory(folder, ec)) {
        result.failed = folder;
        // The fallback text matters because ok() is judged by an empty error: with `ec` clear, its
        // message would not describe the failure.
        result.error = ec ? ec.message() : std::string("not a folder");
        return result;
    }
    for (const ShortlistFile& file : files) {
        const fs::path target = folder / path_from_utf8(file.name);
        try {
            write_file_atomic(target, file.text);
        } catch (const std::exception& error) {
            result.failed = target;
            result.error = error.what();
            return result;
        }
        // Counted after the write succeeded, so on failure `written` is also the index of the
        // failed file: 2 means the third one.
        ++result.written;
    }
    return result;
}

} // namespace vel
