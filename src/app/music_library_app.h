#pragma once
// The application object: the main window, all application state, and the
// controllers of each subsystem. Windows receive MusicLibraryApp& and call
// back into it; there is no other shared state.

#include "core/curation_store.h"
#include "core/derived.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/search_index.h"
#include "core/version.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QFont>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QComboBox;
class QSlider;
class QSplitter;
class QTableView;
class QTreeWidget;
class QDialog;

namespace vel {

class PlaybackControl;
class TrackTable;
class CurationControl;
class ColumnLayout;
class MenuBar;
class ToolTip;
class ToneCanvas;

// One entry of the curation history: (identity, old mark, new mark) per
// record whose mark changed in one user operation.
struct CurationChange {
    std::string identity;
    std::string old_mark;
    std::string new_mark;
};
using CurationAction = std::vector<CurationChange>;

// Everything a test cannot click through. Empty members get the real ones.
struct AppSeams {
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Desktop> desktop;
};

inline constexpr const char* APP_WEBSITE = "https://velmora.app/";
inline constexpr const char* APP_SUPPORT_EMAIL = "support@velmora.app";

// Height of a track table row in pixels.
inline constexpr int TABLE_ROW_HEIGHT = 24;

// "Segoe UI" where it is installed, else the system's UI font, at the given
// point size. Every widget that names Segoe UI uses this.
QFont ui_font(int point_size, bool bold = false);

class MusicLibraryApp : public QMainWindow {
    Q_OBJECT
public:
    // The working folder must be configured (configure_paths) before.
    explicit MusicLibraryApp(AppSeams seams = {}, QWidget* parent = nullptr);
    ~MusicLibraryApp() override;

    // ---- state (names as the rest of the program knows them) ----
    Json settings = Json::object();
    std::string language_setting = "auto";
    std::string lang = "en";
    RecordList records;
    RecordList visible_records;
    std::vector<CurationAction> curation_undo_stack;
    std::vector<CurationAction> curation_redo_stack;
    bool search_queue_running = false;
    SearchIndex search_index;
    std::string quality_profile_key = "general";
    std::string sort_key = "title";
    bool sort_reverse = false;
    Json curation = Json::object();
    std::map<std::string, bool> column_vars;     // column key -> visible
    std::map<std::string, int> column_widths;    // column key -> pixels
    std::string compression_profile_key = "balanced";
    std::string curation_filter_key = "all";
    std::map<std::string, std::string> curation_filter_values; // key -> combo label

    // Player state the frame relabels by (kept up to date by PlaybackControl).
    bool is_paused = false;
    bool autoplay_enabled = false;
    bool autoplay_advance_pending = false;
    bool seeking = false;
    double play_started_at = 0.0;
    double band_frame_seconds = 0.2;

    // Generator run shown in the status line (the runner keeps these).
    bool builder_status_active = false;
    bool builder_status_blink = false;
    std::string builder_status_detail;
    int builder_status_found = 0;
    Json builder_status_context = Json::object();
    // Every run_builder request in order (argument lists), newest last.
    std::vector<std::vector<std::string>> builder_requests;

    // ---- texts ----
    const std::string& text(std::string_view key) const;             // active table
    std::string text(std::string_view key, const FmtArgs& args) const;
    QString qtext(std::string_view key) const;
    QString qtext(std::string_view key, const FmtArgs& args) const;

    // Status line (every Part reports short results here).
    void set_status(const std::string& text);
    void set_status(const QString& text);
    QString status_text() const;
    // Colours of the status line (the generator run blinks it); restore
    // goes back to #ece9d8 on #111827.
    void set_status_colors(const QString& background, const QString& foreground);
    void restore_status_colors();

    // Settings: save now; the quiet form ignores failures, the checked form
    // throws std::runtime_error to the caller.
    void save_settings_quietly();
    void save_settings_checked();

    // What derived values depend on (language, profile, thresholds, marks).
    DeriveContext derive_context() const;

    // ---- catalog ----
    void load_records();
    int update_json_records_fields(const RecordList& changed_records, const Json& updates, const std::string& reason,
                                   bool rebuild = true);
    RecordPtr record_by_identity(std::string_view key) const;

    // Generator rebuild (--reuse-json --verbose) and other generator runs.
    // Until the runner exists this only logs the request.
    using BuilderCallback = std::function<void(bool ok)>;
    void run_builder(const std::vector<std::string>& args, BuilderCallback on_done = {});
    void set_builder_runner(std::function<void(const std::vector<std::string>&, BuilderCallback)> runner);

