/*
 * Turns catalog records into licence work: a ranked to-do list, the fields a mark sets, an audit
 * table, an attribution text and a check of a track's web page. For the exports, license_fields
 * copies the needed texts out of a record and license_fields_record builds a small record from
 * them, of the kind license_audit_csv and attribution_text read. For the web check,
 * license_source_items picks the tracks, check_license_source fetches one page and
 * license_source_hits compares the texts. No state is kept between calls, so everything a function
 * needs comes in through its arguments.
 */
#include "core/license_review.h"

#include "core/atomic_file.h"
#include "core/http_client.h"
#include "core/messages.h"
#include "core/record_fields.h"
#include "core/text.h"

#include <algorithm>

namespace vel {

namespace {

std::string text_of(const Json& record, std::string_view key) { return detail::value_text(field(record, key)); }

#ifdef _WIN32
// Used for the attribution text; the audit CSV writes CRLF on every platform.
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

} // namespace

// ---- to-do list and marks ----

std::string license_review_status(const Json& record) { return to_lower(trim(text_of(record, "license_review_status"))); }

// Compares exactly: "Checked" or " checked" is no mark here, while license_review_status trims and
// lower-cases what a record holds.
bool is_license_review_mark(std::string_view mark)
{
    return mark == "checked" || mark == "unclear" || mark == "rejected";
}

RecordList license_todo_records(const RecordList& records, const DeriveContext& ctx)
{
    // The sort keys are worked out once per record, so the comparison below does not fold titles
    // again and again.
    struct Entry {
        int severity;
        std::string title_key;
        RecordPtr record;
    };
    std::vector<Entry> entries;
    for (const RecordPtr& record : records) {
        if (!record)
            continue;
        const std::string status = license_review_status(*record);
        // Tested before the light is worked out: a checked track stays off the list even when its
        // light is red.
        if (status == "checked")
            continue;
        const int severity = license_risk_info(*record, ctx).severity;
        // A mark of unclear or rejected is enough without a bad light. An unmarked track of
        // severity 0 stays out; the same track marked unclear is listed, after all those of
        // severity 1 and more.
        if (severity >= 1 || status == "unclear" || status == "rejected")
            entries.push_back({severity, case_fold(text_of(*record, "title")), record});
    }
    // Stable, so tracks of equal severity and equal folded title keep the order they had in
    // `records`.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return a.title_key < b.title_key;
    });
    RecordList out;
    out.reserve(entries.size());
    for (Entry& entry : entries)
        out.push_back(std::move(entry.record));
    return out;
}

std::string license_todo_url(const Json& record)
{
    std::string url = text_of(record, "page_url");
    return url.empty() ? text_of(record, "download_url") : url;
}

Json license_mark_fields(std::string_view mark, const std::string& now)
{
    Json fields = Json::object();
    fields["license_review_status"] = std::string(mark);
    fields["license_reviewed_at"] = now;
    // Other marks leave curation_status out of the object altogether instead of giving it an empty
    // value.
    if (mark == "rejected")
        fields["curation_status"] = "reject";
    return fields;
}

LicenseFields license_fields(const Json& record)
{
    LicenseFields out;
    // get_ref to the object type throws for any other kind of value, so such a record gives empty
    // fields here.
    if (!record.is_object())
        return out;
    // One pass over the members, the key told apart by its length first:
    // this runs on the GUI thread for every record of an audit.
    for (const auto& [key, value] : record.get_ref<const Json::object_t&>()) {
        std::string* target = nullptr;
        // A key costs two comparisons at most, and one of an unlisted length costs none. A new
        // field must stand under the exact length of its key, or it is never found: "license_url"
        // has 11 characters, hence case 11.
        switch (key.size()) {
        case 5: target = key == "title" ? &out.title : nullptr; break;
        case 6: target = key == "source" ? &out.source : nullptr; break;
        case 7: target = key == "creator" ? &out.creator : key == "license" ? &out.license : nullptr; break;
        case 8: target = key == "page_url" ? &out.page_url : nullptr; break;
        case 11: target = key == "license_url" ? &out.license_url : nullptr; break;
        case 12: target = key == "download_url" ? &out.download_url : nullptr; break;
        case 14: target = key == "license_notice" ? &out.license_notice : nullptr; break;
        default: break;
        }
        // A text already filled is not overwritten. Strings are copied straight from the record;
        // other values go through value_text first.
        if (target && target->empty()) {
            if (value.is_string())
                *target = value.get_ref<const std::string&>();
            else
                *target = detail::value_text(value);
        }
    }
    return out;
}

