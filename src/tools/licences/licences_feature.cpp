/*
 * Runs the licence tools over the library's records or the table's action records. The to-do list
 * lives in one reused window, while the source check and the two exports do their slow part on a
 * job worker and return to the GUI thread with the outcome. A source check is known by its run
 * number: its rows and its finish call carry that number and are dropped when it no longer equals
 * check_run_. The exports copy the fields they need before the job starts.
 */
#include "tools/licences/licences_feature.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/columns.h"
#include "core/formats.h"
#include "core/license_review.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "tools/licences/license_todo_window.h"
#include "tools/licences/source_check_window.h"
#include "widgets/look.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScreen>

#include <algorithm>
#include <memory>

namespace vel {

// The context is the QObject parent and so owns this object; the table is held by reference and
// must stay alive as long as the tools are used.
LicenceTools::LicenceTools(AppContext& ctx, TrackTable& table) : QObject(&ctx), ctx_(ctx), table_(table) {}

// Null once the window is deleted, since the QPointer clears itself.
LicenseTodoWindow* LicenceTools::todo_window() const { return todo_.data(); }
SourceCheckWindow* LicenceTools::check_window() const { return check_.data(); }

void LicenceTools::show_license_todo()
{
    // This list only answers whether anything is left to review; the window builds its own in
    // refill().
    if (license_todo_records(ctx_.library().records(), ctx_.library().derive_context()).empty()) {
        if (todo_)
            todo_->close();
        ctx_.set_status(ctx_.text("license_todo_none"));
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("license_todo"), ctx_.qtext("license_todo_none"));
        return;
    }
    if (todo_) {
        // A window that is still open keeps its size and place and just lists the current records;
        // a new one is centred on the main window.
        todo_->refill();
    } else {
        todo_ = new LicenseTodoWindow(ctx_, table_, ctx_.window());
        if (ctx_.window())
            todo_->move(centered_child_position(ctx_.window()->geometry(), todo_->size()));
    }
    todo_->show();
    todo_->raise();
    todo_->activateWindow();
}

void LicenceTools::check_license_sources()
{
    // One check at a time: the pages are read one after another anyway.
    if (check_run_ != 0) {
        // The window can be gone while the run still counts as active, because the finish after a
        // stop is queued.
        if (check_) {
            check_->raise();
            check_->activateWindow();
        }
        return;
    }
    std::vector<LicenseSourceItem> items = license_source_items(table_.action_records());
    if (items.empty()) {
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("license_source_check"), ctx_.qtext("new_tracks_none"));
        return;
    }
    // Counting starts at 1 and goes up with each check, so 0 is free to mean no check, and a late
    // row of run 1 cannot pass for one of run 2.
    const int run = ++last_run_;
    check_run_ = run;
    check_rows_.clear();
    check_ = new SourceCheckWindow(ctx_, static_cast<int>(items.size()), ctx_.window());
    if (ctx_.window())
        check_->move(centered_child_position(ctx_.window()->geometry(), check_->size()));
    check_->show();

    // Shared so that copying the job's callable does not copy the list.
    auto shared = std::make_shared<std::vector<LicenseSourceItem>>(std::move(items));
    const std::string lang = ctx_.lang();
    // The worker's return value arrives in finish_source_check() as `stopped`: true after a
    // cancel, false once the whole list was gone through.
    const CancelToken token = ctx_.jobs().run(
        this,
        [this, run, shared, lang](const CancelToken& cancel) {
            for (const LicenseSourceItem& item : *shared) {
                if (cancel.cancelled())
                    return true;
                // The cancel flag goes into the request as well, so a stop need not wait for the
                // next item; a cancelled request adds no row.
                const LicenseSourceResult result = check_license_source(item, lang, LICENSE_SOURCE_TIMEOUT_MS, cancel.flag());
                if (result.cancelled)
                    return true;
                // The cells follow the order of the columns in finish_source_check().
                TableWindowRow row = {result.status, item.title, item.creator, item.license, item.url, result.detail};
                // This object outlives the jobs (the context waits for them
                // before its children go); calls arrive in the order posted.
                QMetaObject::invokeMethod(
                    this, [this, run, row = std::move(row)]() mutable { add_source_row(run, std::move(row)); },
                    Qt::QueuedConnection);
            }
            return false;
        },
        [this, run](bool stopped) { finish_source_check(run, stopped); });
    // Set after the job has started because the handler needs its token.
    check_->set_stop_handler([this, run, token] {
        token.cancel();
        // Deferred: the window is in the middle of closing.
        QMetaObject::invokeMethod(this, [this, run] { finish_source_check(run, true); }, Qt::QueuedConnection);
    });
}

void LicenceTools::add_source_row(int run, TableWindowRow row)
{
    // check_run_ is 0 after a finish and a higher number during a later check; in both cases this
    // row has no run to join.
    if (run != check_run_)
        return; // a stopped run whose request ended meanwhile
    check_rows_.push_back(std::move(row));
    // Progress is the number of rows received, so it needs no counter of its own; the row is kept
    // even if the window has gone.
    if (check_)
        check_->set_progress(static_cast<int>(check_rows_.size()));
}

