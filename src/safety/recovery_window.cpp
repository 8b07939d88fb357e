/*
 * Searches known sources for catalog records, shows the finds for review and merges them into the
 * catalog on request. CatalogRecovery scans on a worker, where the display rows are prepared too,
 * and opens a RecoveryReviewWindow only if there are candidates. The window does no catalog work
 * itself: it emits signals to merge, to open a source or to decline, and CatalogRecovery acts on
 * them. Window and merge job share one read-only scan. Closing the window unmerged stores the
 * identities of its records, which later quiet checks then skip.
 */
#include "safety/recovery_window.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "safety/text_rows_model.h"
#include "widgets/look.h"
#include "widgets/popups.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vel {

namespace {

QString app_title() { return qs(APP_NAME); }

// Pixel widths by column: count, modified, source. build() sets them in a loop with a fixed count,
// so a new column needs a change there as well.
constexpr int SOURCE_WIDTHS[] = {90, 160, 780};
// Title, creator, source, license and local path. Together they take 1110 pixels, more than the
// window's 1080, so this list scrolls sideways.
constexpr int ENTRY_WIDTHS[] = {300, 170, 160, 120, 360};

// Carries the merge result back from the worker; error has a meaning only while ok is false.
struct MergeOutcome {
    bool ok = false;
    RecoveryMerge merge;
    std::string error;
};

} // namespace

// Runs on the scan worker, so that a long candidate list is formatted without holding up the
// interface. Rows and identities are added together and so share the order of the candidates.
RecoveryOffer make_recovery_offer(RecoveryScan scan)
{
    RecoveryOffer offer;
    offer.source_rows = catalog_recovery_source_rows(scan.sources);
    offer.entry_rows.reserve(scan.candidates.size());
    for (const RecoveryCandidate& candidate : scan.candidates) {
        const Json& r = candidate.record;
        // The order of these values must match the header labels given to the model in build().
        offer.entry_rows.push_back({record_value(r, "title"), record_value(r, "creator"), record_value(r, "source"),
                                    record_value(r, "license"), candidate.shown_local_path()});
        offer.identities.push_back(record_identity(r));
    }
    // Moved last, because the loop above still reads the candidates from scan.
    offer.scan = std::move(scan);
    return offer;
}

// The initializers move the scan and the identities out of the offer, so build() may use only its
// row lists. The scan is held by a shared pointer to const because a merge on another thread may
// still read it after the window is gone.
RecoveryReviewWindow::RecoveryReviewWindow(AppContext& ctx, RecoveryOffer offer, QWidget* parent)
    : QWidget(parent, Qt::Window), scan_(std::make_shared<const RecoveryScan>(std::move(offer.scan))),
      identities_(std::move(offer.identities))
{
    setObjectName(QStringLiteral("catalog_recovery_review"));
    // An accepted close also deletes the window, so code that outlives it must hold a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ctx.qtext("catalog_recovery_review"));
    apply_child_icon(this);
    resize(1080, 640);
    build(ctx, offer);
}

