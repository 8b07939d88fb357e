// The application object: seams, state, the start-up sequence, texts, the
// status line, settings saving, the action guard, the operation registry,
// generator requests and closing. Layout, language, catalog and working
// folder live in app_*.cpp beside this file.

#include "app/music_library_app.h"

#include "app/menu_bar.h"
#include "audio/playback_control.h"
#include "core/app_log.h"
#include "core/columns.h"
#include "core/curation_store.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "table/column_layout.h"
#include "table/curation_control.h"
#include "table/track_table.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <stdexcept>

namespace vel {

MusicLibraryApp::MusicLibraryApp(AppSeams seams, QWidget* parent) : QMainWindow(parent)
{
    dialogs_ = seams.dialogs ? std::move(seams.dialogs) : std::make_unique<QtDialogs>();
    desktop_ = seams.desktop ? std::move(seams.desktop) : std::make_unique<SystemDesktop>();

    // Settings of the working folder, then the language they ask for.
    settings = load_settings();
    migrate_settings(settings);
    language_setting = setting_text(settings, "language", setting_defaults::language);
    lang = resolve_language(language_setting);

    setWindowTitle(qs(APP_NAME));
    resize(1320, 780);
    setMinimumSize(960, 580);

    init_state();
    setup_style();
    apply_icon();

    playback_ = std::make_unique<PlaybackControl>(*this);
    curation_control_ = std::make_unique<CurationControl>(*this);
    menu_bar_ = std::make_unique<MenuBar>(*this);
    register_frame_operations();

    build_ui();
    menu_bar_->build();
    update_operation_states();

    if (curation_filter_key != "all" && curation_filter_key != "reject" && curation_filter_key != "neutral"
        && curation_filter_key != "favorite")
        curation_filter_key = "all";

    guarded("load_records", [this] { load_records(); });
    update_working_folder_label();
    start_timers();
}

MusicLibraryApp::~MusicLibraryApp()
{
    // The menu bar holds actions that call into the controllers; drop it
    // before them.
    menu_bar_.reset();
}

void MusicLibraryApp::init_state()
{
    records.clear();
    visible_records.clear();
    search_queue_running = false;
    search_index.clear();
    curation = load_curation_data();
    read_view_settings();
    status_ = qtext("ready");
    builder_status_active = false;
    builder_status_blink = false;
    builder_status_detail = text("builder_detail_start");
    builder_status_found = 0;
    builder_status_context = Json::object();
}

// The view state a working folder's settings decide (start-up and folder change).
void MusicLibraryApp::read_view_settings()
{
    const std::string profile = setting_text(settings, "quality_profile", setting_defaults::quality_profile);
    quality_profile_key = is_quality_profile_key(profile) ? profile : std::string("general");

    const std::string key = setting_text(settings, "sort_key", setting_defaults::sort_key);
    sort_key = is_column_key(key) ? key : std::string("title");
    sort_reverse = setting_bool(settings, "sort_reverse", false);

    column_widths.clear();
    const Json& widths = field(settings, "column_widths");
    if (widths.is_object()) {
        for (auto it = widths.begin(); it != widths.end(); ++it) {
            if (!is_column_key(it.key()))
                continue;
            const Json& value = it.value();
            if (value.is_number_integer() && !value.is_boolean()) {
                const long long width = value.get<long long>();
                if (width >= 0 && width <= 100000)
                    column_widths[it.key()] = static_cast<int>(width);
            } else if (value.is_string()) {
                const std::string& digits = value.get_ref<const std::string&>();
                const bool all_digits = !digits.empty() && digits.size() <= 6
                                        && digits.find_first_not_of("0123456789") == std::string::npos;
                if (all_digits)
                    column_widths[it.key()] = std::stoi(digits);
            }
        }
    }

    static const char* const compression_keys[] = {"balanced", "strong", "maximum"};
    const std::string compression =
        setting_text(settings, "compression_profile", setting_defaults::compression_profile);
    compression_profile_key = "balanced";
    for (const char* known : compression_keys)
        if (compression == known)
            compression_profile_key = compression;

    curation_filter_key = setting_text(settings, "curation_filter", setting_defaults::curation_filter);
}

void MusicLibraryApp::start_timers()
{
    QTimer::singleShot(250, this, [this] { guarded("player_tick", [this] { playback().player_tick(); }); });
    QTimer::singleShot(1200, this, [this] { run_operation("check_for_updates_on_start"); });
    QTimer::singleShot(1800, this, [this] { run_operation("check_catalog_recovery_sources_on_start"); });
    QTimer::singleShot(2200, this, [this] { run_operation("restore_search_schedule"); });
}

// ---- texts ----

const std::string& MusicLibraryApp::text(std::string_view key) const { return message(lang, key); }

std::string MusicLibraryApp::text(std::string_view key, const FmtArgs& args) const { return message(lang, key, args); }

QString MusicLibraryApp::qtext(std::string_view key) const { return qs(text(key)); }

QString MusicLibraryApp::qtext(std::string_view key, const FmtArgs& args) const { return qs(text(key, args)); }

// ---- status line ----

void MusicLibraryApp::set_status(const std::string& text) { set_status(qs(text)); }

void MusicLibraryApp::set_status(const QString& text)
{
    status_ = text;
    if (status_label)
        status_label->setText(text);
}

QString MusicLibraryApp::status_text() const { return status_; }

void MusicLibraryApp::set_status_colors(const QString& background, const QString& foreground)
{
    apply_status_style(background, foreground);
}

void MusicLibraryApp::restore_status_colors()
{
    apply_status_style(QStringLiteral("#ece9d8"), QStringLiteral("#111827"));
}

// ---- settings ----

void MusicLibraryApp::save_settings_quietly()
{
    try {
        save_settings(settings);
    } catch (...) {
        // A settings file that cannot be written must not end the action.
    }
}

void MusicLibraryApp::save_settings_checked() { save_settings(settings); }

DeriveContext MusicLibraryApp::derive_context() const
{
    DeriveContext ctx = derive_context_from_settings(settings, lang, quality_profile_key);
    ctx.curation_status = [this](const Json& record) { return vel::curation_status(curation, record); };
    return ctx;
}

// ---- guard ----

void MusicLibraryApp::guarded(const char* action_name, const std::function<void()>& action)
{
    const std::string name = action_name ? action_name : "action";
    QString shown;
    try {
        action();
        return;
    } catch (const std::exception& error) {
        append_app_log("Fehler in " + name + ": " + error.what());
        shown = qs(error.what());
    } catch (...) {
        append_app_log("Fehler in " + name + ": unbekannter Fehler");
        shown = qs(pick(lang, "Unbekannter Fehler", "Unknown error"));
    }
    // Shown after the catch so a failing dialog cannot throw from inside it.
    try {
        dialogs().error(this, qs(APP_NAME), shown);
    } catch (...) {
    }
}

// ---- seams and controllers ----

Dialogs& MusicLibraryApp::dialogs() const { return *dialogs_; }
Desktop& MusicLibraryApp::desktop() const { return *desktop_; }
PlaybackControl& MusicLibraryApp::playback() const { return *playback_; }
TrackTable& MusicLibraryApp::table() const { return *table_; }
CurationControl& MusicLibraryApp::curation_control() const { return *curation_control_; }
ColumnLayout& MusicLibraryApp::columns() const { return *columns_; }
MenuBar& MusicLibraryApp::menu_bar() const { return *menu_bar_; }

// ---- operations ----

void MusicLibraryApp::register_operation(const std::string& name, Operation operation)
{
    if (operation)
        operations_[name] = std::move(operation);
    else
        operations_.erase(name);
    update_operation_states();
}

bool MusicLibraryApp::has_operation(const std::string& name) const { return operations_.count(name) > 0; }

bool MusicLibraryApp::run_operation(const std::string& name)
{
    const auto it = operations_.find(name);
    if (it == operations_.end())
        return false;
    // A copy: the operation may register or remove operations itself.
    const Operation operation = it->second;
    guarded(name.c_str(), operation);
    return true;
}

void MusicLibraryApp::update_operation_states()
{
    if (html_button)
        html_button->setEnabled(has_operation("open_html_window"));
    if (stats_button)
        stats_button->setEnabled(has_operation("show_stats:all"));
    if (internet_button)
        internet_button->setEnabled(has_operation("search_more_music"));
    if (menu_bar_)
        menu_bar_->refresh_enabled();
}

// ---- generator ----

void MusicLibraryApp::run_builder(const std::vector<std::string>& args, BuilderCallback on_done)
{
    builder_requests.push_back(args);
    if (builder_runner_) {
        // The runner logs the command line it really starts.
        builder_runner_(args, std::move(on_done));
        return;
    }
    // No runner in this build: the request is logged, nothing was
    // regenerated, and the caller still hears about it exactly once.
    std::string command = "> " + path_to_utf8(paths().generator_script);
    for (const std::string& arg : args)
        command += " " + arg;
    append_app_log(command);
    if (on_done)
        QTimer::singleShot(0, this, [on_done] { on_done(false); });
}

void MusicLibraryApp::set_builder_runner(
    std::function<void(const std::vector<std::string>&, BuilderCallback)> runner)
{
    builder_runner_ = std::move(runner);
    // "Regenerate HTML/exports" is offered only when something can run it.
    if (builder_runner_)
        register_operation("run_builder:rebuild", [this] { run_builder({"--reuse-json", "--verbose"}); });
    else
        register_operation("run_builder:rebuild", {});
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
        playback().shutdown();
    } catch (...) {
        try {
            kill_ffplay_processes();
        } catch (...) {
        }
    }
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
