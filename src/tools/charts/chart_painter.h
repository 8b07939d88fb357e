#pragma once
// Drawing the charts of the statistics window: pies with legend and
// histograms, on a canvas of any size and into the exported 1100 x 330
// images. Layout and colours come from core/chart_data.h.

#include "core/chart_data.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>

#include <string>

class QPainter;

namespace vel {

QColor chart_qcolor(ChartColor color);

// On screen, for a canvas of this size (0 reads as 760 x 230).
void draw_pie(QPainter& painter, QSize canvas, const std::string& key, const std::string& title, const CountList& items);
void draw_histogram(QPainter& painter, QSize canvas, const std::string& title, const CountList& items);

// The font of the exported images: DejaVu Sans at a pixel size, so the
// images look the same on every machine.
QFont chart_image_font(int pixel_size, bool bold = false);

// Into an image of the given size.
void draw_pie_image(QPainter& painter, int width, int height, const std::string& key, const std::string& title,
                    const CountList& items);
void draw_histogram_image(QPainter& painter, int width, int height, const std::string& title, const CountList& items);

// One exported chart: an RGB image of 1100 x 330 on white.
QImage chart_image(const ChartPlan& chart);

} // namespace vel
