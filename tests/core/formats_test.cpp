/*
 * Pins the exact text that the formatting functions return: the language choice, timestamps,
 * durations, grouped and rounded numbers, byte sizes and float text. Nearly all tests are tables
 * of input and expected text, walked by one loop that prints the failing input. The locale name is
 * shared state, so the language test sets it through a guard object and ends one override before
 * it starts the next. Where the output depends on a language, the other tests pass it as an
 * argument.
 */
#include "core/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace vel {
namespace {

// Holds the overridden locale name for one scope. The destructor clears the override instead of
// putting back an earlier one, so two of these must not be nested: the inner one would end the
// outer one too.
class LocaleOverride {
public:
    explicit LocaleOverride(std::string name) { set_locale_name_for_tests(std::move(name)); }
    ~LocaleOverride() { set_locale_name_for_tests(std::nullopt); }
};

TEST(FormatsTest, AutoFollowsTheLocaleName)
{
    {
        LocaleOverride german("de_DE.UTF-8");
        EXPECT_EQ(system_language(), "de");
        EXPECT_EQ(resolve_language("auto"), "de");
        EXPECT_EQ(resolve_language("fr"), "de");  // unknown values behave like auto
        EXPECT_EQ(resolve_language(""), "de");
        EXPECT_EQ(resolve_language("en"), "en");  // an explicit choice wins
    }
    {
        LocaleOverride english("en_US.UTF-8");
        EXPECT_EQ(resolve_language("auto"), "en");
        EXPECT_EQ(resolve_language("fr"), "en");
        EXPECT_EQ(resolve_language("de"), "de");
    }
    // The language code decides, in either letter case and with or without a region.
    // "German_Germany.1252" does not start with the code "de", so it falls to English like an
    // empty name.
    const std::pair<const char*, const char*> names[] = {
        {"de_AT", "de"}, {"DE_ch", "de"}, {"de", "de"}, {"German_Germany.1252", "en"},
        {"fr_FR", "en"}, {"C", "en"}, {"", "en"},
    };
    for (const auto& [name, lang] : names) EXPECT_EQ(language_for_locale_name(name), lang) << name;
}

TEST(FormatsTest, NormalizeTimestamp)
{
    // The last row also fixes the order of the steps: blanks are trimmed before T becomes a space,
    // or "TZ" would end up empty.
    const std::pair<Json, const char*> cases[] = {
        {Json("2026-06-04T12:30:45Z"), "2026-06-04 12:30:45"},
        {Json("2026-06-04 12:30:45.123"), "2026-06-04 12:30:45"},
        {Json("  2026-06-04  "), "2026-06-04"},
        {Json("2026-06-04"), "2026-06-04"},
        {Json(""), ""},
        {Json(nullptr), ""},
        {Json::array(), ""},   // empty values of the wrong type are empty too
        {Json::object(), ""},
        {Json::array({"2026-06-04"}), R"(["2026-06-04"])"},
        {Json(20260604), "20260604"},
        {Json("TZ"), " "},  // every T and Z, wherever it stands
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(normalize_timestamp(value), expected) << value.dump();
    EXPECT_EQ(normalize_timestamp(std::string("2026-06-04T01:02:03")), "2026-06-04 01:02:03");
    // The offset is cut off and not applied: the clock time stays 01:02:03 and is not moved to
    // 23:02:03 of the day before.
    EXPECT_EQ(normalize_timestamp("2026-06-04T01:02:03+02:00"), "2026-06-04 01:02:03");
}

TEST(FormatsTest, FormatAddedDate)
{
    // Only a full date loses its century. "2026-6" is too short for one and comes back unchanged.
    const std::pair<Json, const char*> cases[] = {
        {Json("2026-06-04 12:30:45"), "26-06-04"},
        {Json("2026-06-04T12:30:45Z"), "26-06-04"},
        {Json("2026-06-04"), "26-06-04"},
        {Json("2026-6"), "2026-6"},
        {Json(nullptr), ""},
        {Json::array(), ""},
        {Json::object(), ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(format_added_date(value), expected) << value.dump();
}

TEST(FormatsTest, EtaText)
{
    // Seconds are cut, never rounded up, so 3599.99 stays below the hour. From one hour on the
    // seconds are left out, and hours do not turn into days: 90061 is 25 * 3600 + 60 + 1, giving
    // "25h 01m".
    const std::pair<double, const char*> cases[] = {
        {0, "0s"}, {42, "42s"}, {59.9, "59s"}, {60, "1m 00s"}, {307, "5m 07s"},
        {3599.99, "59m 59s"}, {3600, "1h 00m"}, {7500, "2h 05m"}, {90061, "25h 01m"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(eta_text(seconds, "de"), expected) << seconds;
        EXPECT_EQ(eta_text(seconds, "en"), expected) << seconds;
    }
    // NaN compares false with everything, so a test for negative values alone would let it
    // through.
    const std::optional<double> unknown[] = {
        std::nullopt, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (const auto& value : unknown) {
        EXPECT_EQ(eta_text(value, "de"), "wird berechnet");
        EXPECT_EQ(eta_text(value, "en"), "calculating");
    }
}

TEST(FormatsTest, GermanWholeNumbersRoundHalfToEven)
{
    // A half goes to the even neighbour: 2.5 to 2, but 3.5 to 4. Rounding comes before grouping,
    // so 999.5 gains a separator, and -0.5 loses its sign once it is zero.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2"}, {3.5, "4"}, {0.5, "0"}, {-0.5, "0"}, {-2.5, "-2"}, {999.5, "1.000"},
        {1234567, "1.234.567"}, {-1234.4, "-1.234"}, {0, "0"}, {100, "100"}, {1000, "1.000"},
        {1e15, "1.000.000.000.000.000"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(format_de_int(value), expected) << value;
}

TEST(FormatsTest, GermanDecimals)
{
    EXPECT_EQ(format_de_decimal(1234.5), "1.234,50");
    EXPECT_EQ(format_de_decimal(0), "0,00");
    EXPECT_EQ(format_de_decimal(1.005), "1,00");   // 1.005 is slightly below in binary
    EXPECT_EQ(format_de_decimal(-1234567.891, 3), "-1.234.567,891");
    EXPECT_EQ(format_de_decimal(2.5, 0), "2");
    EXPECT_EQ(format_de_decimal(999.999, 2), "1.000,00");
}

TEST(FormatsTest, SizePair)
{
    // The second figure is the byte count divided by 1048576. Both the group and the decimal
    // separators follow the language.
    EXPECT_EQ(format_size_pair(1048576, "de"), "1.048.576 Bytes / 1,00 MiB");
    EXPECT_EQ(format_size_pair(1048576, "en"), "1,048,576 bytes / 1.00 MiB");
    EXPECT_EQ(format_size_pair(0, "de"), "0 Bytes / 0,00 MiB");
    EXPECT_EQ(format_size_pair(1234567890123ull, "en"), "1,234,567,890,123 bytes / 1,177,375.69 MiB");
    EXPECT_EQ(format_size_pair(1234567890123ull, "de"), "1.234.567.890.123 Bytes / 1.177.375,69 MiB");
    EXPECT_EQ(format_size_pair(999, "en"), "999 bytes / 0.00 MiB");
}

TEST(FormatsTest, FixedDecimalsAreCorrectlyRounded)
{
    // Rounding looks at the stored binary value. 0.125 is an exact tie and goes to the even digit,
    // while 2.675 is stored slightly below and 12.345 slightly above the tie.
    const std::tuple<double, int, const char*> cases[] = {
        {0.125, 2, "0.12"}, {2.675, 2, "2.67"}, {12.345, 2, "12.35"}, {9.5, 0, "10"}, {10.5, 0, "10"},
        {-1.5, 1, "-1.5"}, {1e20, 1, "100000000000000000000.0"}, {3, 2, "3.00"},
    };
    for (const auto& [value, decimals, expected] : cases) EXPECT_EQ(format_fixed(value, decimals), expected) << value;
}

TEST(FormatsTest, PythonFloatText)
{
    // The text has the fewest digits that read back as the same double. The exponent form starts
    // at 1e16 and below 0.0001, with at least two exponent digits.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"}, {1.0, "1.0"}, {25.0, "25.0"}, {-0.0, "-0.0"}, {123.456, "123.456"},
        {1.0 / 3, "0.3333333333333333"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
        {2.5e16, "2.5e+16"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"},
        {1e100, "1e+100"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(format_python_float(value), expected) << expected;
}

TEST(FormatsTest, LocalTimeTexts)
{
    // The clock moves on, so only the shape is checked. regex_match needs the whole text to fit,
    // which rules out extra characters at either end.
    EXPECT_TRUE(std::regex_match(local_now_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(local_now_stamp(), std::regex(R"(\d{8}_\d{6})")));
}

} // namespace
} // namespace vel
