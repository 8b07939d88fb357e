/*
 * Lays widgets out in a row that first narrows the squeezable ones to stay on one line and wraps
 * to more lines when that is not enough. one_line_widths() works out the narrowed widths, and
 * arrange() uses them or breaks the lines at full width. heightForWidth() and setGeometry() both
 * go through arrange(), so the height announced and the real placement follow the same rules.
 * Items that report isEmpty(), such as hidden widgets, take no room.
 */
#include "widgets/flow_row.h"

#include <QAbstractButton>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace vel {

FlowRowLayout::FlowRowLayout(QWidget* parent, int line_spacing) : QLayout(parent), line_spacing_(line_spacing)
{
    // Gaps come from the before and after values of the entries, not from the layout's spacing.
    setSpacing(0);
}

FlowRowLayout::~FlowRowLayout()
{
    // Deletes the layout items only; the widgets belong to their parent widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowRowLayout::add_widget(QWidget* widget, int gap_before, int gap_after)
{
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), gap_before, gap_after});
    invalidate();
}

// Only ranks 0 and 1 are ever narrowed, rank 0 first. A negative min_width keeps the widget at its
// full width.
void FlowRowLayout::set_squeeze(QWidget* widget, int min_width, int rank)
{
    for (Entry& e : entries_) {
        if (e.item->widget() == widget) {
            e.squeeze_min = min_width;
            e.rank = rank;
        }
    }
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

// A dry run: the height of the rectangle is not used and no widget is moved.
int FlowRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns one width per non-empty entry, in entry order. An empty list means the row does not fit
// on one line even when squeezed, or that there is nothing to show.
QList<int> FlowRowLayout::one_line_widths(int room) const
{
    QList<int> widths;
    QList<const Entry*> shown;
    int total = 0;
    for (const Entry& e : entries_) {
        if (e.item->isEmpty())
            continue;
        shown.push_back(&e);
        widths.push_back(e.item->sizeHint().width());
        total += e.before + widths.back() + e.after;
    }
    int over = total - room;
    if (over <= 0)
        return widths;
    const auto floor_of = [](const Entry* e, int hint) {
        if (e->squeeze_min < 0)
            return hint;
        const QWidget* w = e->item->widget();
        // Never above the hint, so the amount a widget can give is never negative, even if its
        // minimum is larger than its hint.
        return std::min(hint, std::max(e->squeeze_min, w ? w->minimumWidth() : 0));
    };
    // Rank 0 gives what it can, in order.
    for (int i = 0; i < shown.size() && over > 0; ++i) {
        if (shown[i]->squeeze_min < 0 || shown[i]->rank != 0)
            continue;
        // With 30 too many, a widget of 100 with floor 80 gives 20 and the next one gives at most
        // the remaining 10.
        const int give = std::min(over, widths[i] - floor_of(shown[i], widths[i]));
        widths[i] -= give;
        over -= give;
    }
    if (over <= 0)
        return widths;
    // Rank 1 under a common cap, as high as still fits: only the widest are cut.
    QList<int> ranked;
    int spare = 0;
    int widest = 0;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown[i]->squeeze_min < 0 || shown[i]->rank != 1)
            continue;
        ranked.push_back(i);
        spare += widths[i] - floor_of(shown[i], widths[i]);
        widest = std::max(widest, widths[i]);
    }
    // Gives up the rank 0 cuts as well: the wrapped lines use full widths again.
    if (spare < over)
        return {};
    const auto saved_under = [&](int cap) {
        int saved = 0;
        for (const int i : ranked)
            saved += widths[i] - std::max(std::min(widths[i], cap), floor_of(shown[i], widths[i]));
        return saved;
    };
    // A cap of 0 saves all of spare, which is enough, while a cap of widest saves nothing, which
    // is too little. The search keeps that true of low and high until they are neighbours.
    int low = 0, high = widest; // saved_under(low) >= over
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        (saved_under(mid) >= over ? low : high) = mid;
    }
    // Widths 100, 80 and 60 with floors of 20 and 30 too many end at cap 75, which saves 25 + 5 +
    // 0; 76 would save only 28. The result is 75, 75 and 60.
    for (const int i : ranked)
        widths[i] = std::max(std::min(widths[i], low), floor_of(shown[i], widths[i]));
    return widths;
}

// Places the widgets line by line; returns the height used.
int FlowRowLayout::arrange(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const int left = rect.x() + m.left();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 for the room and the -
    // 1 in the wrap test below.
    const int right = rect.right() - m.right();
    int y = rect.y() + m.top();

    struct Placed {
        const Entry* entry;
        int width;
    };
    // Lines first, so every widget can be centred in its line's height.
    QList<QList<Placed>> lines(1);
    const QList<int> squeezed = one_line_widths(right - left + 1);
    if (!squeezed.isEmpty()) {
        // Counts non-empty entries only, with the same test as one_line_widths(), so the index
        // stays in step with its list.
        int i = 0;
        for (const Entry& e : entries_) {
            if (!e.item->isEmpty())
                lines.back().push_back({&e, squeezed[i++]});
        }
    } else {
        int x = left;
        for (const Entry& e : entries_) {
            if (e.item->isEmpty())
                continue;
            const int width = e.item->sizeHint().width();
            const int needed = e.before + width + e.after;
            // A widget wider than the whole row still goes on the current line if that is empty,
            // so no blank line comes before it.
            if (x + needed - 1 > right && !lines.back().isEmpty()) {
                lines.push_back({});
                x = left;
            }
            lines.back().push_back({&e, width});
            x += needed;
        }
    }
    // Also set by the dry run of heightForWidth(), so it reflects the latest calculation, not
    // necessarily the placement on screen.
    lines_ = int(lines.size());

    for (int i = 0; i < lines.size(); ++i) {
        int line_height = 0;
        for (const Placed& p : lines[i])
            line_height = std::max(line_height, p.entry->item->sizeHint().height());
        if (apply) {
            int lx = left;
            for (const Placed& p : lines[i]) {
                const QSize hint = p.entry->item->sizeHint();
                lx += p.entry->before;
                p.entry->item->setGeometry(
                    QRect(QPoint(lx, y + (line_height - hint.height()) / 2), QSize(p.width, hint.height())));
                // A button that is cut shows its text as a tooltip. At full width the tooltip is
                // cleared, so one set elsewhere on a button in this row does not last.
                if (auto* button = qobject_cast<QAbstractButton*>(p.entry->item->widget()))
                    button->setToolTip(p.width < hint.width() ? button->text() : QString());
                lx += p.width + p.entry->after;
            }
        }
        // Spacing goes between lines only, not after the last one.
        y += line_height + (i + 1 < lines.size() ? line_spacing_ : 0);
    }
    return y - rect.y() + m.bottom();
}

} // namespace vel
