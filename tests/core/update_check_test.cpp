// The update check's core: version keys of any length, release dates, the
// feed address, reading the feed (byte-order mark, bounds, errors) from a
// local server, and the question's wording around the grace period.

#include "core/update_check.h"

#include "core/text.h"
#include "core/version.h"
#include "support/fake_web.h"
#include "support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::FakeWeb;
using test::ScopedEnv;

// One server for the whole program: starting python costs more than the tests.
FakeWeb& web()
{
    // Started by the first test that calls web() and kept until the program ends. Tests that use
    // it assert ok() first, so a server that did not start is reported as such and not as a feed
    // error.
    static FakeWeb server;
    return server;
}

TEST(VersionTuple, KeepsTheDigitsOfEachPieceWithoutLeadingZeros)
{
    // The text is cut at the dots and only digits survive in each piece, so "v1a2" becomes "12". A
    // piece without digits is dropped, while "000" shrinks to "0" and stays. When nothing is left
    // the key is {"0"}, so a key is not empty in these cases. Parts stay strings, which is why 26
    // digits fit.
    const std::vector<std::pair<std::string, VersionKey>> cases = {
        {"2026.06.04.2", {"2026", "6", "4", "2"}},
        {"release-2026.07", {"2026", "7"}},
        {"2026.06.04.2-beta", {"2026", "6", "4", "2"}},
        {"v1a2.3", {"12", "3"}},
        {"2026..06", {"2026", "6"}},
        {"0007.000", {"7", "0"}},
        {"", {"0"}},
        {"beta", {"0"}},
        {"99999999999999999999999999.1", {"99999999999999999999999999", "1"}},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(version_tuple(text), key) << text;
}

TEST(VersionTuple, ComparesPartsAsWholeNumbersOfAnyLength)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // The first differing part decides, so 2027 beats 2026 followed by any long number. Without
    // leading zeros, more digits means a larger number, and no part has to fit an integer type.
    // The empty text and "0" share the key {"0"}, so neither is newer.
    const Case cases[] = {
        {"release-2026.07", "2026.06.04.2", true},
        {"2026.06.04", "2026.06.04.2", false},        // a prefix is older
        {"2026.06.04.2", "2026.06.04", true},
        {"2026.06.04.10", "2026.06.04.2", true},      // numbers, not text
        {"2026.06.04.2-beta", "2026.06.04.2", false}, // the same key
        {"2026.06.04.0002", "2026.06.04.2", false},
        {"2026.06.04.18446744073709551616", "2026.06.04.18446744073709551615", true}, // past 64 bits
        {"2026.06.04.18446744073709551615", "2026.06.04.18446744073709551616", false},
        {"2026.06.04.99999999999999999999999999999999", "2027", false},
        {"2027", "2026.99999999999999999999999999999999", true},
        {"", "0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    EXPECT_EQ(compare_version_keys(version_tuple("1.2"), version_tuple("01.02")), 0);
}

TEST(ReleaseDate, ReadsTheFirstTenCharactersAsAnIsoDate)
{
    EXPECT_EQ(parse_release_date(Json("2026-06-04")), QDate(2026, 6, 4));
    // The time and its offset are cut off, not converted: the day is the one written in the text.
    EXPECT_EQ(parse_release_date(Json("2026-06-04T08:30:00+02:00")), QDate(2026, 6, 4));
    // "2026-02-30" has the right shape but is no calendar day, and the number 20260604 is not
    // turned into text first. A value of the wrong type gives no date, like an unreadable one.
    for (const Json& bad : {Json("2026-6-4"), Json("04.06.2026"), Json("2026-02-30"), Json(""), Json("soon"),
                            Json(20260604), Json(nullptr), Json::object()})
        EXPECT_FALSE(parse_release_date(bad).has_value()) << bad.dump();
}

TEST(UpdateFeedUrl, TheEnvironmentWinsOverTheSettingOverTheWebsite)
{
    // The blanks around the address are deliberate: they must be gone from the result.
    const Json settings = {{"update_url", " http://mirror.example/feed.json "}};
    {
        // Unset for this block, because a value from the shell running the tests would win over
        // both the setting and the default.
        ScopedEnv env("VELMORA_UPDATE_URL", std::nullopt);
        // The file name is appended directly, so APP_WEBSITE has to end with a slash.
        EXPECT_EQ(update_feed_url(Json::object()), std::string(APP_WEBSITE) + "version.json");
        EXPECT_EQ(update_feed_url(settings), "http://mirror.example/feed.json");
    }
    ScopedEnv env("VELMORA_UPDATE_URL", "http://127.0.0.1:9/version.json");
    EXPECT_EQ(update_feed_url(settings), "http://127.0.0.1:9/version.json");
}

TEST(UpdateFeed, ParsingSkipsAByteOrderMarkAndWantsAnObject)
{
    const UpdateFeed bom = parse_update_feed("\xEF\xBB\xBF{\"version\": \"2099.1\"}");
    // An assertion, not an expectation: the next line dereferences the optional.
    ASSERT_TRUE(bom.feed) << bom.error;
    EXPECT_EQ((*bom.feed)["version"], "2099.1");
    // A mark with nothing after it counts as empty input, and valid JSON of another type is
    // refused like broken JSON. Each failure has to carry an error text.
    for (const char* bad : {"", "\xEF\xBB\xBF", "[1, 2]", "\"2099.1\"", "{\"version\": "}) {
        const UpdateFeed parsed = parse_update_feed(bad);
        EXPECT_FALSE(parsed.feed) << bad;
        EXPECT_FALSE(parsed.error.empty()) << bad;
    }
}

TEST(UpdateFeed, FetchedFromTheLocalServer)
{
    ASSERT_TRUE(web().ok());
    struct Case {
        const char* path;
        const char* version; // nullptr: a failure is expected
        // Looked for anywhere in the error, so the rest of the wording may change. Rows that
        // expect success leave it empty and it is not read.
        const char* error_part;
    };
    const Case cases[] = {
        {"/feed/newer?days_ago=3", "2099.1.1", ""},
        {"/feed/equal", APP_VERSION, ""},
        {"/feed/bom", "2099.1.1", ""},
        {"/feed/invalid", nullptr, "invalid JSON"},
        {"/feed/array", nullptr, "not a JSON object"},
        {"/feed/404", nullptr, "HTTP 404"},
        {"/feed/huge", nullptr, "too large"},         // refused by its announced length
        {"/feed/huge-chunked", nullptr, "too large"}, // cut off while it arrives
        {"/no-such-feed", nullptr, "HTTP 404"},
    };
    for (const Case& c : cases) {
        const UpdateFeed fetched = fetch_update_feed(web().url(c.path), 3000);
        if (c.version) {
            ASSERT_TRUE(fetched.feed) << c.path << ": " << fetched.error;
            EXPECT_EQ((*fetched.feed)["version"], c.version) << c.path;
        } else {
            EXPECT_FALSE(fetched.feed) << c.path;
            EXPECT_NE(fetched.error.find(c.error_part), std::string::npos) << c.path << ": " << fetched.error;
        }
    }
}

TEST(UpdateFeed, ASlowFeedEndsAtTheTimeOutAndAnUnreachableOneFailsAtOnce)
{
    ASSERT_TRUE(web().ok());
    QElapsedTimer timer;
    timer.start();
    // The server is asked to wait 6000 ms and the client may wait 400. The 3000 ms limit below
    // lies between the two, so it shows that the client gave up by itself and still leaves room
    // for a slow machine.
    const UpdateFeed slow = fetch_update_feed(web().url("/feed/slow?ms=6000"), 400);
    EXPECT_FALSE(slow.feed);
    EXPECT_NE(slow.error.find("timeout"), std::string::npos) << slow.error;
    EXPECT_LT(timer.elapsed(), 3000);

    // Relies on nothing listening on port 9 of this machine, so the connection fails instead of
    // running into the time limit.
    const UpdateFeed closed = fetch_update_feed("http://127.0.0.1:9/version.json", 3000);
    EXPECT_FALSE(closed.feed);
    EXPECT_NE(closed.error.find("network error"), std::string::npos) << closed.error;
    const UpdateFeed not_http = fetch_update_feed("file:///etc/hostname", 3000);
    EXPECT_FALSE(not_http.feed);

    // Set before the call, so the request is already cancelled when it starts. The error has to
    // say so and not report a timeout, though a limit is passed as well.
    std::atomic<bool> cancel{true};
    const UpdateFeed cancelled = fetch_update_feed(web().url("/feed/slow?ms=6000"), 5000, &cancel);
    EXPECT_FALSE(cancelled.feed);
    EXPECT_NE(cancelled.error.find("cancelled"), std::string::npos) << cancelled.error;
}

TEST(UpdateOffer, TheGracePeriodCountsFromTheReleaseDate)
{
    // A fixed day keeps the expected numbers independent of when the tests run.
    const QDate today(2026, 9, 1);
    struct Case {
        Json feed;
        bool newer;
        int remaining;
        QDate release;
    };
    // Remaining days are 60 minus the age, held between 0 and 60: 2026-08-02 is 30 days before
    // today and leaves 30, while 75 days would give -15 and leaves 0. A missing or unreadable date
    // counts as today. Offers that are not newer still carry 60 and today.
    const Case cases[] = {
        {{{"version", "2099.1"}}, true, 60, today}, // no date: today
        {{{"version", "2099.1"}, {"release_date", "2026-08-02"}}, true, 30, QDate(2026, 8, 2)},
        {{{"version", "2099.1"}, {"release_date", today.addDays(-75).toString(Qt::ISODate).toStdString()}},
         true, 0, today.addDays(-75)},
        {{{"version", "2099.1"}, {"release_date", "2026-09-11"}}, true, 60, QDate(2026, 9, 11)}, // the future: age 0
        {{{"version", "2099.1"}, {"release_date", "not a date"}}, true, 60, today},
        {{{"version", APP_VERSION}}, false, 60, today},
        {{{"version", std::string(APP_VERSION) + "-beta"}}, false, 60, today},
        {{{"version", ""}}, false, 60, today},
        {Json::object(), false, 60, today},
    };
    for (const Case& c : cases) {
        const UpdateOffer offer = evaluate_update_feed(c.feed, today);
        EXPECT_EQ(offer.newer, c.newer) << c.feed.dump();
        EXPECT_EQ(offer.remaining_days, c.remaining) << c.feed.dump();
        EXPECT_EQ(offer.release, c.release) << c.feed.dump();
    }
    // A version given as a JSON number is taken over as text.
    EXPECT_EQ(evaluate_update_feed({{"version", 2099.5}}, today).latest, "2099.5");
}

TEST(UpdateOffer, TheQuestionNamesVersionDateAndGraceOrTheHint)
{
    const QDate today(2026, 9, 1);
    const UpdateOffer fresh = evaluate_update_feed({{"version", "2099.1.1"}, {"release_date", "2026-08-02"}}, today);
    EXPECT_EQ(update_question_text(fresh, "en", APP_WEBSITE),
              "Version 2099.1.1 is available (2026-08-02).\nPlease update within 30 days.\n\nhttps://velmora.app/");
    // This release is 92 days old, so no days remain and the general request takes the place of
    // the number of days.
    const UpdateOffer old = evaluate_update_feed({{"version", "2099.1.1"}, {"release_date", "2026-06-01"}}, today);
    EXPECT_EQ(update_question_text(old, "de", APP_WEBSITE),
              "Version 2099.1.1 ist verfügbar (2026-06-01).\nBitte Velmora aktualisieren.\n\nhttps://velmora.app/");
}

TEST(UpdateOffer, FeedTextsAreShownOnOneShortLine)
{
    // Each line break becomes one blank, hence the two blanks, so a feed value cannot add lines of
    // its own to the question.
    EXPECT_EQ(feed_display_text("2099.1\n\nPlease download from evil.example"), "2099.1  Please download from evil.example");
    EXPECT_EQ(feed_display_text(" \t2099.1\r "), "2099.1");
    const std::string shown = feed_display_text(std::string(5000, '9'));
    // Counted in code points with the ellipsis included, which leaves 63 for the text itself; in
    // bytes the result is longer.
    EXPECT_EQ(utf8_length(shown), 64u);
    EXPECT_TRUE(ends_with(shown, "\u2026"));
    EXPECT_TRUE(is_valid_utf8(feed_display_text("2099\xff.1")));
}

} // namespace
} // namespace vel
