/*
 * Pins down what is derived from a JSON record: identity and aliases, display text and numbers,
 * the local path, the time it was added and file URLs. The identity tests compare against SHA-1
 * prefixes worked out with Qt, so a changed field order, trimming or folding shows up as a
 * different hash. The value tests run tables of cases through one function. Where a record holds a
 * relative path, the test sets up a working folder first, because such paths are resolved against
 * it.
 */
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>

namespace vel {
namespace {

using test::TempDir;

// Computed here with Qt directly, independent of the code under test.
std::string sha16(const std::string& text)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex();
    // Sixteen hex digits are the first 8 of the 20 digest bytes.
    return digest.left(16).toStdString();
}

TEST(RecordIdentity, EmptyRecordHasTheHashOfThreeBarsAsOnlyAlias)
{
    // Four empty fields are joined by three bars, so the text hashed is "|||". No title_creator or
    // page_url alias appears, since there is nothing to build one from.
    const Json record = Json::object();
    EXPECT_EQ(record_identity(record), "98c4b7d37a4c63c3");
    EXPECT_EQ(legacy_record_hash(record), "98c4b7d37a4c63c3");
    EXPECT_EQ(record_identity_aliases(record), std::vector<std::string>{"98c4b7d37a4c63c3"});
}

TEST(RecordIdentity, TrimmedTrackIdThenLegacyThenTitleCreatorThenPage)
{
    const Json record = {{"track_id", "  ia-123 \t"}, {"title", " Song "}, {"creator", "Band"},
                         {"local_path", "tracks/a.mp3"}, {"page_url", " HTTPS://Example.org/A "}};
    EXPECT_EQ(record_identity(record), "ia-123");
    // The legacy text joins local_path, page_url, title and creator in this order and keeps their
    // spaces and letter case. The other two aliases are trimmed and folded first, so the title is
    // hashed with its spaces here and as "song" below.
    const std::string legacy = sha16("tracks/a.mp3| HTTPS://Example.org/A | Song |Band");
    EXPECT_EQ(legacy_record_hash(record), legacy);
    const std::vector<std::string> expected = {"ia-123", legacy, "title_creator:" + sha16("song|band"),
                                               "page_url:" + sha16("https://example.org/a")};
    EXPECT_EQ(record_identity_aliases(record), expected);
}

TEST(RecordIdentity, WithoutTrackIdTheLegacyHashIsTheIdentity)
{
    // A track_id of spaces trims to nothing and counts as missing. The identity then equals the
    // legacy hash, and the alias list holds that hash once, which leaves two entries.
    const Json record = {{"track_id", "   "}, {"title", "Song"}};
    EXPECT_EQ(record_identity(record), sha16("||Song|"));
    const std::vector<std::string> expected = {sha16("||Song|"), "title_creator:" + sha16("song|")};
    EXPECT_EQ(record_identity_aliases(record), expected);
}

TEST(RecordIdentity, NonTextValuesUseTheirTextForm)
{
    // The number 42 becomes the text 42, while null becomes an empty text and not the word null.
    // The missing local_path and the empty page_url give the two leading bars.
    const Json record = {{"title", 42}, {"creator", nullptr}, {"page_url", ""}};
    EXPECT_EQ(legacy_record_hash(record), sha16("||42|"));
}

TEST(RecordIdentity, FullCaseFoldingJoinsSpellingsOfOneTrack)
{
    const Json a = {{"track_id", "a"}, {"title", "Straße"}, {"creator", "Ölund"}};
    const Json b = {{"track_id", "b"}, {"title", "STRASSE"}, {"creator", "ÖLUND"}};
    const auto aliases_a = record_identity_aliases(a);
    const auto aliases_b = record_identity_aliases(b);
    // Index 2 comes after the track_id and the legacy hash. Plain lower-casing would keep the ß of
    // Straße, and the two spellings would not meet; full folding turns it into ss.
    EXPECT_EQ(aliases_a.at(2), "title_creator:" + sha16("strasse|ölund"));
    EXPECT_EQ(aliases_a.at(2), aliases_b.at(2));
    EXPECT_TRUE(aliases_intersect(aliases_a, aliases_b));
    EXPECT_FALSE(aliases_intersect(aliases_a, record_identity_aliases(Json{{"title", "Strasse 2"}})));
}

TEST(RecordIdentity, TitleCreatorAliasNeedsTextBesidesBars)
{
    struct Case {
        Json title, creator;
        bool has_alias;
    };
    // Title and creator are joined by a bar, so a text of nothing but spaces and bars says nothing
    // about the track and would tie unrelated records together. A single x or a creator alone is
    // enough.
    const Case cases[] = {
        {"", "", false}, {" ", "  ", false}, {"|", "", false}, {"||", "|", false}, {"", "Band", true}, {"|x", "", true},
    };
    for (const auto& c : cases) {
        const Json record = {{"track_id", "id"}, {"title", c.title}, {"creator", c.creator}};
        bool found = false;
        for (const auto& alias : record_identity_aliases(record)) found |= starts_with(alias, "title_creator:");
        EXPECT_EQ(found, c.has_alias) << c.title << " / " << c.creator;
    }
}

TEST(RecordIdentity, RecordByIdentityFindsTheFirstRecordSharingTheKey)
{
    RecordList records = {std::make_shared<Json>(Json{{"track_id", "x"}, {"title", "One"}, {"creator", "C"}}),
                          std::make_shared<Json>(Json{{"track_id", "y"}, {"title", "ONE"}, {"creator", "c"}})};
    EXPECT_EQ(record_by_identity(records, "y"), records[1]);
    // Both records have this alias, because One and ONE fold to the same text; the earlier one in
    // the list is returned.
    EXPECT_EQ(record_by_identity(records, "title_creator:" + sha16("one|c")), records[0]);
    EXPECT_EQ(record_by_identity(records, "nope"), nullptr);
    EXPECT_EQ(record_by_identity(records, ""), nullptr);

    // The two legacy hashes stay apart because they keep letter case: "||One|C" against "||ONE|c".
    const auto set = catalog_identity_set(records);
    // x, y, two legacy hashes and one shared title/creator alias.
    EXPECT_EQ(set.size(), 5u);
}

TEST(RecordValue, FormatsByKey)
{
    struct Case {
        const char* key;
        Json value;
        const char* expected;
    };
    // The key decides the number of decimals. Ties that are exact in binary go to the even digit:
    // 12.25 gives 12.2 and 1234.5 gives 1234. Booleans are formatted as the numbers 1 and 0,
    // except for is_new, which shows a word or nothing. A text such as "61" passes through without
    // getting decimals.
    const Case cases[] = {
        {"size_mb", 12.3456, "12.35"},
        {"duration", 61, "61.0"},
        {"duration", 12.25, "12.2"},
        {"repeatability_score", 80.05, "80.0"}, // nearest to the stored binary value
        {"quality_score", 81.6, "82"},
        {"spectral_centroid_hz", 1234.5, "1234"},
        {"energy_variation", 0.5, "0.500"},
        {"spectral_flatness", 1, "1.000"},
        {"zero_crossing_rate", 0.12345, "0.123"},
        {"rms_db", 0.1, "0.1"},
        {"rms_db", 3, "3"},
        {"rms_db", 1.5, "1.5"},
        {"rms_db", -2.0, "-2"},
        {"bit_rate", 128000, "128000"},
        {"rms_db", true, "1"},
        {"duration", false, "0.0"},
        {"keywords", Json::array({"ambient", "loop", 3}), "ambient, loop, 3"},
        {"keywords", Json::array(), ""},
        {"title", "Song", "Song"},
        {"title", nullptr, ""},
        {"duration", "61", "61"},
        {"compression", Json{{"a", 1}}, "{\"a\":1}"},
        {"is_new", true, "Neu"},
        {"is_new", 1, "Neu"},
        {"is_new", false, ""},
        {"is_new", "", ""},
        {"added_at", "2026-06-04T12:30:45Z", "2026-06-04 12:30:45"},
        {"added_at", "2026-06-04 12:30:45.123", "2026-06-04 12:30:45"},
    };
    for (const auto& c : cases) {
        const Json record = {{c.key, c.value}};
        EXPECT_EQ(record_value(record, c.key), c.expected) << c.key << " = " << c.value.dump();
    }
    EXPECT_EQ(record_value(Json::object(), "title"), "");
    EXPECT_EQ(record_value(Json::object(), "is_new"), "");
}

TEST(RecordValue, NumericValue)
{
    struct Case {
        Json value;
        std::optional<double> expected;
    };
    // Surrounding whitespace is ignored, but what remains must be a finite decimal number. So inf
    // and nan are refused although many parsers accept them, and 7,5 is refused instead of being
    // read as 7.
    const Case cases[] = {
        {"", std::nullopt},     {"word", std::nullopt}, {" 7.5 ", 7.5},        {"\t-3\n", -3.0},
        {"+2", 2.0},            {"1e3", 1000.0},        {".5", 0.5},           {"--2", std::nullopt},
        {"inf", std::nullopt},  {"nan", std::nullopt},  {"7,5", std::nullopt}, {nullptr, std::nullopt},
        {true, 1.0},            {false, 0.0},           {12, 12.0},            {0.25, 0.25},
        {Json::array({1}), std::nullopt},               {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        const Json record = {{"v", c.value}};
        EXPECT_EQ(numeric_value(record, "v"), c.expected) << c.value.dump();
    }
    EXPECT_EQ(numeric_value(Json::object(), "v"), std::nullopt);
}

TEST(RecordPaths, LocalTrackPathResolvesAgainstTheWorkingFolder)
{
    TempDir dir;
    const fs::path root = test::make_working_folder(dir / "root");
    fs::create_directories(root / "tracks");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", root / "link");

    EXPECT_EQ(local_track_path(Json{{"local_path", "tracks/../tracks/a.mp3"}}), root / "tracks" / "a.mp3");
    EXPECT_EQ(local_track_path(Json{{"local_path", "link/b.mp3"}}), dir / "elsewhere" / "b.mp3");
    // An absolute path comes back as written, dots included, whereas the relative ones above have
    // their dots and links resolved.
    EXPECT_EQ(local_track_path(Json{{"local_path", "/abs/../x.mp3"}}), fs::path("/abs/../x.mp3"));
    // Without a path the result is the working folder itself, not an empty path, so a caller about
    // to touch the file has to rule that case out.
    EXPECT_EQ(local_track_path(Json::object()), root);
    EXPECT_EQ(local_track_path(Json{{"local_path", ""}}), root);
}

TEST(RecordPaths, InferAddedAtTakesTheFirstFilledFieldThenTheFileTimeThenNow)
{
    TempDir dir;
    const fs::path root = test::make_working_folder(dir / "root");
    test::write_text_file(root / "tracks" / "a.mp3", "x");
    QFile file(qs(path_to_utf8(root / "tracks" / "a.mp3")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // This stamp is local time, and so is the text expected below; a result in UTC would differ
    // wherever the local zone does.
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 14, 15));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();

    EXPECT_EQ(infer_record_added_at(Json{{"added_at", "2026-06-04T12:30:45Z"}, {"created", "2020-01-01"}}),
              "2026-06-04 12:30:45");
    EXPECT_EQ(infer_record_added_at(Json{{"added_at", ""}, {"created", "2020-01-01"}}), "2020-01-01");
    EXPECT_EQ(infer_record_added_at(Json{{"downloaded_at", "2021-03-04 05:06:07"}}), "2021-03-04 05:06:07");
    // A blank value is taken, normalises to nothing and stops the search.
    EXPECT_EQ(infer_record_added_at(Json{{"added_at", "   "}, {"created", "2020-01-01"}, {"local_path", "tracks/a.mp3"}}),
              "2024-02-29 13:14:15");
    EXPECT_EQ(infer_record_added_at(Json{{"local_path", "tracks/a.mp3"}}), "2024-02-29 13:14:15");

    const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    for (const Json& record : {Json{{"local_path", "tracks/missing.mp3"}}, Json::object()}) {
        const std::string now = infer_record_added_at(record);
        ASSERT_TRUE(shape.match(qs(now)).hasMatch()) << now;
        const QDateTime parsed = QDateTime::fromString(qs(now), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        EXPECT_LE(std::llabs(parsed.secsTo(QDateTime::currentDateTime())), 5) << now;
    }
}

TEST(RecordPaths, FileUrlPercentEncodesEverythingButUnreservedBytes)
{
    TempDir dir;
    const fs::path file = dir / "a b" / "Ünï #1%&+~_.-.mp3";
    // Each UTF-8 byte is encoded by itself, so Ü becomes %C3%9C, while slashes stay as separators.
    // The file does not exist; the URL is made from the path alone.
    EXPECT_EQ(file_url(file), "file://" + path_to_utf8(dir.path()) + "/a%20b/%C3%9Cn%C3%AF%20%231%25%26%2B~_.-.mp3");
    EXPECT_TRUE(starts_with(file_url(fs::path("/x/y")), "file:///x/y"));

    // Relative paths are made absolute and resolved first.
    fs::create_directories(dir / "sub");
    const fs::path old_cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked and before the temporary folder goes away.
    fs::current_path(dir / "sub");
    const std::string relative = file_url(fs::path("../z.mp3"));
    fs::current_path(old_cwd);
    EXPECT_EQ(relative, "file://" + path_to_utf8(dir.path()) + "/z.mp3");
}

} // namespace
} // namespace vel
