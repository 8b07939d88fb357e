/*
 * Picks the records marked new and turns them into a report table or a block of text for one
 * track. new_track_records makes the list that new_tracks_review can take; the review and
 * new_track_details both get risk and quality from the same derived functions, so with the same
 * context they agree. The two field functions at the end only build JSON objects and leave storing
 * them to the caller.
 */
#include "core/new_tracks.h"

#include "core/columns.h"
#include "core/formats.h"
#include "core/messages.h"
#include "core/record.h"

namespace vel {

namespace {

// A null value becomes an empty text here instead of going through json_text.
std::string stored_text(const Json& record, std::string_view key)
{
    const Json& value = field(record, key);
    return value.is_null() ? std::string() : json_text(value);
}

} // namespace

RecordList new_track_records(const RecordList& records)
{
    RecordList tracks;
    for (const RecordPtr& record : records)
        if (record && json_truthy(field(*record, "is_new")))
            tracks.push_back(record);
    return tracks;
}

Report new_tracks_review(const RecordList& tracks, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    Report report;
    report.title = message(lang, "review_new_tracks");
    // The order of these columns must match the order of the cells pushed for each row below, as
    // cells carry no column key.
    report.columns = {
        {"title", pick(lang, "Titel", "Title"), 240},
        {"creator", pick(lang, "Urheber", "Creator"), 160},
        {"source", message(lang, "database_size_component"), 120},
        {"license", pick(lang, "Lizenz", "License"), 100},
        {"license_risk", column_label("license_risk", lang), 140},
        {"duration", pick(lang, "Dauer", "Duration"), 80},
        {"size", "MB", 70},
        {"quality", message(lang, "quality_audit"), 100},
        {"reason", pick(lang, "Grund", "Reason"), 300},
    };
    report.rows.reserve(tracks.size());
    for (const RecordPtr& record : tracks) {
        // A null record gives no row, so row and track indexes match only if the list holds none;
        // new_track_records has already dropped them.
        if (!record)
            continue;
        const LicenseRisk risk = license_risk_info(*record, ctx);
        const LabelReason quality = quality_info(*record, ctx);
        report.rows.push_back({stored_text(*record, "title"), stored_text(*record, "creator"),
                               stored_text(*record, "source"), stored_text(*record, "license"), risk.label,
                               record_value(*record, "duration"), record_value(*record, "size_mb"), quality.label,
                               quality.reason});
    }
    return report;
}

std::string keywords_text(const Json& value)
{
    if (!value.is_array())
        return value.is_null() ? std::string() : json_text(value);
    std::string text = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0)
            text += ", ";
        // Strings get single quotes and other items do not; an empty array gives "[]".
        text += value[i].is_string() ? "'" + value[i].get<std::string>() + "'" : json_text(value[i]);
    }
    return text + "]";
}

std::string new_track_details(const Json& record, const DeriveContext& ctx)
{
    const std::string& lang = ctx.lang;
    const LicenseRisk risk = license_risk_info(record, ctx);
    const LabelReason quality = quality_info(record, ctx);
    std::string text;
    text += column_label("added_at", lang) + ": " + normalize_timestamp(field(record, "added_at")) + "\n";
    text += column_label("license_risk", lang) + ": " + risk.label + " - " + risk.reason + "\n";
    text += message(lang, "quality_audit") + ": " + quality.label + " - " + quality.reason + "\n";
    text += message(lang, "source_rating") + ": " + stored_text(record, "source") + "\n";
    text += "URL: " + stored_text(record, "page_url") + "\n";
    // The last line carries no "\n", unlike the five before it.
    text += message(lang, "value") + ": " + keywords_text(field(record, "keywords"));
    return text;
}

Json seen_fields(const std::string& now) { return Json{{"is_new", false}, {"seen_at", now}}; }

// Leaves `is_new` out, so a checked licence does not by itself mark the track as seen.
Json license_checked_fields(const std::string& now)
{
    return Json{{"license_review_status", "checked"}, {"license_reviewed_at", now}};
}

} // namespace vel
