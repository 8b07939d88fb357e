#pragma once
// The licence tools of the Tools menu: the to-do list with its review
// marks, the check of the tracks' web pages, the audit CSV and the
// attribution text.

#include "core/json.h"
#include "widgets/table_window.h"

#include <QObject>
#include <QPointer>

#include <functional>

#include <string>
#include <vector>

namespace vel {

class AppContext;
class LicenseTodoWindow;
class SourceCheckWindow;
class TrackTable;

class LicenceTools : public QObject {
    Q_OBJECT
public:
    LicenceTools(AppContext& ctx, TrackTable& table);

    void show_license_todo();
    void check_license_sources();
    void export_license_audit();
    void generate_attribution();

    LicenseTodoWindow* todo_window() const;
    SourceCheckWindow* check_window() const;
    bool check_running() const { return check_run_ != 0; }

signals:
    // The source check ended (its rows shown, or none when it was stopped
    // before the first page); `stopped` when it was cancelled.
    void source_check_finished(int rows, bool stopped);
    // An audit or attribution file was written (empty path: it failed).
    void file_written(const QString& path);

private:
    // A page's row from the worker.
    void add_source_row(int run, TableWindowRow row);
    // Shows the rows so far and ends the run; a stopped run ends at once,
    // without waiting for the request the worker is still in.
    void finish_source_check(int run, bool stopped);
    // Writes a file on a worker, then logs, tells and shows the outcome.
    void write_on_worker(std::function<fs::path()> write, const char* log_prefix, const char* failed_prefix,
                         const char* done_key);

    AppContext& ctx_;
    TrackTable& table_;
    QPointer<LicenseTodoWindow> todo_;
    QPointer<SourceCheckWindow> check_;
    int check_run_ = 0; // the running check (0: none)
    std::vector<TableWindowRow> check_rows_;
    int last_run_ = 0;
};

// Registers show_license_todo, check_license_sources, export_license_audit
// and generate_attribution.
LicenceTools* install_licence_tools(AppContext& ctx, TrackTable& table);

} // namespace vel
