#pragma once
// The rows of the scan window's table: found files in the order found, with
// path, size in MB and modification time. Rows arrive in batches; the texts
// are made when a row is drawn, so a large scan costs little to show.

#include "core/local_scan.h"

#include <QAbstractTableModel>

#include <vector>

namespace vel {

class FoundFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FoundFilesModel(QObject* parent = nullptr);

    void set_headings(const QStringList& headings);
    void append(std::vector<FoundFile>&& batch);
    void clear();
    const std::vector<FoundFile>& files() const { return files_; }

    // "12.34": bytes / 1024 / 1024 with two decimals.
    static QString size_text(std::uint64_t bytes);
    // Local time "yyyy-MM-dd HH:mm:ss", empty without a time.
    static QString time_text(const std::optional<std::int64_t>& seconds);
    // A path for display (names that are not UTF-8 shown with U+FFFD).
    static QString path_text(const fs::path& path);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<FoundFile> files_;
    QStringList headings_;
};

} // namespace vel
