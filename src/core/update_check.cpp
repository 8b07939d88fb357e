/*
 * Finds out whether a newer version has been published and words the question about it. The steps
 * run in order: update_feed_url picks the address, fetch_update_feed downloads the body and passes
 * it to parse_update_feed, evaluate_update_feed turns the JSON object into an UpdateOffer, and
 * update_question_text renders that. Fetch and parse failures come back as text in
 * UpdateFeed::error, so ok() has to be checked before the feed is used. Versions are compared as
 * lists of digit strings, which avoids integer overflow.
 */
#include "core/update_check.h"

#include "core/http_client.h"
#include "core/messages.h"
#include "core/record_fields.h"
#include "core/text.h"
#include "core/version.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>

namespace vel {

// Letters are skipped without ending a piece: "v1.0-rc2" gives {"1", "0", "2"}, and "2026.06.04.2"
// gives {"2026", "6", "4", "2"}.
VersionKey version_tuple(std::string_view text)
{
    VersionKey key;
    std::string piece;
    bool had_digit = false;
    const auto finish_piece = [&] {
        if (had_digit) {
            const std::size_t first = piece.find_first_not_of('0');
            key.push_back(first == std::string::npos ? std::string("0") : piece.substr(first));
        }
        piece.clear();
        had_digit = false;
    };
    for (const char c : text) {
        if (c == '.' || c == '-') {
            finish_piece();
        } else if (c >= '0' && c <= '9') {
            piece += c;
            had_digit = true;
        }
    }
    // The last piece has no separator behind it, so it must be closed here or it would be lost.
    finish_piece();
    if (key.empty())
        key.push_back("0");
    return key;
}

int compare_version_keys(const VersionKey& a, const VersionKey& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Without leading zeros the longer digit run is the larger number.
        if (a[i].size() != b[i].size())
            return a[i].size() < b[i].size() ? -1 : 1;
        // Both runs have the same length here, so alphabetical order is numeric order. "10"
        // against "9" was already settled by length.
        const int order = a[i].compare(b[i]);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // All shared parts are equal, so "1.2" ranks below "1.2.0".
    return a.size() < b.size() ? -1 : 1;
}

bool is_newer_version(std::string_view candidate, std::string_view current)
{
    return compare_version_keys(version_tuple(candidate), version_tuple(current)) > 0;
}

std::optional<QDate> parse_release_date(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    // Cutting to ten characters lets a full timestamp through: "2026-06-04T12:00:00Z" becomes
    // "2026-06-04".
    const std::string text = utf8_substr(detail::value_text(value), 0, 10);
    // The length test below counts bytes, so ten characters with a non-ASCII one among them fail
    // it. It also has to precede the indexing of text[4] and text[7].
    const QDate date = QDate::fromString(qs(text), Qt::ISODate);
    // Qt reads some shorter forms as well; the feed's dates have four-digit years.
    if (!date.isValid() || text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    return date;
}

std::string update_feed_url(const Json& settings)
{
    if (const char* env = std::getenv("VELMORA_UPDATE_URL")) {
        // A variable holding only blanks counts as unset and falls through to the setting, which
        // is treated alike.
        const std::string url = trim(env);
        if (!url.empty())
            return url;
    }
    const std::string configured = trim(string_field(settings, "update_url"));
    if (!configured.empty())
        return configured;
    return std::string(APP_WEBSITE) + "version.json";
}

UpdateFeed parse_update_feed(std::string_view body)
{
    UpdateFeed out;
    // Editors on some systems put a byte-order mark in front of UTF-8.
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF")
        body.remove_prefix(3);
    // Checked after the byte-order mark is gone and before parsing, so that bad encoding gets its
    // own message.
    if (!is_valid_utf8(body)) {
        out.error = "the update feed is not valid UTF-8";
        return out;
    }
    std::string error;
    std::optional<Json> parsed = parse_json(body, &error);
    if (!parsed) {
        out.error = "invalid JSON" + (error.empty() ? std::string() : ": " + error);
        return out;
    }
    // Arrays, numbers and the like are valid JSON too, but evaluate_update_feed looks up named
    // fields.
    if (!parsed->is_object()) {
        out.error = "the update feed is not a JSON object";
        return out;
    }
    out.feed = std::move(parsed);
    return out;
}

UpdateFeed fetch_update_feed(const std::string& url, int timeout_ms, const std::atomic<bool>* cancel)
{
    HttpOptions options;
    options.connect_timeout_ms = timeout_ms;
    options.timeout_ms = timeout_ms;
    options.stall_timeout_ms = 0;
    options.cancel = cancel;
    const HttpResponse response = http_get(url, options, UPDATE_FEED_MAX_BYTES);
    // Without a completed transfer there is no meaningful status, so this is tested before the
    // HTTP status. Only a body that passes both tests is parsed.
    if (!response.transport_ok()) {
        UpdateFeed out;
        out.error = response.describe();
        return out;
    }
    if (!response.ok()) {
        UpdateFeed out;
        out.error = "HTTP " + std::to_string(response.status);
        return out;
    }
    return parse_update_feed(response.body);
}

UpdateOffer evaluate_update_feed(const Json& feed, const QDate& today)
{
    UpdateOffer offer;
    offer.latest = detail::value_text(field(feed, "version"));
    offer.release = parse_release_date(field(feed, "release_date")).value_or(today);
    offer.newer = !offer.latest.empty() && is_newer_version(offer.latest, APP_VERSION);
    // A release date in the future counts as age 0, so the remaining days cannot exceed
    // UPDATE_GRACE_DAYS. Ten days after the release 50 remain; after 100 days the difference of
    // -40 becomes 0.
    const qint64 age = std::max<qint64>(0, offer.release.daysTo(today));
    offer.remaining_days = static_cast<int>(std::max<qint64>(0, UPDATE_GRACE_DAYS - age));
    return offer;
}

std::string feed_display_text(std::string_view text)
{
    // Repairing first means that in the loop below a byte under 0x20 is a whole control character,
    // not part of a longer sequence.
    std::string clean = sanitize_utf8(text);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    clean = trim(clean);
    // Measured after trimming, so outer blanks use up no room. With 65 characters, 63 are kept and
    // the ellipsis makes 64; exactly 64 stay as they are.
    if (utf8_length(clean) > 64)
        clean = utf8_substr(clean, 0, 63) + "\u2026";
    return clean;
}

std::string update_question_text(const UpdateOffer& offer, std::string_view lang, std::string_view website)
{
    // The version is free text from the feed and is cleaned first; the date is formatted anew from
    // the parsed QDate.
    std::string text = message(lang, "update_available",
                               {{"version", feed_display_text(offer.latest)},
                                {"date", offer.release.toString(Qt::ISODate).toStdString()}});
    if (offer.remaining_days > 0)
        text += "\n" + message(lang, "update_grace", {{"days", offer.remaining_days}});
    else
        text += "\n" + message(lang, "update_hint");
    text += "\n\n";
    text += website;
    return text;
}

} // namespace vel
