/*
 * Runs scans and imports on background jobs and brings their results back to the GUI thread. The
 * worker code is given copies of paths, language and options, and reports by queued calls to this
 * object, which may outlive the scan window. A scan's number decides whether a batch, progress
 * report or finish still belongs to the window on screen. An import copies files on a worker;
 * finish_import() then takes a snapshot, hands the new records to the library and starts the
 * rebuild, and a successful rebuild ends in the licence-review filter. The scan-log commands read
 * the file that the scan jobs append to.
 */
#include "local/local_music.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/scan_log.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "local/scan_window.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

#include <chrono>

namespace vel {

LocalMusic::LocalMusic(AppContext& ctx, TrackTable& table) : QObject(&ctx), ctx_(ctx), table_(table) {}

LocalMusic::~LocalMusic() = default;

// Null before the first opening and again once the window has been destroyed, since QPointer
// clears itself.
LocalMusicScanWindow* LocalMusic::scan_window() const { return window_.data(); }

LocalMusicScanWindow* LocalMusic::show_local_music_scan()
{
    // The window deletes itself on close, which empties the QPointer, so a later call builds a
    // fresh window instead of showing the old one.
    if (!window_)
        window_ = new LocalMusicScanWindow(*this);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void LocalMusic::deliver(int scan, std::function<void(LocalMusicScanWindow&)> fn)
{
    // Called on the worker. This object outlives every job (the context
    // waits for its jobs before its children go); the window may not.
    QMetaObject::invokeMethod(
        this,
        [this, scan, fn = std::move(fn)] {
            // Tested on the GUI thread at the time of delivery, not when posting: the window may
            // have closed or started another scan while the call was queued. A late batch of scan
            // 1 is dropped once the window shows scan 2.
            if (window_ && window_->scan_id() == scan)
                fn(*window_);
        },
        Qt::QueuedConnection);
}

// Called on the GUI thread by the window, which stores the returned number as its scan id.
// Deliveries are queued to that same thread, so none can run before the number is stored. `flags`
// must not be null, as the worker dereferences it.
int LocalMusic::start_scan(LocalMusicScanWindow* window, const ScanOptions& options, std::shared_ptr<ScanFlags> flags)
{
    // Counted up before use, so the first scan is number 1 and no number is used twice by this
    // object.
    const int scan = ++next_scan_;
    window_ = window;
    // A count and not a flag: a scan whose window was closed may still be winding down when a new
    // window starts the next one.
    ++running_scans_;
    // Fixed at the start: a change of working folder meanwhile does not move the entry.
    const fs::path log_file = paths().local_scan_log;
    // A copy, because the worker uses it for the log message and should not read the context's
    // string while the GUI thread may change the language.
    const std::string lang = ctx_.lang();
    // Only the context cancels the job's token: when it goes, so does the window.
    auto token_holder = std::make_shared<CancelToken>();
    *token_holder = ctx_.jobs().run(
        this,
        [this, scan, options, flags, log_file, lang](const CancelToken& token) {
            ScanCallbacks callbacks;
            callbacks.found = [this, scan](std::vector<FoundFile>&& batch) {
                // Moved into shared storage because the callback goes through std::function, which
                // must be copyable: copying it then copies a pointer, not the list of files. The
                // window may empty the list, as the delivery runs at most once.
                auto shared = std::make_shared<std::vector<FoundFile>>(std::move(batch));
                deliver(scan, [shared](LocalMusicScanWindow& w) { w.add_found_paths(std::move(*shared)); });
            };
            callbacks.progress = [this, scan](const ScanProgress& progress) {
                deliver(scan, [progress](LocalMusicScanWindow& w) { w.update_progress(progress); });
            };
            // This only reports the end of the program. The user's cancel and pause travel
            // separately, through the shared flags.
            callbacks.stop_requested = [token] { return token.cancelled(); };
            ScanOutcome outcome = walk_music_files(options, *flags, callbacks);
            // Written here, so that a scan whose window was closed, or one
            // the program's end cut short, is logged all the same.
            try {
                ScanLogInput in;
                in.stopped = outcome.stopped;
                in.found = outcome.found;
                in.processed = outcome.processed;
                in.skipped = outcome.skipped;
                in.roots = options.roots;
                in.recursive = options.recursive;
                in.exclude_system = options.exclude_system;
                in.seconds = outcome.seconds;
                in.sample = outcome.sample;
                append_scan_log_entry(log_file, make_scan_log_entry(in));
                append_app_log(message(lang, "scan_log_written", {{"path", path_to_utf8(log_file)}}));
            } catch (const std::exception& error) {
                // A failed log entry must not cost the scan its result: the error goes to the
                // application log, and the outcome is still returned, so the finish below runs as
                // usual.
                append_app_log(std::string("Lokales Suchlog fehlgeschlagen: ") + error.what());
            }
            return outcome;
        },
        [this, scan, token_holder](ScanOutcome outcome) {
            // Comes before the early return, so the count drops for a cancelled job too.
            --running_scans_;
            if (token_holder->cancelled())
                return; // the program is closing
            // The found files posted before this reach the window first.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            // With the window gone or showing another scan, the result only goes to the status
            // line. The signal below is sent in both cases.
            if (window_ && window_->scan_id() == scan)
                window_->finish_scan(outcome);
            else
                ctx_.set_status(ctx_.qtext(outcome.stopped ? "scan_stopped" : "scan_done", {{"found", outcome.found}}));
            emit scan_finished(scan, outcome.stopped);
        });
    return scan;
}

void LocalMusic::import_local_music(const std::vector<fs::path>& files, std::function<void(ImportCounts)> done,
                                    std::function<void(const LocalImportProgress&)> progress)
{
    // One import at a time. A second request is not queued: its callback gets 0 and 0 at once, and
    // import_finished is not emitted for it.
    if (import_running_) {
        if (done)
            done({});
        return;
    }
    import_running_ = true;
    // Paths and language are taken here on the GUI thread and copied into the job, so a change of
    // either during the import does not affect it.
    const fs::path catalog = paths().catalog;
    const fs::path tracks = paths().tracks_dir;
    const std::string lang = ctx_.lang();
    // Shared so that the queued progress calls can hold the callback without copying it. It may be
    // an empty function, which is why it is tested before the call.
    auto report = std::make_shared<std::function<void(const LocalImportProgress&)>>(std::move(progress));
    // The finish callback needs the token that run() returns, but has to be built before run() is
    // called. Both share this holder, which the assignment fills afterwards.
    auto token_holder = std::make_shared<CancelToken>();
    *token_holder = ctx_.jobs().run(
        this,
        [this, files, catalog, tracks, lang, report](const CancelToken& token) {
            using Clock = std::chrono::steady_clock;
            Clock::time_point last{};
            const auto post = [&](const LocalImportProgress& p) {
                const Clock::time_point now = Clock::now();
                // Passes on at most one report per 100 ms, so that many small files do not flood
                // the event queue. After a report at 1000 ms, one at 1040 ms is dropped and one at
                // 1120 ms is posted. The report with done equal to total skips the limit, so the
                // display reaches its end.
                if (p.done != p.total && now - last < std::chrono::milliseconds(100))
                    return;
                last = now;
                QMetaObject::invokeMethod(
                    this, [report, p] { if (*report) (*report)(p); }, Qt::QueuedConnection);
            };
            // Read afresh: the generator may have written it since the load.
            const Json records = read_catalog_records(catalog);
            return import_local_files(files, records, tracks, lang, post, [token] { return token.cancelled(); });
        },
        [this, token_holder, done = std::move(done)](LocalImport result) {
            if (token_holder->cancelled()) {
                import_running_ = false; // the program is closing: nothing is written
                return;
            }
            finish_import(std::move(result), done);
        });
}

// Second half of an import, on the GUI thread. Both outcomes clear the running flag, show a
// dialog, call `done` and emit import_finished; the catalog is touched only when there is no error
// and something was added.
void LocalMusic::finish_import(LocalImport result, const std::function<void(ImportCounts)>& done)
{
    // Delivers the progress reports still queued, so that none arrives after `done` has told the
    // window that the import is over.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    import_running_ = false;
    // The scan window may have been closed during the import; the dialogs then belong to the main
    // window.
    QWidget* owner = window_ ? static_cast<QWidget*>(window_.data()) : ctx_.window();
    const std::string& lang = ctx_.lang();
    if (!result.error.empty()) {
        append_app_log("Lokaler Import fehlgeschlagen: " + result.error);
        ctx_.dialogs().error(owner, qs(APP_NAME),
                             qs(pick(lang, "Der Import wurde abgebrochen:\n", "The import stopped:\n")) +
                                 qs(result.error) + QStringLiteral("\n\n") +
                                 qs(pick(lang,
                                         "Der Katalog bleibt unveraendert; schon kopierte Dateien bleiben im "
                                         "Titelordner und werden beim naechsten Import wiederverwendet.",
                                         "The catalog stays as it was; files copied so far stay in the track "
                                         "folder and are reused by the next import.")));
        if (done)
            done({});
        emit import_finished(0, 0);
        return;
    }
    // With known files only there is no snapshot, write or rebuild, and so no import_rebuilt
    // signal either.
    if (result.added > 0) {
        // Must come before write_changes(), so that the snapshot shows the catalog without this
        // import.
        create_catalog_snapshot("local_scan");
        // Taken once, so all records of one import carry the same time.
        const std::string now = local_now_text();
        std::vector<CatalogChange> changes;
        changes.reserve(result.records.size());
        for (Json& record : result.records) {
            CatalogChange change;
            // Matched by the identifier alone: two files of one name are
            // two records, not one.
            change.aliases = {string_field(record, "track_id")};
            change.fields = Json::object();
            // The identifier has to be read before this line, which moves the record away and
            // leaves nothing to read it from.
            change.new_record = std::move(record);
            change.document_fields = {{"last_local_scan_import", now}};
            changes.push_back(std::move(change));
        }
        // Merged under the lock into the catalog as it is then, so a
        // generator run that ended meanwhile keeps its records.
        const QPointer<LocalMusic> self(this);
        ctx_.library().write_changes(std::move(changes), "local_scan", false, [self] {
            if (!self)
                return;
            // Outside the writer's own call, and never while the program closes.
            QTimer::singleShot(0, self.data(), [self] {
                // The rebuild starts only from the write's callback, so it works on a catalog that
                // already has the new records. `self` is tested again when it ends, since the
                // object may be gone by then.
                self->ctx_.run_builder({"--reuse-json", "--verbose"}, [self](bool ok) {
                    if (!self)
                        return;
                    // After a failed rebuild the user's filter and columns stay as they are; the
                    // signal reports either result.
                    if (ok)
                        self->activate_local_license_review_filter();
                    emit self->import_rebuilt(ok);
                });
            });
        });
        append_app_log("Lokale Musik importiert: " + std::to_string(result.added) + " neu, " +
                       std::to_string(result.known) + " bekannt");
    }
    const QString text = ctx_.qtext("scan_import_done", {{"added", result.added}, {"known", result.known}});
    ctx_.set_status(text);
    ctx_.dialogs().info(owner, ctx_.qtext("local_scan_title"), text);
    if (done)
        done({result.added, result.known});
    emit import_finished(result.added, result.known);
}

// Leaves the table showing the imported tracks for licence review. The setting is written
// separately from the entry because the entry may not exist, and the filter is applied last, once
// text, setting and columns are in place.
void LocalMusic::activate_local_license_review_filter()
{
    const QString filter = QStringLiteral("local-scan");
    if (QLineEdit* entry = table_.filter_entry())
        entry->setText(filter);
    ctx_.settings()["search_filter"] = "local-scan";
    ctx_.save_settings_quietly();
    try {
        table_.columns().apply_column_profile("license");
    } catch (...) {
        // The filter matters more than the columns.
    }
    table_.apply_filter();
    ctx_.set_status(ctx_.qtext("license_review_filter_set"));
}

// Takes the last entry of the log as the latest. The page has a fixed name in the cache folder, so
// each call replaces the page of the one before.
void LocalMusic::open_latest_scan_log()
{
    const std::vector<Json> entries = load_scan_log_entries(paths().local_scan_log);
    if (entries.empty()) {
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("scan_log_export"), ctx_.qtext("scan_log_export_empty"));
        return;
    }
    const fs::path page = paths().cache_dir / "velmora_latest_scan.html";
    write_scan_log_html({entries.back()}, page, ctx_.text("scan_log_open_latest"));
    ctx_.desktop().open_url(qs(file_url(page)));
    const std::string text = ctx_.text("scan_log_latest_done", {{"path", path_to_utf8(page)}});
    append_app_log(text);
    ctx_.set_status(text);
}

void LocalMusic::export_scan_logs()
{
    const std::vector<Json> entries = load_scan_log_entries(paths().local_scan_log);
    const QString title = ctx_.qtext("scan_log_export");
    if (entries.empty()) {
        ctx_.dialogs().info(ctx_.window(), title, ctx_.qtext("scan_log_export_empty"));
        return;
    }
    const std::optional<QString> folder = ctx_.dialogs().choose_folder(ctx_.window(), title, path_qs(paths().cache_dir));
    // No folder, or an empty one, means the user backed out: nothing is written and no message
    // appears.
    if (!folder || folder->isEmpty())
        return;
    const fs::path target = path_from_utf8(ss(*folder));
    // One stamp for both names, so that the CSV and HTML files of an export can be matched.
    const std::string stamp = local_now_stamp();
    const fs::path csv = target / ("velmora_scan_logs_" + stamp + ".csv");
    const fs::path html = target / ("velmora_scan_logs_" + stamp + ".html");
    write_file_atomic(csv, scan_log_csv(entries));
    write_scan_log_html(entries, html);
    const std::string text =
        ctx_.text("scan_log_export_done", {{"csv", path_to_utf8(csv)}, {"html", path_to_utf8(html)}});
    append_app_log(text);
    ctx_.set_status(text);
    ctx_.dialogs().info(ctx_.window(), title, qs(text));
}

LocalMusic* install_local_music(AppContext& ctx, TrackTable& table)
{
    // The context is the parent and owns the object. The operations below keep a plain pointer to
    // it, so they must not be called once the context has begun to delete its children.
    auto* local = new LocalMusic(ctx, table);
    ctx.register_operation("show_local_music_scan", [local] { local->show_local_music_scan(); });
    ctx.register_operation("export_scan_logs", [local] { local->export_scan_logs(); });
    ctx.register_operation("open_latest_scan_log", [local] { local->open_latest_scan_log(); });
    return local;
}

} // namespace vel
