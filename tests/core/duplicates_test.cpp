// Duplicate reports, fingerprint clusters, candidate groups and the best
// version, on small synthetic catalogs.

#include "core/duplicates.h"
#include "core/record.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Gives the report functions a context that does not depend on the disk. The file check answers
// true for whatever record it is asked about, so scores and ranks rest on the record fields
// written in the tests.
DeriveContext context(const char* lang = "en")
{
    DeriveContext ctx;
    ctx.lang = lang;
    ctx.local_file_exists = [](const Json&) { return true; };
    return ctx;
}

// Each record is copied into an object of its own, because the elements of an initializer list are
// const and cannot be moved out. Two records with the same text are therefore still two different
// pointers, which the "one identity counts once" case relies on.
RecordList list_of(std::initializer_list<Json> records)
{
    RecordList out;
    for (const Json& record : records) out.push_back(std::make_shared<Json>(record));
    return out;
}

// Picks one column out of the rows for tests that care about a single value. at() throws on a row
// that is too short, so a missing cell fails the test instead of reading past the end.
std::vector<std::string> column(const Report& report, std::size_t c)
{
    std::vector<std::string> out;
    for (const auto& row : report.rows) out.push_back(row.at(c));
    return out;
}

// Reduces a group to its track ids, in group order, so that groups can be compared as plain
// strings. A record without the field gives an empty string.
std::vector<std::string> ids(const RecordList& records)
{
    std::vector<std::string> out;
    for (const RecordPtr& record : records) out.push_back(record->value("track_id", ""));
    return out;
}

TEST(Duplicates, TitleCreatorKeyIsTrimmedAndCaseFolded)
{
    // Case folding goes beyond lowering single letters: "ß" becomes "ss", and "Å" outside ASCII
    // becomes "å". The bar between the parts stays even when one of them is missing, so a lone
    // title and a lone creator cannot give the same key.
    EXPECT_EQ(title_creator_key({{"title", "  Straße "}, {"creator", "ÅSA"}}), "strasse|åsa");
    EXPECT_EQ(title_creator_key({{"creator", "Bo"}}), "|bo");
    // A title that is a number is turned into text and not dropped.
    EXPECT_EQ(title_creator_key({{"title", 7}}), "7|");
    // With both parts blank the key is empty, not "|". Otherwise records without title and creator
    // would count as duplicates of each other.
    EXPECT_EQ(title_creator_key({{"title", "  "}, {"creator", ""}}), "");
    EXPECT_EQ(title_creator_key(Json::object()), "");
}

// A group takes its place in the report when the first record with its key is met, and the address
// key of a record comes before its title key. One record may stand in several groups: "a" shares
// its address with "b" and its title and creator with "d", so it is listed twice. "g" has neither
// key and does not appear.
TEST(Duplicates, SearchGroupsAddressesAndTitleCreatorPairsInOrderOfCreation)
{
    const RecordList records = list_of({
        {{"track_id", "a"}, {"title", "Rain"}, {"creator", "Ada"}, {"source", "IA"}, {"page_url", "https://x.org/A"}},
        {{"track_id", "b"}, {"title", "Other"}, {"creator", "Bo"}, {"page_url", "HTTPS://X.ORG/a "}},
        {{"track_id", "c"}, {"creator", "Cy"}},
        {{"track_id", "d"}, {"title", "rain "}, {"creator", " ADA"}, {"source", "Commons"}, {"page_url", "https://y.org/d"}},
        {{"track_id", "e"}, {"title", ""}, {"creator", "cy"}, {"duration", 5}},
        {{"track_id", "f"}, {"title", "Lonely"}, {"creator", "Fay"}, {"page_url", "https://y.org/d"}},
        {{"track_id", "g"}},
    });
    // The language decides the report title and the headings. The column keys and the values in
    // the kind column stay the same.
    const Report report = duplicate_report(records, "de");
    EXPECT_EQ(report.title, "Duplikate suchen...");
    ASSERT_EQ(report.columns.size(), 5u);
    EXPECT_EQ(report.columns[0].key, "kind");
    EXPECT_EQ(report.columns[0].heading, "Typ");
    EXPECT_EQ(report.columns[4].width, 360);
    // url:a (a, b), title:rain|ada (a, d), title:|cy (c, e), url:d (d, f).
    const Rows expected = {
        {"url", "Rain", "Ada", "IA", "https://x.org/A"},
        {"url", "Other", "Bo", "", "HTTPS://X.ORG/a "},
        {"title", "Rain", "Ada", "IA", "https://x.org/A"},
        {"title", "rain ", " ADA", "Commons", "https://y.org/d"},
        {"title", "", "Cy", "", ""},
        {"title", "", "cy", "", ""},
        {"url", "rain ", " ADA", "Commons", "https://y.org/d"},
        {"url", "Lonely", "Fay", "", "https://y.org/d"},
    };
    // Keys are compared trimmed and folded, but the rows show the fields as stored, hence "rain "
    // with its blank and the address in capitals.
    EXPECT_EQ(report.rows, expected);

    // A key held by one record makes no group, and an empty catalog gives an empty report, not an
    // error.
    EXPECT_TRUE(duplicate_report(list_of({{{"title", "A"}}, {{"title", "B"}}}), "en").rows.empty());
    EXPECT_TRUE(duplicate_report({}, "en").rows.empty());
}

