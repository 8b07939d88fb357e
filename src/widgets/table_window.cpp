/*
 * Opens a non-modal window with a table of text cells, sorts it when a heading is clicked, and
 * reads its contents back. The window function puts a tree view over a model that owns the rows; a
 * click on a heading picks a direction and has the model compute a new order from that column's
 * cells. Only the list of shown positions changes, never the rows themselves. The reading
 * functions find the view by its object name and ask its model, so they return cells in the order
 * shown at that moment.
 */
#include "widgets/table_window.h"

#include "core/messages.h"
#include "core/text.h"
#include "widgets/look.h"
#include "widgets/tree_helpers.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vel {

namespace {

// Matched exactly, case included. The list affects alignment only: whether a column sorts as
// numbers is decided from its cells.
const std::set<std::string>& right_aligned_keys()
{
    static const std::set<std::string> keys = {"new",   "attr",   "rank",   "size",   "count",    "green",   "score",
                                               "energy", "repeat", "review", "saving", "duration", "flatness",
                                               "lufs",   "lra"};
    return keys;
}

// The whole trimmed cell must be a number: "+1,5" gives 1.5, while "12 MB" gives nothing because
// text is left over. A comma counts as the decimal point, so "1,234" is 1.234. The plus sign is
// removed because from_chars rejects it, and NaN is refused because it has no place in an ordering
// and would break the sort.
std::optional<double> cell_number(const std::string& cell)
{
    std::string text = trim(cell);
    if (text.empty()) return std::nullopt;
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.front() == '+') text.erase(0, 1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
    return value;
}

// The rows as given, shown through `order_` (shown position -> row): a sort
// only permutes that list, and a cell becomes a QString only when the view
// asks for it, i.e. for the rows on screen.
class TableWindowModel : public QAbstractTableModel {
public:
    TableWindowModel(const std::vector<TableWindowColumn>& columns, std::vector<TableWindowRow> rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(std::move(rows))
    {
        for (const TableWindowColumn& column : columns) {
            headings_.push_back(qs(column.heading));
            keys_.push_back(qs(column.key));
            alignment_.push_back(int((is_right_aligned_table_key(column.key) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        }
        // Starts as the identity, so the rows first appear in the order given.
        order_.resize(rows_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // Cells have no children; without the zero for a valid parent the tree view would find the
        // whole table again below each row.
        return parent.isValid() ? 0 : static_cast<int>(order_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(headings_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
        if (role == Qt::DisplayRole) return qs(cell(index.row(), index.column()));
        if (role == Qt::TextAlignmentRole) return alignment_[std::size_t(index.column())];
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
        if (role == Qt::DisplayRole) return headings_[std::size_t(section)];
        if (role == Qt::UserRole) return keys_[std::size_t(section)];
        if (role == Qt::TextAlignmentRole) return alignment_[std::size_t(section)];
        return {};
    }

    // Stable against the order shown now, like a sort of the shown rows; the
    // selection and the current row move with their rows.
    void sort_by(int column, bool reverse)
    {
        if (column < 0 || column >= columnCount()) return;
        std::vector<std::string> cells;
        cells.reserve(order_.size());
        for (int row = 0; row < rowCount(); ++row) cells.push_back(cell(row, column));
        // The cells were collected in shown order, so the permutation holds shown positions, not
        // indexes into rows_.
        const std::vector<int> permutation = table_window_sort_order(cells, reverse);

        // Must come before the index list is read below: selections and views turn what they need
        // to keep into persistent indexes in answer to this signal.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Two directions of the same move. With order_ {2, 0, 1} and permutation {1, 2, 0}, order
        // becomes {0, 1, 2}, and moved_to becomes {2, 0, 1}: the row shown first goes to position
        // 2.
        std::vector<int> moved_to(order_.size());
        std::vector<int> order(order_.size());
        for (std::size_t i = 0; i < permutation.size(); ++i) {
            moved_to[std::size_t(permutation[i])] = static_cast<int>(i);
            order[i] = order_[std::size_t(permutation[i])];
        }
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before)
            after.append(index.isValid() ? createIndex(moved_to[std::size_t(index.row())], index.column()) : QModelIndex());
        changePersistentIndexList(before, after);
        // The new order has to be in place before layoutChanged, since views read the model again
        // on that signal.
        order_ = std::move(order);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

private:
    // A row may have fewer cells than there are headings; the absent ones read as empty. The shown
    // row is not checked here, so callers must keep it below rowCount(). The empty string is
    // static because a reference is returned.
    const std::string& cell(int shown_row, int column) const
    {
        static const std::string empty;
        const TableWindowRow& row = rows_[std::size_t(order_[std::size_t(shown_row)])];
        return std::size_t(column) < row.size() ? row[std::size_t(column)] : empty;
    }

    std::vector<TableWindowRow> rows_;
    // A permutation of the indexes of rows_, with the same length throughout.
    std::vector<int> order_;
    std::vector<QString> headings_;
    std::vector<QString> keys_;
    std::vector<int> alignment_;
};

} // namespace

bool is_right_aligned_table_key(const std::string& key) { return right_aligned_keys().count(key) > 0; }

// Entry i of the result is the index of the cell that belongs at position i. Numbers are compared
// only if every cell is one: {"10", "9", "2"} gives {2, 1, 0}, but with "n/a" added all are
// compared as text and the result is {0, 2, 1, 3}. A single empty cell has the same effect.
std::vector<int> table_window_sort_order(const std::vector<std::string>& cells, bool reverse)
{
    std::vector<int> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::vector<double> numbers;
    numbers.reserve(cells.size());
    bool numeric = !cells.empty();
    for (const std::string& cell : cells) {
        const auto value = cell_number(cell);
        if (!value) {
            numeric = false;
            break;
        }
        numbers.push_back(*value);
    }
    if (numeric) {
        // Reverse swaps the comparison instead of turning the finished list round, so equal cells
        // keep their order: {"5", "7", "5"} reversed gives {1, 0, 2}.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return reverse ? numbers[std::size_t(b)] < numbers[std::size_t(a)] : numbers[std::size_t(a)] < numbers[std::size_t(b)];
        });
        return order;
    }
    // Folded once up front, as a sort compares each cell several times.
    std::vector<std::string> folded;
    folded.reserve(cells.size());
    for (const std::string& cell : cells) folded.push_back(case_fold(cell));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return reverse ? folded[std::size_t(b)] < folded[std::size_t(a)] : folded[std::size_t(a)] < folded[std::size_t(b)];
    });
    return order;
}

// The name must match the one set in show_table_window. A null window or one without such a view
// gives null, which the functions below turn into 0 or an empty result.
QTreeView* table_window_view(QWidget* window)
{
    return window ? window->findChild<QTreeView*>(QStringLiteral("table_window_view")) : nullptr;
}

int table_window_row_count(QWidget* window)
{
    const QTreeView* view = table_window_view(window);
    return view && view->model() ? view->model()->rowCount() : 0;
}

int table_window_column_count(QWidget* window)
{
    const QTreeView* view = table_window_view(window);
    return view && view->model() ? view->model()->columnCount() : 0;
}

std::string table_window_heading(QWidget* window, int column)
{
    const QTreeView* view = table_window_view(window);
    if (!view || !view->model() || column < 0 || column >= view->model()->columnCount()) return {};
    return ss(view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
}

std::string table_window_cell(QWidget* window, int row, int column)
{
    const QTreeView* view = table_window_view(window);
    if (!view || !view->model()) return {};
    const QModelIndex index = view->model()->index(row, column);
    return index.isValid() ? ss(index.data(Qt::DisplayRole).toString()) : std::string();
}

// Each row comes out with as many cells as there are columns, short ones filled up with empty
// strings.
std::vector<TableWindowRow> table_window_rows(QWidget* window)
{
    std::vector<TableWindowRow> out;
    const int rows = table_window_row_count(window);
    const int columns = table_window_column_count(window);
    out.reserve(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        TableWindowRow row;
        for (int c = 0; c < columns; ++c) row.push_back(table_window_cell(window, r, c));
        out.push_back(std::move(row));
    }
    return out;
}

// The window deletes itself when closed, so the returned pointer must not be used after that.
QWidget* show_table_window(QWidget* parent, const std::string& lang, const std::string& title, const std::vector<TableWindowColumn>& columns,
                           std::vector<TableWindowRow> rows)
{
    auto* window = new QDialog(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setWindowTitle(qs(title));
    window->resize(980, 560);
    apply_child_icon(window);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* view = new QTreeView(window);
    view->setObjectName(QStringLiteral("table_window_view"));
    // The view does not take ownership in setModel, so the model is made its child and goes with
    // it.
    auto* model = new TableWindowModel(columns, std::move(rows), view);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    // Lets the view take one row's height for all instead of measuring each, which would fetch
    // cells of rows that are off screen.
    view->setUniformRowHeights(true);
    // The view's own sorting would call the model's sort(), which is not implemented here; the
    // click handler below sorts instead.
    view->setSortingEnabled(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->header()->setMinimumSectionSize(50);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsClickable(true);
    for (std::size_t c = 0; c < columns.size(); ++c) view->setColumnWidth(int(c), std::max(50, columns[c].width));
    layout->addWidget(view, 1);

    // Every column keeps its own direction: ascending first, then alternating.
    auto directions = std::make_shared<std::map<int, bool>>();
    // The first click on a column stores false and sorts ascending, the second finds false and
    // reverses, the third ascends again. Clicks on other columns in between do not reset this. The
    // handler shares ownership of the map, which therefore outlives this function.
    QObject::connect(view->header(), &QHeaderView::sectionClicked, model, [model, directions](int column) {
        auto it = directions->find(column);
        const bool reverse = it != directions->end() && !it->second;
        (*directions)[column] = reverse;
        model->sort_by(column, reverse);
    });

    // Copied because the tooltip function runs long after the caller's columns may be gone. If two
    // columns share a key, the later heading wins.
    auto headings = std::make_shared<std::map<QString, QString>>();
    for (const TableWindowColumn& column : columns) (*headings)[qs(column.key)] = qs(column.heading);
    attach_tree_header_tooltips(view, [lang, headings](const QString& key) {
        const auto it = headings->find(key);
        if (it == headings->end()) return QString();
        return qs(message(lang, "header_tooltip", {{"label", ss(it->second)}}));
    });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(qs(message(lang, "close")), window);
    close->setObjectName(QStringLiteral("table_window_close"));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    window->show();
    return window;
}

} // namespace vel
