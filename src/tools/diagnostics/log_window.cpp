/*
 * Shows the application log as a list that can be selected and copied but not edited. The
 * constructor builds an empty view and starts a job that reads the file; show_lines() then
 * measures the text, hands the lines to the model and announces that loading is done. Text is
 * turned into a QString only when the view asks for a row, so the lines are shared and not copied
 * into list items.
 */
#include "tools/diagnostics/log_window.h"

#include "app/app_context.h"
#include "core/paths.h"
#include "core/text.h"
#include "widgets/look.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace vel {

LogLineModel::LogLineModel(QObject* parent) : QAbstractListModel(parent) {}

// Lines and size change together inside the reset, so the view drops its old rows and does not
// pair new lines with an old size.
void LogLineModel::set_lines(std::shared_ptr<const LogLines> lines, QSize line_size)
{
    beginResetModel();
    lines_ = std::move(lines);
    line_size_ = line_size;
    endResetModel();
}

int LogLineModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a line, and lines have no children. Before loading there are
    // no rows either.
    if (parent.isValid() || !lines_) return 0;
    // Qt counts rows in int, so a larger number of lines is capped, not wrapped to a negative
    // value.
    return static_cast<int>(std::min<std::size_t>(lines_->size(), static_cast<std::size_t>(INT_MAX)));
}

QVariant LogLineModel::data(const QModelIndex& index, int role) const
{
    if (!lines_ || !index.isValid()) return {};
    if (role == Qt::DisplayRole) {
        std::string_view line = lines_->line(static_cast<std::size_t>(index.row()));
        // Bytes, not characters: a cut inside a UTF-8 sequence shows one
        // replacement character at the end.
        if (line.size() > std::size_t(LOG_LINE_SHOWN_CHARS)) return qs(line.substr(0, LOG_LINE_SHOWN_CHARS)) + QStringLiteral(" …");
        return qs(line);
    }
    // Every line the same size: the view lays out a million rows without
    // asking each for its width.
    if (role == Qt::SizeHintRole) return line_size_;
    return {};
}

LogWindow::LogWindow(AppContext& ctx, QWidget* parent) : QDialog(parent, Qt::Window), ctx_(ctx)
{
    setObjectName(QStringLiteral("log_window"));
    // Closing frees the window and its lines; holders need a guarded pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("log_window"));
    resize(860, 520);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    model_ = new LogLineModel(this);
    view_ = new QListView(this);
    view_->setObjectName(QStringLiteral("log_view"));
    view_->setModel(model_);
    view_->setUniformItemSizes(true);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideNone);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are as wide as the longest line, so sideways movement has to go by pixels.
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view_, 1);

    auto* copy = new QAction(view_);
    copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C acts here only while the list itself has the focus.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(selected_text()); });
    view_->addAction(copy);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    close_ = new QPushButton(ctx.qtext("close"), this);
    close_->setObjectName(QStringLiteral("log_window_close"));
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    // The log of the folder open now; read once, edits are not kept.
    const fs::path file = paths().app_log;
    // The path is copied into the job. The lines come back as a shared pointer to const data, so
    // passing them on copies no text.
    ctx.jobs().run(
        this, [file](const CancelToken&) { return std::make_shared<const LogLines>(read_log_lines(file).lines); },
        [this](std::shared_ptr<const LogLines> lines) { show_lines(std::move(lines)); });
}

void LogWindow::show_lines(std::shared_ptr<const LogLines> lines)
{
    const QFontMetrics metrics(view_->font());
    int width = 0;
    if (!lines->empty()) {
        const std::string_view longest = lines->line(lines->longest_line());
        // Measures no more than data() can show: 8192 bytes plus two for the blank and the
        // ellipsis. A longest line of 5000 bytes is measured whole, one of 20000 only up to 8194.
        width = metrics.horizontalAdvance(qs(longest.substr(0, std::min<std::size_t>(longest.size(), LOG_LINE_SHOWN_CHARS + 2))));
    }
    // Must follow the measuring, as `lines` is given away here. Two average letters of width and
    // two pixels of height are added as margin.
    model_->set_lines(std::move(lines), QSize(width + 2 * metrics.averageCharWidth(), metrics.height() + 2));
    view_->scrollToBottom();
    // Back to the left edge, so the end of the log shows the beginnings of its lines.
    view_->horizontalScrollBar()->setValue(0);
    // Set before the signal, so a listener already finds loaded() true.
    loaded_ = true;
    emit log_loaded();
}

QString LogWindow::selected_text() const
{
    const LogLines* lines = model_->lines();
    if (!lines) return {};
    QModelIndexList rows = view_->selectionModel()->selectedIndexes();
    // The selection lists its rows in the order they were picked; sorting brings back the order of
    // the log.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string out;
    for (const QModelIndex& index : rows) {
        if (!out.empty()) out += '\n';
        // Taken from the lines themselves, because data() would return the shortened text.
        out += lines->line(static_cast<std::size_t>(index.row()));
    }
    return qs(out);
}

} // namespace vel
