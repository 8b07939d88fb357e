#pragma once
// The Charts tab of the statistics window: the export button over a
// vertically scrolling list of charts, one titled canvas per field.

#include "core/chart_data.h"
#include "tools/charts/chart_export.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace vel {

class AppContext;
class ChartCanvas;

class ChartsTab : public QWidget {
    Q_OBJECT
public:
    ChartsTab(AppContext& ctx, std::string lang, QWidget* parent = nullptr);

    // The charts to show (once, when the figures are ready).
    void set_charts(std::vector<ChartPlan> charts);
    const std::vector<ChartPlan>& chart_plans() const { return charts_; }
    const std::vector<ChartCanvas*>& canvases() const { return canvases_; }
    QPushButton* export_button() const { return export_button_; }
    QScrollArea* scroll_area() const { return scroll_; }

    // The export button's action.
    void export_charts_png();
    bool exporting() const { return exporting_; }
    const std::optional<ChartExportResult>& last_export() const { return last_export_; }

signals:
    void export_finished();

private:
    AppContext& ctx_;
    std::string lang_;
    std::vector<ChartPlan> charts_;
    std::vector<ChartCanvas*> canvases_;
    QPushButton* export_button_ = nullptr;
    QLabel* busy_label_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* inner_ = nullptr;
    bool exporting_ = false;
    std::optional<ChartExportResult> last_export_;
};

} // namespace vel
