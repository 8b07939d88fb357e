/*
 * Paints three captioned level bars into a small fixed-size widget. The setters store values and
 * call update(), so drawing happens later in paintEvent, which passes the widget's size to
 * render_bars.
 */
#include "audio/tone_canvas.h"

#include "widgets/look.h"

#include <QPainter>

#include <algorithm>

namespace vel {

ToneCanvas::ToneCanvas(QWidget* parent) : QWidget(parent)
{
    setFixedSize(220, 54);
    // render_bars fills the whole area first, so Qt need not erase the background before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ToneCanvas::set_levels(double low, double mid, double high)
{
    low_ = low;
    mid_ = mid;
    high_ = high;
    update();
}

void ToneCanvas::set_labels(const QString& low, const QString& mid, const QString& high)
{
    low_label_ = low;
    mid_label_ = mid;
    high_label_ = high;
    update();
}

void ToneCanvas::clear_levels() { set_levels(0, 0, 0); }

QString ToneCanvas::label(int band) const
{
    return band == 0 ? low_label_ : band == 1 ? mid_label_ : high_label_;
}

void ToneCanvas::render_bars(QPainter& p, int width, int height) const
{
    const int w = width > 0 ? width : 220;
    const int h = height > 0 ? height : 54;
    p.fillRect(QRect(0, 0, w, h), QColor(0x11, 0x18, 0x20));

    static const QColor colours[3] = {QColor(0x4f, 0xb3, 0xff), QColor(0x68, 0xd3, 0x91), QColor(0xff, 0xd1, 0x66)};
    const double values[3] = {low_, mid_, high_};
    // The 32 is two margins of 10 and two gaps of 6: at w = 220 a bar is 62.67 wide and the last
    // one ends at x = 210.
    const double bar_width = (w - 32) / 3.0;
    p.setFont(ui_font(7));
    for (int i = 0; i < 3; ++i) {
        const double x0 = 10 + i * (bar_width + 6);
        const double x1 = x0 + bar_width;
        // At h = 54 a level of 1.0 gives 32 pixels, and a level of 0 still shows 4.
        const double bar_height = std::max(4.0, values[i] * (h - 22));
        p.fillRect(QRectF(x0, h - 8 - bar_height, x1 - x0, bar_height), colours[i]);
        p.setPen(QColor(0xe8, 0xee, 0xf5));
        const QRectF label_box((x0 + x1) / 2 - 40, 8 - 8, 80, 16);
        p.drawText(label_box, Qt::AlignCenter, label(i));
    }
    p.setPen(QColor(0x7f, 0x8b, 0x98));
    p.drawRect(QRect(0, 0, w - 1, h - 1));
}

void ToneCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    render_bars(p, width(), height());
}

} // namespace vel