    // ---- working folder and language ----
    void choose_working_folder();
    void refresh_settings_from_current_root();
    void update_working_folder_label();
    void set_language(const std::string& setting);
    void apply_language_text();
    // Pause/Resume and Autoplay keep the width of their longer text.
    void hold_toggle_button_widths();
    void rebuild_menus();

    // The About dialog (not modal; returned for callers that want to wait).
    QDialog* show_about();
    void open_website();
    void close_app();

    // ---- operations of subsystems that may not be built yet ----
    // Menu entries and toolbar buttons run operations by name; an entry whose
    // operation is not registered is shown disabled. A subsystem registers
    // its operations once (usually when its controller is created); menus and
    // buttons are enabled at once. Names are the operation names the program
    // uses elsewhere; a few carry their argument after a colon:
    //   open_html_window, export_playlist_dialog, show_mini_player,
    //   search_more_music, show_search_schedule, show_local_music_scan,
    //   show_search_queue, show_new_tracks_review, export_scan_logs,
    //   open_latest_scan_log, show_log_window, show_start_diagnostics, ...,
    //   show_stats:all, show_stats:visible, show_stats:selected,
    //   create_catalog_snapshot:manual,
    //   recover_catalog_from_known_sources:interactive,
    //   check_for_updates:manual, check_for_updates_on_start,
    //   check_catalog_recovery_sources_on_start, restore_search_schedule,
    //   show_release_health, show_code_signing_setup.
    // The full list is the menu table in menu_bar.cpp.
    using Operation = std::function<void()>;
    void register_operation(const std::string& name, Operation operation);
    bool has_operation(const std::string& name) const;
    // Runs a registered operation inside guarded(); false when none is.
    bool run_operation(const std::string& name);

    // Runs an action so that an unexpected error ends only that action: it is
    // logged and shown in an error box.
    void guarded(const char* action_name, const std::function<void()>& action);

    // ---- seams and controllers ----
    Dialogs& dialogs() const;
    Desktop& desktop() const;
    PlaybackControl& playback() const;
    TrackTable& table() const;
    CurationControl& curation_control() const;
    ColumnLayout& columns() const;
    MenuBar& menu_bar() const;

    // ---- widgets other subsystems address by name ----
    QLabel* current_file_label = nullptr;
    QLabel* working_folder_label = nullptr;
    QToolButton* working_folder_button = nullptr;
    QLabel* filter_label = nullptr;
    QLineEdit* filter_entry = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* autoplay_button = nullptr;
    QPushButton* previous_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* middle_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* curate_favorite_button = nullptr;
    QPushButton* curate_reject_button = nullptr;
    QPushButton* curate_neutral_button = nullptr;
    QLabel* curation_filter_label = nullptr;
    QComboBox* curation_filter_combo = nullptr;
    QPushButton* html_button = nullptr;
    QPushButton* stats_button = nullptr;
    QPushButton* internet_button = nullptr;
    QLabel* position_label = nullptr;
    QSlider* position_scale = nullptr;
    QLabel* volume_label = nullptr;
    QSlider* volume_scale = nullptr;
    ToneCanvas* tone_canvas = nullptr;
    QTableView* tree = nullptr;          // the track table (owned by TrackTable)
    QTreeWidget* details = nullptr;      // the details table
    QLabel* status_label = nullptr;
    QSplitter* split_pane = nullptr;

signals:
    // close_app has run (column state and volume saved, playback stopped,
    // window hidden); main() ends the event loop on it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_style();
    void apply_icon();
    void build_ui();
    void init_state();
    void register_frame_operations();
    void read_view_settings();
    void forget_records_of_old_folder();
    void start_timers();
    void update_operation_states();
    void apply_status_style(const QString& background, const QString& foreground);
    void size_split_pane();
    void finish_closing();

    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TrackTable> table_;
    std::unique_ptr<CurationControl> curation_control_;
    std::unique_ptr<ColumnLayout> columns_;
    std::unique_ptr<MenuBar> menu_bar_;
    std::unique_ptr<PlaybackControl> playback_;
    std::function<void(const std::vector<std::string>&, BuilderCallback)> builder_runner_;
    std::map<std::string, Operation> operations_;
    QString status_;
    bool closing_ = false;
    bool split_sized_ = false;
};

// Gives any window the application icon (failures ignored).
void apply_window_icon(QWidget* window);
void apply_child_icon(QWidget* window);

// Where a child dialog of `parent_area` (the parent's inner area on the
// screen) goes: centred, but at least 40 pixels right of and below its corner.
QPoint centered_child_position(const QRect& parent_area, const QSize& child);

// The German help text printed by --help / -h.
std::string help_text(const std::string& program_name);

} // namespace vel
