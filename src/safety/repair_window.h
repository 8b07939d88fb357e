#pragma once
// Catalog repair from the tools menu: the dry-run window, then the run that
// relinks, asks about downloads, fetches them on a worker and writes back
// only what it changed.

#include "core/catalog_repair.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;
class QTreeView;

namespace vel {

class AppContext;
class BusyPopup;
class TextRowsModel;

class RepairDryRunWindow : public QWidget {
    Q_OBJECT
public:
    RepairDryRunWindow(AppContext& ctx, std::shared_ptr<RepairWork> work, QWidget* parent);

    const std::shared_ptr<RepairWork>& work() const { return work_; }
    QLabel* summary() const { return summary_; }
    QTreeView* table() const { return table_; }
    QPushButton* execute_button() const { return execute_; }
    QLabel* empty_label() const { return empty_; }
    QPushButton* close_button() const { return close_; }

signals:
    void execute_requested();

private:
    std::shared_ptr<RepairWork> work_;
    QLabel* summary_ = nullptr;
    QTreeView* table_ = nullptr;
    TextRowsModel* model_ = nullptr;
    QPushButton* execute_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* close_ = nullptr;
};

class CatalogRepair : public QObject {
    Q_OBJECT
public:
    explicit CatalogRepair(AppContext& ctx);

    // Reads the catalog anew and analyses it on a worker, then opens the
    // dry-run window.
    void repair_catalog();
    // Snapshot, relinks, the download question, downloads, then the write.
    void execute_catalog_repair(std::shared_ptr<RepairWork> work);

    RepairDryRunWindow* dry_run_window() const { return window_.data(); }
    bool busy() const { return busy_; }

private:
    void start_downloads(std::shared_ptr<RepairWork> work, int relinked, std::vector<std::size_t> downloadable);
    void finish_catalog_repair(std::shared_ptr<RepairWork> work, int relinked, int downloaded,
                               std::vector<fs::path> superseded);
    void remove_superseded(std::vector<fs::path> files);

    AppContext& ctx_;
    QPointer<RepairDryRunWindow> window_;
    QPointer<BusyPopup> popup_;
    bool busy_ = false;
    fs::path catalog_; // of the run going on
    // Set when the program closes: a download on its way stops.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace vel
