#include "core/columns.h"
#include "core/derived.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/search_index.h"
#include "core/text.h"

#include <gtest/gtest.h>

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
    const std::string& text = index.at("t1");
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
    ASSERT_EQ(index.size(), 2u);
    EXPECT_NE(index.at("same").find("second"), std::string::npos);
    EXPECT_EQ(index.at("same").find("first"), std::string::npos);
    EXPECT_NE(index.at(legacy_record_hash(*records[1])).find("no id"), std::string::npos);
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
