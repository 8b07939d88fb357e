// Style, icon and the five rows of the main window: now-playing line,
// toolbar, player bar, table over details, status line.

#include "app/music_library_app.h"

#include "app/flow_row.h"
#include "app/tooltip.h"
#include "audio/playback_control.h"
#include "audio/tone_canvas.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "table/column_layout.h"
#include "table/curation_control.h"
#include "table/track_table.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QSplitter>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace vel {

namespace {

int char_width(const QFont& font) { return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')); }

QHBoxLayout* row_layout(QWidget* row, int left, int top, int right, int bottom)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

// Adds `widget` with gaps before and after it (gaps of neighbours add up).
void add_with_gap(QHBoxLayout* layout, QWidget* widget, int before, int after, int stretch = 0)
{
    if (before > 0)
        layout->addSpacing(before);
    layout->addWidget(widget, stretch);
    if (after > 0)
        layout->addSpacing(after);
}

struct CurationButtonLook {
    const char* mark;
    const char* symbol;
    const char* fg;
    const char* bg;
    const char* active_fg;
    const char* active_bg;
    int gap_before;
    int gap_after;
    const char* hover_key;
};

constexpr CurationButtonLook CURATION_BUTTONS[] = {
    {"favorite", "\u2605", "#ffffff", "#15803d", "#ffffff", "#166534", 10, 1, "curation_hover_favorite"},
    {"reject", "\u2715", "#ffffff", "#b91c1c", "#ffffff", "#991b1b", 1, 1, "curation_hover_reject"},
    {"neutral", "\u25cb", "#111827", "#facc15", "#111827", "#eab308", 1, 8, "curation_hover_neutral"},
};

// The platform style, except that toolbar buttons are as wide as their text
// (plus the usual margins) instead of a fixed minimum: the toolbar is long;
// and rows of every table and list of the program are TABLE_ROW_HEIGHT high
// (the track table sets its rows itself), so the details table and the
// report windows read like the track table instead of packing lines tight.
class FrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton && widget && widget->property("velmora_compact").toBool()) {
            const int margin = pixelMetric(PM_ButtonMargin, option, widget);
            const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
            size.setWidth(contents.width() + 2 * margin + 2 * frame);
        }
        if (type == CT_ItemViewItem) {
            size.rwidth() += 2 * CELL_TEXT_PADDING;
            if (size.height() < TABLE_ROW_HEIGHT)
                size.setHeight(TABLE_ROW_HEIGHT);
        }
        return size;
    }

    // Cell texts keep a few pixels from the cell edges, so a right-aligned
    // number does not run into the text of the next column.
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_ItemViewItemText)
            rect.adjust(CELL_TEXT_PADDING, 0, -CELL_TEXT_PADDING, 0);
        return rect;
    }

private:
    static constexpr int CELL_TEXT_PADDING = 3;
};

} // namespace

