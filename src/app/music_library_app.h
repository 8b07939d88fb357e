#pragma once
// The application object: the main window, all application state, and the
// controllers of each subsystem. Windows receive MusicLibraryApp& and call
// back into it; there is no other shared state.

#include "core/curation_store.h"
#include "core/derived.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/search_index.h"

#include <QMainWindow>
#include <QPointer>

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

namespace vel {

class Dialogs;
class Desktop;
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

inline constexpr const char* APP_NAME = "Velmora";
inline constexpr const char* APP_VERSION = "2026.06.04.2";
inline constexpr const char* APP_BUILD = "20260604-002";
inline constexpr const char* APP_WEBSITE = "https://velmora.app/";
inline constexpr const char* APP_SUPPORT_EMAIL = "support@velmora.app";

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

    // ---- texts ----
    const std::string& text(std::string_view key) const;             // active table
    std::string text(std::string_view key, const FmtArgs& args) const;
    QString qtext(std::string_view key) const;
    QString qtext(std::string_view key, const FmtArgs& args) const;

    // Status line (every Part reports short results here).
    void set_status(const std::string& text);
    void set_status(const QString& text);
    QString status_text() const;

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
    void rebuild_menus();

    void show_about();
    void close_app();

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setup_style();
    void apply_icon();
    void build_ui();
    void init_state();

    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TrackTable> table_;
    std::unique_ptr<CurationControl> curation_control_;
    std::unique_ptr<ColumnLayout> columns_;
    std::unique_ptr<MenuBar> menu_bar_;
    std::unique_ptr<PlaybackControl> playback_;
    std::function<void(const std::vector<std::string>&, BuilderCallback)> builder_runner_;
    QString status_;
    bool closing_ = false;
};

// Gives any window the application icon (failures ignored).
void apply_window_icon(QWidget* window);
void apply_child_icon(QWidget* window);

// The German help text printed by --help / -h.
std::string help_text(const std::string& program_name);

} // namespace vel
