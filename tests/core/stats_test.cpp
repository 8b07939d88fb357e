// The statistics figures: overview, numeric, frequency and completeness rows
// and the counting by value behind the charts.

#include "core/background_jobs.h"
#include "core/columns.h"
#include "core/stats.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel {
namespace {

// Takes JSON records through the statistics code, from table rows to counts, ranges and chart
// plans. Small helpers build the records and wrap them in a StatsRecords set with a language,
// which the row and counting functions then read. Most expectations are finished cell texts, so
// rounding, language and order are checked along with the figures. Display texts such as the
// traffic lights count only after derive_display_values has run on the set; before that the stored
// values are used. The last test holds compute_stats to the results of the separate functions.
StatsRecords set_of(std::vector<Json> records, const char* lang = "en") { return StatsRecords(std::move(records), lang); }

// n records with `key` set to each value (null: the field is left out).
std::vector<Json> records_with(const char* key, const std::vector<Json>& values)
{
    std::vector<Json> records;
    for (const Json& value : values) {
        // The numbered title gives a record content even when its value is left out, so it still
        // counts towards the number of records.
        Json record = {{"title", "t" + std::to_string(records.size())}};
        if (!value.is_null()) record[key] = value;
        records.push_back(record);
    }
    return records;
}

// Drops the counts, so that texts and their order can be compared alone.
std::vector<std::string> labels_of(const CountList& items)
{
    std::vector<std::string> labels;
    for (const auto& item : items) labels.push_back(item.label);
    return labels;
}

// Returns a pointer into `rows`, so the vector must outlive it. Without a match it is null, and
// the tests below dereference it at once, so they have to ask for a row that is present.
const StatsRow* row_named(const std::vector<StatsRow>& rows, const std::string& first)
{
    for (const auto& row : rows) {
        if (!row.empty() && row[0] == first) return &row;
    }
    return nullptr;
}

TEST(StatsOverview, SumsCountsAndMedianWithMissingValuesAsZero)
{
    // Durations are missing, 100 and the text "200", which is read as a number: 300 seconds make
    // 5.0 minutes, and the median of 0, 100 and 200 is 100. The boolean size adds nothing, so 1.50
    // MB remain.
    std::vector<Json> records = {
        {{"title", "a"}, {"source", "Archive"}, {"license", "CC0"}, {"size_mb", 1.5}},
        {{"title", "b"}, {"duration", 100}, {"source", "archive"}, {"license", ""}, {"music_direction", "Ambient"}},
        {{"title", "c"}, {"duration", "200"}, {"source", "Archive"}, {"size_mb", true}, {"music_direction", "Ambient"}},
    };
    const auto en = overview_rows(set_of(records));
    // "Archive" and "archive" count as two sources, while the empty license is not counted.
    const std::vector<StatsRow> expected = {
        {"Tracks total", "3"},   {"Total minutes", "5.0"},    {"Total MB", "1.50"},
        {"Sources", "2"},        {"Licenses", "1"},           {"Genres", "1"},
        {"Longest track s", "200.0"}, {"Median duration s", "100.0"},
    };
    EXPECT_EQ(en, expected);
    const auto de = overview_rows(set_of(records, "de"));
    ASSERT_EQ(de.size(), 8u);
    EXPECT_EQ(de[0], (StatsRow{"Titel gesamt", "3"}));
    EXPECT_EQ(de[7], (StatsRow{"Median-Dauer s", "100.0"}));

    // An even count takes the mean of the middle values; no records give zeros.
    const auto even = overview_rows(set_of(records_with("duration", {10, 40, 20, 30})));
    // Sorted, the values are 10, 20, 30, 40, and the middle pair gives (20 + 30) / 2 = 25.
    EXPECT_EQ(even[7][1], "25.0");
    const auto none = overview_rows(set_of({}));
    EXPECT_EQ(none[0][1], "0");
    EXPECT_EQ(none[6][1], "0.0");
    EXPECT_EQ(none[7][1], "0.0");
}

TEST(StatsNumeric, RowPerKeyFormattedAsTheTableWithSumOfThreeDecimals)
{
    // Four values count: 12, 30.25, 61 and the text "90". Their median is (30.25 + 61) / 2 =
    // 45.625, and their mean is 193.25 / 4 = 48.3125. The cells after the key are count, minimum,
    // median, mean, maximum and sum.
    std::vector<Json> records = records_with("duration", {61, 30.25, "90", "n/a", true, 12});
    records[0]["size_mb"] = 2.5;
    records[1]["size_mb"] = 1;
    records[2]["quality_score"] = 71.6;
    const auto rows = numeric_rows(set_of(records));
    // Every numeric key has its row, even one that no record contains.
    ASSERT_EQ(rows.size(), NUMERIC_KEYS.size());
    EXPECT_EQ(rows[0][0], "duration");
    EXPECT_EQ(rows[12][0], "compression_ratio");
    // The text "n/a" and the boolean take no part.
    EXPECT_EQ(*row_named(rows, "duration"), (StatsRow{"duration", "4", "12.0", "45.6", "48.3", "90.0", "193.250"}));
    EXPECT_EQ(*row_named(rows, "size_mb"), (StatsRow{"size_mb", "2", "1.00", "1.75", "1.75", "2.50", "3.500"}));
    // The score is shown in whole numbers, so 71.6 becomes 72, but the sum keeps its three
    // decimals.
    EXPECT_EQ(*row_named(rows, "quality_score"), (StatsRow{"quality_score", "1", "72", "72", "72", "72", "71.600"}));
    // With no values the count is 0 and the figures stay blank, so they cannot be mistaken for
    // real zeros.
    EXPECT_EQ(*row_named(rows, "bit_rate"), (StatsRow{"bit_rate", "0", "", "", "", "", ""}));
}

TEST(StatsNumeric, ExtremeValuesGiveFiniteFigures)
{
    // Adding three values of 1e308 passes the double limit of about 1.8e308, so a plain sum, and a
    // mean taken from it, would be infinite.
    const auto rows = numeric_rows(set_of(records_with("compression_ratio", {1e308, 1e308, 1e308})));
    const StatsRow& row = *row_named(rows, "compression_ratio");
    EXPECT_EQ(row[1], "3");
    EXPECT_EQ(row[4], row[5]); // the mean is the value itself
    EXPECT_EQ(row[6], "3.000e+308"); // the sum passes the largest double
    for (const auto& cell : row) {
        EXPECT_EQ(cell.find("inf"), std::string::npos) << cell;
        EXPECT_EQ(cell.find("nan"), std::string::npos) << cell;
    }
}

TEST(StatsCompleteness, FilledAndEmptyPerFieldInCodeOrderWithoutRuntimeFields)
{
    // Zero and false count as filled; null, empty text, an empty list, an empty object and a
    // missing field count as empty. The fields license_risk and track_structure are filled here
    // but must not appear in the result.
    std::vector<Json> records = {
        {{"title", "a"}, {"zeta", 0}, {"Beta", false}, {"tags", Json::array()}, {"license_risk", "Green - safe"}},
        {{"title", ""}, {"zeta", 1}, {"tags", Json::array({"x"})}, {"track_structure", "Loop"}},
        {{"title", "c"}, {"zeta", nullptr}, {"obj", Json::object()}, {"äu", "x"}},
        {{"title", "d"}, {"zeta", "z"}},
    };
    const auto rows = completeness_rows(set_of(records));
    // Code order puts the capital of "Beta" before all small letters and "äu" after "zeta".
    // Percentages refer to all four records, including those that lack the field.
    const std::vector<StatsRow> expected = {
        {"Beta", "1", "3", "25.0%"}, {"obj", "0", "4", "0.0%"},  {"tags", "1", "3", "25.0%"},
        {"title", "3", "1", "75.0%"}, {"zeta", "3", "1", "75.0%"}, {"äu", "1", "3", "25.0%"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(completeness_rows(set_of({})).empty());
}

TEST(StatsFrequencies, TopValuesPerFieldInTextFormAndKeywords)
{
    std::vector<Json> records;
    // Taking i modulo 17 makes records 17, 18 and 19 repeat s0, s1 and s2, which leaves 17
    // different sources, two more than the table keeps.
    for (int i = 0; i < 20; ++i) {
        Json record = {{"source", "s" + std::to_string(i % 17)}, {"keywords", Json::array({"calm", "k" + std::to_string(i % 3)})}};
        records.push_back(record);
    }
    records[0]["license"] = 4;
    records[1]["license"] = 4.0;
    records[2]["license"] = "";
    records[3]["license"] = nullptr;
    records[4]["explicit_loop"] = true;
    records[5]["explicit_loop"] = false;
    // A plain text instead of a list counts as one keyword. It replaces the list of record 6, so
    // "calm" drops from 20 to 19.
    records[6]["keywords"] = "solo";
    const auto rows = frequency_rows(set_of(records, "de"));

    std::vector<StatsRow> source, license, loop, keywords;
    for (const auto& row : rows) {
        if (row[1] == "source") source.push_back(row);
        if (row[1] == "license") license.push_back(row);
        if (row[1] == "explicit_loop") loop.push_back(row);
        if (row[1] == "keywords") keywords.push_back(row);
    }
    // s0, s1, s2 occur twice; the rest once, in order of first occurrence; 15 kept.
    ASSERT_EQ(source.size(), 15u);
    EXPECT_EQ(source[0], (StatsRow{"Metadaten", "source", "s0", "2", "10.0%"}));
    EXPECT_EQ(source[2][2], "s2");
    EXPECT_EQ(source[3], (StatsRow{"Metadaten", "source", "s3", "1", "5.0%"}));
    EXPECT_EQ(source[14][2], "s14");
    // Missing, null and empty text are "(leer)"; 4 and 4.0 differ.
    EXPECT_EQ(license[0], (StatsRow{"Metadaten", "license", "(leer)", "18", "90.0%"}));
    EXPECT_EQ(license[1][2], "4");
    EXPECT_EQ(license[2][2], "4.0");
    // 18 records lack the field, so the empty label leads. True and False occur once each and keep
    // their order of occurrence. The zeros only fill the count member, which labels_of ignores.
    EXPECT_EQ(labels_of({{loop[0][2], 0}, {loop[1][2], 0}, {loop[2][2], 0}}),
              (std::vector<std::string>{"(leer)", "True", "False"}));
    EXPECT_EQ(loop[0][0], "Loop/Qualitaet");
    // Every field of the three groups has rows, in group order.
    EXPECT_EQ(rows.front()[1], "source");
    ASSERT_GE(keywords.size(), 4u);
    EXPECT_EQ(keywords[0], (StatsRow{"Stichworte", "keywords", "calm", "19", "95.0%"}));
    EXPECT_EQ(keywords.back(), (StatsRow{"Stichworte", "keywords", "solo", "1", "5.0%"}));
}

TEST(StatsFrequencies, KeepsFortyKeywords)
{
    // Fifty different keywords exceed the limit of 40, which is wider than the 15 values kept for
    // a field such as source.
    Json list = Json::array();
    for (int i = 0; i < 50; ++i) list.push_back("k" + std::to_string(i));
    const auto rows = frequency_rows(set_of({{{"keywords", list}}}));
    int keywords = 0;
    for (const auto& row : rows) keywords += row[1] == "keywords";
    EXPECT_EQ(keywords, 40);
}

// One row of the table below. Each entry of `values` becomes one record, so the length of the list
// is also the number of records.
struct CountCase {
    const char* name;
    const char* key;
    std::vector<Json> values; // null: field missing
    CountList expected;
};

TEST(StatsCounts, ByValue)
{
    // In the range case 0 to 100 splits into steps of 20: a value on a boundary belongs to the
    // upper range, except 100, which stays in the last. Ranges without values are left out and the
    // rest are sorted by count. With only 2 numbers among 10 records the values count as texts
    // instead. For lists, a missing or empty one counts once as "(empty)", while an empty text
    // inside a list is "(leer)" even in an English set.
    const CountCase cases[] = {
        {"all equal: one entry, missing not counted", "duration", {61, 61.0, "61", nullptr}, {{"61.0", 3}}},
        {"equal within 1e-9", "size_mb", {1.0, 1.0 + 1e-12, 1.0}, {{"1.00", 3}}},
        {"five ranges, largest in the last",
         "repeatability_score",
         {0, 10, 20, 30, 99, 100, nullptr},
         {{"0.0 - 20.0", 2}, {"20.0 - 40.0", 2}, {"80.0 - 100.0", 2}, {"(empty)", 1}}},
        {"2 numbers of 10 records: categories",
         "duration",
         {5, 7, "a", "a", "b", nullptr, nullptr, nullptr, nullptr, nullptr},
         {{"(empty)", 5}, {"a", 2}, {"5", 1}, {"7", 1}, {"b", 1}}},
        {"booleans are categories, no ranges",
         "explicit_loop",
         {true, false, true, true, nullptr},
         {{"True", 3}, {"False", 1}, {"(empty)", 1}}},
        {"a flag stored as number is no range either", "is_new", {1, 0, 1, 1}, {{"Neu", 3}, {"(empty)", 1}}},
        {"list items one by one, an empty list once",
         "keywords",
         {Json::array({"calm", "loop"}), Json::array(), Json::array({"loop", ""}), nullptr},
         {{"loop", 2}, {"(empty)", 2}, {"calm", 1}, {"(leer)", 1}}},
        {"ties in order of first occurrence", "creator", {"b", "a", "a", "b", "c"}, {{"b", 2}, {"a", 2}, {"c", 1}}},
    };
    for (const CountCase& c : cases) EXPECT_EQ(counts_for_key(set_of(records_with(c.key, c.values)), c.key), c.expected) << c.name;
}

// "a - b" as two numbers.
std::pair<double, double> range_of(const std::string& label)
{
    // The separator has a space on both sides, so the minus sign of a negative number is not taken
    // for it. The second number starts three characters after the cut.
    const auto cut = label.find(" - ", 1);
    EXPECT_NE(cut, std::string::npos) << label;
    return {std::stod(label.substr(0, cut)), std::stod(label.substr(cut + 3))};
}

TEST(StatsCounts, ExtremeValuesGiveFiniteRanges)
{
    // The width 2e308 does not fit a double; the ranges still do.
    const auto items = counts_for_key(set_of(records_with("compression_ratio", {-1e308, 1e308, 0.0})), "compression_ratio");
    ASSERT_EQ(items.size(), 3u);
    for (const auto& item : items) {
        EXPECT_EQ(item.count, 1);
        EXPECT_EQ(item.label.find("inf"), std::string::npos);
        EXPECT_EQ(item.label.find("nan"), std::string::npos);
    }
    // Five ranges over 2e308 are 4e307 wide each, so the lowest ends at -1e308 + 4e307 = -6e307.
    const auto [low_start, low_end] = range_of(items[0].label);
    EXPECT_DOUBLE_EQ(low_start, -1e308);
    EXPECT_DOUBLE_EQ(low_end, -6e307);
    // All counts are 1, so the ranges follow the order of the records: the highest comes second
    // because 1e308 is the second value.
    const auto [high_start, high_end] = range_of(items[1].label);
    EXPECT_DOUBLE_EQ(high_start, 6e307);
    EXPECT_DOUBLE_EQ(high_end, 1e308);
    // Zero lies inside the middle range, which runs from about -2e307 to 2e307.
    const auto [mid_start, mid_end] = range_of(items[2].label);
    EXPECT_LT(mid_start, 0.0);
    EXPECT_GT(mid_end, 0.0);
}

// The field decides here, not its content: compression_ratio gets ranges from three numbers, while
// license_risk stays a list of categories although every record holds a number.
TEST(StatsCounts, TrafficLightFieldsAreNeverRanges)
{
    // Numbers in license_risk still count one by one.
    const auto items = counts_for_key(set_of(records_with("license_risk", {1, 2, 3, 3})), "license_risk");
    EXPECT_EQ(items, (CountList{{"3", 2}, {"1", 1}, {"2", 1}}));
}

TEST(StatsCounts, DisplayFieldsUseTheTableTextsWhenDerived)
{
    DeriveContext ctx;
    ctx.lang = "de";
    // Every file is reported as present, so a missing file cannot influence the traffic lights.
    ctx.local_file_exists = [](const Json&) { return true; };
    std::vector<Json> records = {
        {{"license", "CC0"}, {"is_new", true}, {"quality_score", 90}, {"duration", 120}, {"repeatability_score", 60}},
        {{"license", "CC BY 4.0"}, {"is_new", false}, {"quality_score", 60}},
        {{"license", ""}, {"quality_score", 20}},
    };
    StatsRecords set(records, "de");
    // Has to run before the counting; counts_for_key then prefers the derived texts to the stored
    // values.
    set.derive_display_values(ctx);
    EXPECT_EQ(counts_for_key(set, "license_risk"),
              (CountList{{"Gruen - sicher", 1}, {"Gelb - Namensnennung", 1}, {"Rot - pruefen", 1}}));
    // A false flag and a missing one both have an empty display text, so they count together and
    // come before "Neu".
    EXPECT_EQ(counts_for_key(set, "is_new"), (CountList{{"(leer)", 2}, {"Neu", 1}}));
    // The second and third records both come out as "Rot", which therefore leads although "Gruen"
    // occurs first.
    EXPECT_EQ(counts_for_key(set, "quality_signal"), (CountList{{"Rot", 2}, {"Gruen", 1}}));

    // Without derived texts the stored values count.
    StatsRecords plain(records, "de");
    // None of the records stores license_risk, so without derivation all three fall under the
    // empty label.
    EXPECT_EQ(counts_for_key(plain, "license_risk"), (CountList{{"(leer)", 3}}));
}

TEST(StatsCounts, AFailingDerivationFallsBackToTheStoredValue)
{
    DeriveContext ctx;
    ctx.local_file_exists = [](const Json&) -> bool { throw std::runtime_error("no disk"); };
    // Without a score the traffic light looks for the file, which throws.
    StatsRecords set({{{"quality_signal", "stored"}}, {{"quality_score", 90}, {"license", "CC0"}}}, "en");
    // The exception from the callback must not escape from here.
    set.derive_display_values(ctx);
    EXPECT_EQ(set.display_value(0, "quality_signal"), "stored");
    // The failure stays with its own record: the second one still receives its derived text.
    EXPECT_EQ(set.display_value(1, "quality_signal"), "Green");
}

TEST(StatsCounts, WorkerContextLooksFilesUpOnItsOwn)
{
    test::TempDir dir;
    // Only this file is created, so the path to gone.ogg below points at nothing.
    test::write_text_file(dir / "here.ogg", "x");
    // The library's callbacks are not used on the worker.
    DeriveContext base;
    base.lang = "en";
    // If the worker context still called this, the derivation would fail and fall back to a stored
    // value that these records lack, so the counts at the end would not match.
    base.local_file_exists = [](const Json&) -> bool { throw std::runtime_error("library touched"); };
    base.curation_status = [](const Json&) -> std::string { throw std::runtime_error("store touched"); };
    const DeriveContext ctx = stats_derive_context(base);
    std::vector<Json> records;
    // Two records share the existing file and one names the missing file, which gives two green
    // lights and one red.
    for (const char* name : {"here.ogg", "gone.ogg", "here.ogg"})
        records.push_back({{"local_path", (dir / name).string()}, {"license", "CC0"}, {"duration", 120}});
    StatsRecords set(records, "en");
    set.derive_display_values(ctx);
    // Without a score the light asks for the file: there, or missing.
    EXPECT_EQ(counts_for_key(set, "quality_signal"), (CountList{{"Green", 2}, {"Red", 1}}));
}

TEST(StatsCharts, PieKeepsEightAndOther)
{
    std::vector<Json> values;
    for (int v = 0; v < 12; ++v) {
        // Adds v3 six times and each of the other eleven values once.
        for (int k = 0; k <= (v == 3 ? 5 : 0); ++k) values.push_back("v" + std::to_string(v));
    }
    const auto items = chart_items(set_of(records_with("creator", values), "de"), "creator");
    ASSERT_EQ(items.size(), 9u);
    // v3 leads by its count although three other values occur before it. The ties follow in order
    // of occurrence, so v7 is the eighth and last value kept.
    EXPECT_EQ(items[0], (CountEntry{"v3", 6}));
    EXPECT_EQ(items[1], (CountEntry{"v0", 1}));
    EXPECT_EQ(items[7], (CountEntry{"v7", 1}));
    EXPECT_EQ(items[8], (CountEntry{"Andere", 4})); // v8 to v11
}

TEST(StatsCharts, HistogramListsEightRangesAndTheRecordsWithoutValue)
{
    // Eight ranges over 0 to 80 are 10 wide: 10 opens the second, and 79.9 and 80 share the last.
    // Unlike counts_for_key, this keeps ranges with a count of zero and lists them by value, so
    // the axis has no holes. The text "x" and the missing value form the last bar.
    const auto items = histogram_items(set_of(records_with("duration", {0, 80, 79.9, 10, "x", nullptr})), "duration");
    const CountList expected = {{"0.0 - 10.0", 1}, {"10.0 - 20.0", 1}, {"20.0 - 30.0", 0}, {"30.0 - 40.0", 0},
                                {"40.0 - 50.0", 0}, {"50.0 - 60.0", 0}, {"60.0 - 70.0", 0}, {"70.0 - 80.0", 2},
                                {"(empty)", 2}};
    EXPECT_EQ(items, expected);
    // Equal values have no width to split and give a single bar, and the record without a value is
    // not listed.
    EXPECT_EQ(histogram_items(set_of(records_with("duration", {5, 5, nullptr})), "duration"), (CountList{{"5.0", 2}}));
    // Without any number there is nothing to draw, not even a bar for the empty records.
    EXPECT_TRUE(histogram_items(set_of(records_with("duration", {"x", nullptr})), "duration").empty());

    // ±1e308: eight finite ranges, the extremes in the outer ones.
    const auto extreme = histogram_items(set_of(records_with("rms_db", {-1e308, 1e308})), "rms_db");
    ASSERT_EQ(extreme.size(), 8u);
    EXPECT_EQ(extreme.front().count, 1);
    EXPECT_EQ(extreme.back().count, 1);
    for (const auto& item : extreme) EXPECT_EQ(item.label.find("inf"), std::string::npos);
}

TEST(StatsCharts, ValueBucketsGuardTheStep)
{
    // The step is 20. Each range includes its start and excludes its end.
    const auto normal = ValueBuckets::make(0, 100, 5);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->index(0), 0);
    EXPECT_EQ(normal->index(19.999), 0);
    EXPECT_EQ(normal->index(20), 1);
    // Dividing gives 100 / 20 = 5, one past the last index, so the maximum is put into range 4.
    EXPECT_EQ(normal->index(100), 4);
    EXPECT_DOUBLE_EQ(normal->start(4), 80);
    EXPECT_DOUBLE_EQ(normal->end(4), 100);

    // The width 2e308 overflows a double, but the step of 4e307 fits, so the step must be found
    // without computing the full width first.
    const auto wide = ValueBuckets::make(-1e308, 1e308, 5);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->index(-1e308), 0);
    EXPECT_EQ(wide->index(0), 2);
    EXPECT_EQ(wide->index(1e308), 4);
    // Starts and ends are both checked, because either could overflow on the way to the limits.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(std::isfinite(wide->start(i)));
        EXPECT_TRUE(std::isfinite(wide->end(i)));
    }
    EXPECT_DOUBLE_EQ(wide->end(4), 1e308);

