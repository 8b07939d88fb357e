#include "app/menu_bar.h"

#include "app/music_library_app.h"
#include "core/columns.h"
#include "core/messages.h"
#include "core/text.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

namespace vel {

const std::vector<MenuCascade>& operation_cascades()
{
    static const std::vector<MenuCascade> cascades = {
        {"file",
         {{"reload", "F5", "load_records"},
          {"refresh", nullptr, "run_builder:rebuild"},
          {"html_window", nullptr, "open_html_window"},
          {"playlist_export", nullptr, "export_playlist_dialog"},
          {"working_folder_change", nullptr, "choose_working_folder"},
          {nullptr, nullptr, nullptr},
          {"exit", nullptr, "close_app"}}},
        {"audio",
         {{"play", "Enter", "play_selected"},
          {"autoplay", nullptr, "toggle_autoplay"},
          {"previous_track", nullptr, "play_previous_track"},
          {"next_track", nullptr, "play_next_track"},
          {"middle_track", nullptr, "play_middle_track"},
          {"pause", "Space", "pause_resume_audio"},
          {"stop", nullptr, "stop_audio"},
          {"open_file", nullptr, "open_selected_file"},
          {"mini_player", nullptr, "show_mini_player"}}},
        {"edit", {{"undo_curation", nullptr, "undo_curation"}, {"redo_curation", nullptr, "redo_curation"}}},
        {"internet",
         {{"search_more", nullptr, "search_more_music"},
          {"search_schedule", nullptr, "show_search_schedule"},
          {"local_scan", nullptr, "show_local_music_scan"},
          {"search_queue", nullptr, "show_search_queue"},
          {"review_new_tracks", nullptr, "show_new_tracks_review"},
          {"scan_log_export", nullptr, "export_scan_logs"},
          {"scan_log_open_latest", nullptr, "open_latest_scan_log"}}},
        {"tools",
         {{"log_window", nullptr, "show_log_window"},
          {"start_diagnostics", nullptr, "show_start_diagnostics"},
          {"gui_regression_test", nullptr, "show_gui_regression_test"},
          {"audio_dependency", nullptr, "check_audio_dependency"},
          {"cache_cleanup", nullptr, "clean_music_cache"},
          {"repair_catalog", nullptr, "repair_catalog"},
          {"catalog_recovery_review", nullptr, "recover_catalog_from_known_sources:interactive"},
          {"row_color_legend", nullptr, "show_row_color_legend"},
          {"duplicate_search", nullptr, "show_duplicates"},
          {"fingerprint_duplicates", nullptr, "show_fingerprint_duplicates"},
          {"fingerprint_clusters", nullptr, "show_fingerprint_clusters"},
          {"best_version_assistant", nullptr, "show_best_version_assistant"},
          {"license_todo", nullptr, "show_license_todo"},
          {"license_source_check", nullptr, "check_license_sources"},
          {"license_audit", nullptr, "export_license_audit"},
          {"attribution_export", nullptr, "generate_attribution"},
          {"rebuild_search_index", nullptr, "rebuild_search_index_action"},
          {"backup_create", nullptr, "create_backup"},
          {"backup_restore", nullptr, "restore_backup"},
          {"catalog_snapshot", nullptr, "create_catalog_snapshot:manual"},
          {"catalog_snapshot_restore", nullptr, "restore_catalog_snapshot"},
          {"snapshot_delta", nullptr, "show_snapshot_delta_report"},
          {"new_tracks_wizard", nullptr, "show_new_tracks_wizard"},
          {nullptr, nullptr, nullptr},
          {"quality_profile", nullptr, "choose_quality_profile"},
          {"quality_rules", nullptr, "show_quality_rules"},
          {"waveform_preview", nullptr, "show_waveform_preview"},
          {"track_structure", nullptr, "show_track_structure"},
          {"loudness_normalization", nullptr, "show_loudness_normalization"},
          {"source_rating", nullptr, "show_source_rating"},
          {"quarantine_window", nullptr, "show_quarantine_window"},
          {"automatic_shortlists", nullptr, "generate_automatic_shortlists"},
          {"release_self_test", nullptr, "show_release_self_test"},
          {"error_package", nullptr, "create_error_package"},
          {"compression_profile", nullptr, "choose_compression_profile"},
          {"gpu_compression", nullptr, "show_gpu_compression_info"},
          {"show_database_size", nullptr, "show_database_size"},
          {"compress_selected", nullptr, "compress_selected_records"},
          {"recompress_original", nullptr, "recompress_selected_from_original"},
          {"compress_over_mb", nullptr, "compress_over_mb"},
          {"compress_largest", nullptr, "compress_largest"},
          {"compress_until_mb", nullptr, "compress_until_size"}}},
        {"stats",
         {{"stats_all", nullptr, "show_stats:all"},
          {"stats_visible", nullptr, "show_stats:visible"},
          {"stats_selected", nullptr, "show_stats:selected"}}},
        {"help",
         {{"update_check", nullptr, "check_for_updates:manual"},
          {"release_health", nullptr, "show_release_health"},
          {"code_signing_setup", nullptr, "show_code_signing_setup"},
          {"website", nullptr, "open_website"},
          {nullptr, nullptr, nullptr},
          {"about", nullptr, "show_about"}}},
    };
    return cascades;
}

MenuBar::MenuBar(MusicLibraryApp& app) : QObject(&app), app_(app) {}

MenuBar::~MenuBar() { clear_shortcuts(); }

QMenu* MenuBar::menu(const std::string& key) const
{
    const auto it = menus_.find(key);
    return it == menus_.end() ? nullptr : it->second;
}

QAction* MenuBar::action(const std::string& key) const
{
    const auto it = actions_.find(key);
    return it == actions_.end() ? nullptr : it->second;
}

void MenuBar::build()
{
    menus_.clear();
    actions_.clear();
    operation_actions_.clear();

    // The old bar may be the sender of the action that asked for this build
    // (language, saved profile): QMainWindow deletes it later, not now.
    bar_ = new QMenuBar(&app_);
    bar_->setObjectName(QStringLiteral("menu_bar"));
    const auto& cascades = operation_cascades();
    for (const MenuCascade& cascade : cascades) {
        if (std::string(cascade.key) == "help") {
            build_columns_menu();
            build_language_menu();
        }
        build_cascade(cascade);
    }
    app_.setMenuBar(bar_);
    refresh_enabled();
    bind_keys();
}

QAction* MenuBar::add_entry(QMenu* menu, const std::string& key, const QString& label, const char* shown)
{
    // The accelerator is only shown; the keys are bound by bind_keys.
    QString text = label;
    if (shown)
        text += QLatin1Char('\t') + QString::fromLatin1(shown);
    QAction* action = menu->addAction(text);
    action->setObjectName(qs(key));
    actions_[key] = action;
    return action;
}

void MenuBar::build_cascade(const MenuCascade& cascade)
{
    QMenu* menu = bar_->addMenu(app_.qtext(cascade.key));
    menu->setObjectName(QString::fromLatin1(cascade.key));
    menu->setTearOffEnabled(false);
    menus_[cascade.key] = menu;
    for (const MenuEntry& entry : cascade.entries) {
        if (!entry.key) {
            menu->addSeparator();
            continue;
        }
        QAction* action = add_entry(menu, entry.key, app_.qtext(entry.key), entry.shown);
        const std::string operation = entry.operation;
        operation_actions_.emplace_back(action, operation);
        connect(action, &QAction::triggered, &app_, [this, operation] { app_.run_operation(operation); });
    }
}

void MenuBar::build_columns_menu()
{
    QMenu* menu = bar_->addMenu(app_.qtext("columns"));
    menu->setObjectName(QStringLiteral("columns"));
    menus_["columns"] = menu;

    QAction* all = add_entry(menu, "show_all_columns",
                             qs(pick(app_.lang(), "Alle Spalten anzeigen", "Show all columns")), nullptr);
    connect(all, &QAction::triggered, &app_, [this] {
        app_.guarded("show_all_columns", [this] { app_.columns().show_all_columns(); });
        sync_column_checks();
    });

    QMenu* profiles = menu->addMenu(app_.qtext("column_profiles"));
    profiles->setObjectName(QStringLiteral("column_profiles"));
    menus_["column_profiles"] = profiles;
    auto add_profile = [&](const std::string& key, const QString& label) {
        QAction* action = add_entry(profiles, "profile:" + key, label, nullptr);
        connect(action, &QAction::triggered, &app_, [this, key] {
            app_.guarded("apply_column_profile", [this, key] { app_.columns().apply_column_profile(key); });
            sync_column_checks();
        });
    };
    for (const ColumnProfile& profile : COLUMN_PROFILES)
        add_profile(profile.key, app_.qtext(profile.label_key));
    const std::vector<std::string> custom = app_.columns().custom_profile_names();
    if (!custom.empty()) {
        profiles->addSeparator();
        for (const std::string& name : custom)
            add_profile(name, qs(name));
    }
    profiles->addSeparator();
    QAction* save = add_entry(profiles, "profile_save", app_.qtext("profile_save"), nullptr);
    connect(save, &QAction::triggered, &app_, [this] {
        app_.guarded("save_current_column_profile", [this] { app_.columns().save_current_column_profile(); });
    });

    menu->addSeparator();
    app_.columns().init_column_vars();
    for (const ColumnDef& column : COLUMNS) {
        const std::string key = column.key;
        QAction* action = add_entry(menu, "column:" + key, qs(column_label(key, app_.lang())), nullptr);
        action->setCheckable(true);
        // triggered, not toggled: syncing the ticks must not count as a click.
        connect(action, &QAction::triggered, &app_, [this, key](bool checked) {
            app_.guarded("apply_column_visibility", [this, key, checked] { app_.columns().set_column_visible(key, checked); });
        });
    }
    sync_column_checks();
    // Profiles and "show all" change flags elsewhere too.
    connect(menu, &QMenu::aboutToShow, this, &MenuBar::sync_column_checks);
}

void MenuBar::sync_column_checks()
{
    for (const ColumnDef& column : COLUMNS) {
        QAction* entry = action(std::string("column:") + column.key);
        if (!entry)
            continue;
        const auto& flags = app_.columns().column_vars();
        const auto flag = flags.find(column.key);
        entry->setChecked(flag == flags.end() || flag->second);
    }
}

void MenuBar::build_language_menu()
{
    QMenu* menu = bar_->addMenu(app_.qtext("language"));
    menu->setObjectName(QStringLiteral("language"));
    menus_["language"] = menu;
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    static const std::pair<const char*, const char*> choices[] = {{"auto", "auto"}, {"de", "german"}, {"en", "english"}};
    for (const auto& [value, key] : choices) {
        QAction* action = add_entry(menu, std::string("language:") + value, app_.qtext(key), nullptr);
        action->setCheckable(true);
        action->setActionGroup(group);
        action->setChecked(app_.ctx().language_setting() == value);
        const std::string setting = value;
        connect(action, &QAction::triggered, &app_, [this, setting] {
            app_.guarded("set_language", [this, setting] { app_.set_language(setting); });
        });
    }
}

void MenuBar::refresh_enabled()
{
    for (const auto& [action, operation] : operation_actions_)
        action->setEnabled(app_.has_operation(operation));
}

void MenuBar::clear_shortcuts()
{
    for (QShortcut* shortcut : shortcuts_)
        delete shortcut;
    shortcuts_.clear();
}

void MenuBar::bind_keys()
{
    // A rebuild replaces the bindings instead of adding second handlers.
    clear_shortcuts();
    auto bind = [this](const QKeySequence& keys, const char* operation) {
        auto* shortcut = new QShortcut(keys, &app_);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setObjectName(QString::fromLatin1(operation));
        const std::string name = operation;
        connect(shortcut, &QShortcut::activated, &app_, [this, name] { app_.run_operation(name); });
        shortcuts_.push_back(shortcut);
    };
    bind(QKeySequence(Qt::Key_F5), "load_records");
    bind(QKeySequence(Qt::Key_Return), "play_selected");
    bind(QKeySequence(Qt::Key_Enter), "play_selected");
    bind(QKeySequence(Qt::Key_Space), "pause_resume_audio");
    bind(QKeySequence(Qt::CTRL | Qt::Key_A), "select_all_visible");
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), "select_all_visible");
}

} // namespace vel
