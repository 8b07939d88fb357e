/*
 * Paints a stored chart plan at the widget's current size: border first, then a histogram for
 * numeric data or a pie otherwise.
 */
#include "tools/charts/chart_canvas.h"

#include "tools/charts/chart_painter.h"

#include <QPainter>

namespace vel {

ChartCanvas::ChartCanvas(ChartPlan chart, QWidget* parent) : QWidget(parent), chart_(std::move(chart))
{
    setFixedHeight(HEIGHT);
    setFocusPolicy(Qt::NoFocus);
    // Qt skips erasing the background, so paintEvent() must cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ChartCanvas::paintEvent(QPaintEvent*)
{
    ++paints_;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QPen(chart_qcolor(CHART_BORDER_COLOR), 1));
    painter.setBrush(Qt::NoBrush);
    // An outline reaches one pixel past its rectangle; at height 230 the shrunken one ends on row
    // 229.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The drawing keeps clear of the border.
    painter.setClipRect(rect().adjusted(1, 1, -1, -1));
    if (chart_.numeric) draw_histogram(painter, size(), chart_.title, chart_.items);
    else draw_pie(painter, size(), chart_.key, chart_.title, chart_.items);
}

} // namespace vel
