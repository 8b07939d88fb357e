/*
 * Puts the log window, the start diagnostics and the GUI self-test behind named operations of the
 * context. One control object registers them and holds the state they share: the open log window
 * and the flag of a running self-test. Slow work runs as a job, and its rows come back to a
 * callback that shows them in a table window or prints them.
 */
#include "tools/diagnostics/diagnostics_feature.h"

#include "app/app_context.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "library/library.h"
#include "table/track_table.h"
#include "tools/diagnostics/log_window.h"
#include "tools/diagnostics/self_test.h"
#include "widgets/popups.h"

#include <QCoreApplication>

#include <cstdio>

namespace vel {

// The order of name, status and value must match the three columns that the callers below pass to
// show_table_window().
std::vector<TableWindowRow> check_table_rows(const std::vector<CheckRow>& rows, const std::string& lang)
{
    std::vector<TableWindowRow> out;
    out.reserve(rows.size());
    for (const CheckRow& row : rows) out.push_back({row.name, message(lang, check_status_key(row.status)), row.value});
    return out;
}

namespace {

// A child of the context, so it lives until the context is destroyed; the registered lambdas keep
// a bare `this` and need that.
class DiagnosticsControl : public QObject {
public:
    DiagnosticsControl(AppContext& ctx, TrackTable& table) : QObject(&ctx), ctx_(ctx), table_(table)
    {
        ctx.register_operation("show_log_window", [this] { show_log_window(); });
        ctx.register_operation("show_start_diagnostics", [this] { show_start_diagnostics(); });
        ctx.register_operation("show_gui_regression_test", [this] { show_gui_regression_test(); });
        // --self-test: the same checks, printed, and the program ends.
        ctx.register_operation("gui_regression_test:console", [this] { run_console_self_test(); });
    }

private:
    void show_log_window()
    {
        // One window: asking again brings it to the front as it was read.
        if (log_window_) {
            log_window_->raise();
            log_window_->activateWindow();
            return;
        }
        log_window_ = new LogWindow(ctx_, ctx_.window());
        log_window_->show();
    }

    void show_start_diagnostics()
    {
        // Everything the job needs is collected here and copied into it, so the worker does not
        // reach into the context, its settings or the library.
        StartDiagnosticsInput input;
        input.paths = paths();
        input.lang = ctx_.lang();
        input.loaded_records = ctx_.library().size();
        input.column_saved_at = setting_text(ctx_.settings(), "column_state_saved_at", "");
        // Reading a large catalog takes a moment; the window stays usable.
        ctx_.jobs().run(
            this, [input](const CancelToken&) { return start_diagnostics_rows(input); },
            [this](std::vector<CheckRow> rows) {
                const std::string& lang = ctx_.lang();
                show_table_window(ctx_.window(), lang, ctx_.text("diagnostics_title"),
                                  {{"field", ctx_.text("field"), 220}, {"status", "Status", 100}, {"value", ctx_.text("value"), 760}},
                                  check_table_rows(rows, lang));
            });
    }

    // Reserves the self-test for one run, windowed or printed. The first call returns true;
    // further ones report in the status line and return false until the callback of that run
    // clears `running_`.
    bool claim()
    {
        if (running_) {
            ctx_.set_status(std::string(pick(ctx_.lang(), "Der GUI-Regressionstest laeuft noch.",
                                             "The GUI regression test is still running.")));
            return false;
        }
        running_ = true;
        return true;
    }

    void show_gui_regression_test()
    {
        if (!claim()) return;
        // The popup may be deleted before the checks are done, so the callback tests the pointer
        // before closing it.
        QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), ctx_.qtext("gui_regression_test"));
        run_gui_self_test(ctx_, table_, this, [this, popup](std::vector<CheckRow> rows) {
            // Cleared before the results are shown, so a new run can start while their table is
            // open.
            running_ = false;
            if (popup) popup->close();
            const CheckCounts counts = count_checks(rows);
            ctx_.set_status(ctx_.text("gui_regression_done", {{"ok", counts.ok}, {"warn", counts.warn}, {"fail", counts.fail}}));
            const std::string& lang = ctx_.lang();
            show_table_window(ctx_.window(), lang, ctx_.text("gui_regression_test"),
                              {{"test", "Test", 240}, {"status", "Status", 120}, {"value", ctx_.text("value"), 720}},
                              check_table_rows(rows, lang));
        });
    }

    // Prints to stdout what the windowed run shows in a table, then ends the program.
    void run_console_self_test()
    {
        if (!claim()) return;
        run_gui_self_test(ctx_, table_, this, [this](std::vector<CheckRow> rows) {
            running_ = false;
            for (const CheckRow& row : rows) std::printf("%s\n", check_console_line(row).c_str());
            const CheckCounts counts = count_checks(rows);
            const std::string summary =
                ctx_.text("gui_regression_done", {{"ok", counts.ok}, {"warn", counts.warn}, {"fail", counts.fail}});
            std::printf("%s\n", summary.c_str());
            // Redirected output is buffered; flushing puts the whole report out before the program
            // is told to end.
            std::fflush(stdout);
            ctx_.set_status(summary);
            // Warnings do not count as failure: 3 warnings and no failure give 0, a single failure
            // gives 1.
            QCoreApplication::exit(counts.fail > 0 ? 1 : 0);
        });
    }

    AppContext& ctx_;
    TrackTable& table_;
    QPointer<LogWindow> log_window_;
    bool running_ = false;
};

} // namespace

// No delete is needed: the control passes the context to QObject as its parent, which owns it from
// then on.
void install_diagnostics(AppContext& ctx, TrackTable& table) { new DiagnosticsControl(ctx, table); }

} // namespace vel
