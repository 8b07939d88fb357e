// The licence tools' core: the to-do selection and order, the audit CSV
// (warnings, quoting, formula guard), the attribution text, and the page
// check against a local server (hits, warnings, errors, redirects, bounds).

#include "core/license_review.h"

#include "core/text.h"
#include "support/fake_web.h"
#include "support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::FakeWeb;
using test::read_text_file;
using test::TempDir;

// One server shared by the page tests. It starts at the first call and lives until the program
// ends; the tests assert ok() before they use it.
FakeWeb& web()
{
    static FakeWeb server;
    return server;
}

// The review field is left out when no status is given, so these records also cover the case of a
// missing key.
RecordPtr make(const std::string& title, const std::string& license, const std::string& review = {})
{
    auto record = std::make_shared<Json>(Json{{"title", title}, {"creator", "Ada"}, {"license", license}});
    if (!review.empty()) (*record)["license_review_status"] = review;
    return record;
}

// Reduces a list to its titles in list order, so one comparison checks both the selection and the
// sorting.
std::vector<std::string> titles(const RecordList& records)
{
    std::vector<std::string> out;
    for (const RecordPtr& record : records) out.push_back(string_field(*record, "title"));
    return out;
}

TEST(LicenseTodo, ListsWhatNeedsAttentionWorstFirstThenByTitle)
{
    // The licence decides the group: an empty one or "All rights reserved" counts as red, CC BY as
    // yellow, CC0 and public domain as green. Green records appear only when marked unclear or
    // rejected, so plain "green" drops out. The status is compared without outer blanks and letter
    // case, which is why " CHECKED" removes a record too.
    const RecordList records = {
        make("Yellow B", "CC BY 4.0"),
        make("green", "CC0"),
        make("red checked", "", "checked"),          // checked leaves the list whatever its light
        make("yellow a", "CC BY-SA 3.0"),
        make("green unclear", "CC0", " Unclear "),  // marked unclear stays
        make("green rejected", "Public Domain", "REJECTED"),
        make("red", "All rights reserved"),
        make("yellow checked", "CC BY 4.0", " CHECKED"),
        make("Another red", ""),
    };
    DeriveContext ctx;
    const RecordList todo = license_todo_records(records, ctx);
    // Titles compared case-folded: "yellow a" before "Yellow B".
    EXPECT_EQ(titles(todo), (std::vector<std::string>{"Another red", "red", "yellow a", "Yellow B", "green rejected",
                                                      "green unclear"}));
}

TEST(LicenseTodo, MarkFieldsAndTheRowAddress)
{
    EXPECT_EQ(license_mark_fields("checked", "2026-06-04 10:00:00"),
              (Json{{"license_review_status", "checked"}, {"license_reviewed_at", "2026-06-04 10:00:00"}}));
    // A rejection also writes the curation status, and there the word is "reject". The review mark
    // itself is "rejected", and the two spellings are not interchangeable, as the last check of
    // this test shows.
    EXPECT_EQ(license_mark_fields("rejected", "t")["curation_status"], "reject");
    EXPECT_FALSE(license_mark_fields("unclear", "t").contains("curation_status"));
    // The page address comes first. An empty one counts as missing and gives way to the download
    // address, and with neither the result is empty.
    EXPECT_EQ(license_todo_url({{"page_url", "https://a.example/"}, {"download_url", "https://b.example/"}}),
              "https://a.example/");
    EXPECT_EQ(license_todo_url({{"page_url", ""}, {"download_url", "https://b.example/"}}), "https://b.example/");
    EXPECT_EQ(license_todo_url(Json::object()), "");
    EXPECT_TRUE(is_license_review_mark("rejected"));
    EXPECT_FALSE(is_license_review_mark("reject"));
}

