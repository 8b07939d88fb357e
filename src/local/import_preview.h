#pragma once
// The import preview: the chosen files sorted into new, known, duplicate and
// not importable; the user ticks the new ones to take. Modal over the scan
// window; the answer comes through a callback when it closes.

#include "core/local_import.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeView;

namespace vel {

class AppContext;

class ImportPreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ImportPreviewModel(const AppContext& ctx, LocalPreview preview, QObject* parent = nullptr);

    const LocalPreview& preview() const { return preview_; }
    bool ticked(int row) const { return ticks_[static_cast<std::size_t>(row)]; }
    // Flips the tick of a new row; other rows never change.
    void toggle(int row);
    // The paths of the ticked new rows, in row order.
    std::vector<fs::path> ticked_paths() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    LocalPreview preview_;
    std::vector<bool> ticks_;
    std::vector<QString> labels_; // status labels by row
    QStringList headings_;
};

class ImportPreviewDialog : public QDialog {
    Q_OBJECT
public:
    ImportPreviewDialog(AppContext& ctx, LocalPreview preview, QWidget* parent);

    ImportPreviewModel* model() const { return model_; }
    QTreeView* view() const { return view_; }
    QLabel* intro() const { return intro_; }
    QPushButton* import_button() const { return import_; }
    QPushButton* close_button() const { return close_; }
    // The confirmed paths (empty unless the import button closed it).
    const std::vector<fs::path>& result() const { return result_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void import_checked();

    AppContext& ctx_;
    ImportPreviewModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* intro_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<fs::path> result_;
};

// Opens the preview over `parent`; `done` gets the confirmed paths (none when
// closed any other way) once it closes. Returns the dialog.
ImportPreviewDialog* confirm_import_preview(AppContext& ctx, QWidget* parent, LocalPreview preview,
                                            std::function<void(std::vector<fs::path>)> done);

} // namespace vel
