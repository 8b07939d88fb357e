#pragma once
// The main window: the frame the features fill (now-playing line, toolbar,
// player bar, table over details, status line), the menu bar, the working
// folder and language, loading the catalog, About and closing. The features
// are made in features.cpp and see only the AppContext.

#include "app/app_context.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/version.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QSplitter;
class QToolButton;
class QTranslator;
class QVBoxLayout;

namespace vel {

class ColumnLayout;
class CurationControl;
class FlowRowLayout;
class Library;
class MenuBar;
class PlaybackControl;
class TrackTable;

// Everything a test cannot click through. Empty members get the real ones.
struct AppSeams {
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Desktop> desktop;
};

inline constexpr const char* APP_SUPPORT_EMAIL = "support@velmora.app";

class MusicLibraryApp : public QMainWindow, private FrameSlots {
    Q_OBJECT
public:
    // The working folder must be configured (configure_paths) before.
    explicit MusicLibraryApp(AppSeams seams = {}, QWidget* parent = nullptr);
    ~MusicLibraryApp() override;

    AppContext& ctx() const { return *ctx_; }
    Library& library() const;

    // ---- the context's services, for the shell and tests ----
    const std::string& lang() const { return ctx_->lang(); }
    const std::string& text(std::string_view key) const { return ctx_->text(key); }
    std::string text(std::string_view key, const FmtArgs& args) const { return ctx_->text(key, args); }
    QString qtext(std::string_view key) const { return ctx_->qtext(key); }
    QString qtext(std::string_view key, const FmtArgs& args) const { return ctx_->qtext(key, args); }
    void set_status(const std::string& text) { ctx_->set_status(text); }
    void set_status(const QString& text) { ctx_->set_status(text); }
    QString status_text() const { return ctx_->status_text(); }
    Json& settings() const { return ctx_->settings(); }
    Dialogs& dialogs() const { return ctx_->dialogs(); }
    Desktop& desktop() const { return ctx_->desktop(); }
    void register_operation(const std::string& name, AppContext::Operation operation)
    {
        ctx_->register_operation(name, std::move(operation));
    }
    bool has_operation(const std::string& name) const { return ctx_->has_operation(name); }
    bool run_operation(const std::string& name) { return ctx_->run_operation(name); }
    void guarded(const char* action_name, const std::function<void()>& action) { ctx_->guarded(action_name, action); }
    using BuilderCallback = AppContext::BuilderCallback;
    void run_builder(const std::vector<std::string>& args, BuilderCallback on_done = {})
    {
        ctx_->run_builder(args, std::move(on_done));
    }
    void set_builder_runner(AppContext::BuilderRunner runner) { ctx_->set_builder_runner(std::move(runner)); }
    void save_settings_checked() { ctx_->save_settings_checked(); }
    void save_settings_quietly() { ctx_->save_settings_quietly(); }

    // ---- catalog ----
    void load_records();

    // ---- working folder and language ----
    void choose_working_folder();
    void update_working_folder_label();
    void set_language(const std::string& setting);
    void rebuild_menus();

    // The About dialog (not modal; returned for callers that want to wait).
    QDialog* show_about();
    void open_website();
    void close_app();

    // ---- features ----
    TrackTable& table() const { return *table_; }
    ColumnLayout& columns() const;
    PlaybackControl& playback() const { return *playback_; }
    CurationControl& curation_control() const { return *curation_; }
    MenuBar& menu_bar() const { return *menu_bar_; }

    // ---- the frame's own widgets ----
    QLabel* current_file_label = nullptr;
    QLabel* working_folder_label = nullptr;
    QToolButton* working_folder_button = nullptr;
    QLabel* status_label = nullptr;
    QSplitter* split_pane = nullptr;

signals:
    // close_app has run (column state and volume saved, playback stopped,
    // window hidden); main() ends the event loop on it.
    void closed();
    // The track table painted for the first time with rows in it.
    void first_filled_paint();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // FrameSlots
    QWidget* toolbar() override;
    void add_toolbar_widget(QWidget* widget, int gap_before, int gap_after) override;
    void set_player_bar(QWidget* bar) override;
    void set_track_area(QWidget* table, QWidget* details) override;
    void set_now_playing(const QString& text) override;

    void build_frame();
    void install_features();
    void register_frame_operations();
    void apply_status_style(const QString& background, const QString& foreground);
    void size_split_pane();
    void finish_closing();
    // Qt's own texts (standard buttons, the line edits' menu) in the
    // interface language, where the system has Qt's translations.
    void apply_qt_translation();

    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<QTranslator> qt_translator_;
    // Features, owned by the context.
    TrackTable* table_ = nullptr;
    PlaybackControl* playback_ = nullptr;
    CurationControl* curation_ = nullptr;
    MenuBar* menu_bar_ = nullptr; // a child of this window
    QVBoxLayout* rows_ = nullptr;
    QWidget* tool_row_ = nullptr;
    FlowRowLayout* tools_ = nullptr;
    QWidget* track_table_widget_ = nullptr;
    QWidget* details_widget_ = nullptr;
    bool closing_ = false;
    bool split_sized_ = false;
    bool first_paint_seen_ = false;
};

// The German help text printed by --help / -h.
std::string help_text(const std::string& program_name);

} // namespace vel
