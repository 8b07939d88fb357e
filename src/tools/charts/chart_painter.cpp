/*
 * Paints pie and histogram charts with QPainter, once for a widget canvas and once for an exported
 * image. The screen and image variants differ in fonts, margins and layout source, but share the
 * helpers for text, slices, axes and label fitting. Slices, bars and legend rows are tied to their
 * entries by index alone, so an entry keeps its position and its colour throughout a chart.
 * chart_image() sits on top: it makes the image, picks the pie or histogram variant and returns
 * the finished picture.
 */
#include "tools/charts/chart_painter.h"

#include "core/text.h"
#include "widgets/look.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vel {

namespace {

// Text placed by one of its points, as the canvas anchors do.
enum class Anchor { Center, TopLeft, TopRight, TopCenter, LeftMiddle };

// Turns the anchor point into the top left corner of the text box, measured with the painter's
// current font, so the font must be set before the call. Example: a text 40 wide and 16 high,
// centred at (100, 100), starts at (80, 92).
void draw_text_at(QPainter& painter, QPointF at, Anchor anchor, const QString& text)
{
    const QFontMetricsF metrics(painter.font());
    const double w = metrics.horizontalAdvance(text);
    const double h = metrics.height();
    QPointF top_left;
    switch (anchor) {
    case Anchor::Center: top_left = {at.x() - w / 2, at.y() - h / 2}; break;
    case Anchor::TopLeft: top_left = at; break;
    case Anchor::TopRight: top_left = {at.x() - w, at.y()}; break;
    case Anchor::TopCenter: top_left = {at.x() - w / 2, at.y()}; break;
    case Anchor::LeftMiddle: top_left = {at.x(), at.y() - h / 2}; break;
    }
    // The extra pixel of width and TextDontClip keep a fractional text width from costing the last
    // letter its edge. As the text is aligned left and top, the spare pixel does not move it.
    painter.drawText(QRectF(top_left, QSizeF(w + 1, h)), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// Slices clockwise from `start`, a single entry as a full disc.
void draw_slices(QPainter& painter, const QRectF& box, const std::string& key, const CountList& items, double start)
{
    painter.setPen(QPen(Qt::white, 1));
    // A pie of a full turn would still show its white outline as a line from the centre to the
    // rim, so the single entry is drawn as an ellipse.
    if (items.size() == 1) {
        painter.setBrush(chart_qcolor(semantic_color(key, items[0].label, 0)));
        painter.drawEllipse(box);
        return;
    }
    const auto slices = pie_slices(items, start);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A skipped entry still uses up its index, so the slices after it keep the colours that
        // the legend gives them for the same i.
        if (items[i].count <= 0) continue;
        painter.setBrush(chart_qcolor(semantic_color(key, items[i].label, i)));
        // drawPie counts in sixteenths of a degree and takes negative spans as clockwise: a span
        // of -90 degrees becomes -1440.
        painter.drawPie(box, static_cast<int>(std::lround(slices[i].start * 16)),
                        static_cast<int>(std::lround(slices[i].span * 16)));
    }
}

// A legend line that fits `room` pixels: the label, already cut to its
// number of characters, loses more at its end when its letters are wide.
QString legend_line(const QFontMetricsF& metrics, const CountEntry& entry, long long total, std::size_t longer_than,
                    std::size_t keep, double room)
{
    // The suffix is measured first and stays whole; the label gets what is left. With 300 pixels
    // of room and a suffix of 80, the label may take 220.
    const QString suffix = qs(legend_suffix(entry, total));
    const QString label = qs(shorten_label(entry.label, longer_than, keep));
    const double left = room - metrics.horizontalAdvance(suffix);
    if (metrics.horizontalAdvance(label) <= left) return label + suffix;
    // When the suffix alone is wider than the room, `left` is negative and counts as 0 for the
    // label.
    return metrics.elidedText(label, Qt::ElideRight, std::max(0.0, left)) + suffix;
}

// A bar label no wider than its bar and the gap beside it.
QString bar_label(const QFontMetricsF& metrics, const std::string& label, std::size_t longer_than, std::size_t keep,
                  double room)
{
    // Cut by characters first, then by pixels: a short label in wide letters can pass the first
    // limit and still be too wide for its bar.
    const QString text = qs(shorten_label(label, longer_than, keep));
    return metrics.horizontalAdvance(text) <= room ? text : metrics.elidedText(text, Qt::ElideRight, room);
}

// Draws the vertical axis and the base line. The histograms call it before their bars, so the bars
// paint over the lines where they meet.
void draw_axes(QPainter& painter, const HistogramLayout& layout)
{
    painter.setPen(QPen(chart_qcolor(CHART_AXIS_COLOR), 1));
    const double bottom = layout.top + layout.plot_height;
    painter.drawLine(QPointF(layout.left, layout.top), QPointF(layout.left, bottom));
    painter.drawLine(QPointF(layout.left, bottom), QPointF(layout.left + layout.plot_width, bottom));
}

} // namespace

// Sets the top byte, the alpha of a QRgb, to opaque: 0x336699 becomes 0xff336699.
QColor chart_qcolor(ChartColor color) { return QColor::fromRgb(QRgb(0xff000000u | color)); }

// A size in pixels does not depend on the screen's resolution, as one in points would. The style
// hint steers Qt to another sans serif font where the named one is not installed.
QFont chart_image_font(int pixel_size, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The pie has a fixed place and size. Only the width of the canvas counts, for the legend's room
// and the title's right edge; the height is not read.
void draw_pie(QPainter& painter, QSize canvas, const std::string& key, const std::string& title, const CountList& items)
{
    const int width = screen_chart_width(canvas.width());
    const long long total = chart_total(items);
    const QRectF box(SCREEN_PIE.left, SCREEN_PIE.top, SCREEN_PIE.side, SCREEN_PIE.side);
    painter.setRenderHint(QPainter::Antialiasing, true);
    draw_slices(painter, box, key, items, SCREEN_PIE_START);

    // Comes after the slices so that the number lies on top of them.
    painter.setFont(ui_font(10, true));
    painter.setPen(chart_qcolor(CHART_TOTAL_COLOR));
    draw_text_at(painter, box.center(), Anchor::Center, QString::number(total));

    const int x = SCREEN_PIE.left + SCREEN_PIE.side + 34;
    painter.setFont(ui_font(8, true));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Rows are 22 pixels apart: the fourth entry (i = 3) sits at 30 + 66 = 96. This is the
        // middle of the text line; the colour box runs from y - 7 to y + 5.
        const int y = 30 + static_cast<int>(i) * 22;
        const QColor color = chart_qcolor(semantic_color(key, items[i].label, i));
        // Without this the box would get an outline in the pen left by the text before it. The pen
        // is set again below because drawText uses it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(x, y - 7, 12, 12));
        painter.setPen(color);
        // The text starts at x + 20 and must end 12 pixels before the right edge, the margin the
        // title keeps too. On a width of 760 it ends at 748 at the latest.
        const QString line = legend_line(QFontMetricsF(painter.font()), items[i], total, 42, 39, width - 12 - (x + 20));
        draw_text_at(painter, QPointF(x + 20, y), Anchor::LeftMiddle, line);
    }

    painter.setFont(ui_font(8));
    painter.setPen(chart_qcolor(CHART_TITLE_COLOR));
    draw_text_at(painter, QPointF(width - 12, 12), Anchor::TopRight, qs(title));
}

// Positions come from the layout, numbers and labels from `items`. Both are read with the same
// index, so the layout's bars must follow the order of the entries.
void draw_histogram(QPainter& painter, QSize canvas, const std::string& title, const CountList& items)
{
    const HistogramLayout layout = screen_histogram_layout(items, canvas.width(), canvas.height());
    // Bars and axes are upright rectangles and lines, which look sharper without smoothed edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    draw_axes(painter, layout);
    const double axis = layout.top + layout.plot_height;
    for (std::size_t i = 0; i < layout.bars.size(); ++i) {
        const BarRect& bar = layout.bars[i];
        const QColor color = chart_qcolor(screen_histogram_color(i));
        // The pen also colours the number above the bar and the label below it.
        painter.setPen(color);
        painter.setBrush(color);
        painter.drawRect(QRectF(bar.x, bar.y, bar.width, bar.height));
        const double centre = bar.x + bar.width / 2;
        painter.setFont(ui_font(8, true));
        draw_text_at(painter, QPointF(centre, bar.y - 8), Anchor::Center, QString::number(items[i].count));
        painter.setFont(ui_font(7));
        // The label is centred on the bar, so the 6 extra pixels are shared by both sides: a bar
        // of 40 allows 46, 3 beyond each edge.
        const QString label = bar_label(QFontMetricsF(painter.font()), items[i].label, 18, 15, bar.width + 6);
        draw_text_at(painter, QPointF(centre, axis + 18), Anchor::Center, label);
    }
    painter.setFont(ui_font(8));
    painter.setPen(chart_qcolor(CHART_TITLE_COLOR));
    draw_text_at(painter, QPointF(layout.width - 12, 12), Anchor::TopRight, qs(title));
}

// Follows the steps of draw_pie() with the image's own geometry and pixel-sized fonts. Only
// `width` matters, as the right limit of title and legend.
void draw_pie_image(QPainter& painter, int width, int height, const std::string& key, const std::string& title,
                    const CountList& items)
{
    (void)height;
    const long long total = chart_total(items);
    const QRectF box(IMAGE_PIE.left, IMAGE_PIE.top, IMAGE_PIE.side, IMAGE_PIE.side);
    painter.setRenderHint(QPainter::Antialiasing, true);
    draw_slices(painter, box, key, items, IMAGE_PIE_START);

    // Centred on the pie whatever the width of the number.
    painter.setFont(chart_image_font(13, true));
    painter.setPen(chart_qcolor(CHART_TOTAL_COLOR));
    draw_text_at(painter, box.center(), Anchor::Center, QString::number(total));

    painter.setFont(chart_image_font(13));
    painter.setPen(chart_qcolor(CHART_TITLE_COLOR));
    draw_text_at(painter, QPointF(width - 18, 14), Anchor::TopRight, qs(title));

    const int x = IMAGE_PIE.left + IMAGE_PIE.side + 42;
    painter.setFont(chart_image_font(13));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Rows are 28 pixels apart, so the third entry (i = 2) sits at 48 + 56 = 104. Its text
        // hangs from y - 10 here instead of being centred on y.
        const int y = 48 + static_cast<int>(i) * 28;
        const QColor color = chart_qcolor(semantic_color(key, items[i].label, i));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(x, y - 9, 16, 16));
        painter.setPen(color);
        const QString line = legend_line(QFontMetricsF(painter.font()), items[i], total, 70, 67, width - 18 - (x + 26));
        draw_text_at(painter, QPointF(x + 26, y - 10), Anchor::TopLeft, line);
    }
}

