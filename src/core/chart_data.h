#pragma once
// What a chart of the statistics window is made of, apart from the drawing:
// its items, colours, the geometry of pies and histogram bars, and the file
// names of exported images. The painters (screen and image) and the tests
// share this, so a pixel can be checked where a slice or bar must be.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// One label of a chart with its count.
struct CountEntry {
    std::string label;
    long long count = 0;
    bool operator==(const CountEntry&) const = default;
};
using CountList = std::vector<CountEntry>;

// One chart: a histogram for the numeric fields, else a pie.
struct ChartPlan {
    std::string key;
    std::string title;
    bool numeric = false;
    CountList items;
};

// Colours as 0xRRGGBB.
using ChartColor = std::uint32_t;

// The palette by index (modulo 9), and the same nine colours in the order
// the on-screen histogram uses.
ChartColor default_chart_color(std::size_t index);
ChartColor screen_histogram_color(std::size_t index);
// Traffic-light colours for quality_signal and license_risk by the label's
// words (both languages), else the palette colour of the index.
ChartColor semantic_color(std::string_view key, std::string_view label, std::size_t index);

inline constexpr ChartColor CHART_AXIS_COLOR = 0x94a3b8;
inline constexpr ChartColor CHART_TITLE_COLOR = 0x374151;
inline constexpr ChartColor CHART_TOTAL_COLOR = 0x111827;
inline constexpr ChartColor CHART_BORDER_COLOR = 0xb9c3cf;

// The label itself when it has at most `longer_than` characters, else its
// first `keep` characters and "...".
std::string shorten_label(std::string_view label, std::size_t longer_than, std::size_t keep);
// "label: count (12.5%)" with the label shortened as above; the part after
// the label on its own.
std::string legend_text(const CountEntry& entry, long long total, std::size_t longer_than, std::size_t keep);
std::string legend_suffix(const CountEntry& entry, long long total);
// Sum of the counts, 1 when that is 0 (what slices and percents divide by).
long long chart_total(const CountList& items);

// ---- pies ----
// Angles in degrees as QPainter takes them: counter-clockwise from three
// o'clock; slices run clockwise, so their spans are negative.
struct PieSlice {
    double start = 0;
    double span = 0;
};
std::vector<PieSlice> pie_slices(const CountList& items, double start_degrees);

struct PieBox {
    int left = 0;
    int top = 0;
    int side = 0;
};
inline constexpr PieBox SCREEN_PIE{24, 28, 164};
inline constexpr PieBox IMAGE_PIE{32, 42, 210};
inline constexpr double SCREEN_PIE_START = 90; // twelve o'clock
inline constexpr double IMAGE_PIE_START = 0;   // three o'clock

// ---- histograms ----
struct BarRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct HistogramLayout {
    double width = 0;     // of the drawing (after the minimum sizes)
    double height = 0;
    double left = 0;
    double top = 0;
    double plot_width = 0;
    double plot_height = 0;
    std::vector<BarRect> bars; // one per item, in order
};
// On a canvas of this size (0 reads as the default 760 x 230; at least
// 520 x 210 is drawn).
HistogramLayout screen_histogram_layout(const CountList& items, int canvas_width, int canvas_height);
// In an exported image.
HistogramLayout image_histogram_layout(const CountList& items);

inline constexpr int CHART_IMAGE_WIDTH = 1100;
inline constexpr int CHART_IMAGE_HEIGHT = 330;
// Width of the drawing of a pie on a canvas (0 reads as 760, at least 520).
int screen_chart_width(int canvas_width);

// ---- exported files ----
// key + "_" + title with every character that is no letter or digit (any
// script) nor "-", "_" or "." made "_", runs of "_" made one, "_" removed
// at both ends, "chart" when nothing is left, at most 120 characters and
// 180 bytes, then ".png".
std::string safe_chart_filename(std::string_view key, std::string_view title);
// The names of a list of charts in order; a name taken before gets "_2",
// "_3", ... before ".png". Every name stays under 200 bytes.
std::vector<std::string> chart_file_names(const std::vector<ChartPlan>& charts);
// "velmora_charts_" + stamp.
std::string chart_folder_name(std::string_view stamp);

} // namespace vel