// Groups are formed by the trimmed fingerprint text, not by fingerprint_group, which serves only
// as the label in the first column. "One" and "Three" therefore belong together although only
// "One" carries "fp-1". Empty and missing fingerprints are passed over, so "Six" and "Eight" are
// no pair.
TEST(Duplicates, AcousticDuplicatesShareTheExactFingerprint)
{
    // Three letters take two bytes each in UTF-8, so that cutting the label by bytes gives another
    // result than cutting it by characters.
    const std::string long_fp = "AQAAÄÖÜabcdefghijklmnopqrstuvwxyz";
    const RecordList records = list_of({
        {{"title", "One"}, {"audio_fingerprint", "AQAB zz"}, {"fingerprint_group", "fp-1"}, {"duration", 61.25}, {"size_mb", 1.5}},
        {{"title", "Two"}, {"audio_fingerprint", long_fp}},
        {{"title", "Three"}, {"audio_fingerprint", " AQAB zz "}, {"creator", "C"}, {"source", "S"}},
        {{"title", "Four"}, {"audio_fingerprint", "aqab zz"}}, // case matters
        {{"title", "Five"}, {"audio_fingerprint", long_fp}, {"fingerprint_group", "  "}},
        {{"title", "Six"}, {"audio_fingerprint", ""}},
        {{"title", "Seven"}},
        {{"title", "Eight"}, {"audio_fingerprint", ""}},
    });
    const Report report = fingerprint_duplicate_report(records, context("en"));
    EXPECT_EQ(report.title, "Find acoustic duplicates...");
    ASSERT_EQ(report.columns.size(), 7u);
    EXPECT_EQ(report.columns[6].key, "size");
    // 4 letters, 3 umlauts and "a" to "k" make 18 characters in 21 bytes. A cut after 18 bytes
    // would already end at "h".
    const std::string label = "AQAAÄÖÜabcdefghijk"; // 18 characters, not bytes
    // Groups in ascending order of the fingerprint ("AQAA..." before
    // "AQAB..."), members in catalog order; duration and size as the table
    // formats them.
    const Json one = *records[0];
    // The label is chosen for each row on its own: the record's group name if it is not blank,
    // otherwise the start of the fingerprint. "Five" has a group name of blanks and falls back
    // like "Two". Duration and size are taken from record_value, so the test follows the table
    // format without spelling it out.
    const Rows formatted = {
        {label, long_fp, "Two", "", "", "", ""},
        {label, long_fp, "Five", "", "", "", ""},
        {"fp-1", "AQAB zz", "One", "", "", record_value(one, "duration"), record_value(one, "size_mb")},
        {"AQAB zz", "AQAB zz", "Three", "C", "S", "", ""},
    };
    EXPECT_EQ(report.rows, formatted);
    EXPECT_TRUE(fingerprint_duplicate_report(list_of({{{"audio_fingerprint", "x"}}}), context()).rows.empty());
}

