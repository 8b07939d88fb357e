#pragma once
// A read-only table of text rows for the review windows, which may list
// tens of thousands of records: a model, so the view draws only what is
// shown, instead of one widget item per cell.

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

namespace vel {

class TextRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TextRowsModel(QStringList headings, std::vector<std::vector<std::string>> rows, std::vector<int> right_aligned = {},
                  QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<std::string>& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }

private:
    bool right_aligned(int column) const;
    QStringList headings_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<int> right_aligned_;
};

} // namespace vel
