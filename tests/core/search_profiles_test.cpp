// The profile map of the search form (built-in, then saved ones), labels
// both ways, storing a saved profile, and the form's numbers as typed.

#include "core/search_args.h"
#include "core/search_profiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vel {
namespace {

// Checks the path of a search profile from the settings into the ordered profile map, from key to
// label and back, and from the form into the settings again. Saved profiles carry the prefix user:
// in their keys, which keeps them apart from built-in ones. The remaining tests cover the number
// fields, where text that is no acceptable number gives an empty optional. This helper reduces a
// map to its keys so that order and completeness can be compared in one step.
std::vector<std::string> keys_of(const std::vector<SearchProfileEntry>& map)
{
    std::vector<std::string> keys;
    for (const SearchProfileEntry& entry : map)
        keys.push_back(entry.key);
    return keys;
}

TEST(SearchProfilesTest, SavedProfilesFollowTheBuiltInOnesInTheirOrder)
{
    // Zeta stands before Alpha on purpose: saved profiles keep the order of the settings and are
    // not sorted. The blank name and the member that is no object are dropped, and the blanks
    // around Alpha are trimmed.
    Json settings = Json::parse(R"({
        "search_new_tracks": 40,
        "custom_search_profiles": {
            "Zeta": {"query": "zeta waves", "new_tracks": 7, "max_mb": 12.5, "min_duration": 30},
            "  ": {"query": "blank name"},
            "Broken": "not an object",
            " Alpha ": {"de": "", "en": null, "max_mb": "", "new_tracks": ""}
        }})");
    const auto map = search_profile_map(settings);
    std::vector<std::string> expected;
    // Taken from the table itself, so a new built-in profile does not break this test.
    for (const SearchProfile& profile : SEARCH_PROFILES)
        expected.push_back(profile.key);
    expected.push_back("user:Zeta");
    expected.push_back("user:Alpha");
    EXPECT_EQ(keys_of(map), expected);

    const SearchProfileEntry* zeta = find_profile_entry(map, "user:Zeta");
    ASSERT_NE(zeta, nullptr);
    EXPECT_EQ(zeta->label_de, "Zeta (eigene)");
    EXPECT_EQ(zeta->label_en, "Zeta (custom)");
    EXPECT_EQ(zeta->query, "zeta waves");
    EXPECT_EQ(zeta->new_tracks, 7);
    EXPECT_DOUBLE_EQ(zeta->max_mb, 12.5);
    EXPECT_DOUBLE_EQ(zeta->min_duration, 30);