// Here the key is fingerprint_group, and the trimmed raw fingerprint stands in when there is no
// group. "A2" goes to "fp-b" despite its own fingerprint, and "None" has neither and is not
// counted. Unlike the duplicate report, a cluster of one is listed too.
TEST(Duplicates, ClustersListEveryGroupLargestFirst)
{
    const RecordList records = list_of({
        {{"title", "A1"}, {"fingerprint_group", "fp-b"}, {"quality_score", 80}, {"duration", 120}, {"repeatability_score", 60},
         {"license", "CC0"}},
        {{"title", "Solo"}, {"audio_fingerprint", " raw-print "}},
        {{"title", "A2"}, {"fingerprint_group", "fp-b"}, {"audio_fingerprint", "other"}},
        {{"title", "C1"}, {"fingerprint_group", "fp-a"}},
        {{"title", "C2"}, {"fingerprint_group", "fp-a"}},
        {{"title", "None"}},
        {{"title", "D1"}, {"fingerprint_group", "fp-c"}},
        {{"title", "D2"}, {"fingerprint_group", "fp-c"}},
        {{"title", "D3"}, {"fingerprint_group", "fp-c"}},
        {{"title", "D4"}, {"fingerprint_group", "fp-c"}},
        {{"title", "D5"}, {"fingerprint_group", "fp-c"}},
    });
    const Report report = fingerprint_cluster_report(records, context("de"));
    EXPECT_EQ(report.title, "Fingerprint-Cluster anzeigen...");
    ASSERT_EQ(report.columns.size(), 4u);
    EXPECT_EQ(report.columns[1].heading, "Anzahl");
    // fp-b: (82 + 0) / 2 = 41; a member without base score counts 0.
    const Rows expected = {
        {"fp-c", "5", "0", "D1; D2; D3; D4"},
        {"fp-a", "2", "0", "C1; C2"},
        {"fp-b", "2", "41", "A1; A2"},
        {"raw-print", "1", "0", "Solo"},
    };
    // "fp-a" and "fp-b" both have two members and "fp-b" comes first in the catalog, yet "fp-a" is
    // listed first. The title column stops after four names, so "D5" is in the count of 5 but not
    // in the text.
    EXPECT_EQ(report.rows, expected);
    EXPECT_TRUE(fingerprint_cluster_report({}, context()).rows.empty());
}

