#pragma once
// The update check's core: where the feed lives, fetching and reading it
// (bounded, a byte-order mark skipped), comparing versions and the text of
// the question shown when a newer version is out. No widgets here; the
// window side is in tools/update.

#include "core/json.h"

#include <QDate>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

inline constexpr int UPDATE_GRACE_DAYS = 60;
inline constexpr int UPDATE_TIMEOUT_MS = 5000;
// A version feed is a few hundred bytes; anything this large is not one.
inline constexpr std::size_t UPDATE_FEED_MAX_BYTES = 64 * 1024;

// The version key: every "-" read as ".", the text split at ".", of each
// piece only its digits, pieces without digits dropped. Each part is kept as
// its digits without leading zeros ("0" for zero), so parts of any length
// compare as whole numbers without overflowing. Nothing left gives {"0"}.
using VersionKey = std::vector<std::string>;
VersionKey version_tuple(std::string_view text);
// Element by element from the left; a key that is a prefix of the other is
// the smaller. Negative, zero or positive.
int compare_version_keys(const VersionKey& a, const VersionKey& b);
bool is_newer_version(std::string_view candidate, std::string_view current);

// The first 10 characters of the value as text, read as an ISO 8601 date
// (yyyy-MM-dd); nothing when that is not a date.
std::optional<QDate> parse_release_date(const Json& value);

// The feed address: VELMORA_UPDATE_URL when set, else the setting
// update_url, else the website followed by version.json.
std::string update_feed_url(const Json& settings);

struct UpdateFeed {
    std::optional<Json> feed; // the parsed object on success
    std::string error;        // readable reason otherwise
    bool ok() const { return feed.has_value(); }
};
// The body as UTF-8 JSON object; a leading byte-order mark is skipped.
UpdateFeed parse_update_feed(std::string_view body);
// GET without extra headers, `timeout_ms` for the whole request, at most
// UPDATE_FEED_MAX_BYTES of body; an HTTP error status is a failure.
UpdateFeed fetch_update_feed(const std::string& url, int timeout_ms = UPDATE_TIMEOUT_MS,
                             const std::atomic<bool>* cancel = nullptr);

// What a fetched feed means today.
struct UpdateOffer {
    std::string latest;   // the feed's version as text (empty when absent)
    QDate release;        // its release date, today when it gives none
    bool newer = false;   // latest is newer than APP_VERSION
    int remaining_days = 0; // of the grace period, 0 when it is over
};
UpdateOffer evaluate_update_feed(const Json& feed, const QDate& today);

// A text from the feed as it may be shown in one line of a message:
// control characters (line breaks too) become blanks, at most 64
// characters. Message boxes show it as plain text.
std::string feed_display_text(std::string_view text);

// The question for a newer version: update_available, then update_grace
// or update_hint, an empty line and the website address.
std::string update_question_text(const UpdateOffer& offer, std::string_view lang, std::string_view website);

} // namespace vel
