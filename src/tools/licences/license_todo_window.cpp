/*
 * Lists the records whose licence needs review and lets the user mark the selected ones or open a
 * record's page. refill() fills records_ and the tree together, and each item stores its index
 * into records_, so a sorted tree still leads to the right record. Marking makes a snapshot,
 * changes the loaded records, hands the same fields to the catalog writer and closes the window;
 * once the write is done, the catalog is loaded again and the builder runs. A reload or a language
 * change fills the list anew.
 */
#include "tools/licences/license_todo_window.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/columns.h"
#include "core/curation_store.h"
#include "core/formats.h"
#include "core/license_review.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "widgets/look.h"
#include "widgets/tree_helpers.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vel {

namespace {

struct TodoColumn {
    const char* key;
    int width;
};
// refill() fills the cells by position, so a change of order or number here needs the same change
// in its cells array.
constexpr TodoColumn TODO_COLUMNS[] = {{"risk", 150},    {"status", 110},  {"title", 260},
                                       {"creator", 160}, {"license", 140}, {"url", 300}};

// The risk column takes its label from the key license_risk, and two headings are the same in each
// language; other keys use the catalog's own column labels.
QString todo_heading(const std::string& key, const std::string& lang)
{
    if (key == "risk")
        return qs(column_label("license_risk", lang));
    if (key == "status")
        return QStringLiteral("Status");
    if (key == "url")
        return QStringLiteral("URL");
    return qs(column_label(key, lang));
}

// Whatever is neither checked nor unclear gets the rejected message; mark_selected() has refused
// invalid marks before it asks.
const char* status_message_key(const std::string& mark)
{
    if (mark == "checked")
        return "license_todo_checked";
    if (mark == "unclear")
        return "license_todo_unclear";
    return "license_todo_rejected";
}

} // namespace

