#pragma once
// Item model of the track table: one row per visible record, one column per
// entry of COLUMNS. Cell texts come from the record cache, so only painted
// rows compute their texts.

#include "core/json.h"

#include <QAbstractTableModel>
#include <QFont>

#include <vector>

namespace vel {

class TrackTable;
class RecordCache;

// The font of favourite and rejected rows (fitting widths measures with it).
QFont curation_row_font();

class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TrackTableModel(const TrackTable& table, RecordCache& cache, QObject* parent = nullptr);

    // The rows are the table's visible records as they are now (the selection of
    // the view is lost). The list is not copied: it changes only together
    // with a reset of the rows.
    void reset_rows();
    RecordPtr record_at(int row) const;

    // Cached texts were dropped: repaint every row.
    void cells_changed();
    // Column labels of the interface language.
    void labels_changed();
    // Row colours for a dark (true) or light palette.
    void set_dark(bool dark);
    bool dark() const { return dark_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const TrackTable& table_;
    RecordCache& cache_;
    int row_count_ = 0;
    bool dark_ = false;
};

} // namespace vel