void RecoveryReviewWindow::build(AppContext& ctx, RecoveryOffer& offer)
{
    const std::string& lang = ctx.lang();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    // The count comes from scan_, since the scan inside the offer is already emptied by the move.
    intro_ = new QLabel(ctx.qtext("catalog_recovery_review_intro", {{"count", scan_->candidates.size()}}), this);
    intro_->setObjectName(QStringLiteral("recovery_intro"));
    intro_->setFont(ui_font(10, true));
    intro_->setWordWrap(true);
    layout->addWidget(intro_);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("recovery_tabs"));
    layout->addWidget(tabs_, 1);

    sources_ = new QTreeWidget(tabs_);
    sources_->setObjectName(QStringLiteral("recovery_sources"));
    sources_->setRootIsDecorated(false);
    sources_->setUniformRowHeights(true);
    sources_->setSelectionMode(QAbstractItemView::SingleSelection);
    sources_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sources_->setHeaderLabels({ctx.qtext("count"), qs(pick(lang, "Geaendert", "Modified")),
                               qs(pick(lang, "Quelle", "Source"))});
    sources_->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    sources_->header()->setStretchLastSection(true);
    for (int c = 0; c < 3; ++c) sources_->setColumnWidth(c, SOURCE_WIDTHS[c]);
    for (const RecoverySourceRow& row : offer.source_rows) {
        auto* item = new QTreeWidgetItem(sources_, {qs(std::to_string(row.count)), qs(row.modified), qs(row.label)});
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(2, qs(row.label));
        // The file's path is stored beside the visible label, which need not be a path; the open
        // button reads it from this role.
        item->setData(2, Qt::UserRole, path_qs(row.file));
    }
    // Selecting the first row gives the open button a target from the start.
    if (sources_->topLevelItemCount() > 0) sources_->setCurrentItem(sources_->topLevelItem(0));
    tabs_->addTab(sources_, ctx.qtext("catalog_recovery_sources"));

    entries_ = new QTreeView(tabs_);
    entries_->setObjectName(QStringLiteral("recovery_entries"));
    entries_->setRootIsDecorated(false);
    entries_->setUniformRowHeights(true);
    entries_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    entries_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    entries_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The model takes over the prepared rows and belongs to the view, which deletes it.
    entries_model_ = new TextRowsModel({qs(pick(lang, "Titel", "Title")), qs(pick(lang, "Urheber", "Creator")),
                                        qs(pick(lang, "Quelle", "Source")), qs(pick(lang, "Lizenz", "License")),
                                        QStringLiteral("Local")},
                                       std::move(offer.entry_rows), {}, entries_);
    entries_->setModel(entries_model_);
    // Columns keep their set widths here; the horizontal scroll bar reaches those beyond the edge.
    entries_->header()->setStretchLastSection(false);
    for (int c = 0; c < 5; ++c) entries_->setColumnWidth(c, ENTRY_WIDTHS[c]);
    tabs_->addTab(entries_, ctx.qtext("catalog_recovery_entries"));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    open_source_ = new QPushButton(ctx.qtext("catalog_recovery_open_source"), this);
    open_source_->setObjectName(QStringLiteral("recovery_open_source"));
    apply_ = new QPushButton(ctx.qtext("catalog_recovery_apply"), this);
    apply_->setObjectName(QStringLiteral("recovery_apply"));
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("recovery_close"));
    for (QPushButton* button : {open_source_, apply_, close_}) button->setAutoDefault(false);
    buttons->addWidget(open_source_);
    buttons->addWidget(apply_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(open_source_, &QPushButton::clicked, this, [this] {
        const QTreeWidgetItem* item = sources_->currentItem();
        // There is no current item when the list of sources is empty, and a click then does
        // nothing.
        if (item) emit open_source_requested(item->data(2, Qt::UserRole).toString());
    });
    connect(apply_, &QPushButton::clicked, this, &RecoveryReviewWindow::merge_requested);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

// More than a visual change: closeEvent() reads the disabled apply button as "a merge is running"
// and refuses to close.
void RecoveryReviewWindow::set_busy(bool busy)
{
    for (QPushButton* button : {open_source_, apply_, close_}) button->setEnabled(!busy);
}

// Closes without counting the records as declined. The flag must be set before close(), because
// closeEvent() runs inside that call and would otherwise refuse it while the buttons are disabled.
// A folder change uses this too, although nothing was merged.
void RecoveryReviewWindow::close_merged()
{
    merged_ = true;
    close();
}

void RecoveryReviewWindow::closeEvent(QCloseEvent* event)
{
    // A merge on its way finishes without the window; closing meanwhile
    // would count its records as declined.
    if (!apply_->isEnabled() && !merged_) {
        event->ignore();
        return;
    }
    // Emitted before the base class finishes the close, while the receiver can still read the
    // identities from the window.
    if (!merged_) emit declined();
    QWidget::closeEvent(event);
}

CatalogRecovery::CatalogRecovery(AppContext& ctx) : QObject(&ctx), ctx_(ctx)
{
    ctx.register_operation("check_catalog_recovery_sources_on_start",
                           [this] { check_catalog_recovery_sources_on_start(); });
    ctx.register_operation("recover_catalog_from_known_sources:interactive",
                           [this] { recover_catalog_from_known_sources(true); });
    // Both operation names run the interactive form, which reports errors and empty results to the
    // user.
    ctx.register_operation("recover_catalog_from_known_sources", [this] { recover_catalog_from_known_sources(true); });
    // What was found belongs to the folder it was found for.
    connect(&ctx, &AppContext::folder_changed, this, [this] {
        // The user has not rejected these records, so the window closes without a decline. During
        // a merge it is left alone, as the merge's own callback still has to deal with it.
        if (window_ && !merging_) window_->close_merged();
    });
}

// Starts a scan unless a review is open or recovery is busy. With interactive false it stays
// silent about errors, empty results and a running scan, and shows itself only when there is
// something to review.
void CatalogRecovery::recover_catalog_from_known_sources(bool interactive)
{
    if (window_) {
        if (interactive) {
            window_->show();
            window_->raise();
            window_->activateWindow();
        }
        return;
    }
    if (busy()) {
        if (interactive)
            ctx_.set_status(std::string(pick(ctx_.lang(), "Die Katalog-Rettung laeuft noch.",
                                             "The catalog recovery is still running.")));
        return;
    }
    scanning_ = true;
    // Stays null for a quiet check, which the callback's test covers.
    QPointer<BusyPopup> popup;
    if (interactive) popup = show_progress_popup(ctx_.window(), ctx_.qtext("catalog_recovery_review"));
    RecoveryScanOptions options;
    // The quiet check does not offer again what the user closed unmerged.
    if (!interactive) options.skip_identities = declined_identities(ctx_.settings());
    RecoveryIndex* index = &working_folder_recovery_index();
    // Remembered so that the callback can tell whether the working folder changed during the scan.
    const fs::path catalog = paths().catalog;
    ctx_.jobs().run(
        this,
        [index, options = std::move(options)](const CancelToken& token) mutable {
            // The scan knows only this function, not the job system; the token is copied into it
            // so that it can ask at any time during the work.
            options.cancelled = [token] { return token.cancelled(); };
            try {
                return make_recovery_offer(scan_catalog_recovery(*index, options));
            } catch (const std::exception& e) {
                // A failure travels as an offer that holds only the error text, so the callback
                // handles a single result type.
                RecoveryOffer failed;
                failed.scan.error = e.what();
                return failed;
            }
        },
        [this, popup, interactive, catalog](RecoveryOffer offer) {
            const RecoveryScan& scan = offer.scan;
            // Reset ahead of the returns below, so that no outcome leaves the scan marked as
            // running.
            scanning_ = false;
            if (popup) popup->close();
            // Finds for the former folder are dropped without a message, even for an interactive
            // scan.
            if (paths().catalog != catalog) return; // another working folder meanwhile
            if (!scan.error.empty() || scan.catalog_unreadable) {
                if (interactive)
                    ctx_.dialogs().error(ctx_.window(), app_title(),
                                         ctx_.qtext("catalog_recovery_failed", {{"error", scan.error}}));
                return;
            }
            if (scan.candidates.empty()) {
                if (interactive)
                    ctx_.dialogs().info(ctx_.window(), app_title(),
                                        ctx_.qtext("catalog_recovery_none", {{"count", ctx_.library().size()}}));
                return;
            }
            // The offer is moved away here, so scan, which refers into it, must not be used after
            // this line.
            show_catalog_recovery_review(std::move(offer));
        });
}

void CatalogRecovery::show_catalog_recovery_review(RecoveryOffer offer)
{
    auto* window = new RecoveryReviewWindow(ctx_, std::move(offer), ctx_.window());
    window_ = window;
    // The raw pointer in these handlers is valid whenever they run, because Qt drops the
    // connections when the window is destroyed.
    connect(window, &RecoveryReviewWindow::merge_requested, this, [this, window] {
        ctx_.guarded("finish_catalog_recovery", [&] { finish_catalog_recovery(window); });
    });
    connect(window, &RecoveryReviewWindow::open_source_requested, this,
            [this, window](const QString& path) { open_source(window, path); });
    connect(window, &RecoveryReviewWindow::declined, this, [this, window] { decline(window->identities()); });
    // Without a main window an empty rectangle is passed instead of its geometry.
    window->move(centered_child_position(ctx_.window() ? ctx_.window()->geometry() : QRect(), window->size()));
    window->show();
    window->raise();
}

void CatalogRecovery::open_source(RecoveryReviewWindow* window, const QString& path)
{
    // With an error code exists() does not throw, and a path that cannot be checked counts as
    // missing. A missing file is passed over quietly; the error box is for one that exists but
    // could not be opened.
    std::error_code ec;
    if (path.isEmpty() || !fs::exists(path_from_utf8(ss(path)), ec)) return;
    if (ctx_.desktop().open_file(path)) return;
    ctx_.dialogs().error(window, ctx_.qtext("catalog_recovery_open_source"),
                         qs(pick(ctx_.lang(), "Die Quelle konnte nicht geoeffnet werden:\n",
                                 "The source could not be opened:\n"))
                             + path);
}

void CatalogRecovery::decline(const std::vector<std::string>& identities)
{
    // Goes into the settings from which the quiet scan takes its identities to skip.
    remember_declined(ctx_.settings(), identities);
    ctx_.save_settings_quietly();
}

// Runs the merge on a worker while the window stays open but locked. On success the window closes;
// on failure it is unlocked so that the user can try again or decline.
void CatalogRecovery::finish_catalog_recovery(RecoveryReviewWindow* window)
{
    // A second request during a merge is ignored, so two merges never write at the same time.
    if (merging_ || !window) return;
    merging_ = true;
    window->set_busy(true);
    // Taken before the worker starts, so the snapshot holds the catalog without the merged
    // records.
    create_catalog_snapshot("catalog_recovery");
    QPointer<BusyPopup> popup = show_progress_popup(window, ctx_.qtext("catalog_recovery_apply"));
    // The window can be destroyed while the worker runs, for example with its parent, so the
    // callback tests this pointer before each use.
    QPointer<RecoveryReviewWindow> guard(window);
    ctx_.jobs().run(
        this,
        [scan = window->shared_scan()](const CancelToken&) {
            MergeOutcome outcome;
            try {
                outcome.merge = merge_recovery_candidates(scan->candidates, scan->sources);
                // Reached only if the merge did not throw; otherwise ok stays false and the
                // callback shows the error.
                outcome.ok = true;
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            return outcome;
        },
        [this, popup, guard](MergeOutcome outcome) {
            merging_ = false;
            if (popup) popup->close();
            // An error box belongs to the review window while that exists, otherwise to the main
            // window.
            QWidget* owner = guard ? static_cast<QWidget*>(guard.data()) : ctx_.window();
            if (!outcome.ok) {
                // Enabling the buttons also lets closeEvent() accept a close again.
                if (guard) guard->set_busy(false);
                const QString text = ctx_.qtext("catalog_recovery_failed", {{"error", outcome.error}});
                ctx_.set_status(text);
                ctx_.dialogs().error(owner, app_title(), text);
                return;
            }
            append_app_log("Katalog-Rettung: " + join(outcome.merge.source_texts, "; "));
            // Loaded before the builder starts, so the merged records do not have to wait for the
            // rebuild to appear in the library.
            ctx_.library().load();
            ctx_.run_builder({"--reuse-json", "--verbose"});
            // Closes as merged, so that the records just added are not stored as declined.
            if (guard) guard->close_merged();
            const QString text =
                ctx_.qtext("catalog_recovery_done", {{"added", outcome.merge.added}, {"total", outcome.merge.total}});
            ctx_.set_status(text);
            // The main window is the parent, since the review window has just been closed and is
            // about to be deleted.
            ctx_.dialogs().info(ctx_.window(), app_title(), text);
        });
}

} // namespace vel
