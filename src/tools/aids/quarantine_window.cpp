/*
 * Lists the tracks marked new in a dialog and accepts or rejects the chosen ones. refill() fills
 * candidates_ and the tree together, and chosen_records() maps selected rows back to candidates_
 * by the index stored in them. update_new_flags() then asks where needed, takes a snapshot,
 * changes the loaded records, queues the catalog write, tells the library and closes the window.
 * Failure reporting hangs on the application context, since the write may end after the dialog is
 * gone.
 */
#include "tools/aids/quarantine_window.h"

#include "app/app_context.h"
#include "core/curation_aids.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "widgets/look.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace vel {

namespace {

// Tells the user when the catalog write carrying the quarantine's change
// fails (the writer tries again by itself); listens until the writer has
// written everything queued so far.
void report_write_failure(AppContext& ctx, const std::optional<fs::path>& snapshot)
{
    CatalogWriter& writer = ctx.library().writer();
    // The lambdas must be able to cut connections that exist only once connect() has returned, so
    // they share the pair and read it when a signal arrives. stop() cuts both, so either outcome
    // ends the listening.
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    auto stop = [connections] {
        QObject::disconnect(connections->first);
        QObject::disconnect(connections->second);
    };
    // An earlier write may still be queued ahead of this one. With two writes waiting, the first
    // written signal finds the writer not idle and listening goes on; the last one ends it.
    connections->first = QObject::connect(&writer, &CatalogWriter::written, &ctx, [&writer, stop](int) {
        if (writer.idle()) stop();
    });
    const QString kept = snapshot ? qs(path_to_utf8(*snapshot)) : QString();
    // Disconnects before the box opens, so a retry that fails while the user reads it does not
    // bring up another.
    connections->second = QObject::connect(&writer, &CatalogWriter::failed, &ctx, [&ctx, stop, kept](const QString& error) {
        stop();
        QString text = qs(pick(ctx.lang(), "Der Katalog konnte nicht geschrieben werden:\n",
                               "The catalog could not be written:\n")) +
                       error +
                       qs(pick(ctx.lang(), "\n\nDas Schreiben wird wiederholt.", "\n\nThe write will be tried again."));
        if (!kept.isEmpty())
            text += qs(pick(ctx.lang(), "\nSnapshot vor der Aenderung: ", "\nSnapshot before the change: ")) + kept;
        ctx.dialogs().error(ctx.window(), ctx.qtext("quarantine_window"), text);
    });
}

} // namespace

