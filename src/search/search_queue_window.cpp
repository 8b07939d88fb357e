/*
 * Shows the search queue as a table and passes the user's actions on to SearchQueueControl. The
 * window keeps no list of its own: rows are rebuilt from what the control loads or sends with
 * queue_changed, and each row carries the id of its item. Rename, delete and retry go to the
 * control, whose signal brings the changed list back to show_items. A change of language renews
 * the texts and reloads the list; a change of folder closes the window.
 */
#include "search/search_queue_window.h"

#include "app/app_context.h"
#include "core/search_queue.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "search/search_queue_control.h"
#include "widgets/look.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vel {

namespace {

// One column of the table. With a null key the heading comes from de and en, otherwise those two
// stay unused and may be null.
struct QueueColumn {
    const char* key; // message key, or nullptr for a text of its own
    const char* de;
    const char* en;
    int width;
    bool right;
};

// The order must match the cells that search_queue_row returns, because show_items pairs them by
// index. Moving Status also means changing the tooltip column there, which is 6, counted from 0.
const QueueColumn QUEUE_COLUMNS[] = {
    {nullptr, "Name", "Name", 170, false},
    {"search_profile", nullptr, nullptr, 140, false},
    {"query", nullptr, nullptr, 220, false},
    {"target", nullptr, nullptr, 80, true},
    {"max_mb", nullptr, nullptr, 100, true},
    {"min_duration", nullptr, nullptr, 100, true},
    {nullptr, "Status", "Status", 110, false},
    {nullptr, "Zeit", "Time", 160, false},
};

} // namespace

