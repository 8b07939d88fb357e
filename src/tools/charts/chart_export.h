#pragma once
// PNG export of the charts: every chart as an 1100 x 330 image into a new
// folder "velmora_charts_<stamp>" inside the folder the user chose.

#include "core/chart_data.h"
#include "core/json.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vel {

class AppContext;

struct ChartExportResult {
    fs::path folder;                 // velmora_charts_<stamp>
    int written = 0;                 // images written before a failure
    std::optional<fs::path> failed;  // the folder or image that could not be written
    std::string error;
};

// Whether Qt can write PNG images here.
bool png_export_available();

// Draws and writes the images in order (any thread; the drawing is shared
// out over a few threads, the files are written one by one, each replaced
// atomically). Stops at the first folder or file that cannot be written.
ChartExportResult write_chart_images(const std::vector<ChartPlan>& charts, const fs::path& parent,
                                     const std::string& stamp);

// The text of a failed export: how many images were written and which path
// failed, in `lang`.
std::string chart_export_failure_text(const ChartExportResult& result, const std::string& lang);

// The export button: asks for the folder, writes on a worker and tells the
// outcome in a box over `window`; `done` follows with the result (not when
// the window is gone). False when nothing was started (no PNG writer, the
// user cancelled the folder chooser).
bool export_charts_png(AppContext& ctx, QWidget* window, std::vector<ChartPlan> charts, const std::string& lang,
                       std::function<void(const ChartExportResult&)> done);

} // namespace vel
