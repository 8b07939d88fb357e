// The quality profile and traffic-light thresholds as the dialogs read,
// limit and store them, and what the traffic light makes of the result.

#include "core/derived.h"
#include "core/quality_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

TEST(QualityRules, EntriesAreDecimalNumbersAndNothingElse)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"75", 75.0},       {" 62,5 ", 62.5},     {"62.5", 62.5},      {"+5", 5.0},       {"-5", -5.0},
        {"1e2", 100.0},     {"0,5", 0.5},         {"abc", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt},
        {"infinity", std::nullopt}, {"1e999", std::nullopt}, {"-1e999", std::nullopt}, {"1,2,3", std::nullopt},
        {"5 5", std::nullopt}, {"75%", std::nullopt}, {"--5", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto value = parse_threshold_entry(c.text);
        EXPECT_EQ(value.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (value && c.expected) {
            EXPECT_DOUBLE_EQ(*value, *c.expected) << c.text;
        }
    }
}

TEST(QualityRules, GreenWithinOneToHundredYellowAtLeastOneAndBelowGreen)
{
    struct Case {
        double green, yellow;
        double want_green, want_yellow;
    };
    const Case cases[] = {
        {120, 90, 100, 90},
        {60, 70, 60, 59},  // one below green
        {0.5, 40, 1, 1},   // green at its lower limit leaves no yellow band
        {75, -5, 75, 1},   // a yellow of 0 would read as the default 55
        {75, 0, 75, 1},
        {40, 0.4, 40, 1},
        {1.5, 1.2, 1.5, 1},
        {-3, -3, 1, 1},
        {80, 55.5, 80, 55.5}, // fractions stay
        {100, 100, 100, 99},
    };
    for (const Case& c : cases) {
        const QualityThresholds t = limit_quality_thresholds(c.green, c.yellow);
        EXPECT_DOUBLE_EQ(t.green, c.want_green) << c.green << " / " << c.yellow;
        EXPECT_DOUBLE_EQ(t.yellow, c.want_yellow) << c.green << " / " << c.yellow;
    }
}

TEST(QualityRules, StoredThresholdsDecideTheTrafficLight)
{
    // Green from 40 with the yellow entry 0: stored as 1, so a score of 30
    // is yellow. Stored as 0 it would read as 55, above green, and nothing
    // could ever be yellow.
    Json settings = Json::object();
    store_quality_thresholds(settings, limit_quality_thresholds(40, 0));
    EXPECT_TRUE(settings["quality_green_min"].is_number_float());
    EXPECT_EQ(dump_json(settings["quality_yellow_min"]), "1.0");

    DeriveContext ctx = derive_context_from_settings(settings, "en", "general");
    ctx.local_file_exists = [](const Json&) { return true; };
    auto label = [&](double base) {
        // Duration 120, repeat 60, CC0, small: "general" adds exactly +2.
        const Json record = {{"quality_score", base - 2}, {"duration", 120}, {"repeatability_score", 60}, {"license", "CC0"},
                             {"size_mb", 3}};
        return quality_info(record, ctx);
    };
    EXPECT_EQ(label(40).label, "Green");
    EXPECT_EQ(label(39).label, "Yellow");
    EXPECT_EQ(label(30).label, "Yellow");
    EXPECT_EQ(label(1).label, "Yellow");
    EXPECT_EQ(label(0.5).label, "Red");
    EXPECT_NE(label(30).reason.find("Thresholds: green >= 40, yellow >= 1"), std::string::npos) << label(30).reason;

    store_quality_thresholds(settings, limit_quality_thresholds(90, 70));
    ctx = derive_context_from_settings(settings, "de", "general");
    ctx.local_file_exists = [](const Json&) { return true; };
    EXPECT_EQ(label(85).label, "Gelb");
    EXPECT_EQ(label(90).label, "Gruen");
    EXPECT_EQ(label(69).label, "Rot");
}

TEST(QualityRules, EntriesStartWithTheStoredValueInPlainTextForm)
{
    struct Case {
        Json stored;
        const char* green;
        const char* yellow;
    };
    const Case cases[] = {
        {Json::object(), "75", "55"},
        {{{"quality_green_min", 75.0}, {"quality_yellow_min", 55.0}}, "75.0", "55.0"},
        {{{"quality_green_min", 62.5}, {"quality_yellow_min", 1.0}}, "62.5", "1.0"},
        {{{"quality_green_min", 80}, {"quality_yellow_min", 60}}, "80", "60"},
        // What the traffic light reads as the default shows as the default.
        {{{"quality_green_min", 0}, {"quality_yellow_min", nullptr}}, "75", "55"},
        {{{"quality_green_min", "70"}, {"quality_yellow_min", "nan"}}, "70", "55"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threshold_entry_text(c.stored, "quality_green_min"), c.green) << c.stored.dump();
        EXPECT_EQ(threshold_entry_text(c.stored, "quality_yellow_min"), c.yellow) << c.stored.dump();
    }
}

TEST(QualityRules, ProfileKeysOutsideTheTableCountAsGeneral)
{
    Json settings = Json::object();
    EXPECT_EQ(stored_quality_profile(settings), "general");
    settings["quality_profile"] = "loop";
    EXPECT_EQ(stored_quality_profile(settings), "loop");
    settings["quality_profile"] = "LOOP";
    EXPECT_EQ(stored_quality_profile(settings), "general");
    store_quality_profile(settings, "classical");
    EXPECT_EQ(settings["quality_profile"], "classical");
    store_quality_profile(settings, "podcast");
    EXPECT_EQ(settings["quality_profile"], "general");
}

} // namespace
} // namespace vel