TEST(LicenseFields, TheCopyKeepsWhatTheFilesNeedAndNothingElse)
{
    // Covers each way a field can change: the number 7 turns into text, the empty notice and the
    // null address are left out, and the id, fingerprint and duration are dropped because neither
    // output uses them.
    const Json record = {{"track_id", "t-1"},          {"title", "Dawn"},     {"creator", "A. Smith"},
                         {"source", 7},                {"license", "CC BY"}, {"license_notice", ""},
                         {"page_url", "https://a.example/"}, {"audio_fingerprint", std::string(400, 'f')},
                         {"download_url", nullptr},    {"duration", 61}};
    const Json copy = license_fields_record(license_fields(record));
    EXPECT_EQ(copy, (Json{{"title", "Dawn"}, {"creator", "A. Smith"}, {"source", "7"}, {"license", "CC BY"},
                          {"page_url", "https://a.example/"}}));
    // The reduced copy has to produce the same audit and attribution as the full record. A new
    // field used by either output must therefore be added to the copy as well.
    EXPECT_EQ(license_audit_csv({copy}, "en"), license_audit_csv({record}, "en"));
    EXPECT_EQ(attribution_text({copy}), attribution_text({record}));
}

TEST(LicenseAudit, WarningsFollowTheLicenceAndTheNotice)
{
    struct Case {
        Json record;
        const char* warning;
    };
    // A notice made of blanks counts as missing. A licence that is neither an attribution licence
    // nor free of conditions asks for manual review, but an empty or absent one gives no warning
    // here, although the to-do list ranks it red.
    const Case cases[] = {
        {{{"license", "CC BY 4.0"}}, "attribution missing"},
        {{{"license", "CC BY 4.0"}, {"license_notice", "Music by Ada"}}, ""},
        {{{"license", "cc by-sa 3.0"}, {"license_notice", "   "}}, "attribution missing"},
        {{{"license", "CC0 1.0"}}, ""},
        {{{"license", "Public Domain"}}, ""},
        {{{"license", "GPL"}}, "manual license review"},
        {{{"license", ""}}, ""},
        {Json::object(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(license_audit_warning(c.record), c.warning) << c.record.dump();
}

TEST(LicenseAudit, CellsAreQuotedForTheSeparatorAndGuardedAgainstFormulas)
{
    // The separator is a semicolon, so a comma needs no quotes. The apostrophe is put in front
    // first and the quoting comes after it, so it ends up inside the quotes. Only the first
    // character triggers it: "a=b" stays as it is. A leading tab gets the apostrophe alone, while
    // a carriage return also needs quotes because it could end the line.
    const std::pair<std::string, std::string> cases[] = {
        {"plain, with comma", "plain, with comma"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"http://evil.example\";\"x\")", "\"'=HYPERLINK(\"\"http://evil.example\"\";\"\"x\"\")\""},
        {"+1 555", "'+1 555"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& [text, cell] : cases) EXPECT_EQ(audit_csv_cell(text), cell) << text;
}

TEST(LicenseAudit, TheFileHasTheHeaderAndOneCrlfLinePerRecord)
{
    // The second record lacks creator, source and page address. Each must still leave an empty
    // cell, or the later columns would move to the left.
    const std::vector<Json> records = {
        {{"title", "Night Drive"}, {"creator", "Bo"}, {"source", "Internet Archive"}, {"license", "CC BY 4.0"},
         {"page_url", "https://archive.example/nd"}},
        {{"title", "=cmd"}, {"license", "GPL"}, {"license_notice", "by X; see page"}},
    };
    // The language changes the risk text only. The header and the warnings stay English in the
    // German file.
    const std::string expected =
        "title;creator;source;license;license_risk;page_url;notice;warning\r\n"
        "Night Drive;Bo;Internet Archive;CC BY 4.0;Gelb - Namensnennung;https://archive.example/nd;;attribution missing\r\n"
        "'=cmd;;;GPL;Rot - pruefen;;\"by X; see page\";manual license review\r\n";
    EXPECT_EQ(license_audit_csv(records, "de"), expected);

    TempDir dir;
    const fs::path written = write_license_audit(records, "en", dir.path());
    EXPECT_EQ(written, dir / LICENSE_AUDIT_FILE);
    const std::string bytes = read_text_file(written);
    EXPECT_TRUE(starts_with(bytes, "title;creator;")) << "no byte-order mark";
    EXPECT_NE(bytes.find("Yellow - attribution"), std::string::npos);
    // Replaced on the next export.
    write_license_audit({}, "en", dir.path());
    // The file name is fixed, so a new export takes the place of the old one. An empty list still
    // writes the header.
    EXPECT_EQ(read_text_file(written), "title;creator;source;license;license_risk;page_url;notice;warning\r\n");
}

TEST(Attribution, OneLinePerTrackEachEndedByALineBreak)
{
    const std::vector<Json> records = {
        {{"title", "Dawn"}, {"creator", "A. Smith"}, {"license", "Public Domain"}},
        {{"title", " Night Drive "}, {"creator", "Bo"}, {"license", "CC BY 4.0"}, {"page_url", "https://archive.example/nd"}},
        {{"license_url", "https://creativecommons.org/licenses/by/4.0/"}},
    };
    EXPECT_EQ(attribution_text({records[0]}), "Dawn - A. Smith, Public Domain.\n");
    EXPECT_EQ(attribution_text(records),
              "Dawn - A. Smith, Public Domain.\n"
              "Night Drive by Bo, CC BY 4.0. Source: https://archive.example/nd\n"
              "Untitled by Unknown, unknown license. Source: https://creativecommons.org/licenses/by/4.0/\n");

    TempDir dir;
    const fs::path first = write_attribution({records[0]}, dir.path(), "20260604_101500");
    // The same time stamp is used twice on purpose, to force a name clash within one second.
    const fs::path second = write_attribution({records[1]}, dir.path(), "20260604_101500");
    EXPECT_EQ(first.filename(), "music_attribution_20260604_101500.txt");
    EXPECT_EQ(second.filename(), "music_attribution_20260604_101500_2.txt") << "a second export keeps the first";
    EXPECT_EQ(read_text_file(first), "Dawn - A. Smith, Public Domain.\n");
}

TEST(LicenseSourceItems, OnlyHttpPagesAndAtMostTheFirst160)
{
    RecordList chosen;
    chosen.push_back(std::make_shared<Json>(Json{{"title", "local"}, {"page_url", "file:///music/a.mp3"}}));
    chosen.push_back(std::make_shared<Json>(Json{{"title", "blank"}, {"page_url", "   "}}));
    chosen.push_back(std::make_shared<Json>(Json{{"title", "none"}}));
    chosen.push_back(std::make_shared<Json>(Json{{"title", "mail"}, {"page_url", "mailto:a@b.example"}}));
    for (int i = 0; i < 500; ++i)
        chosen.push_back(std::make_shared<Json>(
            Json{{"title", "t" + std::to_string(i)}, {"page_url", "  HTTPS://archive.example/" + std::to_string(i) + " "}}));
    // The four unusable records at the front must not use up places. If the limit were applied
    // before they are sorted out, the last title would be "t155" and not "t159".
    const std::vector<LicenseSourceItem> items = license_source_items(chosen);
    ASSERT_EQ(items.size(), 160u);
    EXPECT_EQ(items.front().title, "t0");
    // The blanks around the address are removed but its capitals stay: the scheme is compared
    // without letter case, not rewritten.
    EXPECT_EQ(items.front().url, "HTTPS://archive.example/0");
    EXPECT_EQ(items.back().title, "t159");
}

TEST(LicenseSourceHits, FoldedValuesCutTo80Characters)
{
    // The page text is passed in already folded, which turns "ß" into "ss". The item is given raw,
    // because the function folds and trims its values itself.
    const std::string page = case_fold("<h1>Die Straße</h1> " + std::string(80, 'L') + " and more");
    // The cut leaves exactly the 80 letters that stand on the page, so "MISSING" no longer
    // matters. The creator is empty, and an empty value must not count as a hit although any text
    // contains it.
    LicenseSourceItem item{"  DIE STRASSE ", "", std::string(80, 'l') + "MISSING", "http://x/"};
    EXPECT_EQ(license_source_hits(page, item), (std::vector<std::string>{"title", "license"}));
    // With one letter less, the first letter of "MISSING" falls inside the 80 characters and the
    // search fails.
    item.license = std::string(79, 'l') + "MISSING";
    EXPECT_EQ(license_source_hits(page, item), (std::vector<std::string>{"title"}));
}

TEST(LicenseSourceCheck, PagesFromTheLocalServer)
{
    ASSERT_TRUE(web().ok());
    struct Case {
        const char* path;
        const char* title;
        const char* license;
        const char* status;
        const char* detail; // exact, or the beginning of an error text when it ends with "*"
    };
    // The details stay German even though the check runs with "en"; only the status word changes
    // with the language.
    const Case cases[] = {
        {"/page/match", "Morning Rain", "CC BY 4.0", "OK", "HTTP 200; Treffer: title, license"},
        {"/page/none", "Morning Rain", "CC BY 4.0", "WARN", "HTTP 200; keine Texttreffer"},
        {"/status/404", "Morning Rain", "", "ERROR", "HTTP 404"}, // even though the error page names it
        {"/status/500", "Morning Rain", "", "ERROR", "HTTP 500"},
        {"/redirect/3", "Morning Rain", "", "OK", "HTTP 200; Treffer: title"},
        {"/redirect-loop", "Morning Rain", "", "ERROR", "network error*"},
        {"/redirect-file", "Morning Rain", "", "ERROR", "bad address*"},
        {"/page/big", "Early Bird", "Late Licence", "OK", "HTTP 200; Treffer: title"}, // only the first 350000 bytes
        {"/page/big-chunked", "Early Bird", "Late Licence", "OK", "HTTP 200; Treffer: title"},
        {"/page/utf8", "Night Drive", "strasse", "OK", "HTTP 200; Treffer: title, license"},
        {"/page/agent", "Velmora/1.0", "", "OK", "HTTP 200; Treffer: title"},
    };
    for (const Case& c : cases) {
        // The creator is a name that the expected details never list, so hits can come only from
        // the title and the licence.
        const LicenseSourceItem item{c.title, "Nobody Here", c.license, web().url(c.path)};
        const LicenseSourceResult result = check_license_source(item, "en", 3000);
        EXPECT_EQ(result.status, c.status) << c.path << ": " << result.detail;
        const std::string detail = c.detail;
        // The braces can be left out because the gtest macros expand to complete statements, so
        // the else belongs to this if.
        if (ends_with(detail, "*"))
            EXPECT_TRUE(starts_with(result.detail, detail.substr(0, detail.size() - 1))) << c.path << ": " << result.detail;
        else
            EXPECT_EQ(result.detail, detail) << c.path;
        EXPECT_FALSE(result.cancelled);
    }
    // The same failing page as in the table, to show the German status word.
    EXPECT_EQ(check_license_source({"x", "", "", web().url("/status/404")}, "de").status, "FEHLER");
}

TEST(LicenseSourceCheck, TimeOutsLongErrorsAndCancelling)
{
    ASSERT_TRUE(web().ok());
    QElapsedTimer timer;
    timer.start();
    const LicenseSourceResult slow = check_license_source({"Morning Rain", "", "", web().url("/page/slow?ms=3000")}, "en", 300);
    EXPECT_EQ(slow.status, "ERROR");
    EXPECT_TRUE(starts_with(slow.detail, "timeout")) << slow.detail;
    // The bound lies well above the limit of 300 ms but below the 3000 in the address, so waiting
    // for the whole page would fail here.
    EXPECT_LT(timer.elapsed(), 2500);

    // The reason is cut to 240 characters.
    const std::string host(300, 'h');
    // A DNS label may have at most 63 characters, so this host can never be found, and its length
    // makes the error text long enough to be cut.
    const LicenseSourceResult long_error = check_license_source({"x", "", "", "http://" + host + ".invalid/"}, "en", 2000);
    EXPECT_EQ(long_error.status, "ERROR");
    // The length is counted in characters and not in bytes, so a cut must not split a multi-byte
    // character.
    EXPECT_EQ(utf8_length(long_error.detail), 240u) << long_error.detail;

    // The flag is set before the call, so this covers a check cancelled before it starts. Only the
    // cancelled mark is tested, since the status has no meaning then.
    std::atomic<bool> cancel{true};
    const LicenseSourceResult cancelled =
        check_license_source({"Morning Rain", "", "", web().url("/page/slow?ms=3000")}, "en", 5000, &cancel);
    EXPECT_TRUE(cancelled.cancelled);
}

TEST(LicenseSourceCheck, InvalidBytesAreDropped)
{
    // Only the bad byte goes. The lead byte \xc3 expects a continuation byte, but the "v" after it
    // is not one and must survive.
    EXPECT_EQ(drop_invalid_utf8("Ni\xffght Dri\xc3ve"), "Night Drive");
    // A valid two-byte letter stays whole. The literal is split because the "e" would otherwise be
    // read as part of the hex escape.
    EXPECT_EQ(drop_invalid_utf8("Stra\xc3\x9f" "e"), "Straße");
}

} // namespace
} // namespace vel
