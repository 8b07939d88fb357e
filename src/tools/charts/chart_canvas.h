#pragma once
// One chart on screen: a white canvas with a thin border that draws its pie
// or histogram anew at whatever size it has. Qt paints only the canvases
// that show, so a resize redraws the visible ones and the rest when they
// are scrolled into view.

#include "core/chart_data.h"

#include <QWidget>

namespace vel {

class ChartCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 230;

    ChartCanvas(ChartPlan chart, QWidget* parent = nullptr);
    const ChartPlan& chart() const { return chart_; }
    // Paints so far (for tests: which canvases were redrawn).
    int paint_count() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChartPlan chart_;
    int paints_ = 0;
};

} // namespace vel