    // No width to split, or nothing sensible to split.
    EXPECT_FALSE(ValueBuckets::make(0, 5e-324, 5));
    // Equal limits have no width at all; 0 to 5e-324 above has one, but a fifth of it rounds to
    // zero.
    EXPECT_FALSE(ValueBuckets::make(1, 1, 5));
    EXPECT_FALSE(ValueBuckets::make(0, INFINITY, 5));
    // A subnormal range is one value.
    EXPECT_EQ(counts_for_key(set_of(records_with("duration", {0.0, 5e-324, 0.0})), "duration"), (CountList{{"0.0", 3}}));
}

TEST(StatsCharts, KeysAndSpecsInDisplayOrder)
{
    std::vector<Json> records = {{{"zz_extra", 1}, {"title", "a"}, {"Alpha", "x"}, {"bit_rate", "n/a"}}};
    StatsRecords set(records, "de");
    const auto keys = stats_all_keys(set);
    // Three keys come on top of the columns: Alpha, bit_rate and zz_extra. The title is itself a
    // column, so it is not added again. The extra keys follow in code order, capitals first.
    ASSERT_EQ(keys.size(), COLUMNS.size() + 3);
    EXPECT_EQ(keys[0], "curation_status");
    EXPECT_EQ(keys[COLUMNS.size()], "Alpha");
    EXPECT_EQ(keys[COLUMNS.size() + 1], "bit_rate");
    EXPECT_EQ(keys.back(), "zz_extra");

    // The record has no duration, and its bit_rate is a text that is not a number, so neither
    // numeric field may get a plan.
    const auto plans = chart_plans(set);
    // Numeric fields without a number have no chart; the others a pie.
    for (const auto& plan : plans) {
        EXPECT_NE(plan.key, "duration");
        EXPECT_NE(plan.key, "bit_rate");
    }
    // Searches by key, because the position of the title depends on how many columns before it get
    // a chart.
    const auto title = std::find_if(plans.begin(), plans.end(), [](const ChartPlan& s) { return s.key == "title"; });
    ASSERT_NE(title, plans.end());
    EXPECT_EQ(title->title, "Titel");
    EXPECT_FALSE(title->numeric);
    EXPECT_EQ(plans.back().key, "zz_extra");
    // A key without a column has no heading in any language, so the key itself serves as the
    // title.
    EXPECT_EQ(plans.back().title, "zz_extra");
}

