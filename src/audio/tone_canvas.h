#pragma once
// The 220 x 54 band display of the player bar (background #111820, 1-pixel
// border #7f8b98): three bars, low, mid and high, that playback feeds with
// levels every tick.

#include <QWidget>

namespace vel {

class ToneCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ToneCanvas(QWidget* parent = nullptr);
    // Levels 0..1 for low, mid, high and the labels drawn above them.
    void set_levels(double low, double mid, double high);
    void set_labels(const QString& low, const QString& mid, const QString& high);
    void clear_levels();

    double low() const { return low_; }
    double mid() const { return mid_; }
    double high() const { return high_; }
    QString label(int band) const;

    // Paints the display into `painter` for a canvas of width x height
    // (220 x 54 when a size reads as 0).
    void render_bars(class QPainter& painter, int width, int height) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double low_ = 0, mid_ = 0, high_ = 0;
    QString low_label_, mid_label_, high_label_;
};

} // namespace vel
