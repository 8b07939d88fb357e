#pragma once
// The 220 x 54 band display of the player bar (background #111820, 1-pixel
// border #7f8b98). Playback feeds it levels every tick.

#include <QWidget>

namespace vel {

class ToneCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ToneCanvas(QWidget* parent = nullptr);
    // Levels 0..1 for low, mid, high and the labels drawn under them.
    void set_levels(double low, double mid, double high);
    void set_labels(const QString& low, const QString& mid, const QString& high);
    void clear_levels();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double low_ = 0, mid_ = 0, high_ = 0;
    QString low_label_, mid_label_, high_label_;
};

} // namespace vel
