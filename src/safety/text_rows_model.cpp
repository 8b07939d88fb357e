/*
 * Serves headings and text rows, fixed at construction, to a Qt view one cell at a time. The
 * headings alone set the table's width, so a row may hold fewer or more cells than there are
 * columns.
 */
#include "safety/text_rows_model.h"

#include "core/text.h"

#include <algorithm>

namespace vel {

TextRowsModel::TextRowsModel(QStringList headings, std::vector<std::vector<std::string>> rows,
                             std::vector<int> right_aligned, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)), rows_(std::move(rows)),
      right_aligned_(std::move(right_aligned))
{
}

int TextRowsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

bool TextRowsModel::right_aligned(int column) const
{
    return std::find(right_aligned_.begin(), right_aligned_.end(), column) != right_aligned_.end();
}

QVariant TextRowsModel::data(const QModelIndex& index, int role) const
{
    // isValid() already rules out negative positions, so only the upper bounds are left to check.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const auto& cells = rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole:
    // With three headings and a two-cell row, column 2 gives an empty string instead of reading
    // past the row's end.
    case Qt::ToolTipRole: return column < cells.size() ? qs(cells[column]) : QString();
    case Qt::TextAlignmentRole:
        return static_cast<int>((right_aligned(index.column()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant TextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Unlike an index, section is a bare number, so both ends are checked; vertical headers get no
    // text from here.
    if (orientation != Qt::Horizontal || section < 0 || section >= headings_.size()) return {};
    if (role == Qt::DisplayRole) return headings_[section];
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>((right_aligned(section) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

} // namespace vel