LicenseTodoWindow::LicenseTodoWindow(AppContext& ctx, TrackTable& table, QWidget* parent)
    : QDialog(parent, Qt::Window), ctx_(ctx), table_(table)
{
    setObjectName(QStringLiteral("license_todo_window"));
    // Closing deletes the dialog, which is why LicenceTools holds it in a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    resize(1060, 540);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("license_todo_tree"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setColumnCount(static_cast<int>(std::size(TODO_COLUMNS)));
    tree_->header()->setStretchLastSection(false);
    enable_treeview_sorting(tree_);
    layout->addWidget(tree_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    const auto make_button = [this, buttons](const char* name) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        // In a dialog, push buttons are auto-default, and Enter could otherwise trigger a mark by
        // accident.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    checked_ = make_button("license_todo_mark_checked");
    unclear_ = make_button("license_todo_mark_unclear");
    reject_ = make_button("license_todo_mark_reject");
    open_url_ = make_button("open_url_link");
    buttons->addStretch(1);
    close_ = make_button("close");
    layout->addLayout(buttons);

    // Makes one click handler per mark. The captured pointer stays valid because the marks passed
    // below are string literals.
    const auto on_mark = [this](const char* mark) {
        return [this, mark] { ctx_.guarded("license_todo_mark", [this, mark] { mark_selected(mark); }); };
    };
    connect(checked_, &QPushButton::clicked, this, on_mark("checked"));
    connect(unclear_, &QPushButton::clicked, this, on_mark("unclear"));
    connect(reject_, &QPushButton::clicked, this, on_mark("rejected"));
    connect(open_url_, &QPushButton::clicked, this,
            [this] { ctx_.guarded("open_url_link", [this] { open_selected_url(); }); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    // The rows belong to the loaded catalog: a reload lists them anew,
    // another working folder ends the window.
    connect(&ctx.library(), &Library::records_replaced, this, [this] {
        // False means that nothing is left to review, so the window has no further use.
        if (!refill())
            close();
    });
    connect(&ctx, &AppContext::folder_changed, this, &QWidget::close);
    connect(&ctx, &AppContext::language_changed, this, [this] {
        retranslate();
        refill();
    });

    retranslate();
    // The result is not needed here: show_license_todo() creates the window only when the list has
    // entries.
    refill();
}

QPushButton* LicenseTodoWindow::button(const char* key) const
{
    // The key is the object name given in make_button, such as "close"; an unknown key gives null.
    return findChild<QPushButton*>(QString::fromLatin1(key));
}

void LicenseTodoWindow::retranslate()
{
    setWindowTitle(ctx_.qtext("license_todo"));
    checked_->setText(ctx_.qtext("license_todo_mark_checked"));
    unclear_->setText(ctx_.qtext("license_todo_mark_unclear"));
    reject_->setText(ctx_.qtext("license_todo_mark_reject"));
    open_url_->setText(ctx_.qtext("open_url_link"));
    close_->setText(ctx_.qtext("close"));
    auto* header = new QTreeWidgetItem();
    for (std::size_t c = 0; c < std::size(TODO_COLUMNS); ++c) {
        header->setText(int(c), todo_heading(TODO_COLUMNS[c].key, ctx_.lang()));
        header->setTextAlignment(int(c), Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The tree takes ownership of the new header item and deletes the previous one, so this can
    // run again at each language change.
    tree_->setHeaderItem(header);
    for (std::size_t c = 0; c < std::size(TODO_COLUMNS); ++c)
        tree_->setColumnWidth(int(c), TODO_COLUMNS[c].width);
}

bool LicenseTodoWindow::refill()
{
    Library& library = ctx_.library();
    const DeriveContext derive = library.derive_context();
    // The list is replaced and the tree cleared in the same call, because the indexes stored in
    // the old items would point to wrong records. The selection is lost with them.
    records_ = license_todo_records(library.records(), derive);
    tree_->clear();
    // Fixed tints with dark text, so the rows read the same on a dark desktop.
    const QBrush review(QColor(QStringLiteral("#ffecef")));
    const QBrush attention(QColor(QStringLiteral("#fff6d8")));
    const QBrush text(QColor(QStringLiteral("#1a1a1a")));
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(records_.size()));
    for (std::size_t r = 0; r < records_.size(); ++r) {
        const Json& record = *records_[r];
        const LicenseRisk risk = license_risk_info(record, derive);
        const std::string cells[] = {risk.label,
                                     detail::value_text(field(record, "license_review_status")),
                                     detail::value_text(field(record, "title")),
                                     detail::value_text(field(record, "creator")),
                                     detail::value_text(field(record, "license")),
                                     license_todo_url(record)};
        auto* item = new QTreeWidgetItem();
        for (std::size_t c = 0; c < std::size(cells); ++c) {
            item->setText(int(c), qs(cells[c]));
            // A severity of 2 or more gets the pink tint, anything lower the yellow one.
            item->setBackground(int(c), risk.severity >= 2 ? review : attention);
            item->setForeground(int(c), text);
        }
        // Sorting moves the item but not this number: the row made from records_[3] keeps 3
        // wherever it is shown.
        item->setData(0, Qt::UserRole, static_cast<int>(r));
        items.append(item);
    }
    tree_->addTopLevelItems(items);
    return !records_.empty();
}

RecordList LicenseTodoWindow::selected_records() const
{
    // The tree is walked from top to bottom, so the records come in displayed order and the first
    // is the topmost selected row.
    RecordList chosen;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const int index = item->data(0, Qt::UserRole).toInt();
        if (index >= 0 && index < static_cast<int>(records_.size()))
            chosen.push_back(records_[std::size_t(index)]);
    }
    return chosen;
}

int LicenseTodoWindow::mark_selected(const std::string& mark)
{
    const RecordList chosen = selected_records();
    // With no selection or an unknown mark nothing happens: no snapshot is made and the window
    // stays open.
    if (chosen.empty() || !is_license_review_mark(mark))
        return 0;
    // Made before the first change, so that it holds the catalog without the new marks. If it
    // fails the user decides, and a No leaves the records and the file as they were.
    const std::optional<fs::path> snapshot = create_catalog_snapshot("license_todo");
    if (!snapshot &&
        !ctx_.dialogs().ask_yes_no(this, ctx_.qtext("license_todo"),
                                   qs(pick(ctx_.lang(),
                                           "Der Katalog-Snapshot konnte nicht angelegt werden (siehe Log). Trotzdem fortfahren?",
                                           "The catalog snapshot could not be made (see the log). Continue anyway?"))))
        return 0;

    Library& library = ctx_.library();
    // One time for the marks and the document stamp, so the two agree.
    const std::string now = local_now_text();
    const Json fields = license_mark_fields(mark, now);
    std::vector<CatalogChange> changes;
    std::vector<std::string> keys;
    // One change per chosen record, found in the file by its aliases, while keys collects the
    // aliases of all of them for the lookup in memory. Two records with three aliases each give
    // two changes and six keys; the stamp then makes a third change.
    for (const RecordPtr& record : chosen) {
        CatalogChange change;
        change.aliases = record_identity_aliases(*record);
        change.fields = fields;
        keys.insert(keys.end(), change.aliases.begin(), change.aliases.end());
        changes.push_back(std::move(change));
    }
    // Written with the marks, and also when no stored record matched.
    CatalogChange stamp;
    stamp.document_fields = {{"last_license_todo", now}};
    changes.push_back(std::move(stamp));

    // The loaded records sharing an alias change at once; the reload after
    // the write reads them back from the file.
    RecordList touched;
    // This can reach more records than were chosen, as another loaded record may share an alias.
    for (const int position : library.positions_of_aliases(keys)) {
        const RecordPtr& record = library.records()[std::size_t(position)];
        for (const auto& [key, value] : fields.items())
            (*record)[key] = value;
        touched.push_back(record);
    }
    if (mark == "rejected") {
        // The curation mark is named "reject", the licence mark "rejected". It is set and queued
        // for the chosen records alone, not for others that share an alias.
        set_records_mark(library.curation(), chosen, "reject");
        for (const RecordPtr& record : chosen)
            library.store_writer().queue(*record, "reject");
    }
    // Counts the loaded records changed, not the rows selected: one chosen record with a second
    // sharing its alias can give 2.
    const int count = static_cast<int>(touched.size());

    // The callback must not use this window, which closes below and may be deleted before the
    // write ends. It holds the context instead, guarded in case that goes first.
    const QPointer<AppContext> ctx(&ctx_);
    library.write_changes(std::move(changes), "license_todo", false, [ctx] {
        if (!ctx)
            return;
        // Outside the writer's own call: the load flushes the writer.
        QTimer::singleShot(0, ctx.data(), [ctx] {
            if (!ctx)
                return;
            ctx->run_operation("load_records");
            ctx->run_builder({"--reuse-json", "--verbose"});
        });
    });
    // Tells the views about the changed records now, without waiting for the write and the reload.
    library.notify_changed(touched);
    if (mark == "rejected")
        table_.refresh_after_marks(touched);

    const std::string status = ctx_.text(status_message_key(mark), {{"count", count}});
    ctx_.set_status(status);
    append_app_log(status);
    // Comes last because closing leads to deletion; the value returned is a local copy.
    close();
    return count;
}

void LicenseTodoWindow::open_selected_url()
{
    const RecordList chosen = selected_records();
    if (chosen.empty())
        return;
    // With several rows selected just the topmost one is opened; a record whose address is blank
    // after trimming opens nothing.
    const std::string url = trim(license_todo_url(*chosen.front()));
    if (!url.empty())
        ctx_.desktop().open_url(qs(url));
}

} // namespace vel
