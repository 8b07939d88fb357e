/*
 * Feeds the track table's cells to Qt from two sources: TrackTable says which record is in a row,
 * RecordCache supplies its texts, mark and licence severity. The model keeps just a row count and
 * the palette choice. Whoever changes the visible rows must call reset_rows afterwards, while
 * changes inside the cells need only cells_changed.
 */
#include "table/track_model.h"

#include "table/track_table.h"
#include "core/columns.h"
#include "core/text.h"
#include "table/record_cache.h"
#include "widgets/look.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>

namespace vel {

namespace {

// Keeps the array index in range: -1 becomes 0 and 5 becomes 2.
const QColor& license_background(const RowColors& colors, int severity)
{
    return colors.license_background[std::clamp(severity, 0, 2)];
}

} // namespace

// Built on the first call and shared from then on, so painting many marked rows does not create
// fonts.
QFont curation_row_font()
{
    static const QFont font = ui_font(9, true);
    return font;
}

TrackTableModel::TrackTableModel(const TrackTable& table, RecordCache& cache, QObject* parent)
    : QAbstractTableModel(parent), table_(table), cache_(cache)
{
}

void TrackTableModel::reset_rows()
{
    beginResetModel();
    // The count must change between the two reset calls; views may ask for it as soon as the reset
    // ends.
    row_count_ = table_.visible_count();
    endResetModel();
}

RecordPtr TrackTableModel::record_at(int row) const
{
    if (row < 0 || row >= row_count_) return nullptr;
    return table_.visible_record(row);
}

void TrackTableModel::cells_changed()
{
    // With no rows the lower corner would be an invalid index, so nothing is sent.
    if (row_count_ > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TrackTableModel::set_dark(bool dark)
{
    if (dark == dark_) return;
    dark_ = dark;
    cells_changed();
}

void TrackTableModel::labels_changed()
{
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int TrackTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : row_count_;
}

int TrackTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= COLUMN_COUNT) return {};
    const RecordPtr record = record_at(index.row());
    if (!record) return {};
    switch (role) {
    case Qt::DisplayRole:
        return cache_.cell_text(record, index.column());
    case Qt::TextAlignmentRole:
        if (COLUMNS[std::size_t(index.column())].kind == ColumnKind::Number)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::BackgroundRole:
        // The background tells the licence severity, while text colour and font tell the mark, so
        // a row can show both.
        return QBrush(license_background(row_colors(dark_), cache_.cells(record).license_severity));
    case Qt::ForegroundRole: {
        // Always set: the tint behind the text is ours, not the palette's.
        const RowColors& colors = row_colors(dark_);
        // The mark is a number: 0 favourite, 1 rejected, anything else plain.
        const int mark = cache_.cells(record).mark;
        if (mark == 0) return QBrush(colors.favorite);
        if (mark == 1) return QBrush(colors.reject);
        return QBrush(colors.text);
    }
    case Qt::FontRole: {
        const int mark = cache_.cells(record).mark;
        if (mark == 0 || mark == 1) return curation_row_font();
        return {};
    }
    default:
        return {};
    }
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < COLUMN_COUNT) {
        if (role == Qt::DisplayRole) return qs(column_label(COLUMNS[std::size_t(section)].key, cache_.context().lang));
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) return QString::number(section);
    return {};
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace vel