Json license_fields_record(const LicenseFields& fields)
{
    Json out = Json::object();
    // Pointers, so that no text is copied before it is known to be non-empty. All values come back
    // as JSON strings, whatever type they had in the first record.
    const std::pair<const char*, const std::string*> members[] = {
        {"title", &fields.title},          {"creator", &fields.creator},
        {"source", &fields.source},        {"license", &fields.license},
        {"license_url", &fields.license_url}, {"license_notice", &fields.license_notice},
        {"page_url", &fields.page_url},    {"download_url", &fields.download_url}};
    for (const auto& [key, value] : members)
        if (!value->empty())
            out[key] = *value;
    return out;
}

// ---- audit ----

std::string license_audit_warning(const Json& record)
{
    const std::string license = case_fold(text_of(record, "license"));
    // "cc by" also matches longer names: "CC BY-SA 4.0" without a notice gives "attribution
    // missing", and with one it passes both tests. A notice of blanks counts as none.
    if (contains(license, "cc by") && trim(text_of(record, "license_notice")).empty())
        return "attribution missing";
    // An empty licence gets no warning in this column; "All rights reserved" gets the manual
    // review.
    if (!license.empty() && !contains(license, "cc0") && !contains(license, "public domain") && !contains(license, "cc by"))
        return "manual license review";
    return {};
}