QuarantineWindow::QuarantineWindow(AppContext& ctx, TrackTable& table, QWidget* parent)
    : QDialog(parent, Qt::Window), ctx_(ctx), table_(table)
{
    setObjectName(QStringLiteral("quarantine_window"));
    // Closing destroys the dialog, so whoever keeps a pointer to it needs one that notices, such
    // as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("quarantine_window"));
    resize(980, 520);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("quarantine_tree"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionsClickable(false);
    layout->addWidget(tree_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    accept_ = new QPushButton(qs(pick(ctx.lang(), "Uebernehmen", "Accept")), this);
    accept_->setObjectName(QStringLiteral("quarantine_accept"));
    reject_ = new QPushButton(qs(pick(ctx.lang(), "Ablehnen", "Reject")), this);
    reject_->setObjectName(QStringLiteral("quarantine_reject"));
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("quarantine_close"));
    buttons->addWidget(accept_);
    buttons->addSpacing(6);
    buttons->addWidget(reject_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(accept_, &QPushButton::clicked, this, [this] {
        ctx_.guarded("update_new_flags", [this] { update_new_flags(false); });
    });
    connect(reject_, &QPushButton::clicked, this, [this] {
        ctx_.guarded("update_new_flags", [this] { update_new_flags(true); });
    });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // The listed records belong to the loaded catalog: a reload lists the
    // new ones, another working folder ends the window.
    connect(&ctx.library(), &Library::records_replaced, this, [this] {
        if (!refill()) close();
    });
    connect(&ctx, &AppContext::folder_changed, this, &QWidget::close);
    connect(&ctx, &AppContext::language_changed, this, [this] {
        setWindowTitle(ctx_.qtext("quarantine_window"));
        accept_->setText(qs(pick(ctx_.lang(), "Uebernehmen", "Accept")));
        reject_->setText(qs(pick(ctx_.lang(), "Ablehnen", "Reject")));
        close_->setText(ctx_.qtext("close"));
        refill();
    });

    refill();
}

bool QuarantineWindow::refill()
{
    candidates_ = quarantine_candidates(ctx_.library().records());
    // The report is made from candidates_ itself: the row number stored below is later used as an
    // index into that list, so both must keep the same order.
    const Report report = quarantine_report(candidates_, ctx_.library().derive_context());
    // Deletes the old items and with them the selection, so after a refill chosen_records()
    // returns all candidates until rows are selected again.
    tree_->clear();
    tree_->setColumnCount(static_cast<int>(report.columns.size()));
    QStringList headings;
    for (const ReportColumn& column : report.columns) headings << qs(column.heading);
    tree_->setHeaderLabels(headings);
    QList<QTreeWidgetItem*> items;
    for (std::size_t r = 0; r < report.rows.size(); ++r) {
        auto* item = new QTreeWidgetItem();
        for (std::size_t c = 0; c < report.columns.size(); ++c) {
            item->setText(int(c), qs(report.rows[r][c]));
            // The reasons are long: the whole text on hover.
            if (report.columns[c].key == "reason") item->setToolTip(int(c), qs(report.rows[r][c]));
            if (report.columns[c].key == "quality") item->setTextAlignment(int(c), Qt::AlignRight | Qt::AlignVCenter);
        }
        item->setData(0, Qt::UserRole, static_cast<int>(r));
        items.append(item);
    }
    // Adds the rows in one call; the tree takes ownership of the items.
    tree_->addTopLevelItems(items);
    for (std::size_t c = 0; c < report.columns.size(); ++c) {
        tree_->setColumnWidth(int(c), report.columns[c].width);
        if (report.columns[c].key == "quality")
            tree_->headerItem()->setTextAlignment(int(c), Qt::AlignRight | Qt::AlignVCenter);
    }
    return !candidates_.empty();
}

RecordList QuarantineWindow::chosen_records() const
{
    RecordList chosen;
    // Walks the rows from the top, so the result follows the list's order and not the order of
    // clicking. With three rows and the first and third selected, indexes 0 and 2 are taken; with
    // none selected all three candidates are returned.
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (!item->isSelected()) continue;
        const int index = item->data(0, Qt::UserRole).toInt();
        if (index >= 0 && index < static_cast<int>(candidates_.size())) chosen.push_back(candidates_[std::size_t(index)]);
    }
    return chosen.empty() ? candidates_ : chosen;
}

void QuarantineWindow::update_new_flags(bool reject)
{
    // Read separately because chosen_records() returns the same list for no selection and for all
    // rows selected.
    const bool none_selected = tree_->selectedItems().isEmpty();
    const RecordList chosen = chosen_records();
    if (chosen.empty()) return;
    // Rejecting every listed track is asked first: a click with no row
    // selected is easily meant for one track.
    if (reject && none_selected) {
        const std::string question =
            format_message(pick(ctx_.lang(), "Keine Zeile ausgewaehlt. Alle {count} neuen Titel ablehnen?",
                                "No row selected. Reject all {count} new tracks?"),
                           {{"count", chosen.size()}});
        if (!ctx_.dialogs().ask_yes_no(this, ctx_.qtext("quarantine_window"), qs(question)))
            return;
    }

    // Taken before a record is touched, so the snapshot shows the catalog without this change. If
    // it fails, the user may go on without one; declining leaves records and catalog as they are.
    const std::optional<fs::path> snapshot = create_catalog_snapshot("quarantine");
    if (!snapshot &&
        !ctx_.dialogs().ask_yes_no(this, ctx_.qtext("quarantine_window"),
                                   qs(pick(ctx_.lang(),
                                           "Der Katalog-Snapshot konnte nicht angelegt werden (siehe Log). Trotzdem fortfahren?",
                                           "The catalog snapshot could not be made (see the log). Continue anyway?"))))
        return;

    // The loaded records change at once; the catalog follows through the
    // writer, matched by each record's identity, and the outputs are
    // rebuilt after that write.
    Library& library = ctx_.library();
    // One set of fields serves the whole batch and is copied into each change.
    const Json fields = quarantine_fields(reject);
    std::vector<CatalogChange> changes;
    changes.reserve(chosen.size());
    for (const RecordPtr& record : chosen) {
        (*record)["is_new"] = false;
        // A rejection is also a curation mark: it is set in the loaded curation data at once and
        // queued for the store, apart from the catalog change below.
        if (reject) {
            set_record_mark(library.curation(), *record, "reject");
            library.store_writer().queue(*record, "reject");
        }
        CatalogChange change;
        change.aliases = {record_identity(*record)};
        change.fields = fields;
        changes.push_back(std::move(change));
    }
    // Listens before the write is queued, so that a quick failure cannot slip by unheard.
    report_write_failure(ctx_, snapshot);
    library.write_changes(std::move(changes), "quarantine", true);
    library.notify_changed(chosen);
    // Accepting sets no mark, so only a rejection can change what a mark-based filter or sort
    // shows.
    if (reject) table_.refresh_after_marks(chosen);
    ctx_.set_status(pick(ctx_.lang(), "Quarantaene: ", "Quarantine: ") +
                    std::to_string(chosen.size()) +
                    (reject ? pick(ctx_.lang(), " Titel abgelehnt.", " tracks rejected.")
                            : pick(ctx_.lang(), " Titel uebernommen.", " tracks accepted.")));
    // Deletion is deferred to the event loop, so the guarded click handler still returns into a
    // living dialog.
    close();
}

} // namespace vel
