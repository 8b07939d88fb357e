/*
 * Shows the result of a local scan in a dialog where new files can be ticked, and hands the chosen
 * paths to a callback. The model keeps one tick and one status label for each preview row, at the
 * same position. Mouse clicks and the space key both end in toggle(), which refuses rows that are
 * not new. The import button gathers the ticked paths and accepts the dialog; the callback runs
 * when the dialog finishes, whether accepted or rejected.
 */
#include "local/import_preview.h"

#include "app/app_context.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/text.h"
#include "local/found_files_model.h"
#include "platform/dialogs.h"
#include "widgets/look.h"

#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace vel {

namespace {

// Pixels in column order, one entry for each of the six columns. They add up to 1000, more than
// the dialog's initial 920, so the table can scroll sideways.
constexpr int COLUMN_WIDTHS[] = {70, 130, 430, 80, 80, 210};

QColor status_colour(const std::string& status)
{
    if (status == "new")
        return QColor(0xee, 0xf8, 0xef);
    if (status == "invalid")
        return QColor(0xff, 0xec, 0xef);
    return QColor(0xff, 0xf6, 0xd8); // known, duplicate
}

} // namespace

// The preview is moved into the member first, so the body reads preview_ and not the emptied
// parameter.
ImportPreviewModel::ImportPreviewModel(const AppContext& ctx, LocalPreview preview, QObject* parent)
    : QAbstractTableModel(parent), preview_(std::move(preview))
{
    ticks_.reserve(preview_.rows.size());
    labels_.reserve(preview_.rows.size());
    for (const LocalPreviewRow& row : preview_.rows) {
        // New files start ticked, so importing without touching anything takes all of them.
        ticks_.push_back(row.status == "new");
        // The text key is put together from the status, as in "scan_status_known", so another
        // status needs a text under its own key. Looking it up here spares a lookup at each
        // repaint.
        labels_.push_back(ctx.qtext("scan_status_" + row.status));
    }
    const std::string& lang = ctx.lang();
    headings_ = {QStringLiteral("Import"), QStringLiteral("Status"), qs(pick(lang, "Pfad", "Path")),
                 ctx.qtext("scan_preview_mb"), ctx.qtext("scan_preview_type"), qs(pick(lang, "Grund", "Reason"))};
}

void ImportPreviewModel::toggle(int row)
{
    if (row < 0 || row >= rowCount() || preview_.rows[static_cast<std::size_t>(row)].status != "new")
        return;
    ticks_[static_cast<std::size_t>(row)] = !ticks_[static_cast<std::size_t>(row)];
    // Only the tick cell looks different afterwards, so only that cell is announced.
    emit dataChanged(index(row, 0), index(row, 0));
}

std::vector<fs::path> ImportPreviewModel::ticked_paths() const
{
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < preview_.rows.size(); ++i)
        if (ticks_[i] && preview_.rows[i].status == "new")
            out.push_back(preview_.rows[i].path);
    return out;
}

int ImportPreviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(preview_.rows.size());
}

// The number must agree with the headings, the width table and the loop in the dialog that sets
// the widths.
int ImportPreviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant ImportPreviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto r = static_cast<std::size_t>(index.row());
    const LocalPreviewRow& row = preview_.rows[r];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        // Rows that cannot be ticked show an empty cell instead of an open box.
        case 0: return row.status == "new" ? QString::fromLatin1(ticks_[r] ? "[x]" : "[ ]") : QString();
        case 1: return labels_[r];
        case 2: return FoundFilesModel::path_text(row.path);
        case 3: return FoundFilesModel::size_text(row.size);
        case 4: return qs(row.type);
        case 5: return qs(row.reason);
        default: return {};
        }
    case Qt::ToolTipRole: return index.column() == 2 ? FoundFilesModel::path_text(row.path) : QVariant();
    case Qt::BackgroundRole: return status_colour(row.status);
    // The row backgrounds are fixed pale colours, so the text is fixed dark; a light palette
    // colour would be hard to read on them.
    case Qt::ForegroundRole: return QColor(0x11, 0x18, 0x27);
    case Qt::TextAlignmentRole:
        return static_cast<int>((index.column() == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant ImportPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole && section >= 0 && section < headings_.size())
        return headings_[section];
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>((section == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

ImportPreviewDialog::ImportPreviewDialog(AppContext& ctx, LocalPreview preview, QWidget* parent)
    : QDialog(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("import_preview"));
    setWindowTitle(ctx.qtext("scan_preview_title"));
    setModal(true);
    resize(920, 520);
    apply_child_icon(this);
    // Copied now because the preview is moved into the model below, while the import button still
    // needs the count of new files.
    const LocalPreviewCounts counts = preview.counts;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    intro_ = new QLabel(ctx.qtext("scan_preview_intro", {{"new", counts.fresh},
                                                         {"known", counts.known},
                                                         {"duplicate", counts.duplicate},
                                                         {"invalid", counts.invalid}}),
                        this);
    intro_->setFont(ui_font(9, true));
    layout->addWidget(intro_);

    model_ = new ImportPreviewModel(ctx, std::move(preview), this);
    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("preview_table"));
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The widths below need the model in place: until then the header has no sections to resize.
    view_->setModel(model_);
    view_->header()->setStretchLastSection(false);
    for (int c = 0; c < 6; ++c)
        view_->setColumnWidth(c, COLUMN_WIDTHS[c]);
    view_->installEventFilter(this);
    // A click in the first column flips the tick (and selects as usual).
    connect(view_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.column() == 0)
            model_->toggle(index.row());
    });
    layout->addWidget(view_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    import_ = new QPushButton(ctx.qtext("scan_preview_import"), this);
    import_->setObjectName(QStringLiteral("preview_import"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the table could
    // then press one.
    import_->setAutoDefault(false);
    import_->setEnabled(counts.fresh > 0);
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("preview_close"));
    close_->setAutoDefault(false);
    buttons->addWidget(import_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    connect(import_, &QPushButton::clicked, this, [this] { ctx_.guarded("import_preview", [this] { import_checked(); }); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

bool ImportPreviewDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // selectedRows() gives one index for each fully selected row. Going through all selected
        // cells would flip a row six times and leave its tick as it was. Each row flips by itself,
        // so a mixed selection swaps its ticks.
        for (const QModelIndex& index : view_->selectionModel()->selectedRows())
            model_->toggle(index.row());
        // Reporting the key as handled keeps the tree view from applying its own meaning of space.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ImportPreviewDialog::import_checked()
{
    std::vector<fs::path> paths = model_->ticked_paths();
    // With nothing ticked the dialog stays open, so the user can tick something or close it.
    if (paths.empty()) {
        ctx_.dialogs().info(this, ctx_.qtext("scan_preview_title"), ctx_.qtext("scan_preview_none_selected"));
        return;
    }
    // The result must be stored before accept(), which sends the finished signal whose handler
    // reads it.
    result_ = std::move(paths);
    accept();
}

ImportPreviewDialog* confirm_import_preview(AppContext& ctx, QWidget* parent, LocalPreview preview,
                                            std::function<void(std::vector<fs::path>)> done)
{
    auto* dialog = new ImportPreviewDialog(ctx, std::move(preview), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is also the context object, so the connection ends with it. The callback must
    // take the paths from its argument, as the dialog deletes itself after closing.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
        if (done)
            done(dialog->result());
    });
    // open() returns at once, so the choice arrives only through the callback, and the returned
    // pointer is good only until the dialog is deleted.
    dialog->open();
    return dialog;
}

} // namespace vel