// The layout depends on the entries alone and brings its own width, which also places the title.
// Passing another size does not rescale the chart.
void draw_histogram_image(QPainter& painter, int width, int height, const std::string& title, const CountList& items)
{
    (void)width;
    (void)height;
    const HistogramLayout layout = image_histogram_layout(items);
    painter.setRenderHint(QPainter::Antialiasing, false);
    draw_axes(painter, layout);
    const double axis = layout.top + layout.plot_height;
    // Set once before the loop, since numbers, labels and the title all use the same font here.
    painter.setFont(chart_image_font(13));
    for (std::size_t i = 0; i < layout.bars.size(); ++i) {
        const BarRect& bar = layout.bars[i];
        const QColor color = chart_qcolor(default_chart_color(i));
        painter.setPen(color);
        painter.setBrush(color);
        painter.drawRect(QRectF(bar.x, bar.y, bar.width, bar.height));
        const double centre = bar.x + bar.width / 2;
        draw_text_at(painter, QPointF(centre, bar.y - 18), Anchor::TopCenter, QString::number(items[i].count));
        const QString label = bar_label(QFontMetricsF(painter.font()), items[i].label, 24, 21, bar.width + 8);
        draw_text_at(painter, QPointF(centre, axis + 16), Anchor::TopCenter, label);
    }
    painter.setPen(chart_qcolor(CHART_TITLE_COLOR));
    draw_text_at(painter, QPointF(layout.width - 18, 14), Anchor::TopRight, qs(title));
}

QImage chart_image(const ChartPlan& chart)
{
    // A new QImage holds undefined pixels, so it must be filled before anything is drawn.
    QImage image(CHART_IMAGE_WIDTH, CHART_IMAGE_HEIGHT, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    if (chart.numeric) draw_histogram_image(painter, image.width(), image.height(), chart.title, chart.items);
    else draw_pie_image(painter, image.width(), image.height(), chart.key, chart.title, chart.items);
    // Ends painting while the image is still in place; a QPainter must not stay active on an image
    // that is being handed over.
    painter.end();
    return image;
}

} // namespace vel
