#include "widgets/flow_row.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace vel {

FlowRowLayout::FlowRowLayout(QWidget* parent, int line_spacing) : QLayout(parent), line_spacing_(line_spacing)
{
    setSpacing(0);
}

FlowRowLayout::~FlowRowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowRowLayout::add_widget(QWidget* widget, int gap_before, int gap_after)
{
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), gap_before, gap_after});
    invalidate();
}

void FlowRowLayout::addItem(QLayoutItem* item) { entries_.push_back({item, 0, 0}); }

QLayoutItem* FlowRowLayout::itemAt(int index) const
{
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* FlowRowLayout::takeAt(int index)
{
    if (index < 0 || index >= entries_.size())
        return nullptr;
    return entries_.takeAt(index).item;
}

int FlowRowLayout::count() const { return int(entries_.size()); }

QSize FlowRowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0, height = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty())
            continue;
        const QSize hint = e.item->sizeHint();
        width += e.before + hint.width() + e.after;
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowRowLayout::minimumSize() const
{
    // As narrow as the widest single widget.
    int width = 0, height = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty())
            continue;
        const QSize hint = e.item->sizeHint();
        width = std::max(width, e.before + hint.width() + e.after);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

int FlowRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Places the widgets line by line; returns the height used.
int FlowRowLayout::arrange(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const int left = rect.x() + m.left();
    const int right = rect.right() - m.right();
    int y = rect.y() + m.top();

    // Lines first, so every widget can be centred in its line's height.
    QList<QList<const Entry*>> lines(1);
    int x = left;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty())
            continue;
        const int needed = e.before + e.item->sizeHint().width() + e.after;
        if (x + needed - 1 > right && !lines.back().isEmpty()) {
            lines.push_back({});
            x = left;
        }
        lines.back().push_back(&e);
        x += needed;
    }
    lines_ = int(lines.size());

    for (int i = 0; i < lines.size(); ++i) {
        int line_height = 0;
        for (const Entry* e : lines[i])
            line_height = std::max(line_height, e->item->sizeHint().height());
        if (apply) {
            int lx = left;
            for (const Entry* e : lines[i]) {
                const QSize hint = e->item->sizeHint();
                lx += e->before;
                e->item->setGeometry(QRect(QPoint(lx, y + (line_height - hint.height()) / 2), hint));
                lx += hint.width() + e->after;
            }
        }
        y += line_height + (i + 1 < lines.size() ? line_spacing_ : 0);
    }
    return y - rect.y() + m.bottom();
}

} // namespace vel
