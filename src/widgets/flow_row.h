#pragma once
// A row of widgets that continues on a further line when the window is too
// narrow for all of them, so nothing overlaps or disappears. Each widget
// carries its own gaps before and after it. Widgets may be given a width
// they can be squeezed to: when squeezing them keeps everything on one line,
// that is done instead of wrapping (first rank 0, then rank 1, the widest of
// those first); a squeezed button shows its whole text as tooltip.

#include <QLayout>
#include <QList>

namespace vel {

class FlowRowLayout : public QLayout {
public:
    explicit FlowRowLayout(QWidget* parent = nullptr, int line_spacing = 4);
    ~FlowRowLayout() override;

    void add_widget(QWidget* widget, int gap_before = 0, int gap_after = 0);
    // `widget` may become as narrow as `min_width` to keep the row on one line.
    void set_squeeze(QWidget* widget, int min_width, int rank);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

    // Number of lines the widgets took at the last layout pass.
    int line_count() const { return lines_; }

private:
    struct Entry {
        QLayoutItem* item;
        int before;
        int after;
        int squeeze_min = -1; // -1: keeps its width
        int rank = 0;
    };
    int arrange(const QRect& rect, bool apply) const;
    // Widths of the shown entries on one line of `room` pixels; empty when
    // even squeezed they do not fit.
    QList<int> one_line_widths(int room) const;

    QList<Entry> entries_;
    int line_spacing_;
    mutable int lines_ = 1;
};

} // namespace vel
