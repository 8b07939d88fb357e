#include "audio/tone_canvas.h"

#include <QPainter>

namespace vel {

ToneCanvas::ToneCanvas(QWidget* parent) : QWidget(parent)
{
    setFixedSize(220, 54);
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

void ToneCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x11, 0x18, 0x20));
    p.setPen(QColor(0x7f, 0x8b, 0x98));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace vel