std::string audit_csv_cell(std::string_view text)
{
    std::string cell(text);
    // Done before the quoting, so the apostrophe ends up inside the quotes: =A;"B" first becomes
    // '=A;"B" and then "'=A;""B""". A plain -5 becomes '-5.
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(";\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string license_audit_csv(const std::vector<Json>& records, std::string_view lang)
{
    DeriveContext ctx;
    ctx.lang = std::string(lang);
    // The eight names must stay in the order of `cells` below. The language reaches the
    // license_risk label alone; header and warnings are the same for every `lang`.
    std::string out = "title;creator;source;license;license_risk;page_url;notice;warning\r\n";
    for (const Json& record : records) {
        const std::string cells[] = {text_of(record, "title"),
                                     text_of(record, "creator"),
                                     text_of(record, "source"),
                                     text_of(record, "license"),
                                     license_risk_info(record, ctx).label,
                                     text_of(record, "page_url"),
                                     text_of(record, "license_notice"),
                                     license_audit_warning(record)};
        bool first = true;
        for (const std::string& cell : cells) {
            if (!first)
                out += ';';
            first = false;
            out += audit_csv_cell(cell);
        }
        out += "\r\n";
    }
    return out;
}

fs::path write_license_audit(const std::vector<Json>& records, std::string_view lang, const fs::path& cache_dir)
{
    const fs::path target = cache_dir / LICENSE_AUDIT_FILE;
    // The whole text is built before the file is written, so an exception while building it leaves
    // an earlier audit untouched.
    write_file_atomic(target, license_audit_csv(records, lang));
    return target;
}

// ---- attribution ----

std::string attribution_text(const std::vector<Json>& records)
{
    std::string out;
    for (const Json& record : records) {
        out += attribution_line(record);
        out += LINE_END;
    }
    return out;
}

fs::path write_attribution(const std::vector<Json>& records, const fs::path& cache_dir, std::string_view stamp)
{
    // Each export is a new file: two in the same second must not share one.
    const std::string base = "music_attribution_" + std::string(stamp);
    fs::path target = cache_dir / (base + ".txt");
    std::error_code ec;
    // exists follows links and says no for one whose target is gone, so is_symlink is asked too.
    // With the plain name and "_2" taken, the loop ends at "_3".
    for (int n = 2; fs::exists(target, ec) || fs::is_symlink(target, ec); ++n)
        target = cache_dir / (base + "_" + std::to_string(n) + ".txt");
    write_file_atomic(target, attribution_text(records));
    return target;
}

// ---- source check ----

std::vector<LicenseSourceItem> license_source_items(const RecordList& chosen)
{
    std::vector<LicenseSourceItem> items;
    for (const RecordPtr& record : chosen) {
        if (!record)
            continue;
        const std::string url = trim(text_of(*record, "page_url"));
        if (!is_http_url(url))
            continue;
        items.push_back({text_of(*record, "title"), text_of(*record, "creator"), text_of(*record, "license"), url});
        // Counts accepted tracks: one without a web address does not use up a place.
        if (items.size() == LICENSE_SOURCE_MAX_TRACKS)
            break;
    }
    return items;
}

std::vector<std::string> license_source_hits(std::string_view folded_page, const LicenseSourceItem& item)
{
    const std::pair<const char*, const std::string*> values[] = {
        {"title", &item.title}, {"creator", &item.creator}, {"license", &item.license}};
    std::vector<std::string> hits;
    for (const auto& [name, value] : values) {
        // The page must have gone through the same case_fold, or nothing matches. A longer title
        // is looked for by its first 80 characters. An empty needle is skipped because it would be
        // found on every page.
        const std::string needle = utf8_substr(case_fold(trim(*value)), 0, 80);
        if (!needle.empty() && contains(folded_page, needle))
            hits.emplace_back(name);
    }
    return hits;
}

std::string drop_invalid_utf8(std::string_view bytes)
{
    // Valid text returns as it is, even with a U+FFFD of its own. In damaged text those are
    // removed together with the ones that replace bad bytes.
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    return replace_all(sanitize_utf8(bytes), "\xEF\xBF\xBD", "");
}

LicenseSourceResult check_license_source(const LicenseSourceItem& item, std::string_view lang, int timeout_ms,
                                         const std::atomic<bool>* cancel)
{
    HttpOptions options;
    options.user_agent = LICENSE_SOURCE_USER_AGENT;
    options.connect_timeout_ms = timeout_ms;
    options.timeout_ms = timeout_ms;
    options.stall_timeout_ms = 0;
    options.keep_prefix = true;
    options.cancel = cancel;
    const HttpResponse response = http_get(item.url, options, LICENSE_SOURCE_MAX_BYTES);

    LicenseSourceResult result;
    // Fills the shared result, so a `cancelled` set before the call is kept. Bad bytes go before
    // the cut to 240 characters.
    const auto fail = [&](const std::string& reason) {
        result.status = pick(lang, "FEHLER", "ERROR");
        result.detail = utf8_substr(drop_invalid_utf8(reason), 0, 240);
        return result;
    };
    // Asked first, so that a stop by the user is flagged and not just reported as a failed page.
    if (response.error == HttpError::cancelled) {
        result.cancelled = true;
        return fail(response.describe());
    }
    if (!response.transport_ok())
        return fail(response.describe());
    // A transfer that went well without a status code counts as 200.
    const long status = response.status == 0 ? 200 : response.status;
    if (status >= 400)
        return fail("HTTP " + std::to_string(status));

    // Cleaned and folded once for all three values. With title and license found, the row is OK
    // with "HTTP 200; Treffer: title, license".
    const std::vector<std::string> hits = license_source_hits(case_fold(drop_invalid_utf8(response.body)), item);
    result.status = hits.empty() ? "WARN" : "OK";
    result.detail = "HTTP " + std::to_string(status) + "; " +
                    (hits.empty() ? std::string("keine Texttreffer") : "Treffer: " + join(hits, ", "));
    return result;
}

} // namespace vel
