/*
 * Works out the geometry, colours, legend texts and export file names of pie and histogram charts;
 * it draws nothing. Both histogram layouts fill in a frame from their canvas size and hand it to
 * layout_bars, which adds a bar per item scaled to the largest count. Pies and percentages divide
 * by the sum of the counts instead. Export names are first cleaned one by one and then made
 * distinct within their list. Nothing is kept between calls, so the functions can be called in any
 * order.
 */
#include "core/chart_data.h"

#include "core/record_fields.h"
#include "core/text.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>
#include <set>

namespace vel {

namespace {

constexpr std::array<ChartColor, 9> PALETTE = {0x2563eb, 0xdc2626, 0x16a34a, 0xca8a04, 0x7c3aed,
                                               0x0891b2, 0xdb2777, 0x4b5563, 0xea580c};
constexpr std::array<ChartColor, 9> SCREEN_HISTOGRAM = {0x2563eb, 0x16a34a, 0xca8a04, 0xdc2626, 0x7c3aed,
                                                        0x0891b2, 0xdb2777, 0x4b5563, 0xea580c};
// YELLOW and RED are also palette colours (index 3 and 1), while this green differs from the
// palette's 0x16a34a.
constexpr ChartColor GREEN = 0x15803d;
constexpr ChartColor YELLOW = 0xca8a04;
constexpr ChartColor RED = 0xdc2626;

bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

// Stem limits: with "_NNNNN" and ".png" a name stays below 200 bytes.
constexpr std::size_t STEM_CHARS = 120;
// 180 bytes plus six for "_NNNNN" and four for ".png" make 190. The character limit alone would
// not hold this, since 120 characters can take 480 bytes in UTF-8.
constexpr std::size_t STEM_BYTES = 180;

// Cuts UTF-8 text without splitting a character: "aé" has three bytes, and a limit of 2 points
// into the "é", so the cut moves back to 1 and leaves "a".
std::string cut_to_bytes(std::string text, std::size_t bytes)
{
    // Past this return the text is longer than the limit, which keeps text[end] below within the
    // string.
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Back to the start of a code point.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Expects left, top and the plot sizes to be set, and returns the frame with its bars. With top 22
// and plot height 150, counts 3 and 6 give heights 75 and 150 and y values 97 and 22.
HistogramLayout layout_bars(const CountList& items, HistogramLayout layout, double gap)
{
    long long max_count = 0;
    for (const auto& item : items) max_count = std::max(max_count, item.count);
    // An empty list or one of zeros would otherwise divide by 0; with 1 the bars get height 0 on
    // the base line.
    if (max_count <= 0) max_count = 1;
    const double n = static_cast<double>(items.size());
    // The width left after the n - 1 gaps is shared evenly: 700 with five items and gap 6 gives
    // (700 - 24) / 5 = 135.2. The minimum of 8 goes before fitting the plot: at that width and
    // gap, 51 or more items extend past plot_width.
    const double bar_width = items.empty() ? 8.0 : std::max(8.0, (layout.plot_width - gap * (n - 1)) / n);
    for (std::size_t i = 0; i < items.size(); ++i) {
        BarRect bar;
        bar.x = layout.left + static_cast<double>(i) * (bar_width + gap);
        bar.width = bar_width;
        // A negative count is drawn as 0, so no bar reaches below the base line.
        bar.height = layout.plot_height * static_cast<double>(std::max(0LL, items[i].count)) / static_cast<double>(max_count);
        bar.y = layout.top + layout.plot_height - bar.height;
        layout.bars.push_back(bar);
    }
    return layout;
}

} // namespace

ChartColor default_chart_color(std::size_t index) { return PALETTE[index % PALETTE.size()]; }
ChartColor screen_histogram_color(std::size_t index) { return SCREEN_HISTOGRAM[index % SCREEN_HISTOGRAM.size()]; }

// Looks for parts of words, and the first colour that matches wins, so the order of the tests
// matters: the license_risk label "attribution required" also contains "red" but is yellow because
// yellow is tested first.
ChartColor semantic_color(std::string_view key, std::string_view label, std::size_t index)
{
    if (key == "quality_signal" || key == "license_risk") {
        const std::string folded = case_fold(label);
        if (key == "quality_signal") {
            if (contains_any(folded, {"gruen", "green"})) return GREEN;
            if (contains_any(folded, {"gelb", "yellow"})) return YELLOW;
            if (contains_any(folded, {"rot", "red"})) return RED;
        } else {
            if (contains_any(folded, {"gruen", "green", "safe"})) return GREEN;
            if (contains_any(folded, {"gelb", "yellow", "attribution", "namens"})) return YELLOW;
            if (contains_any(folded, {"rot", "red", "review", "pruefen", "prüfen"})) return RED;
        }
    }
    return default_chart_color(index);
}

// The two limits are independent, and the dots come on top of `keep`: with 10 and 7, a label of 12
// characters becomes 10 long. Pass a `keep` at least three below the limit if the result must stay
// within it.
std::string shorten_label(std::string_view label, std::size_t longer_than, std::size_t keep)
{
    if (utf8_length(label) <= longer_than) return std::string(label);
    return utf8_substr(label, 0, keep) + "...";
}

long long chart_total(const CountList& items)
{
    long long total = 0;
    for (const auto& item : items) total += item.count;
    return total == 0 ? 1 : total;
}

// The total comes from the caller, so 0 is caught here too. A count of 3 out of 8 gives ": 3
// (37.5%)".
std::string legend_suffix(const CountEntry& entry, long long total)
{
    const double percent = static_cast<double>(entry.count) / static_cast<double>(total == 0 ? 1 : total) * 100.0;
    return ": " + std::to_string(entry.count) + " (" + detail::fixed(percent, 1) + "%)";
}

std::string legend_text(const CountEntry& entry, long long total, std::size_t longer_than, std::size_t keep)
{
    return shorten_label(entry.label, longer_than, keep) + legend_suffix(entry, total);
}

// Each slice starts where the one before ended. Counts 1 and 3 from 90 degrees give (90, -90) and
// (0, -270); starts are not wrapped and can become negative.
std::vector<PieSlice> pie_slices(const CountList& items, double start_degrees)
{
    const double total = static_cast<double>(chart_total(items));
    std::vector<PieSlice> slices;
    slices.reserve(items.size());
    double start = start_degrees;
    for (const auto& item : items) {
        const double span = -360.0 * static_cast<double>(item.count) / total;
        slices.push_back({start, span});
        start += span;
    }
    return slices;
}

int screen_chart_width(int canvas_width) { return std::max(520, canvas_width <= 0 ? 760 : canvas_width); }

// The default 760 x 230 leaves a plot of 700 x 150, with 18 free on the right and 58 below. The
// smallest drawing, 520 x 210, still has 460 x 130, above both plot minimums.
HistogramLayout screen_histogram_layout(const CountList& items, int canvas_width, int canvas_height)
{
    HistogramLayout layout;
    layout.width = screen_chart_width(canvas_width);
    layout.height = std::max(210, canvas_height <= 0 ? 230 : canvas_height);
    layout.left = 42;
    layout.top = 22;
    layout.plot_width = std::max(120.0, layout.width - 60);
    layout.plot_height = std::max(80.0, layout.height - 80);
    return layout_bars(items, layout, 6);
}

HistogramLayout image_histogram_layout(const CountList& items)
{
    HistogramLayout layout;
    layout.width = CHART_IMAGE_WIDTH;
    layout.height = CHART_IMAGE_HEIGHT;
    layout.left = 52;
    layout.top = 38;
    layout.plot_width = std::max(120.0, layout.width - 76);
    layout.plot_height = std::max(80.0, layout.height - 110);
    return layout_bars(items, layout, 8);
}

std::string safe_chart_filename(std::string_view key, std::string_view title)
{
    std::string joined(key);
    joined += '_';
    joined += title;
    // Works on whole code points, so a letter that needs two UTF-16 units is judged once and not
    // as two halves.
    const std::u32string points = qs(joined).toStdU32String();
    std::u32string kept;
    kept.reserve(points.size());
    for (const char32_t point : points) {
        const bool plain = QChar::isLetterOrNumber(point) || point == U'-' || point == U'_' || point == U'.';
        const char32_t out = plain ? point : U'_';
        // Skips a "_" after a "_", whether typed or replaced: "license" with "Risk / Type" becomes
        // "license_Risk_Type".
        if (out == U'_' && !kept.empty() && kept.back() == U'_') continue;
        kept.push_back(out);
    }
    const auto first = kept.find_first_not_of(U'_');
    kept = first == std::u32string::npos ? std::u32string() : kept.substr(first, kept.find_last_not_of(U'_') - first + 1);
    if (kept.size() > STEM_CHARS) kept.resize(STEM_CHARS);
    std::string stem = ss(QString::fromStdU32String(kept));
    stem = cut_to_bytes(std::move(stem), STEM_BYTES);
    // A cut may end on a replaced character.
    while (!stem.empty() && stem.back() == '_') stem.pop_back();
    // The joining "_" is trimmed as well, so an empty key and title end up here.
    if (stem.empty()) stem = "chart";
    return stem + ".png";
}

std::vector<std::string> chart_file_names(const std::vector<ChartPlan>& charts)
{
    std::vector<std::string> names;
    names.reserve(charts.size());
    std::set<std::string> taken;
    for (const auto& chart : charts) {
        const std::string name = safe_chart_filename(chart.key, chart.title);
        std::string unique = name;
        // Removes ".png", which safe_chart_filename puts on every name.
        const std::string stem = name.substr(0, name.size() - 4);
        // Numbered names are checked against the taken ones too: "k_a", "k_a" and "k_a_2" become
        // "k_a.png", "k_a_2.png" and "k_a_2_2.png".
        for (int n = 2; taken.count(unique); ++n) unique = stem + "_" + std::to_string(n) + ".png";
        taken.insert(unique);
        names.push_back(std::move(unique));
    }
    return names;
}

std::string chart_folder_name(std::string_view stamp) { return "velmora_charts_" + std::string(stamp); }

} // namespace vel
