/*
 * Builds the compression windows from Qt widgets and returns as soon as they are on screen, so
 * what the user decides comes back later through the callbacks passed in. The public functions
 * share the helpers for the frame, its place and the lists. A window owns its widgets and the
 * callbacks connected to its buttons, and deletes itself when closed. A returned pointer is
 * therefore good only until then, which matters to a caller that passes it back for a refill. Like
 * other Qt widget code, this must run on the GUI thread.
 */
#include "compress/compress_windows.h"

#include "app/app_context.h"
#include "core/compression.h"
#include "core/formats.h"
#include "core/text.h"
#include "widgets/look.h"
#include "widgets/tree_helpers.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace vel {

namespace {

// The parent keeps the new window above the main one and ends its life with it, while Qt::Window
// keeps it a window of its own. WA_DeleteOnClose turns a close, by button or by title bar, into a
// delayed delete, so the caller must not free it.
QDialog* child_window(AppContext& ctx, const QString& title)
{
    auto* window = new QDialog(ctx.window(), Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setWindowTitle(title);
    apply_child_icon(window);
    return window;
}

// The size is passed in because a window not yet shown may not report its final geometry. Without
// a parent, the place is left to the window system.
void place_over_parent(QWidget* window, const QSize& size)
{
    if (QWidget* parent = window->parentWidget())
        window->move(centered_child_position(parent->geometry(), size));
}

QTreeWidget* plain_tree(QWidget* parent, const char* name)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setRootIsDecorated(false);
    // With equal heights Qt can measure one row for all, which keeps long lists quick; it holds
    // only while no row is taller than the others.
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->header()->setStretchLastSection(false);
    return tree;
}

} // namespace