void LicenceTools::finish_source_check(int run, bool stopped)
{
    // A stopped run can be finished from the stop handler and again by the job's own end. The call
    // that comes after check_run_ was reset does nothing.
    if (run != check_run_)
        return;
    // Rows already posted belong to this run (checked pages are shown).
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Reset only after the posted rows were delivered, or add_source_row() would drop them.
    check_run_ = 0;
    std::vector<TableWindowRow> rows = std::move(check_rows_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    check_rows_.clear();
    if (check_) {
        check_->finish();
        check_ = nullptr;
    }
    const std::string& lang = ctx_.lang();
    // Without rows no result window opens, but the status line and the signal still report a count
    // of 0.
    if (!rows.empty()) {
        const std::vector<TableWindowColumn> columns = {
            {"status", "Status", 80},
            {"title", column_label("title", lang), 230},
            {"creator", column_label("creator", lang), 150},
            {"license", column_label("license", lang), 120},
            {"url", "URL", 320},
            {"detail", ctx_.text("value"), 300},
        };
        QWidget* window = show_table_window(ctx_.window(), lang, ctx_.text("license_source_check"), columns, rows);
        window->setObjectName(QStringLiteral("license_source_check_results"));
        // Wide enough for the detail column (the columns add up to 1200 pixels).
        int width = 1240;
        if (const QScreen* screen = window->screen())
            width = std::min(width, screen->availableGeometry().width() - 40);
        // The window is widened here, never narrowed: with 1024 pixels available the limit is 984,
        // yet a window that is already 1000 wide stays at 1000.
        window->resize(std::max(width, window->width()), window->height());
    }
    ctx_.set_status(ctx_.text("license_source_check_done", {{"count", rows.size()}}));
    emit source_check_finished(static_cast<int>(rows.size()), stopped);
}

// The three text pointers are captured as they are and read after the job has ended, so pass
// string literals or text that lives as long.
void LicenceTools::write_on_worker(std::function<fs::path()> write, const char* log_prefix, const char* failed_prefix,
                                   const char* done_key)
{
    // Takes the outcome from the worker to the GUI thread; an empty error text means that the path
    // is valid.
    struct Written {
        fs::path path;
        std::string error;
    };
    ctx_.jobs().run(
        this,
        [write = std::move(write)](const CancelToken&) {
            Written out;
            // Caught on the worker so that a failed write comes back as text, which the completion
            // can log and show.
            try {
                out.path = write();
            } catch (const std::exception& error) {
                out.error = error.what();
            }
            return out;
        },
        [this, log_prefix, failed_prefix, done_key](Written written) {
            if (!written.error.empty()) {
                append_app_log(std::string(failed_prefix) + " " + written.error);
                const std::string text =
                    pick(ctx_.lang(), "Die Datei konnte nicht geschrieben werden: ", "The file could not be written: ") +
                    written.error;
                ctx_.set_status(text);
                ctx_.dialogs().error(ctx_.window(), qs(APP_NAME), qs(text));
                emit file_written(QString());
                return;
            }
            const std::string path = path_to_utf8(written.path);
            append_app_log(std::string(log_prefix) + " " + path);
            const std::string text = ctx_.text(done_key, {{"path", path}});
            ctx_.set_status(text);
            ctx_.dialogs().info(ctx_.window(), qs(APP_NAME), qs(text));
            emit file_written(qs(path));
        });
}

namespace {

// The fields the files need, copied on this thread: the worker never
// touches a loaded record.
std::shared_ptr<std::vector<LicenseFields>> license_copies(const RecordList& records)
{
    // Null records are skipped, so the result may be shorter than the list given.
    auto copies = std::make_shared<std::vector<LicenseFields>>();
    copies->reserve(records.size());
    for (const RecordPtr& record : records)
        if (record)
            copies->push_back(license_fields(*record));
    return copies;
}

// Called inside the worker's lambdas: it rebuilds JSON records from the copies, the form the two
// writers take.
std::vector<Json> as_records(const std::vector<LicenseFields>& copies)
{
    std::vector<Json> records;
    records.reserve(copies.size());
    for (const LicenseFields& fields : copies)
        records.push_back(license_fields_record(fields));
    return records;
}

} // namespace

void LicenceTools::export_license_audit()
{
    auto copies = license_copies(ctx_.library().records());
    const fs::path cache = paths().cache_dir;
    // Folder and language are read before the job starts, so a switch made meanwhile does not
    // reach the file.
    const std::string lang = ctx_.lang();
    write_on_worker([copies, cache, lang] { return write_license_audit(as_records(*copies), lang, cache); },
                    "Lizenz-Audit exportiert:", "Lizenz-Audit nicht geschrieben:", "license_audit_done");
}

void LicenceTools::generate_attribution()
{
    // The attribution covers the table's action records, whereas the audit takes the whole
    // library.
    auto copies = license_copies(table_.action_records());
    const fs::path cache = paths().cache_dir;
    // The stamp gives the time of the request, not the moment the worker gets to write.
    const std::string stamp = local_now_stamp();
    write_on_worker([copies, cache, stamp] { return write_attribution(as_records(*copies), cache, stamp); },
                    "Attribution exportiert:", "Attribution nicht geschrieben:", "attribution_done");
}

LicenceTools* install_licence_tools(AppContext& ctx, TrackTable& table)
{
    // Not deleted here: the context owns it as its parent, and the handlers keep the bare pointer.
    auto* tools = new LicenceTools(ctx, table);
    ctx.register_operation("show_license_todo", [tools] { tools->show_license_todo(); });
    ctx.register_operation("check_license_sources", [tools] { tools->check_license_sources(); });
    ctx.register_operation("export_license_audit", [tools] { tools->export_license_audit(); });
    ctx.register_operation("generate_attribution", [tools] { tools->generate_attribution(); });
    return tools;
}

} // namespace vel
