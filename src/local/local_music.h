#pragma once
// Local music: the scan window, the scans it starts, the import of found
// files and the scan-log commands of the Internet menu.
//
// A scan runs on a background job. What it finds reaches the GUI thread in
// batches through this object, which lives as long as the application, and
// goes on to the scan window only while that window shows this scan; the
// job writes the scan's log entry itself, so a scan whose window was closed
// is still logged (as stopped).

#include "core/local_import.h"
#include "core/local_scan.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vel {

class AppContext;
class LocalMusicScanWindow;
class TrackTable;

struct ImportCounts {
    int added = 0;
    int known = 0;
};

class LocalMusic : public QObject {
    Q_OBJECT
public:
    LocalMusic(AppContext& ctx, TrackTable& table);
    ~LocalMusic() override;

    AppContext& ctx() const { return ctx_; }

    // Opens the scan window (once; a second call raises it).
    LocalMusicScanWindow* show_local_music_scan();
    LocalMusicScanWindow* scan_window() const;

    // ---- scans ----
    // Starts a walk for `window`; returns the scan's number. The flags are
    // shared with the worker.
    int start_scan(LocalMusicScanWindow* window, const ScanOptions& options, std::shared_ptr<ScanFlags> flags);
    bool scan_running() const { return running_scans_ > 0; }

    // ---- import ----
    // Copies and records the files on a worker, then snapshot, catalog
    // write, rebuild and licence-review filter; `done` gets the counts
    // (0 and 0 after a failure, which is shown).
    void import_local_music(const std::vector<fs::path>& paths, std::function<void(ImportCounts)> done,
                            std::function<void(const LocalImportProgress&)> progress = {});
    bool import_running() const { return import_running_; }
    void activate_local_license_review_filter();

    // ---- scan log ----
    void open_latest_scan_log();
    void export_scan_logs();

signals:
    // A scan's log entry is written (or failed) and its finish delivered.
    void scan_finished(int scan, bool stopped);
    void import_finished(int added, int known);
    // The rebuild after an import ended.
    void import_rebuilt(bool ok);

private:
    // Runs `fn` on the GUI thread with the window, if it still shows `scan`.
    void deliver(int scan, std::function<void(LocalMusicScanWindow&)> fn);
    void finish_import(LocalImport result, const std::function<void(ImportCounts)>& done);

    AppContext& ctx_;
    TrackTable& table_;
    QPointer<LocalMusicScanWindow> window_;
    int next_scan_ = 0;
    int running_scans_ = 0;
    bool import_running_ = false;
};

// Registers the operations of the menu and returns the feature (owned by
// the context).
LocalMusic* install_local_music(AppContext& ctx, TrackTable& table);

} // namespace vel
