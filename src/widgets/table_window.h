#pragma once
// The generic read-only report window: a title, columns and rows of texts,
// sorted by a click on a heading.

#include <QString>

#include <string>
#include <vector>

class QWidget;
class QTreeView;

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
// returns it. The rows are kept as given (moved in; a row shorter than the
// columns shows empty cells) and turned into display texts only when shown,
// so a report of 50,000 rows opens as fast as one of fifty.
QWidget* show_table_window(QWidget* parent, const std::string& lang, const std::string& title, const std::vector<TableWindowColumn>& columns,
                           std::vector<TableWindowRow> rows);

// The table of a window opened by show_table_window and what it shows, in
// the order shown (for callers and tests). Out-of-range rows or columns, and
// a window that is none, read as empty.
QTreeView* table_window_view(QWidget* window);
int table_window_row_count(QWidget* window);
int table_window_column_count(QWidget* window);
std::string table_window_heading(QWidget* window, int column);
std::string table_window_cell(QWidget* window, int row, int column);
std::vector<TableWindowRow> table_window_rows(QWidget* window);

// Sort order of the texts of one column: numeric when every cell reads as a
// number (decimal comma allowed, empty cells do not), else case-folded text;
// stable; descending when `reverse`. Returns row positions in new order.
std::vector<int> table_window_sort_order(const std::vector<std::string>& cells, bool reverse);

} // namespace vel
