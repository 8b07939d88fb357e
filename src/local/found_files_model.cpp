/*
 * Feeds a flat three-column table from a vector of found files. Batches are moved onto its end and
 * announced to the views, while clearing resets the whole model. Cell texts are formatted on each
 * request by static helpers, which other tables can use without a model.
 */
#include "local/found_files_model.h"

#include "core/paths.h"
#include "core/text.h"

#include <QDateTime>

namespace vel {

FoundFilesModel::FoundFilesModel(QObject* parent) : QAbstractTableModel(parent) {}

void FoundFilesModel::set_headings(const QStringList& headings)
{
    headings_ = headings;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void FoundFilesModel::append(std::vector<FoundFile>&& batch)
{
    if (batch.empty())
        return;
    const int first = static_cast<int>(files_.size());
    // Qt wants the last row inclusive: 50 files added to 100 are announced as 100 to 149. An empty
    // batch would put the last row before the first, hence the early return.
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    files_.insert(files_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    endInsertRows();
}

void FoundFilesModel::clear()
{
    beginResetModel();
    files_.clear();
    // Clearing alone keeps the vector's capacity; this asks for the memory of a large scan back.
    files_.shrink_to_fit();
    endResetModel();
}

QString FoundFilesModel::size_text(std::uint64_t bytes)
{
    // Converted before dividing so the fraction survives: 1572864 bytes give "1.50", where integer
    // division would give 1.
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 2);
}

QString FoundFilesModel::time_text(const std::optional<std::int64_t>& seconds)
{
    if (!seconds)
        return {};
    return QDateTime::fromSecsSinceEpoch(*seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FoundFilesModel::path_text(const fs::path& path) { return qs(sanitize_utf8(path_to_utf8(path))); }

int FoundFilesModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent must report none.
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int FoundFilesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FoundFilesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(files_.size()))
        return {};
    const FoundFile& file = files_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0: return path_text(file.path);
        case 1: return size_text(file.size);
        case 2: return time_text(file.modified);
        default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>((index.column() == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

QVariant FoundFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole && section >= 0 && section < headings_.size())
        return headings_[section];
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>((section == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

} // namespace vel