// Shows the rows as given, already formatted as text: the list is a snapshot and does not follow
// later changes to the tracks. With no rows the window still opens, and its start button still
// works.
QDialog* show_compression_preview_window(AppContext& ctx, const std::vector<PreviewRow>& rows,
                                         std::function<void()> start)
{
    QDialog* window = child_window(ctx, ctx.qtext("compression_preview"));
    window->setObjectName(QStringLiteral("compression_preview"));
    window->resize(980, 560);
    place_over_parent(window, {980, 560});
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    QTreeWidget* tree = plain_tree(window, PREVIEW_TREE);
    struct Column {
        QString heading;
        int width;
        bool right;
    };
    const std::string& lang = ctx.lang();
    // The order here must match the cells array below, and the 5 in the loops and in
    // setColumnCount must match both. Column 1, the size, is the one aligned right, in heading and
    // cells alike.
    const Column columns[] = {{qs(pick(lang, "Titel", "Title")), 320, false},
                              {QStringLiteral("MB"), 80, true},
                              {ctx.qtext("target_codec"), 140, false},
                              {ctx.qtext("expected_saving"), 130, false},
                              {ctx.qtext("quality_risk"), 180, false}};
    auto* header = new QTreeWidgetItem();
    int col = 0;
    for (const Column& column : columns) {
        header->setText(col, column.heading);
        header->setTextAlignment(col, (column.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        ++col;
    }
    tree->setColumnCount(5);
    tree->setHeaderItem(header);
    for (int c = 0; c < 5; ++c) tree->setColumnWidth(c, columns[c].width);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const PreviewRow& row : rows) {
        auto* item = new QTreeWidgetItem();
        const std::string cells[] = {row.title, row.mb, row.codec, row.saving, row.risk};
        for (int c = 0; c < 5; ++c) {
            item->setText(c, qs(cells[c]));
            item->setTextAlignment(c, (columns[c].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        items.append(item);
    }
    tree->addTopLevelItems(items);
    enable_treeview_sorting(tree);
    layout->addWidget(tree, 1);

    auto* buttons = new QHBoxLayout();
    auto* go = new QPushButton(ctx.qtext("compression_preview_start"), window);
    go->setObjectName(QString::fromLatin1(PREVIEW_START));
    go->setDefault(true);
    auto* close = new QPushButton(ctx.qtext("close"), window);
    close->setObjectName(QStringLiteral("compression_preview_close"));
    buttons->addWidget(go);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    // close() only schedules the deletion, so this handler and the start it holds are still alive
    // for the next line. The window is already hidden when start runs.
    QObject::connect(go, &QPushButton::clicked, window, [window, start = std::move(start)] {
        window->close();
        start();
    });
    window->show();
    return window;
}

QDialog* show_compression_profile_dialog(AppContext& ctx, const std::string& current_key,
                                         std::function<void(const std::string& key)> chosen,
                                         std::function<void()> show_gpu_info)
{
    QDialog* window = child_window(ctx, ctx.qtext("compression_profile"));
    window->setObjectName(QStringLiteral("compression_profile_dialog"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    auto* group = new QButtonGroup(window);
    // Normalized so that it can be compared with the keys of the table; a key that matched none
    // would leave the buttons unchecked.
    const std::string current = normalize_compression_profile_key(current_key);
    for (const CompressionProfile& profile : COMPRESSION_PROFILES) {
        auto* radio = new QRadioButton(qs(compression_profile_label(profile.key, ctx.lang())), window);
        radio->setObjectName(QStringLiteral("profile_") + QString::fromLatin1(profile.key));
        // The key travels on the button as a property, so OK can read it back from the checked
        // button without depending on the label's language or the order of the profiles.
        radio->setProperty("profile_key", QString::fromLatin1(profile.key));
        radio->setChecked(current == profile.key);
        group->addButton(radio);
        layout->addWidget(radio);
    }
    layout->addSpacing(6);
    auto* gpu = new QPushButton(ctx.qtext("gpu_compression"), window);
    gpu->setObjectName(QStringLiteral("gpu_compression"));
    layout->addWidget(gpu, 0, Qt::AlignLeft);
    QObject::connect(gpu, &QPushButton::clicked, window, [show_gpu_info = std::move(show_gpu_info)] { show_gpu_info(); });
    layout->addSpacing(6);
    auto* row = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("OK"), window);
    ok->setObjectName(QStringLiteral("profile_ok"));
    ok->setDefault(true);
    auto* close = new QPushButton(ctx.qtext("close"), window);
    close->setObjectName(QStringLiteral("profile_close"));
    row->addWidget(ok);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    // chosen runs before the close. Without a checked button it is not called at all, and OK then
    // acts like close.
    QObject::connect(ok, &QPushButton::clicked, window, [window, group, chosen = std::move(chosen)] {
        QAbstractButton* checked = group->checkedButton();
        if (checked) chosen(ss(checked->property("profile_key").toString()));
        window->close();
    });
    layout->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    window->adjustSize();
    // With the size fixed to the layout's, sizeHint is the size the dialog will have, so it can be
    // centered before it is shown, whatever the length of the labels.
    place_over_parent(window, window->sizeHint());
    window->show();
    return window;
}

QDialog* show_database_size_window(AppContext& ctx, const DatabaseSizeParts& parts, QDialog* window)
{
    // Only a window that holds the tree is refilled. For null, or a window without the tree, a new
    // one is built, and the pointer returned then differs from the one passed in.
    QTreeWidget* tree = window ? window->findChild<QTreeWidget*>(QString::fromLatin1(DATABASE_SIZE_TREE)) : nullptr;
    if (!tree) {
        window = child_window(ctx, ctx.qtext("database_size_title"));
        window->setObjectName(QStringLiteral("database_size"));
        window->resize(520, 300);
        place_over_parent(window, {520, 300});
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(8);
        tree = plain_tree(window, DATABASE_SIZE_TREE);
        tree->setColumnCount(2);
        auto* header = new QTreeWidgetItem();
        header->setText(0, ctx.qtext("database_size_component"));
        header->setText(1, ctx.qtext("database_size_value"));
        header->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        header->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        tree->setHeaderItem(header);
        tree->header()->setMinimumSectionSize(150);
        tree->setColumnWidth(0, 230);
        tree->setColumnWidth(1, 250);
        tree->header()->setStretchLastSection(true);
        layout->addWidget(tree, 1);
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* close = new QPushButton(ctx.qtext("close"), window);
        close->setObjectName(QStringLiteral("database_size_close"));
        QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
        buttons->addWidget(close);
        layout->addLayout(buttons);
    }
    // clear() drops the rows but keeps the header, so a refill needs no new set-up.
    tree->clear();
    for (const auto& [label, bytes] : database_size_rows(parts, ctx.lang())) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, qs(label));
        item->setText(1, qs(format_size_pair(bytes, ctx.lang())));
        item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    window->show();
    window->raise();
    return window;
}

} // namespace vel