// Groups come from shared fingerprint groups and from shared title and creator. A record is used
// up only when a group that holds it is really returned; a group left with one free record is
// dropped and uses up nothing.
TEST(Duplicates, CandidateGroupsHoldBackOnlyRecordsOfGroupsGivenBack)
{
    struct Case {
        const char* name;
        RecordList records;
        std::vector<std::vector<std::string>> groups;
    };
    // In the second case "fp-1" takes a and b first. The "Song" group then has only c left and is
    // dropped, while the "Copy" group loses b but still has d and e. In the third case the title
    // group is created at a, before "fp-9" is met at b, so it takes b and leaves c alone.
    const Case cases[] = {
        {"every analysed record has a group of its own; its title twin is still found",
         list_of({{{"track_id", "a"}, {"title", "Song"}, {"creator", "Ann"}, {"fingerprint_group", "fp-1"}},
                  {{"track_id", "b"}, {"title", "song "}, {"creator", "ANN"}, {"fingerprint_group", "fp-2"}},
                  {{"track_id", "c"}, {"title", "Else"}, {"creator", "Ann"}, {"fingerprint_group", "fp-3"}}}),
         {{"a", "b"}}},
        {"a record stands in one group only",
         list_of({{{"track_id", "a"}, {"title", "Song"}, {"creator", "Ann"}, {"fingerprint_group", "fp-1"}},
                  {{"track_id", "b"}, {"title", "Copy"}, {"creator", "Bo"}, {"fingerprint_group", "fp-1"}},
                  {{"track_id", "c"}, {"title", "Song"}, {"creator", "Ann"}},
                  {{"track_id", "d"}, {"title", "Copy"}, {"creator", "Bo"}},
                  {{"track_id", "e"}, {"title", "Copy"}, {"creator", "Bo"}}}),
         {{"a", "b"}, {"d", "e"}}},
        {"groups are taken in order of creation",
         list_of({{{"track_id", "a"}, {"title", "X"}, {"creator", "Y"}},
                  {{"track_id", "b"}, {"title", "X"}, {"creator", "Y"}, {"fingerprint_group", "fp-9"}},
                  {{"track_id", "c"}, {"title", "Z"}, {"fingerprint_group", " fp-9 "}}}),
         {{"a", "b"}}},
        {"one identity counts once",
         list_of({{{"track_id", "same"}, {"title", "X"}, {"creator", "Y"}},
                  {{"track_id", "same"}, {"title", "X"}, {"creator", "Y"}},
                  {{"track_id", "other"}, {"title", "X"}, {"creator", "Y"}}}),
         {{"same", "other"}}},
        {"nothing in common", list_of({{{"track_id", "a"}, {"title", "A"}}, {{"track_id", "b"}, {"title", "B"}}}), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> got;
        for (const RecordList& group : duplicate_candidate_groups(c.records)) got.push_back(ids(group));
        // The case name goes into the message, because every case fails at this same line.
        EXPECT_EQ(got, c.groups) << c.name;
    }
}

// The rank is the profile score plus duration / 20, minus size_mb / 8, minus 12 for each step of
// licence risk. Doubles are compared with a small tolerance since the terms are summed in floating
// point.
TEST(Duplicates, RankPrefersPlayingTimeUpToFiveMinutesSmallFilesAndClearLicences)
{
    const DeriveContext ctx = context();
    // The parameter is a Json by value, so the calls below can pass a braced list directly.
    auto rank = [&](Json record) { return best_version_rank(record, ctx); };
    // Same scores and licences: 240 s / 4 MB (+12 - 0.5) beats 120 s / 2 MB (+6 - 0.25).
    const Json base = {{"quality_score", 70}, {"repeatability_score", 60}, {"license", "CC0"}};
    Json longer = base, shorter = base;
    longer["duration"] = 240;
    longer["size_mb"] = 4;
    shorter["duration"] = 120;
    shorter["size_mb"] = 2;
    // Both get the long-track bonus of "general" (+2).
    EXPECT_DOUBLE_EQ(rank(longer), 72 + 12 - 0.5);
    EXPECT_DOUBLE_EQ(rank(shorter), 72 + 6 - 0.25);
    Json endless = longer;
    endless["duration"] = 3000;
    // 3000 / 20 would add 150 points. Playing time counts up to 300 seconds, so the gain stops at
    // 15 and an endless recording cannot win by length alone.
    EXPECT_DOUBLE_EQ(rank(endless), 72 + 15 - 0.5);
    // Each step of licence risk costs 12 points besides the profile's own malus.
    Json attribution = longer;
    attribution["license"] = "CC BY 4.0";
    EXPECT_DOUBLE_EQ(rank(longer) - rank(attribution), 12 + 0.25 * 25);
    // Without a base score the profile score counts 0.
    EXPECT_DOUBLE_EQ(rank({{"duration", 100}, {"size_mb", 8}, {"license", "CC0"}}), 5 - 1);
    // A record without a licence stands two risk steps up, 2 * 12 = 24, and has nothing to set
    // against it. A rank can thus be negative.
    EXPECT_DOUBLE_EQ(rank(Json::object()), -24);
}

// Builds on the candidate groups and sorts each by falling rank. The first row of a group is the
// one to keep and the others are up for review, so a tie still has exactly one keeper.
TEST(Duplicates, BestVersionKeepsTheHighestRankOfEachGroup)
{
    const RecordList records = list_of({
        {{"track_id", "a"}, {"title", "Song"}, {"creator", "Ann"}, {"quality_score", 50}, {"duration", 120}, {"size_mb", 2},
         {"license", "CC0"}, {"repeatability_score", 60}},
        {{"track_id", "b"}, {"title", "Song"}, {"creator", "Ann"}, {"quality_score", 50}, {"duration", 240}, {"size_mb", 4},
         {"license", "CC0"}, {"repeatability_score", 60}},
        {{"track_id", "c"}, {"title", "Twin"}, {"fingerprint_group", "fp-7"}},
        {{"track_id", "d"}, {"title", "Twin b"}, {"fingerprint_group", "fp-7"}},
    });
    const Report report = best_version_report(records, context("de"));
    EXPECT_EQ(report.title, "Beste Version behalten...");
    ASSERT_EQ(report.columns.size(), 8u);
    EXPECT_EQ(report.columns[2].heading, "Rang");
    EXPECT_EQ(report.columns[3].heading, "Lizenzampel");
    // Both songs have a profile score of 50 + 2 = 52. "b" gets 52 + 12 - 0.5 = 63.5 and moves
    // ahead of "a" with 52 + 6 - 0.25 = 57.75, shown as 57.8. The twins have different titles and
    // are joined by "fp-7" alone.
    const Rows expected = {
        {"1", "Behalten", "63.5", "Gruen - sicher", "Song", "Ann", record_value(*records[1], "duration"),
         record_value(*records[1], "size_mb")},
        {"1", "Archivieren/Loeschen pruefen", "57.8", "Gruen - sicher", "Song", "Ann",
         record_value(*records[0], "duration"), record_value(*records[0], "size_mb")},
        // Equal ranks keep their order in the group.
        {"2", "Behalten", "-24.0", "Rot - pruefen", "Twin", "", "", ""},
        {"2", "Archivieren/Loeschen pruefen", "-24.0", "Rot - pruefen", "Twin b", "", "", ""},
    };
    EXPECT_EQ(report.rows, expected);
    EXPECT_EQ(column(best_version_report(records, context("en")), 1),
              (std::vector<std::string>{"Keep", "Review archive/delete", "Keep", "Review archive/delete"}));
    EXPECT_TRUE(best_version_report(list_of({{{"title", "Alone"}}}), context()).rows.empty());
}

} // namespace
} // namespace vel
