#pragma once
// A row of widgets that continues on a further line when the window is too
// narrow for all of them, so nothing overlaps or disappears. Each widget
// carries its own gaps before and after it.

#include <QLayout>
#include <QList>

namespace vel {

class FlowRowLayout : public QLayout {
public:
    explicit FlowRowLayout(QWidget* parent = nullptr, int line_spacing = 4);
    ~FlowRowLayout() override;

    void add_widget(QWidget* widget, int gap_before = 0, int gap_after = 0);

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
    };
    int arrange(const QRect& rect, bool apply) const;

    QList<Entry> entries_;
    int line_spacing_;
    mutable int lines_ = 1;
};

} // namespace vel
