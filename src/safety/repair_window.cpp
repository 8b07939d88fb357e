/*
 * Shows what a catalog repair would do, and carries it out once the user agrees. A worker analyses
 * the catalog into a shared RepairWork, the window lists its rows, and the same object then passes
 * through relinking, optional downloads and the final write, which compares its records with its
 * originals. Workers do the slow steps, while dialogs, popups and the busy flag are handled in the
 * completions. The catalog path is compared again after the analysis and before the write, so a
 * run never lands in another working folder's catalog.
 */
#include "safety/repair_window.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_deletion.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "safety/text_rows_model.h"
#include "widgets/look.h"
#include "widgets/popups.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace vel {

namespace {

// Pixel widths in the order action, title, path, target; the headings and the row cells below must
// keep the same order.
constexpr int COLUMN_WIDTHS[] = {90, 220, 310, 350};

// Carries the analysis from the worker to its completion. When ok is true, work is set; otherwise
// work stays null and error holds the text for the dialog.
struct DryRun {
    bool ok = false;
    std::string error;
    std::shared_ptr<RepairWork> work;
};

// Sum of one download run: how many records got a file, and which older files were replaced. The
// older files stay on disk until the catalog has been written.
struct Downloads {
    int downloaded = 0;
    std::vector<fs::path> superseded;
};

} // namespace