TEST(StatsCompute, AllTablesAtOnceAndCancellable)
{
    // The records mix repeated texts, numbers and booleans, so categories and ranges both have
    // something to count.
    std::vector<Json> records;
    for (int i = 0; i < 300; ++i)
        records.push_back({{"title", "t" + std::to_string(i % 7)}, {"duration", i}, {"source", "s"}, {"explicit_loop", i % 2 == 0}});
    StatsRecords set(records, "en");
    const auto tables = compute_stats(set);
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->overview, overview_rows(set));
    EXPECT_EQ(tables->numeric, numeric_rows(set));
    EXPECT_EQ(tables->frequencies, frequency_rows(set));
    EXPECT_EQ(tables->completeness, completeness_rows(set));
    const auto plans = chart_plans(set);
    // Sizes are compared first, because the loop below uses the index of one list in the other.
    ASSERT_EQ(tables->charts.size(), plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(tables->charts[i].key, plans[i].key);
        EXPECT_EQ(tables->charts[i].items, plans[i].items) << plans[i].key;
    }

    CancelToken cancel;
    // Cancelled before the start, the call returns no tables at all rather than a partly filled
    // result.
    cancel.cancel();
    EXPECT_FALSE(compute_stats(set, &cancel));
}

} // namespace
} // namespace vel
