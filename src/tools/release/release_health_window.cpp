/*
 * Shows release health rows in a three-column table and collects them without blocking the window.
 * refresh() puts up a placeholder row, gathers the job's input and starts the job; its completion
 * handler passes the result to set_rows(), which replaces the table and emits rows_set(). The
 * handler and refresh() share two counters: generation_ decides whether a result is still wanted,
 * and pending_ feeds collecting(). The constructor has to build the tree before it calls
 * refresh(), which writes to it at once.
 */
#include "tools/release/release_health_window.h"

#include "app/app_context.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "widgets/look.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vel {

ReleaseHealthWindow::ReleaseHealthWindow(AppContext& ctx, QWidget* parent) : QDialog(parent, Qt::Window), ctx_(ctx)
{
    setObjectName(QStringLiteral("release_health_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("release_health"));
    resize(940, 560);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("release_health_tree"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setHeaderLabels({ctx.qtext("group"), ctx.qtext("field"), ctx.qtext("value")});
    tree_->header()->setMinimumSectionSize(80);
    tree_->header()->setStretchLastSection(true);
    tree_->setColumnWidth(0, 150);
    tree_->setColumnWidth(1, 230);
    tree_->setColumnWidth(2, 560);
    layout->addWidget(tree_, 1);

    auto* buttons = new QHBoxLayout();
    refresh_ = new QPushButton(ctx.qtext("release_health_refresh"), this);
    refresh_->setObjectName(QStringLiteral("release_health_refresh"));
    signing_ = new QPushButton(ctx.qtext("code_signing_setup"), this);
    signing_->setObjectName(QStringLiteral("code_signing_setup"));
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("release_health_close"));
    buttons->addWidget(refresh_);
    buttons->addWidget(signing_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(refresh_, &QPushButton::clicked, this, &ReleaseHealthWindow::refresh);
    connect(signing_, &QPushButton::clicked, this, [this] { ctx_.run_operation("show_code_signing_setup"); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    refresh();
}

void ReleaseHealthWindow::refresh()
{
    tree_->clear();
    auto* running = new QTreeWidgetItem(tree_);
    running->setText(2, ctx_.qtext("release_health_running"));

    // Settings, language and library size are read here, before the job starts; the worker lambda
    // captures only this copy and touches neither ctx_ nor the widgets.
    ReleaseHealthInput input;
    input.paths = paths();
    input.lang = ctx_.lang();
    input.loaded_records = ctx_.library().size();
    input.exe = path_from_utf8(ss(QCoreApplication::applicationFilePath()));
    input.feed_url = update_feed_url(ctx_.settings());
    // If Refresh is pressed while the opening collection still runs, generation_ goes from 1 to 2
    // and pending_ to 2. The first result then finds 1 != 2 and is dropped, and the second fills
    // the table.
    const int generation = ++generation_;
    ++pending_;
    ctx_.jobs().run(
        this, [input](const CancelToken&) { return release_health_rows(input); },
        [this, generation](std::vector<ReleaseRow> rows) {
            // Counted down for dropped results too, and before set_rows(), so a slot on rows_set()
            // sees collecting() false once no other job is out.
            --pending_;
            if (generation == generation_) set_rows(rows);
        });
}

void ReleaseHealthWindow::set_rows(const std::vector<ReleaseRow>& rows)
{
    tree_->clear();
    QList<QTreeWidgetItem*> items;
    for (const ReleaseRow& row : rows) {
        auto* item = new QTreeWidgetItem();
        item->setText(0, qs(row.area));
        item->setText(1, qs(row.field));
        item->setText(2, qs(row.value));
        // The column can be narrower than a long value; the tooltip still shows it whole.
        item->setToolTip(2, qs(row.value));
        items.append(item);
    }
    tree_->addTopLevelItems(items);
    ctx_.set_status(ctx_.text("release_health_done"));
    emit rows_set();
}

} // namespace vel
