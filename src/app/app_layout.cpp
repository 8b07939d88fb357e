// The five rows of the main window: now-playing line, toolbar, player bar,
// table over details, status line; and how the split is shared.

#include "app/music_library_app.h"

#include "widgets/flow_row.h"
#include "widgets/look.h"
#include "widgets/tooltip.h"
#include "core/paths.h"
#include "core/text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace vel {

namespace {

constexpr int LOGO_HEIGHT = 30;

QHBoxLayout* row_layout(QWidget* row, int left, int top, int right, int bottom)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

// The logo drawn as high as the toolbar's buttons (the shipped picture is
// larger; a 64-pixel logo would make the toolbar twice as high), smoothly
// scaled and sharp on high-density screens.
class LogoLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return {LOGO_HEIGHT, LOGO_HEIGHT}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect square(0, (height() - LOGO_HEIGHT) / 2, LOGO_HEIGHT, LOGO_HEIGHT);
        painter.drawPixmap(square, pixmap());
    }
};

// Table over details: height gained or lost goes 5:1 to the two panes. (A
// plain splitter shares it by the panes' current sizes, which gives the
// details almost half of it.)
class FrameSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const QList<int> before = sizes();
        QSplitter::resizeEvent(event);
        if (before.size() != 2 || !event->oldSize().isValid())
            return;
        const int old_total = before[0] + before[1];
        const int total = event->size().height() - handleWidth();
        if (old_total <= 0 || total <= 0 || total == old_total)
            return;
        const int details_min = std::max(widget(1)->minimumSizeHint().height(), widget(1)->minimumHeight());
        const int table_min = std::max(widget(0)->minimumSizeHint().height(), widget(0)->minimumHeight());
        const int delta = total - old_total;
        int table = before[0] + delta * 5 / 6;
        table = std::clamp(table, std::min(table_min, total), std::max(std::min(table_min, total), total - details_min));
        setSizes({table, total - table});
    }
};

} // namespace

void MusicLibraryApp::build_frame()
{
    auto* central = new QWidget(this);
    rows_ = new QVBoxLayout(central);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);

    // 1. Now-playing line.
    auto* now_row = new QWidget(central);
    auto* now = row_layout(now_row, 8, 4, 8, 0);
    current_file_label = new QLabel(qtext("current_file_none"), now_row);
    current_file_label->setObjectName(QStringLiteral("current_file_label"));
    current_file_label->setFont(ui_font(10, true));
    current_file_label->setTextFormat(Qt::PlainText);
    current_file_label->setMinimumWidth(50);
    add_with_gap(now, current_file_label, 0, 0, 1);
    working_folder_label = new QLabel(now_row);
    working_folder_label->setObjectName(QStringLiteral("working_folder_label"));
    working_folder_label->setTextFormat(Qt::PlainText);
    attach_tooltip(working_folder_label, [] { return qs(path_to_utf8(paths().root)); });
    add_with_gap(now, working_folder_label, 8, 4);
    working_folder_button = new QToolButton(now_row);
    working_folder_button->setObjectName(QStringLiteral("working_folder_button"));
    working_folder_button->setText(QStringLiteral("..."));
    working_folder_button->setFixedWidth(char_width(working_folder_button->font()) * 3 + 12);
    attach_tooltip(working_folder_button, [this] { return qtext("working_folder_prompt"); });
    connect(working_folder_button, &QToolButton::clicked, this,
            [this] { guarded("choose_working_folder", [this] { choose_working_folder(); }); });
    now->addWidget(working_folder_button);
    rows_->addWidget(now_row);

    // 2. Toolbar; the features put their widgets into it.
    tool_row_ = new QWidget(central);
    tool_row_->setObjectName(QStringLiteral("toolbar"));
    // Continues on a second line rather than overlapping when narrow.
    tools_ = new FlowRowLayout(tool_row_);
    tools_->setContentsMargins(8, 6, 8, 6);
    QPixmap logo;
    std::error_code ec;
    if (!paths().logo.empty() && fs::is_regular_file(paths().logo, ec)
        && logo.load(qs(path_to_utf8(paths().logo)))) {
        auto* logo_label = new LogoLabel(tool_row_);
        logo_label->setObjectName(QStringLiteral("logo_label"));
        logo_label->setPixmap(logo);
        tools_->add_widget(logo_label, 0, 8);
    }
    rows_->addWidget(tool_row_);

    // 3. The player bar comes from playback (set_player_bar).

    // 4. Track table over the details table (set_track_area).
    auto* split_row = new QWidget(central);
    auto* split_layout = row_layout(split_row, 8, 0, 8, 6);
    split_pane = new FrameSplitter(Qt::Vertical, split_row);
    split_pane->setObjectName(QStringLiteral("split_pane"));
    split_pane->setChildrenCollapsible(false);
    split_layout->addWidget(split_pane);
    rows_->addWidget(split_row, 1);

    // 5. Status line.
    status_label = new QLabel(ctx_->status_text(), central);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    apply_status_style(QStringLiteral("#ece9d8"), QStringLiteral("#111827"));
    rows_->addWidget(status_label);

    setCentralWidget(central);
}

void MusicLibraryApp::apply_status_style(const QString& background, const QString& foreground)
{
    if (!status_label)
        return;
    // Sunken: dark upper-left edge, light lower-right edge.
    status_label->setStyleSheet(QStringLiteral("QLabel#status_label { background: %1; color: %2; padding: 2px 6px; "
                                               "border: 1px solid; border-color: #808080 #ffffff #ffffff #808080; }")
                                    .arg(background, foreground));
}

void MusicLibraryApp::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!split_sized_) {
        split_sized_ = true;
        // Now, so that the first picture is already shared out (the details'
        // own wish follows their rows and can be taller than the table's),
        // and once more after the first layout pass, in case the platform
        // gave the window another size meanwhile.
        if (QLayout* frame = layout())
            frame->activate();
        size_split_pane();
        QTimer::singleShot(0, this, [this] { size_split_pane(); });
    }
}

// Both panes get what they ask for (table ten rows, details eight, each with
// its heading and horizontal scroll bar); the rest, or what is missing, is
// shared 5:1 by the table and the details.
void MusicLibraryApp::size_split_pane()
{
    auto* details = qobject_cast<QTreeWidget*>(details_widget_);
    auto* tree = qobject_cast<QTableView*>(track_table_widget_);
    if (!split_pane || !details || !tree)
        return;
    const int total = split_pane->height() - split_pane->handleWidth();
    if (total <= 0)
        return;
    const int header = details->header()->sizeHint().height();
    const int detail_row = std::max(details->fontMetrics().height() + 6, TABLE_ROW_HEIGHT);
    const int details_wanted = 6 + header + 8 * detail_row + details->horizontalScrollBar()->sizeHint().height()
                               + 2 * details->frameWidth();
    const int table_wanted = header + 10 * TABLE_ROW_HEIGHT + tree->horizontalScrollBar()->sizeHint().height()
                             + 2 * tree->frameWidth();
    const int extra = total - details_wanted - table_wanted;
    int table_size = table_wanted + extra * 5 / 6;
    int details_size = total - table_size;
    if (table_size < total / 2 || details_size < header * 3) {
        // Far too small for both: plain shares.
        table_size = total * 5 / 6;
        details_size = total - table_size;
    }
    split_pane->setSizes({table_size, details_size});
}

} // namespace vel
