#pragma once
// Catalog recovery: the quiet check after start-up, the check from the tools
// menu, the review window with its two tabs, and the merge.

#include "core/catalog_recovery.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace vel {

class AppContext;
class TextRowsModel;

// What the review window shows, worked out on the worker together with the
// scan (a lost catalog offers tens of thousands of records).
struct RecoveryOffer {
    RecoveryScan scan;
    std::vector<RecoverySourceRow> source_rows;
    std::vector<std::vector<std::string>> entry_rows; // title, creator, source, license, local
    std::vector<std::string> identities;              // of the candidates, for a decline
};
RecoveryOffer make_recovery_offer(RecoveryScan scan);

class RecoveryReviewWindow : public QWidget {
    Q_OBJECT
public:
    RecoveryReviewWindow(AppContext& ctx, RecoveryOffer offer, QWidget* parent);

    const RecoveryScan& scan() const { return *scan_; }
    // Shared with a merge on its way (no copy of many records on this thread).
    std::shared_ptr<const RecoveryScan> shared_scan() const { return scan_; }
    const std::vector<std::string>& identities() const { return identities_; }
    QLabel* intro() const { return intro_; }
    QTabWidget* tabs() const { return tabs_; }
    QTreeWidget* sources_table() const { return sources_; }
    QTreeView* entries_table() const { return entries_; }
    QPushButton* open_source_button() const { return open_source_; }
    QPushButton* apply_button() const { return apply_; }
    QPushButton* close_button() const { return close_; }

    // While a merge runs the buttons rest; a merge that went through (or a
    // change of working folder) closes the window without counting as
    // declined.
    void set_busy(bool busy);
    void close_merged();

signals:
    void merge_requested();
    void open_source_requested(const QString& path);
    // Closed without merging: the offered records count as declined.
    void declined();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build(AppContext& ctx, RecoveryOffer& offer);

    std::shared_ptr<const RecoveryScan> scan_;
    std::vector<std::string> identities_;
    QLabel* intro_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTreeWidget* sources_ = nullptr;
    QTreeView* entries_ = nullptr;
    TextRowsModel* entries_model_ = nullptr;
    QPushButton* open_source_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* close_ = nullptr;
    bool merged_ = false;
};

class CatalogRecovery : public QObject {
    Q_OBJECT
public:
    explicit CatalogRecovery(AppContext& ctx);

    // Collects what other copies of the catalog know on a worker; opens the
    // review window when there is something to add. Interactive: with a
    // progress popup, and a notice when there is nothing. Quiet: offers
    // declined before are left out and nothing but the window is shown.
    void recover_catalog_from_known_sources(bool interactive = true);
    void check_catalog_recovery_sources_on_start() { recover_catalog_from_known_sources(false); }

    RecoveryReviewWindow* review_window() const { return window_.data(); }
    bool busy() const { return scanning_ || merging_; }

private:
    void show_catalog_recovery_review(RecoveryOffer offer);
    void finish_catalog_recovery(RecoveryReviewWindow* window);
    void open_source(RecoveryReviewWindow* window, const QString& path);
    void decline(const std::vector<std::string>& identities);

    AppContext& ctx_;
    QPointer<RecoveryReviewWindow> window_;
    bool scanning_ = false;
    bool merging_ = false;
};

} // namespace vel
