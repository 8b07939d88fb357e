#pragma once
// The scan window: where to look (a scope and a path), progress with the
// time left, pause and cancel, the found files, and the import of a
// selection. Not modal; closing it cancels a running scan.

#include "core/local_scan.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace vel {

class AppContext;
class FoundFilesModel;
class LocalMusic;
struct LocalImportProgress;

class LocalMusicScanWindow : public QWidget {
    Q_OBJECT
public:
    explicit LocalMusicScanWindow(LocalMusic& local);
    ~LocalMusicScanWindow() override;

    // The key whose label the scope box shows (`windows` when none).
    std::string selected_scope() const;
    void select_scope(const std::string& key);
    // Settings from the widgets, saved, active roots refreshed.
    void save_scope();
    void on_scope_changed();
    void refresh_active_roots();
    void choose_folder();
    // The roots of a scan; warns when `folder` or `partition` has none.
    std::vector<fs::path> roots();

    void start();
    void cancel();
    void toggle_pause();
    void import_selection();
    // The found paths of the selected rows in selection order, else all.
    std::vector<fs::path> selected_paths() const;

    // From the scan, on the GUI thread.
    int scan_id() const { return scan_id_; }
    void update_progress(const ScanProgress& progress);
    void add_found_paths(std::vector<FoundFile>&& batch);
    void finish_scan(const ScanOutcome& outcome);

    bool scan_running() const { return scan_running_; }
    bool importing() const { return importing_; }
    const std::vector<FoundFile>& found() const;

    // ---- widgets, for the program's own tests ----
    QComboBox* scope_box() const { return scope_; }
    QLineEdit* path_entry() const { return path_; }
    QCheckBox* recursive_box() const { return recursive_; }
    QCheckBox* exclude_box() const { return exclude_; }
    QLabel* active_roots_label() const { return active_roots_; }
    QProgressBar* progress_bar() const { return progress_; }
    QLabel* info_label() const { return info_; }
    QLabel* current_label() const { return current_; }
    QTreeView* table() const { return table_; }
    FoundFilesModel* model() const { return model_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* pause_button() const { return pause_; }
    QPushButton* import_button() const { return import_; }
    QPushButton* close_button() const { return close_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void retranslate();
    void read_settings();
    void set_current(const QString& text, bool status_too);
    void update_buttons();
    void show_import_progress(const LocalImportProgress& progress);
    void import_ended();
    void show_found_count();

    LocalMusic& local_;
    AppContext& ctx_;
    QComboBox* scope_ = nullptr;
    QLabel* scope_label_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPushButton* choose_ = nullptr;
    QCheckBox* recursive_ = nullptr;
    QCheckBox* exclude_ = nullptr;
    QLabel* active_roots_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* info_ = nullptr;
    QLabel* current_ = nullptr;
    QTreeView* table_ = nullptr;
    FoundFilesModel* model_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* close_ = nullptr;

    std::shared_ptr<ScanFlags> flags_;
    int scan_id_ = 0;
    bool scan_running_ = false;
    bool importing_ = false;
    long long found_count_ = 0;
    QString eta_; // the last time left shown
};

} // namespace vel