// Builds the window from a finished analysis. It shares the work with its creator and copies the
// rows into text cells, so the table does not follow later changes to the work.
RepairDryRunWindow::RepairDryRunWindow(AppContext& ctx, std::shared_ptr<RepairWork> work, QWidget* parent)
    : QWidget(parent, Qt::Window), work_(std::move(work))
{
    setObjectName(QStringLiteral("repair_dry_run"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ctx.qtext("repair_dry_run"));
    apply_child_icon(this);
    resize(980, 520);
    const std::string& lang = ctx.lang();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    summary_ = new QLabel(ctx.qtext("repair_dry_summary", {{"count", work_->rows.size()}}), this);
    summary_->setObjectName(QStringLiteral("repair_summary"));
    summary_->setFont(ui_font(10, true));
    layout->addWidget(summary_);

    // Each row becomes four strings; their order has to match the headings given to the model.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(work_->rows.size());
    for (const RepairRow& row : work_->rows) rows.push_back({row.action, row.title, row.path, row.target});
    table_ = new QTreeView(this);
    table_->setObjectName(QStringLiteral("repair_table"));
    table_->setRootIsDecorated(false);
    table_->setUniformRowHeights(true);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    model_ = new TextRowsModel({qs(pick(lang, "Aktion", "Action")), qs(pick(lang, "Titel", "Title")),
                                qs(pick(lang, "Pfad", "Path")), qs(pick(lang, "Ziel", "Target"))},
                               std::move(rows), {}, table_);
    table_->setModel(model_);
    table_->header()->setStretchLastSection(true);
    // The first three columns take 90 + 220 + 310 = 620 pixels of the 980 wide window; the last
    // one stretches over what remains.
    for (int c = 0; c < 4; ++c) table_->setColumnWidth(c, COLUMN_WIDTHS[c]);
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    execute_ = new QPushButton(ctx.qtext("repair_execute"), this);
    execute_->setObjectName(QStringLiteral("repair_execute"));
    execute_->setAutoDefault(false);
    empty_ = new QLabel(ctx.qtext("repair_empty"), this);
    empty_->setObjectName(QStringLiteral("repair_empty"));
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("repair_close"));
    close_->setAutoDefault(false);
    buttons->addWidget(execute_);
    buttons->addWidget(empty_, 1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    // An empty plan leaves the window open for reading, but the execute button is disabled, so no
    // run can be started from it.
    const bool empty = work_->rows.empty();
    execute_->setEnabled(!empty);
    empty_->setVisible(empty);
    // With rows present the label is hidden and its stretch no longer fills the gap. The spacer
    // goes in at index 2, between the label and the close button, and keeps that button at the
    // right edge.
    if (!empty) buttons->insertStretch(2, 1);

    // The request goes out before the window closes. Closing deletes the window, so whoever
    // handles the signal must hold its own reference to the work.
    connect(execute_, &QPushButton::clicked, this, [this] {
        emit execute_requested();
        close();
    });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

// The context becomes the parent and so owns this object.
CatalogRepair::CatalogRepair(AppContext& ctx) : QObject(&ctx), ctx_(ctx)
{
    ctx.register_operation("repair_catalog", [this] { repair_catalog(); });
    // The lambda holds its own reference to the flag, the same one the download job reads.
    connect(&ctx, &AppContext::closing, this, [stop = stop_] { stop->store(true); });
    // A dry run belongs to the catalog it read.
    connect(&ctx, &AppContext::folder_changed, this, [this] {
        // Closing here only drops the plan; a run starts from the execute button alone. The
        // QPointer becomes null once the window is deleted.
        if (window_) window_->close();
    });
}

// Opens at most one dry run at a time. An open window is brought to the front without a new
// analysis, so its rows stay as they were when it was created.
void CatalogRepair::repair_catalog()
{
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    if (busy_) {
        ctx_.set_status(std::string(pick(ctx_.lang(), "Eine Katalogreparatur laeuft noch.",
                                         "A catalog repair is still running.")));
        return;
    }
    // Set before the job is queued, so a second call while the worker reads ends at the check
    // above.
    busy_ = true;
    const QString title = ctx_.qtext("repair_catalog");
    QPointer<BusyPopup> popup = show_progress_popup(ctx_.window(), title);
    ctx_.jobs().run(
        this,
        [catalog = paths().catalog](const CancelToken&) {
            DryRun run;
            try {
                // Read anew: the generator may have written since the load.
                RepairDryRun dry = analyze_catalog_file_repair(catalog);
                // Missing and unreadable catalogs are both turned into exceptions, so they leave
                // through the one handler that fills error.
                if (dry.missing) throw std::runtime_error("catalog not found: " + path_to_utf8(catalog));
                if (!dry.error.empty()) throw std::runtime_error(dry.error);
                run.work = std::make_shared<RepairWork>(std::move(dry.work));
                run.ok = true;
            } catch (const std::exception& e) {
                run.error = e.what();
            }
            return run;
        },
        [this, popup, title, catalog = paths().catalog](DryRun run) {
            // Released before the folder check below, so a result that is thrown away does not
            // block the next repair.
            busy_ = false;
            if (popup) popup->close();
            if (paths().catalog != catalog) return; // another working folder meanwhile
            if (!run.ok) {
                ctx_.dialogs().error(ctx_.window(), title,
                                     qs(pick(ctx_.lang(), "Der Katalog konnte nicht gelesen werden:\n",
                                             "The catalog could not be read:\n"))
                                         + qs(run.error));
                return;
            }
            auto* window = new RepairDryRunWindow(ctx_, run.work, ctx_.window());
            window_ = window;
            // The lambda keeps the work alive by itself, independent of the window that shows it.
            connect(window, &RepairDryRunWindow::execute_requested, this, [this, work = run.work] {
                ctx_.guarded("execute_catalog_repair", [&] { execute_catalog_repair(work); });
            });
            // Without a main window an empty rectangle is passed as the area to centre on.
            window->move(centered_child_position(ctx_.window() ? ctx_.window()->geometry() : QRect(), window->size()));
            window->show();
            window->raise();
            if (run.work->rows.empty()) ctx_.set_status(ctx_.qtext("repair_empty"));
            append_app_log("Reparatur-Trockenlauf: " + std::to_string(run.work->rows.size()) + " Aktionen");
        });
}

// First stage of the run: snapshot, then relinks on a worker, then the question about downloads.
// Both answers end in finish_catalog_repair, one directly and one by way of start_downloads.
void CatalogRepair::execute_catalog_repair(std::shared_ptr<RepairWork> work)
{
    if (busy_ || !work) return;
    busy_ = true;
    // Remembered for the whole run; finish_catalog_repair compares it with the current path before
    // it writes.
    catalog_ = paths().catalog;
    create_catalog_snapshot("repair");
    ctx_.jobs().run(
        this, [work](const CancelToken&) { return relink_repair_records(*work); },
        [this, work](int relinked) {
            // Worked out after the relinks, so the numbers in the question describe what that step
            // left over. With 5 records missing and 3 of them downloadable, the prompt receives
            // both 5 and 3.
            const std::vector<std::size_t> downloadable = downloadable_repair_records(*work);
            const std::size_t missing = missing_repair_records(*work).size();
            bool fetch = false;
            // With nothing to download no question is asked, and the run finishes with zero
            // downloads.
            if (!downloadable.empty())
                fetch = ctx_.dialogs().ask_yes_no(
                    ctx_.window(), ctx_.qtext("repair_catalog"),
                    ctx_.qtext("repair_download_prompt", {{"count", missing}, {"downloadable", downloadable.size()}}));
            if (fetch)
                start_downloads(work, relinked, downloadable);
            else
                finish_catalog_repair(work, relinked, 0, {});
        });
}

// Fetches the chosen records one after another on a worker. The list holds indexes into
// work->records, so that vector must not be reordered or resized between the question and the end
// of the job.
void CatalogRepair::start_downloads(std::shared_ptr<RepairWork> work, int relinked,
                                    std::vector<std::size_t> downloadable)
{
    // Kept in a member because the progress calls below look it up later, on this object's thread.
    popup_ = show_progress_popup(ctx_.window(), ctx_.qtext("repair_catalog"));
    ctx_.jobs().run(
        this,
        [this, work, downloadable, stop = stop_](const CancelToken&) {
            Downloads result;
            RedownloadOptions options;
            // A raw pointer is enough, since the job's own copy of stop keeps the flag alive until
            // the loop is done.
            options.cancel = stop.get();
            const std::size_t total = downloadable.size();
            // The flag is tested before each record, and what was fetched until then is still
            // returned and counted.
            for (std::size_t n = 0; n < total && !stop->load(); ++n) {
                // A reference, not a copy: changes made by the download must land in
                // work->records, where the final comparison finds them.
                Json& record = work->records[downloadable[n]];
                const std::string title = string_field(record, "title");
                // For the first of three records this gives "1/3: " and the title; a record
                // without a title shows its download address instead.
                const std::string detail = std::to_string(n + 1) + "/" + std::to_string(total) + ": "
                                           + (title.empty() ? trim(string_field(record, "download_url")) : title);
                // Widgets may be touched only on their own thread, so the text is posted there.
                // The popup may be gone by then, hence the test.
                QMetaObject::invokeMethod(
                    this, [this, detail] { if (popup_) popup_->set_detail(qs(detail)); }, Qt::QueuedConnection);
                try {
                    RedownloadResult got = download_original_for_record(record, options);
                    if (got.path) ++result.downloaded;
                    if (!got.superseded.empty()) result.superseded.push_back(got.superseded);
                } catch (const std::exception& e) {
                    // One failed track does not stop the others.
                    append_app_log("Download fehlgeschlagen: " + title + ": " + e.what());
                }
            }
            return result;
        },
        [this, work, relinked](Downloads result) {
            finish_catalog_repair(work, relinked, result.downloaded, std::move(result.superseded));
            if (popup_) popup_->close();
        });
}

// Last stage: turns the difference between originals and records into catalog changes, writes
// them, and only then reloads and removes replaced files.
void CatalogRepair::finish_catalog_repair(std::shared_ptr<RepairWork> work, int relinked, int downloaded,
                                          std::vector<fs::path> superseded)
{
    if (paths().catalog != catalog_) {
        // The working folder changed while the run went on: its records are
        // not this catalog's.
        busy_ = false;
        append_app_log("Katalogreparatur verworfen: anderer Arbeitsordner");
        return;
    }
    const int missing = count_missing_repair_records(*work);
    // Only what the run changed, on the stored record it was read as: edits
    // made while the downloads ran stay.
    std::vector<CatalogChange> changes;
    // originals and records are parallel: index i must mean the same record in both. Records
    // without a difference produce no change entry.
    for (std::size_t i = 0; i < work->records.size(); ++i) {
        Json fields = repair_changed_fields(work->originals[i], work->records[i]);
        if (fields.empty()) continue;
        CatalogChange change;
        // The identity comes from the original, because the stored record still looks like that
        // while the changed one may not.
        change.aliases = {record_identity(work->originals[i])};
        change.fields = std::move(fields);
        change.first_match_only = true;
        changes.push_back(std::move(change));
    }
    const FmtArgs counts = {{"relinked", relinked}, {"downloaded", downloaded}, {"missing", missing}};
    const std::string text = ctx_.text("repair_done", counts);
    // The log is German in both languages.
    const std::string logged = message("de", "repair_done", counts);
    // On this path busy_ stays set until the callback runs, so no second repair reads the catalog
    // before this one is written.
    ctx_.library().write_changes(std::move(changes), "repair", true,
                                 [this, text, logged, superseded = std::move(superseded)] {
        busy_ = false;
        ctx_.library().load();
        remove_superseded(superseded);
        append_app_log(logged);
        ctx_.set_status(text);
        ctx_.dialogs().info(ctx_.window(), ctx_.qtext("repair_catalog"), qs(text));
    });
}

// Reads the catalog again on a worker and passes on both the replaced files and the records still
// listed, so that files in use can be held back.
void CatalogRepair::remove_superseded(std::vector<fs::path> files)
{
    if (files.empty()) return;
    // The file a download replaced goes only once the catalog no longer
    // names it.
    ctx_.jobs().run([files = std::move(files), catalog = paths().catalog](const CancelToken&) {
        CatalogRead read = CatalogFile(catalog).read();
        // Without a readable catalog nothing shows which files are still in use, so none is
        // deleted.
        if (!read.document) return;
        std::vector<Json> kept;
        const Json& list = field(*read.document, "records");
        if (list.is_array())
            for (const Json& record : list) kept.push_back(record);
        std::vector<Json> named;
        // The deletion check works on records, so each path is wrapped in a small one that has
        // only local_path.
        for (const fs::path& file : files) named.push_back(Json{{"local_path", path_to_utf8(file)}});
        remove_record_files(deletable_record_files(named, kept));
    });
}

} // namespace vel
