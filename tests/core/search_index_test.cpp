#include "core/columns.h"
#include "core/derived.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/search_index.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <map>

namespace vel {
namespace {

DeriveContext context(const char* lang)
{
    DeriveContext ctx;
    ctx.lang = lang;
    ctx.local_file_exists = [](const Json&) { return false; };
    return ctx;
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? " " : "") + pieces[i];
    return out;
}

TEST(SearchIndex, TwentyFiveCellsAndSixFieldsJoinedWithBlanksAndFolded)
{
    const Json record = {{"track_id", "t1"},         {"title", "Große STRASSE"},        {"license", "CC0"},
                         {"duration", 61},           {"license_risk_reason", "Because"}, {"loudness_hint", "Steady"},
                         {"quality_explanation", "ΣΊΣΥΦΟΣ"}, {"page_url", "https://x"}};
    // Cells in column order: mark, new, added, title, creator, genre, quality
    // light, score, duration, source, licence, licence light, keywords, fit,
    // repeat, flatness, centroid, zcr, energy, size, fp group, fingerprint,
    // local, url, cli; then the six extra fields.
    const std::vector<std::string> expected = {
        "○", "", "", "grosse strasse", "", "", "red", "", "61.0", "", "cc0", "green - safe", "", "", "", "", "", "", "",
        "", "", "", "", "url >>", "",
        "because", "", "", "steady", "", "σίσυφοσ",
    };
    ASSERT_EQ(expected.size(), 31u);
    EXPECT_EQ(search_text_for_record(record, context("en")), joined(expected));

    const auto index = build_search_index({std::make_shared<Json>(record)}, context("de"));
    ASSERT_EQ(index.size(), 1u);
    ASSERT_TRUE(index.find("t1"));
    const std::string_view text = *index.find("t1");
    EXPECT_EQ(text, index.text(0));
    EXPECT_NE(text.find("grosse strasse"), std::string::npos);
    EXPECT_NE(text.find("gruen - sicher"), std::string::npos);
    EXPECT_NE(text.find("rot"), std::string::npos);
}

TEST(SearchIndex, LastRecordOfAnIdentityOwnsTheEntry)
{
    RecordList records = {std::make_shared<Json>(Json{{"track_id", " same "}, {"title", "First"}}),
                          std::make_shared<Json>(Json{{"title", "No id"}}),
                          std::make_shared<Json>(Json{{"track_id", "same"}, {"title", "Second"}}), nullptr};
    const auto index = build_search_index(records, context("en"));
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index.identity_count(), 2u);
    ASSERT_TRUE(index.find("same"));
    EXPECT_NE(index.find("same")->find("second"), std::string::npos);
    EXPECT_EQ(index.find("same")->find("first"), std::string::npos);
    // Both records of the identity are found by its text.
    EXPECT_EQ(index.text(0), index.text(2));
    EXPECT_EQ(index.positions_of("same"), (std::vector<std::size_t>{0, 2}));
    EXPECT_NE(index.find(legacy_record_hash(*records[1]))->find("no id"), std::string::npos);
    // The missing record has no text and no identity.
    EXPECT_EQ(index.text(3), "");
    EXPECT_FALSE(index.find(""));
    EXPECT_FALSE(index.find("First"));
}

// Records over several blocks, some sharing an identity, a missing one at
// a block's end.
RecordList many_records(std::size_t count)
{
    RecordList records;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == SearchTexts::BLOCK - 1) {
            records.push_back(nullptr);
            continue;
        }
        const std::string id = i % 700 == 699 ? "r" + std::to_string(i - 650) : "r" + std::to_string(i);
        records.push_back(std::make_shared<Json>(Json{{"track_id", id}, {"title", "Song " + std::to_string(i)}}));
    }
    return records;
}

