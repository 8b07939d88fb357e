// The main window: the context and its features, the places the features
// fill, the status line and closing. The frame's layout is in
// app_layout.cpp, the feature list in features.cpp, catalog, working folder
// and language in app_folder.cpp.

#include "app/music_library_app.h"

#include "app/menu_bar.h"
#include "core/ffmpeg_tools.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "table/track_table.h"
#include "widgets/flow_row.h"
#include "widgets/look.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vel {

MusicLibraryApp::MusicLibraryApp(AppSeams seams, QWidget* parent) : QMainWindow(parent)
{
    ctx_ = std::make_unique<AppContext>(std::move(seams.dialogs), std::move(seams.desktop));
    ctx_->set_window(this);
    ctx_->set_frame(this);
    apply_qt_translation();

    setWindowTitle(qs(APP_NAME));
    resize(1320, 780);
    setMinimumSize(960, 580);
    install_frame_style();
    apply_window_icon(this);

    build_frame();
    connect(ctx_.get(), &AppContext::status_changed, this, [this](const QString& text) {
        if (status_label)
            status_label->setText(text);
    });
    connect(ctx_.get(), &AppContext::status_colors_changed, this,
            [this](const QString& background, const QString& foreground) { apply_status_style(background, foreground); });
    // Connected before any feature: "loaded" first, then what the table
    // says about the rows it shows.
    connect(&library(), &Library::records_replaced, this, [this] {
        set_status(text("loaded", {{"count", library().size()}, {"path", path_to_utf8(paths().catalog)}}));
    });

    menu_bar_ = new MenuBar(*this);
    register_frame_operations();
    install_features();
    menu_bar_->build();
    connect(ctx_.get(), &AppContext::operations_changed, menu_bar_, [this] { menu_bar_->refresh_enabled(); });
    connect(ctx_.get(), &AppContext::menus_changed, menu_bar_, [this] { menu_bar_->build(); });
    connect(ctx_.get(), &AppContext::language_changed, this, [this] {
        apply_qt_translation();
        setWindowTitle(qs(APP_NAME));
        menu_bar_->build();
        update_working_folder_label();
    });

    guarded("load_records", [this] { load_records(); });
    update_working_folder_label();
    QTimer::singleShot(1200, this, [this] { run_operation("check_for_updates_on_start"); });
    QTimer::singleShot(1800, this, [this] { run_operation("check_catalog_recovery_sources_on_start"); });
    QTimer::singleShot(2200, this, [this] { run_operation("restore_search_schedule"); });
}

void MusicLibraryApp::apply_qt_translation()
{
    const QString wanted = qs(ctx_->lang());
    if (qt_translator_ && qt_translator_->language() == wanted)
        return;
    if (qt_translator_) {
        QCoreApplication::removeTranslator(qt_translator_.get());
        qt_translator_.reset();
    }
    if (wanted == QLatin1String("en"))
        return; // Qt's own texts are English
    auto translator = std::make_unique<QTranslator>();
    // Without the translations installed Qt's texts simply stay English.
    if (translator->load(QStringLiteral("qtbase_") + wanted, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        qt_translator_ = std::move(translator);
    }
}

MusicLibraryApp::~MusicLibraryApp()
{
    // Menu entries and shortcuts call into the features; they go first.
    delete menu_bar_;
    menu_bar_ = nullptr;
    ctx_.reset();
    if (qt_translator_)
        QCoreApplication::removeTranslator(qt_translator_.get());
}

Library& MusicLibraryApp::library() const { return ctx_->library(); }

ColumnLayout& MusicLibraryApp::columns() const { return table_->columns(); }

// ---- places for the features ----

QWidget* MusicLibraryApp::toolbar() { return tool_row_; }

void MusicLibraryApp::add_toolbar_widget(QWidget* widget, int gap_before, int gap_after)
{
    widget->setParent(tool_row_);
    tools_->add_widget(widget, gap_before, gap_after);
    // Rather than break the toolbar onto a second line, the filter box gives
    // up width first, then the longest button texts end in "…".
    if (auto* entry = qobject_cast<QLineEdit*>(widget))
        tools_->set_squeeze(entry, entry->minimumWidth(), 0);
    else if (widget->property("velmora_compact").toBool())
        tools_->set_squeeze(widget, char_width(widget->font()) * 14 + 12, 1);
}

void MusicLibraryApp::set_player_bar(QWidget* bar)
{
    // Under the toolbar (the third row of the frame).
    rows_->insertWidget(rows_->indexOf(tool_row_) + 1, bar);
}

void MusicLibraryApp::set_track_area(QWidget* table, QWidget* details)
{
    track_table_widget_ = table;
    details_widget_ = details;
    split_pane->insertWidget(0, table);
    auto* details_box = new QWidget(split_pane);
    auto* details_layout = new QVBoxLayout(details_box);
    details_layout->setContentsMargins(0, 6, 0, 0);
    details_layout->addWidget(details);
    split_pane->addWidget(details_box);
    split_pane->setStretchFactor(0, 5);
    split_pane->setStretchFactor(1, 1);
    if (auto* view = qobject_cast<QTableView*>(table))
        view->viewport()->installEventFilter(this);
}

void MusicLibraryApp::set_now_playing(const QString& text)
{
    if (current_file_label)
        current_file_label->setText(text);
}

bool MusicLibraryApp::eventFilter(QObject* watched, QEvent* event)
{
    // The first picture of a filled table (start-up is measured to here).
    if (!first_paint_seen_ && event->type() == QEvent::Paint) {
        auto* view = qobject_cast<QTableView*>(track_table_widget_);
        if (view && watched == view->viewport() && view->model() && view->model()->rowCount() > 0) {
            first_paint_seen_ = true;
            QTimer::singleShot(0, this, [this] { emit first_filled_paint(); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- closing ----

void MusicLibraryApp::close_app()
{
    if (closing_)
        return;
    finish_closing();
    close();
}

// Column state, volume and playback; nothing here may keep the window open,
// so a failure only ends the player directly.
void MusicLibraryApp::finish_closing()
{
    closing_ = true;
    try {
        ctx_->announce_closing();
    } catch (...) {
        try {
            kill_ffplay_processes();
        } catch (...) {
        }
    }
    // Marks and paths queued for the catalog are written before the end.
    library().flush_writes(10000);
    menu_bar_->clear_shortcuts();
    emit closed();
}

void MusicLibraryApp::closeEvent(QCloseEvent* event)
{
    // The title bar button runs the same closing as File > Exit.
    if (!closing_)
        finish_closing();
    event->accept();
}

} // namespace vel