SearchQueueWindow::SearchQueueWindow(AppContext& ctx, SearchQueueControl& queue, QWidget* parent)
    : QDialog(parent, Qt::Window), ctx_(ctx), queue_(queue)
{
    setObjectName(QStringLiteral("search_queue_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    resize(940, 500);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("search_queue_tree"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setColumnCount(static_cast<int>(std::size(QUEUE_COLUMNS)));
    // Keeps the last column at its own width instead of stretching it over the free space.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionsClickable(false);
    for (int c = 0; c < tree_->columnCount(); ++c) {
        tree_->setColumnWidth(c, QUEUE_COLUMNS[c].width);
        if (QUEUE_COLUMNS[c].right)
            tree_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addWidget(tree_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    // Creates a button without text and adds it to the row at once, so the order of the calls is
    // the order on screen. retranslate() supplies the texts.
    auto button = [&](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    start_ = button("queue_start");
    rename_ = button("queue_rename");
    delete_ = button("queue_delete");
    retry_ = button("queue_retry");
    buttons->addStretch(1);
    close_ = button("queue_close");
    layout->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, [this] {
        ctx_.guarded("run_search_queue", [this] { queue_.run_search_queue(); });
    });
    connect(rename_, &QPushButton::clicked, this, [this] { ctx_.guarded("queue_rename", [this] { rename(); }); });
    connect(delete_, &QPushButton::clicked, this, [this] {
        ctx_.guarded("queue_delete", [this] { delete_selected(); });
    });
    connect(retry_, &QPushButton::clicked, this, [this] { ctx_.guarded("queue_retry", [this] { retry(); }); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // Whoever changed the file (this window, the search window, a queued
    // run finishing), the list follows.
    connect(&queue_, &SearchQueueControl::queue_changed, this, [this](const Json& items) { show_items(items); });
    connect(&ctx_, &AppContext::language_changed, this, [this] { retranslate(); });
    connect(&ctx_, &AppContext::folder_changed, this, &QWidget::close);

    // Gives the headings and buttons their first texts and, through refresh(), fills the list;
    // without it the window would open blank.
    retranslate();
}

void SearchQueueWindow::retranslate()
{
    setWindowTitle(ctx_.qtext("search_queue"));
    QStringList headings;
    for (const QueueColumn& column : QUEUE_COLUMNS)
        headings << (column.key ? ctx_.qtext(column.key) : qs(pick(ctx_.lang(), column.de, column.en)));
    tree_->setHeaderLabels(headings);
    start_->setText(ctx_.qtext("start"));
    rename_->setText(ctx_.qtext("queue_rename"));
    delete_->setText(ctx_.qtext("queue_delete"));
    retry_->setText(QStringLiteral("Retry"));
    close_->setText(ctx_.qtext("close"));
    // The cells depend on the language too, so the rows have to be built again.
    refresh();
}

void SearchQueueWindow::refresh()
{
    const std::optional<Json> items = queue_.load_search_queue();
    // When the file cannot be used the table is emptied, so it does not go on showing old rows.
    show_items(items ? *items : Json::array());
}

// Replaces all rows but keeps the selection, matched by id. If A and B were selected and A is no
// longer in the list, only B is selected afterwards.
void SearchQueueWindow::show_items(const Json& items)
{
    // Must be read before clear(), which deletes the rows. Ids are kept, since pointers to the old
    // rows would dangle.
    const std::vector<std::string> kept = selected_ids();
    QSet<QString> selected;
    for (const std::string& id : kept)
        selected.insert(qs(id));
    // One picture for the whole list, not one per row.
    setUpdatesEnabled(false);
    tree_->clear();
    const std::size_t loaded = ctx_.library().size();
    const std::string& lang = ctx_.lang();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(items.size()));
    for (const Json& item : items) {
        const std::vector<std::string> cells = search_queue_row(item, loaded, lang);
        // Made without a parent; the tree takes ownership when the rows are added below.
        auto* row = new QTreeWidgetItem();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            row->setText(static_cast<int>(c), qs(cells[c]));
            if (QUEUE_COLUMNS[c].right)
                row->setTextAlignment(static_cast<int>(c), Qt::AlignRight | Qt::AlignVCenter);
        }
        const std::string error = string_field(item, "error");
        // The reason for a failure has no column of its own; it shows as a tooltip on the Status
        // cell.
        if (!error.empty())
            row->setToolTip(6, qs(error));
        // selected_ids() reads the id back from here, and all actions on rows depend on it.
        row->setData(0, Qt::UserRole, qs(string_field(item, "id")));
        rows.append(row);
    }
    tree_->addTopLevelItems(rows);
    // Only after the rows are in the tree: selecting a row that belongs to no tree has no effect.
    for (QTreeWidgetItem* row : rows)
        if (selected.contains(row->data(0, Qt::UserRole).toString()))
            row->setSelected(true);
    setUpdatesEnabled(true);
}

// The ids come in the order of the rows, from top to bottom, and not in the order they were
// clicked.
std::vector<std::string> SearchQueueWindow::selected_ids() const
{
    std::vector<std::string> ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = tree_->topLevelItem(i);
        if (row->isSelected())
            ids.push_back(ss(row->data(0, Qt::UserRole).toString()));
    }
    return ids;
}

// With several rows selected, only the topmost is renamed.
void SearchQueueWindow::rename()
{
    const std::vector<std::string> ids = selected_ids();
    if (ids.empty())
        return;
    // The label offered for editing comes from the file as it is now. An item that has gone from
    // it in the meantime ends the action quietly.
    const std::optional<Json> items = queue_.load_search_queue();
    if (!items)
        return;
    const auto position = search_queue_position(*items, ids.front());
    if (!position)
        return;
    const QString initial = qs(search_queue_item_label((*items)[*position], ctx_.lang()));
    const auto typed = ctx_.dialogs().ask_text(this, ctx_.qtext("search_queue"), ctx_.qtext("queue_rename"), initial);
    if (!typed || trim(ss(*typed)).empty())
        return;
    // Passes the id and not the position found above: the list can change while the text dialog is
    // open, and rename_item looks the item up again.
    queue_.rename_item(ids.front(), ss(*typed));
}

void SearchQueueWindow::delete_selected()
{
    // Taken before the question, so the answer applies to the rows the user chose even if the list
    // is rebuilt while the dialog is open.
    const std::vector<std::string> ids = selected_ids();
    if (ids.empty())
        return;
    // The number of selected rows follows the text, so three rows end in " (3)?".
    const QString question = ctx_.qtext("queue_delete") + QStringLiteral(" (%1)?").arg(ids.size());
    if (!ctx_.dialogs().ask_yes_no(this, ctx_.qtext("search_queue"), question))
        return;
    queue_.delete_items(ids);
    ctx_.set_status(ctx_.text("queue_deleted", {{"count", ids.size()}}));
}

void SearchQueueWindow::retry()
{
    // Works on all failed items, whatever is selected; the new list arrives through queue_changed
    // before the status is set.
    const int count = queue_.retry_failed();
    ctx_.set_status(ctx_.text("retry_failed", {{"count", count}}));
}

} // namespace vel
