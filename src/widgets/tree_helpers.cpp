/*
 * Sorts tree widgets by heading clicks and shows tooltips over headings. A click reads the
 * column's direction from a dynamic property on the tree and calls sort_treeview, which rebuilds
 * the row order and stores the opposite direction for the next click. Heading tooltips work apart
 * from this: an event filter owned by the tree finds the column under the pointer, turns it into a
 * key and shows the text the callback returns for it.
 */
#include "widgets/tree_helpers.h"

#include "core/text.h"
#include "widgets/tooltip.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vel {

namespace {

const char* const NEXT_REVERSE = "vel_sort_next_reverse";

QString header_key(const QTreeView* tree, int section)
{
    const QAbstractItemModel* model = tree->model();
    if (!model) return {};
    const QVariant key = model->headerData(section, Qt::Horizontal, Qt::UserRole);
    // A key that is set but empty counts as missing, and the heading text is used instead.
    if (key.isValid() && !key.toString().isEmpty()) return key.toString();
    return model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
}

class HeaderTipFilter : public QObject {
public:
    HeaderTipFilter(QTreeView* tree, std::function<QString(const QString&)> tooltip_by_key)
        : QObject(tree), tree_(tree), tooltip_by_key_(std::move(tooltip_by_key)), tip_(new ToolTip(tree))
    {
        tree->header()->setMouseTracking(true);
        tree->header()->viewport()->setMouseTracking(true);
        tree->header()->installEventFilter(this);
        tree->header()->viewport()->installEventFilter(this);
        tree->viewport()->installEventFilter(this);
        tree->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QHeaderView* header = tree_->header();
        const bool on_header = watched == header || watched == header->viewport();
        if (event->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!on_header) {
                // Motion over the rows means the pointer has left the headings, so a heading's tip
                // must not stay up.
                tip_->hide();
            } else {
                const int section = header->logicalIndexAt(mouse->position().toPoint());
                const QString text = section < 0 ? QString() : tooltip_by_key_(header_key(tree_, section));
                if (text.trimmed().isEmpty()) tip_->hide();
                else tip_->show(text, mouse->globalPosition().toPoint());
            }
        } else if (event->type() == QEvent::Leave && (watched == tree_ || on_header)) {
            tip_->hide();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTreeView* tree_;
    std::function<QString(const QString&)> tooltip_by_key_;
    ToolTip* tip_ = nullptr; // owned by its widget
};

} // namespace

void sort_treeview(QTreeWidget* tree, int column, bool reverse)
{
    if (!tree || column < 0 || column >= tree->columnCount()) return;
    // With sorting enabled, the widget would put the items in its own order as they are added
    // back.
    tree->setSortingEnabled(false);
    // From takeChildren until addTopLevelItems the items belong to no tree, so a return in between
    // would leak them and empty the table.
    std::vector<std::pair<std::string, QTreeWidgetItem*>> rows;
    rows.reserve(static_cast<std::size_t>(tree->topLevelItemCount()));
    // All rows at once: taking them one by one from the front is quadratic
    // (a minute at 50,000 rows).
    for (QTreeWidgetItem* item : tree->invisibleRootItem()->takeChildren())
        rows.emplace_back(case_fold(ss(item->text(column))), item);
    // Both directions compare strictly, so equal keys keep their present order even when
    // descending: a1, a2, b with keys a, a, b becomes b, a1, a2.
    std::stable_sort(rows.begin(), rows.end(), [reverse](const auto& a, const auto& b) {
        return reverse ? b.first < a.first : a.first < b.first;
    });
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (auto& row : rows) items.append(row.second);
    tree->addTopLevelItems(items);
    QVariantList next = tree->property(NEXT_REVERSE).toList();
    while (next.size() < tree->columnCount()) next.append(false);
    // A direct call counts too: after sorting column 2 ascending from code, the first click on its
    // heading sorts it descending.
    next[column] = !reverse;
    tree->setProperty(NEXT_REVERSE, next);
}

void enable_treeview_sorting(QTreeWidget* tree)
{
    if (!tree) return;
    tree->setSortingEnabled(false);
    tree->header()->setSectionsClickable(true);
    QObject::connect(tree->header(), &QHeaderView::sectionClicked, tree, [tree](int column) {
        const QVariantList next = tree->property(NEXT_REVERSE).toList();
        const bool reverse = column < next.size() && next[column].toBool();
        sort_treeview(tree, column, reverse);
    });
}

void attach_tree_header_tooltips(QTreeView* tree, std::function<QString(const QString& key)> tooltip_by_key)
{
    if (!tree || !tooltip_by_key) return;
    new HeaderTipFilter(tree, std::move(tooltip_by_key));
}

} // namespace vel