QFont ui_font(int point_size, bool bold)
{
    static const QString family = [] {
        const QString wanted = QStringLiteral("Segoe UI");
        return QFontDatabase::families().contains(wanted) ? wanted : QApplication::font().family();
    }();
    QFont font(family);
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

void apply_window_icon(QWidget* window)
{
    if (!window)
        return;
    std::error_code ec;
    const fs::path icon = paths().icon;
    if (icon.empty() || !fs::is_regular_file(icon, ec))
        return;
    const QIcon loaded(qs(path_to_utf8(icon)));
    if (!loaded.isNull())
        window->setWindowIcon(loaded);
}

void apply_child_icon(QWidget* window) { apply_window_icon(window); }

void MusicLibraryApp::setup_style()
{
    if (dynamic_cast<FrameStyle*>(QApplication::style()))
        return; // an earlier window set it up
    // The classic look where the platform offers it; otherwise the default.
    QStyle* base = QStyleFactory::create(QStringLiteral("Windows"));
    QApplication::setStyle(base ? new FrameStyle(base) : new FrameStyle());
}

void MusicLibraryApp::apply_icon() { apply_window_icon(this); }

void MusicLibraryApp::build_ui()
{
    auto* central = new QWidget(this);
    auto* rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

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
    rows->addWidget(now_row);

    // 2. Toolbar.
    auto* tool_row = new QWidget(central);
    tool_row->setObjectName(QStringLiteral("toolbar"));
    // Continues on a second line rather than overlapping when narrow.
    auto* tools = new FlowRowLayout(tool_row);
    tools->setContentsMargins(8, 6, 8, 6);
    QPixmap logo;
    std::error_code ec;
    if (!paths().logo.empty() && fs::is_regular_file(paths().logo, ec)
        && logo.load(qs(path_to_utf8(paths().logo)))) {
        auto* logo_label = new QLabel(tool_row);
        logo_label->setObjectName(QStringLiteral("logo_label"));
        logo_label->setPixmap(logo);
        tools->add_widget(logo_label, 0, 8);
    }
    filter_label = new QLabel(qtext("filter"), tool_row);
    filter_label->setObjectName(QStringLiteral("filter_label"));
    tools->add_widget(filter_label);
    filter_entry = new QLineEdit(tool_row);
    filter_entry->setObjectName(QStringLiteral("filter_entry"));
    filter_entry->setText(qs(string_field(settings, "search_filter")));
    filter_entry->setFixedWidth(char_width(filter_entry->font()) * 42 + 8);
    filter_entry->installEventFilter(this);
    tools->add_widget(filter_entry, 6, 12);

    // Buttons, menu entries and keys run the same registered operations.
    auto tool_button = [&](QPushButton*& button, const char* name, const char* key, const char* operation) {
        button = new QPushButton(qtext(key), tool_row);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        button->setProperty("velmora_compact", true);
        const std::string op = operation;
        connect(button, &QPushButton::clicked, this, [this, op] { run_operation(op); });
        tools->add_widget(button, 3, 3);
    };
    tool_button(play_button, "play_button", "play", "play_selected");
    tool_button(autoplay_button, "autoplay_button", "autoplay", "toggle_autoplay");
    tool_button(previous_button, "previous_button", "previous_track", "play_previous_track");
    tool_button(next_button, "next_button", "next_track", "play_next_track");
    tool_button(middle_button, "middle_button", "middle_track", "play_middle_track");
    tool_button(pause_button, "pause_button", "pause", "pause_resume_audio");
    tool_button(stop_button, "stop_button", "stop", "stop_audio");

    QPushButton** curation_slots[] = {&curate_favorite_button, &curate_reject_button, &curate_neutral_button};
    const QFont symbol_font = ui_font(11, true);
    for (std::size_t i = 0; i < std::size(CURATION_BUTTONS); ++i) {
        const CurationButtonLook& look = CURATION_BUTTONS[i];
        auto* button = new QPushButton(QString::fromUtf8(look.symbol), tool_row);
        button->setObjectName(QStringLiteral("curate_%1_button").arg(QString::fromLatin1(look.mark)));
        button->setAutoDefault(false);
        button->setFont(symbol_font);
        button->setFixedWidth(char_width(symbol_font) * 3 + 12);
        // A plain raised button with its own colours; "active" is under the pointer.
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 2px outset %2; "
                                             "padding: 1px 4px; }"
                                             "QPushButton:hover { color: %3; background: %4; border-color: %4; }"
                                             "QPushButton:pressed { color: %3; background: %4; border-style: inset; }")
                                  .arg(QString::fromLatin1(look.fg), QString::fromLatin1(look.bg),
                                       QString::fromLatin1(look.active_fg), QString::fromLatin1(look.active_bg)));
        const std::string mark = look.mark;
        const char* hover_key = look.hover_key;
        attach_tooltip(button, [this, hover_key] { return qtext(hover_key); });
        connect(button, &QPushButton::clicked, this, [this, mark] {
            guarded("set_curation_selected", [this, mark] { curation_control().set_curation_selected(mark); });
        });
        tools->add_widget(button, look.gap_before, look.gap_after);
        *curation_slots[i] = button;
    }

    curation_filter_label = new QLabel(qtext("curation_filter"), tool_row);
    curation_filter_label->setObjectName(QStringLiteral("curation_filter_label"));
    tools->add_widget(curation_filter_label, 4, 2);
    curation_filter_combo = new QComboBox(tool_row);
    curation_filter_combo->setObjectName(QStringLiteral("curation_filter_combo"));
    curation_filter_combo->setEditable(false);
    curation_filter_combo->setFixedWidth(char_width(curation_filter_combo->font()) * 12 + 28);
    tools->add_widget(curation_filter_combo, 0, 8);

    tool_button(html_button, "html_button", "html_window", "open_html_window");
    tool_button(stats_button, "stats_button", "stats", "show_stats:all");
    tool_button(internet_button, "internet_button", "search_more", "search_more_music");
    rows->addWidget(tool_row);

    // 3. Player bar.
    auto* player_row = new QWidget(central);
    auto* player = row_layout(player_row, 8, 0, 8, 6);
    position_label = new QLabel(qtext("position") + QStringLiteral(": 00:00 / 00:00"), player_row);
    position_label->setObjectName(QStringLiteral("position_label"));
    position_label->setFixedWidth(char_width(position_label->font()) * 28);
    player->addWidget(position_label);
    position_scale = new QSlider(Qt::Horizontal, player_row);
    position_scale->setObjectName(QStringLiteral("position_scale"));
    position_scale->setRange(0, 100);
    add_with_gap(player, position_scale, 8, 8, 1);
    volume_label = new QLabel(qtext("volume"), player_row);
    volume_label->setObjectName(QStringLiteral("volume_label"));
    add_with_gap(player, volume_label, 8, 4);
    volume_scale = new QSlider(Qt::Horizontal, player_row);
    volume_scale->setObjectName(QStringLiteral("volume_scale"));
    volume_scale->setRange(0, 100);
    volume_scale->setFixedWidth(120);
    volume_scale->setValue(static_cast<int>(std::clamp<double>(setting_number(settings, "volume", 80), 0, 100)));
    player->addWidget(volume_scale);
    tone_canvas = new ToneCanvas(player_row);
    tone_canvas->setObjectName(QStringLiteral("tone_canvas"));
    add_with_gap(player, tone_canvas, 10, 0);
    rows->addWidget(player_row);

    connect(position_scale, &QSlider::sliderPressed, this,
            [this] { guarded("on_position_press", [this] { playback().on_position_press(); }); });
    connect(position_scale, &QSlider::sliderMoved, this, [this](int value) {
        guarded("on_position_drag", [this, value] { playback().on_position_drag(value); });
    });
    connect(position_scale, &QSlider::sliderReleased, this, [this] {
        guarded("on_position_release", [this] { playback().on_position_release(position_scale->value()); });
    });
    connect(volume_scale, &QSlider::valueChanged, this, [this](int value) {
        guarded("on_volume_change", [this, value] { playback().on_volume_change(value); });
    });

    // 4. Track table over the details table.
    table_ = std::make_unique<TrackTable>(*this);
    columns_ = std::make_unique<ColumnLayout>(*this);
    if (tree) {
        tree->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
        tree->verticalHeader()->setMinimumSectionSize(TABLE_ROW_HEIGHT);
    }
    auto* split_row = new QWidget(central);
    auto* split_layout = row_layout(split_row, 8, 0, 8, 6);
    split_pane = new QSplitter(Qt::Vertical, split_row);
    split_pane->setObjectName(QStringLiteral("split_pane"));
    split_pane->setChildrenCollapsible(false);
    split_pane->addWidget(table_->table_widget());
    auto* details_box = new QWidget(split_pane);
    auto* details_layout = new QVBoxLayout(details_box);
    details_layout->setContentsMargins(0, 6, 0, 0);
    details_layout->addWidget(table_->details_widget());
    split_pane->addWidget(details_box);
    split_pane->setStretchFactor(0, 5);
    split_pane->setStretchFactor(1, 1);
    split_layout->addWidget(split_pane);
    rows->addWidget(split_row, 1);
    columns_->setup_columns();

    // 5. Status line.
    status_label = new QLabel(status_, central);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    restore_status_colors();
    rows->addWidget(status_label);

    setCentralWidget(central);

    table_->configure_curation_filter_combo();
    hold_toggle_button_widths();
    connect(curation_filter_combo, &QComboBox::activated, this, [this](int) {
        guarded("on_curation_filter_changed", [this] { table().on_curation_filter_changed(); });
    });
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

bool MusicLibraryApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == filter_entry && event->type() == QEvent::KeyRelease && table_)
        guarded("on_search_filter_changed", [this] { table().on_search_filter_changed(); });
    return QMainWindow::eventFilter(watched, event);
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
