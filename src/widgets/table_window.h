#pragma once
// The generic read-only report window: a title, columns and rows of texts,
// sorted by a click on a heading.

#include <QString>

#include <string>
#include <vector>

class QWidget;
class QTreeWidget;

namespace vel {

struct TableWindowColumn {
    std::string key;
    std::string heading;
    int width = 100;
};
using TableWindowRow = std::vector<std::string>;

// Keys whose columns are right-aligned.
bool is_right_aligned_table_key(const std::string& key);

// Opens the window (tied to `parent`, not modal; texts in `lang`) and
// returns it.
QWidget* show_table_window(QWidget* parent, const std::string& lang, const std::string& title, const std::vector<TableWindowColumn>& columns,
                           const std::vector<TableWindowRow>& rows);

// The table of a window opened by show_table_window (for callers and tests).
QTreeWidget* table_window_tree(QWidget* window);

// Sort order of the texts of one column: numeric when every cell reads as a
// number (decimal comma allowed, empty cells do not), else case-folded text;
// stable; descending when `reverse`. Returns row positions in new order.
std::vector<int> table_window_sort_order(const std::vector<std::string>& cells, bool reverse);

} // namespace vel
