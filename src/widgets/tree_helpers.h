#pragma once
// Helpers for the plain tables (QTreeWidget) of other windows.

#include <QString>

#include <functional>

class QTreeView;
class QTreeWidget;

namespace vel {

// Sorts the rows stably by the case-folded text of `column` (always as text),
// descending when `reverse`; the next heading click sorts the other way.
void sort_treeview(QTreeWidget* tree, int column, bool reverse);

// Lets a heading click sort its column with sort_treeview, ascending first,
// then the other way on each further click.
void enable_treeview_sorting(QTreeWidget* tree);

// Shows tooltip_by_key(key) over the headings of `tree` (a QTreeWidget or a
// view on a model); the key of a column is its header data in Qt::UserRole
// when set, else its heading text. An empty text hides the tooltip.
void attach_tree_header_tooltips(QTreeView* tree, std::function<QString(const QString& key)> tooltip_by_key);

} // namespace vel
