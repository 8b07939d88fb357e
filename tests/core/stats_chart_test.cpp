// Chart data: colours, pie and histogram geometry, exported file names.

#include "core/chart_data.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vel {
namespace {

// Checks the functions that turn counted values into chart data: colours, label texts, pie and bar
// geometry, and PNG file names. Each test passes small literal inputs straight in and compares
// exact results, so no window or image file is needed. The same list of counts goes through the
// image layout and the screen layout, which differ in size rules. File names are tested first one
// at a time and then as a list of plans, where equal results must be told apart.
TEST(ChartColors, PaletteAndTrafficLightsInBothLanguages)
{
    EXPECT_EQ(default_chart_color(0), 0x2563ebu);
    EXPECT_EQ(default_chart_color(1), 0xdc2626u);
    EXPECT_EQ(default_chart_color(8), 0xea580cu);
    // Index 9 gives the colour of index 0 again, so the palette repeats after nine entries.
    EXPECT_EQ(default_chart_color(9), 0x2563ebu);
    EXPECT_EQ(screen_histogram_color(1), 0x16a34au);
    EXPECT_EQ(screen_histogram_color(3), 0xdc2626u);
    EXPECT_EQ(screen_histogram_color(10), 0x16a34au);

    struct Case {
        const char* key;
        const char* label;
        std::size_t index;
        ChartColor expected;
    };
    // The index matters only where the label is not recognised for its key: "(leer)" at 3 takes
    // palette entry 3, and "Green" under "source" takes entry 1. Matching ignores case, also for
    // the umlaut in "PRÜFEN".
    const Case cases[] = {
        {"license_risk", "Gruen - sicher", 4, 0x15803d},
        {"license_risk", "Green - safe", 4, 0x15803d},
        {"license_risk", "Gelb - Namensnennung", 0, 0xca8a04},
        {"license_risk", "Yellow - attribution", 0, 0xca8a04},
        {"license_risk", "Rot - pruefen", 0, 0xdc2626},
        {"license_risk", "Red - review", 0, 0xdc2626},
        {"license_risk", "PRÜFEN", 0, 0xdc2626},
        {"license_risk", "(leer)", 3, 0xca8a04},   // the palette colour of its index
        {"license_risk", "(empty)", 0, 0x2563eb},
        {"quality_signal", "GRUEN", 2, 0x15803d},
        {"quality_signal", "Yellow", 2, 0xca8a04},
        {"quality_signal", "Rot", 0, 0xdc2626},
        {"quality_signal", "Andere", 5, 0x0891b2},
        {"quality_signal", "safe", 1, 0xdc2626},  // "safe" is a licence word only
        {"source", "Green", 1, 0xdc2626},
    };
    for (const Case& c : cases)
        EXPECT_EQ(semantic_color(c.key, c.label, c.index), c.expected) << c.key << " " << c.label;
}

TEST(ChartLabels, ShortenedByCharactersWithPercent)
{
    EXPECT_EQ(shorten_label("abc", 3, 1), "abc");
    // Four characters exceed the limit of 3, so the first 1 is kept and the dots are added.
    EXPECT_EQ(shorten_label("abcd", 3, 1), "a...");
    // Eight letters of two bytes each: keeping 4 means four letters, where a cut after four bytes
    // would leave only "äö".
    EXPECT_EQ(shorten_label("äöüßäöüß", 7, 4), "äöüß...");
    EXPECT_EQ(legend_text({"Ambient", 1}, 3, 42, 39), "Ambient: 1 (33.3%)");
    // 43 characters exceed 42; the 39 kept plus three dots make 42 again.
    EXPECT_EQ(legend_text({std::string(43, 'x'), 2}, 4, 42, 39), std::string(39, 'x') + "...: 2 (50.0%)");
    // An empty list totals 1, so a percentage taken from the total has no division by zero.
    EXPECT_EQ(chart_total({}), 1);
    EXPECT_EQ(chart_total({{"a", 2}, {"b", 3}}), 5);
}

TEST(ChartGeometry, PieSlicesRunClockwiseFromTheStart)
{
    // The total is 4, so "a" spans a quarter of 360 degrees. Negative spans run clockwise: 90 - 90
    // = 0 is where "b" starts. The zero count keeps its slice, so slices and items share their
    // indexes.
    const auto slices = pie_slices({{"a", 1}, {"b", 3}, {"c", 0}}, 90);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_DOUBLE_EQ(slices[0].start, 90);
    EXPECT_DOUBLE_EQ(slices[0].span, -90);
    EXPECT_DOUBLE_EQ(slices[1].start, 0);
    EXPECT_DOUBLE_EQ(slices[1].span, -270);
    EXPECT_DOUBLE_EQ(slices[2].span, 0);
}

TEST(ChartGeometry, HistogramBarsInImageAndOnScreen)
{
    const CountList items = {{"a", 4}, {"b", 2}, {"c", 0}, {"d", 1}};
    const HistogramLayout image = image_histogram_layout(items);
    EXPECT_EQ(image.plot_width, 1024);
    EXPECT_EQ(image.plot_height, 220);
    ASSERT_EQ(image.bars.size(), 4u);
    // Four bars have three gaps of 8 between them: (1024 - 24) / 4 = 250.
    EXPECT_DOUBLE_EQ(image.bars[0].width, (1024 - 8 * 3) / 4.0);
    EXPECT_DOUBLE_EQ(image.bars[0].x, 52);
    EXPECT_DOUBLE_EQ(image.bars[1].x, 52 + 250 + 8);
    EXPECT_DOUBLE_EQ(image.bars[0].y, 38);
    EXPECT_DOUBLE_EQ(image.bars[0].height, 220);
    // Heights scale to the largest count: 2 of 4 gives half of 220.
    EXPECT_DOUBLE_EQ(image.bars[1].height, 110);
    EXPECT_DOUBLE_EQ(image.bars[2].height, 0);
    // Shorter bars start lower, so every bar ends on the same baseline at 258.
    EXPECT_DOUBLE_EQ(image.bars[3].y + image.bars[3].height, 38 + 220);

    // A canvas not yet laid out, a small one and a large one.
    const HistogramLayout unset = screen_histogram_layout(items, 0, 0);
    EXPECT_EQ(unset.width, 760);
    EXPECT_EQ(unset.plot_width, 700);
    EXPECT_EQ(unset.plot_height, 150);
    // Sizes below the minimum are raised to 520 by 210, unlike a size of 0, which takes the
    // default width of 760.
    const HistogramLayout small = screen_histogram_layout(items, 300, 100);
    EXPECT_EQ(small.width, 520);
    EXPECT_EQ(small.height, 210);
    const HistogramLayout wide = screen_histogram_layout({{"a", 0}}, 1000, 230);
    // The plot is 60 narrower than the canvas, and a single bar has no gap to give up.
    EXPECT_EQ(wide.bars[0].width, 940);
    EXPECT_EQ(wide.bars[0].height, 0); // a zero count over a maximum of 1
    EXPECT_EQ(screen_chart_width(0), 760);
    EXPECT_EQ(screen_chart_width(900), 900);
}

TEST(ChartFiles, SafeNamesFromKeyAndTitle)
{
    struct Case {
        std::string key;
        std::string title;
        std::string expected;
    };
    // A run of replaced characters becomes one underscore, so "MB / Größe" gives "MB_Größe", and
    // underscores at the ends are dropped. Dots and hyphens stay, but slashes go, so "../../etc"
    // cannot name another folder.
    const Case cases[] = {
        {"duration", "Dauer s", "duration_Dauer_s.png"},
        {"license_risk", "Lizenzampel", "license_risk_Lizenzampel.png"},
        {"a/b", "x:y", "a_b_x_y.png"},
        {"", "", "chart.png"},
        {"_key_", "__", "key.png"},
        {"size_mb", "MB / Größe", "size_mb_MB_Größe.png"},
        {"genre", "音楽 v1.2-b", "genre_音楽_v1.2-b.png"},
        {"k", "a\tb\nc", "k_a_b_c.png"},
        {"k", "../../etc", "k_.._.._etc.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_chart_filename(c.key, c.title), c.expected) << c.key << "|" << c.title;

    // 120 characters at most, and under 200 bytes even in a script of
    // three-byte letters; the cut keeps whole characters.
    const std::string ascii = safe_chart_filename("k", std::string(300, 'x'));
    // The limit of 120 does not include the four characters of ".png".
    EXPECT_EQ(ascii.size(), 120u + 4);
    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "音";
    const std::string cut = safe_chart_filename("k", wide);
    EXPECT_LT(cut.size(), 200u);
    EXPECT_TRUE(is_valid_utf8(cut));
    EXPECT_TRUE(ends_with(cut, "音.png"));
}

TEST(ChartFiles, CollidingNamesGetANumber)
{
    // The first, second and fourth plans all reduce to "a_b_T". The second takes "a_b_T_2", which
    // is the third plan's own name, so that one becomes "a_b_T_2_2"; the fourth finds _2 taken and
    // gets _3.
    const std::vector<ChartPlan> charts = {
        {"a:b", "T", false, {}}, {"a/b", "T", false, {}}, {"a_b", "T_2", false, {}}, {"a b", "T", false, {}},
        {"", "", false, {}},     {"_", "_", false, {}},
    };
    const auto names = chart_file_names(charts);
    const std::vector<std::string> expected = {"a_b_T.png", "a_b_T_2.png", "a_b_T_2_2.png", "a_b_T_3.png",
                                               "chart.png", "chart_2.png"};
    EXPECT_EQ(names, expected);

    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "音";
    // Twelve equal names need numbers up to two digits, and the added number must not push a
    // shortened name past the byte limit.
    std::vector<ChartPlan> long_ones(12, ChartPlan{"k", wide, false, {}});
    for (const auto& name : chart_file_names(long_ones)) EXPECT_LT(name.size(), 200u) << name;
    EXPECT_EQ(chart_folder_name("20260101_120000"), "velmora_charts_20260101_120000");
}

} // namespace
} // namespace vel