TEST(SearchIndex, TextsFoundByIdentityAndChangedInPlaceAcrossBlocks)
{
    // Position 699 repeats the identity of 49.
    const std::size_t count = std::max<std::size_t>(2 * SearchTexts::BLOCK + 300, 700);
    const RecordList records = many_records(count);
    const DeriveContext ctx = context("en");
    SearchTexts texts = build_search_index(records, ctx);
    ASSERT_EQ(texts.size(), count);
    ASSERT_GE(texts.blocks().size(), 3u);

    // What each position should hold: its identity's last record's text.
    std::vector<std::string> expected(count);
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < count; ++i)
        if (records[i]) last[record_identity(*records[i])] = i;
    for (std::size_t i = 0; i < count; ++i)
        if (records[i]) expected[i] = search_text_for_record(*records[last.at(record_identity(*records[i]))], ctx);
    auto check_all = [&](const char* step) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(texts.text(i), expected[i]) << step << " at " << i;
            bytes += expected[i].size();
        }
        EXPECT_EQ(texts.text_bytes(), bytes) << step;
        EXPECT_EQ(texts.identity_count(), last.size()) << step;
        for (const auto& [identity, position] : last) ASSERT_EQ(texts.find(identity), expected[position]) << step;
    };
    check_all("built");
    EXPECT_EQ(texts.positions_of("r49"), (std::vector<std::size_t>{49, 699}));
    EXPECT_EQ(texts.positions_of("r699"), std::vector<std::size_t>{});

    // Longer, shorter and empty texts; the first and last positions of
    // blocks; an identity shared over two positions; two changes of one
    // identity (the last counts); an unknown identity changes nothing.
    constexpr std::size_t B = SearchTexts::BLOCK;
    const auto id = [](std::size_t i) { return "r" + std::to_string(i); };
    const std::vector<std::pair<std::string, std::string>> changes = {
        {id(0), std::string(5000, 'x')},
        {id(B - 1), "never"}, // no record there
        {id(B - 2), ""},
        {id(B), "first of the second block"},
        {id(49), "shared one"},
        {id(count - 1), "the very last"},
        {id(B + B / 2), "before"},
        {id(B + B / 2), "after"},
        {"unknown", "nowhere"},
    };
    EXPECT_EQ(texts.set_texts(changes), 7u);
    expected[0] = std::string(5000, 'x');
    expected[B - 2] = "";
    expected[B] = "first of the second block";
    expected[49] = expected[699] = "shared one";
    expected[count - 1] = "the very last";
    expected[B + B / 2] = "after";
    check_all("changed");
    EXPECT_EQ(texts.set_text(id(count - 1), "again"), 1u);
    expected[count - 1] = "again";
    check_all("changed again");
}

TEST(SearchIndex, CurationMarksAndLanguageShowInTheText)
{
    const Json record = {{"track_id", "x"}, {"is_new", true}, {"curation_status", "favorite"}};
    EXPECT_EQ(search_text_for_record(record, context("de")).rfind("★ neu ", 0), 0u);
    DeriveContext ctx = context("en");
    ctx.curation_status = [](const Json&) { return std::string("reject"); };
    EXPECT_EQ(search_text_for_record(record, ctx).rfind("✕ new ", 0), 0u);
}

TEST(SearchIndex, FastFoldingEqualsFullCaseFolding)
{
    const char* samples[] = {
        "Plain ASCII 123 !?", "Straße", "ÀÉÎÕÜ mixed ASCII", "ΣΊΣΥΦΟΣ", "İstanbul", "ﬁle ﬂow", "ǅemal",
        "Ⅻ roman", "ＦＵＬＬＷＩＤＴＨ", "emoji 🎵 MUSIC", "",
        // Longer than a machine word, with the neighbours of A and Z.
        "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[`abcxyz{ 0123456789 \x7f\t", "1234567Ä89ABCDEFGHÖIJKLMNOP", "ABCDEFGH",
        "ABCDEFGHßIJKLMNOPQRSTUVWXYZ", "ÄÖÜ ÄÖÜ ÄÖÜ ÄÖÜ ABC",
    };
    for (const char* sample : samples) EXPECT_EQ(detail::fold(sample), case_fold(sample)) << sample;
    // Every two-byte code point, alone and between other text.
    for (unsigned cp = 0x80; cp < 0x800; ++cp) {
        const std::string one = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        const std::string mixed = "Ab" + one + "ÇD" + one + "\xe2\x84\xaa";
        ASSERT_EQ(detail::fold(mixed), case_fold(mixed)) << cp;
    }
}

} // namespace
} // namespace vel