    // Empty members take their defaults; the count is the form's setting.
    const SearchProfileEntry* alpha = find_profile_entry(map, "user:Alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->label_de, "Alpha (eigene)");
    EXPECT_EQ(alpha->label_en, "Alpha (custom)");
    EXPECT_DOUBLE_EQ(alpha->max_mb, 25.0);
    EXPECT_DOUBLE_EQ(alpha->min_duration, 10.0);
    // Comes from search_new_tracks above, because Alpha's own count is an empty string.
    EXPECT_EQ(alpha->new_tracks, 40);
    // Only saved profiles carry a count.
    EXPECT_FALSE(find_profile_entry(map, "ambient")->new_tracks.has_value());
}

TEST(SearchProfilesTest, LabelsAndKeysBothWays)
{
    // One label set and one empty, to show that each language falls back on its own.
    Json settings = {{"custom_search_profiles", {{"Night", {{"de", "Nacht"}, {"en", ""}}}}}};
    const auto map = search_profile_map(settings);
    EXPECT_EQ(profile_map_label(map, "ambient", "de"), "Ambient/Raum");
    EXPECT_EQ(profile_map_label(map, "ambient", "en"), "Ambient/space");
    EXPECT_EQ(profile_map_label(map, "user:Night", "de"), "Nacht");
    // No English label of its own: the default one.
    EXPECT_EQ(profile_map_label(map, "user:Night", "en"), "Night (custom)");
    EXPECT_EQ(profile_map_label(map, "no-such", "de"), "Eigen");
    EXPECT_EQ(profile_key_for_label(map, "Nacht", "de"), "user:Night");
    EXPECT_EQ(profile_key_for_label(map, "Klassik", "de"), "classical");
    // Klassik is the German label, so a lookup in English does not find it and ends at custom, as
    // an empty label does.
    EXPECT_EQ(profile_key_for_label(map, "Klassik", "en"), "custom");
    EXPECT_EQ(profile_key_for_label(map, "", "de"), "custom");
}

TEST(SearchProfilesTest, StoringReplacesAProfileOfTheSameNameAndMendsTheMember)
{
    // A member of the wrong type must not block saving; storing puts an object in its place.
    Json settings = {{"custom_search_profiles", "garbage"}};
    const std::string key =
        store_user_profile(settings, "Calm", user_profile_record("Calm", "calm", 5, 20, 15, "2026-01-02 03:04:05"));
    EXPECT_EQ(key, "user:Calm");
    ASSERT_TRUE(settings["custom_search_profiles"].is_object());
    // Same name, other values: the size of 1 below shows that the record is replaced, not added
    // beside the old one.
    store_user_profile(settings, "Calm", user_profile_record("Calm", "calmer", 6, 21, 16, "2026-01-03 03:04:05"));
    ASSERT_EQ(settings["custom_search_profiles"].size(), 1u);
    const Json& stored = settings["custom_search_profiles"]["Calm"];
    EXPECT_EQ(stored["query"], "calmer");
    EXPECT_EQ(stored["new_tracks"], 6);
    EXPECT_EQ(stored["de"], "Calm (eigene)");
    EXPECT_EQ(stored["updated"], "2026-01-03 03:04:05");

    const std::string long_name(100, 'x');
    // Blanks are trimmed before the cut to 80. The other way round, the two leading blanks would
    // use up room and leave only 78 letters.
    EXPECT_EQ(user_profile_name("  " + long_name + "  "), std::string(80, 'x'));
    // Cut by characters, not bytes.
    std::string umlauts;
    for (int i = 0; i < 90; ++i)
        umlauts += "\xC3\xA4";
    // Each ä takes two bytes, so 80 characters make 160 bytes. A cut at 80 bytes would keep only
    // 40 of them.
    EXPECT_EQ(user_profile_name(umlauts).size(), 160u);
    EXPECT_EQ(user_profile_name("   "), "");
}

TEST(SearchProfilesTest, CountsAsTyped)
{
    // An empty optional means the text is refused. Leading zeros do no harm, and 100000000 is the
    // largest count accepted. Zero and negative numbers pass unchanged; search_target_total is
    // what raises them to one. Decimals and exponents are refused even where the value would be
    // whole, as in 1e3.
    const struct {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"25", 25},
        {"  12 ", 12},
        {"+4", 4},
        {"-3", -3},
        {"0", 0},
        {"0000000000000007", 7},
        {"100000000", 100000000},
        {"100000001", std::nullopt}, // above what the generator takes
        {"99999999999999999999999", std::nullopt},
        {"12.5", std::nullopt},
        {"1e3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"zwölf", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_form_int(c.text), c.value) << c.text;
}

TEST(SearchProfilesTest, DecimalsAsTyped)
{
    // Comma and point both serve as decimal sign, but a second comma makes the text invalid.
    // Exponents are allowed here, unlike in counts, as long as the result is finite: 1e3 passes,
    // while 1e999 overflows and is refused.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"25", 25.0},
        {"7,5", 7.5},
        {" 0.5 ", 0.5},
        {"+2,25", 2.25},
        {"1e3", 1000.0},
        {"-1", -1.0},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"1,2,3", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"5 MB", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_form_decimal(c.text), c.value) << c.text;
    // Whole numbers lose their decimal in the form, whereas the size argument for the generator
    // keeps it (35.0).
    EXPECT_EQ(form_number_text(35.0), "35");
    EXPECT_EQ(form_number_text(12.5), "12.5");
}

} // namespace
} // namespace vel
