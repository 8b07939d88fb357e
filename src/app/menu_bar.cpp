/*
 * Turns a fixed table of menus, plus the current columns, profiles and language, into the window's
 * menu bar and key bindings. A build fills the menus first, then picks Alt keys from the finished
 * labels, hands the bar to the window, greys out entries without a registered operation and binds
 * the keys. Table entries and shortcuts carry only an operation name, which the window looks up
 * when they fire, while column, profile and language entries call the window or its column layout
 * directly. The lookup maps point into the bar of the latest build, so pointers taken from them
 * must not be kept across a rebuild.
 */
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

#include <algorithm>
#include <functional>
#include <set>

namespace vel {

// Order here is order on screen. An entry's key is at once its message key, its object name and
// its index in actions_, which covers the entries of all menus, so a key used twice would hide the
// earlier action from lookups. The middle field is display text only, and an entry of three nulls
// is a separator.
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

namespace {

// Where `label` could take its mnemonic, best first, one place per key.
std::vector<std::pair<int, QChar>> mnemonic_candidates(const QString& label)
{
    // Word starts come first because they are easiest to spot, then plain ASCII letters and
    // digits, then the rest. "Open file" gives O, F, P, E, N, I, L: the second E is dropped
    // because its key is already listed.
    std::vector<std::pair<int, QChar>> word_starts, ascii, others;
    for (int i = 0; i < label.size(); ++i) {
        const QChar c = label.at(i);
        if (!c.isLetterOrNumber())
            continue;
        const QChar key = c.toUpper(); // what Alt+key matches (QKeySequence::mnemonic)
        // A word start counts even when it is not ASCII, so a leading umlaut ranks before the
        // plain letters after it.
        if (i == 0 || !label.at(i - 1).isLetterOrNumber())
            word_starts.emplace_back(i, key);
        else if (c.unicode() < 128)
            ascii.emplace_back(i, key);
        else
            others.emplace_back(i, key);
    }
    std::vector<std::pair<int, QChar>> out;
    // Duplicates are checked across the three groups, so a key keeps its best place and the caller
    // can treat one candidate as one key.
    for (const auto* group : {&word_starts, &ascii, &others})
        for (const auto& candidate : *group)
            if (std::none_of(out.begin(), out.end(), [&](const auto& seen) { return seen.second == candidate.second; }))
                out.push_back(candidate);
    return out;
}

} // namespace

// Returns one character position per label, in the same order, or -1 where no key could be found.
// No two labels get the same key. For "Ab" and "A" the first pass gives A to "Ab" and leaves "A"
// with nothing; the second pass moves "Ab" to B, so the result is 1 and 0.
std::vector<int> choose_mnemonics(const std::vector<QString>& labels)
{
    const std::size_t n = labels.size();
    std::vector<std::vector<std::pair<int, QChar>>> candidates(n);
    for (std::size_t i = 0; i < n; ++i)
        candidates[i] = mnemonic_candidates(labels[i]);
    std::map<QChar, std::size_t> owner;     // key -> label
    std::vector<int> choice(n, -1);         // index into the label's candidates
    // First come, first served in menu order; then a label left without one
    // may take a key from an earlier label that can move to another of its
    // letters (augmenting paths), so the number of labels with a key is the
    // largest possible.
    std::function<bool(std::size_t, std::set<QChar>&)> place = [&](std::size_t label, std::set<QChar>& seen) {
        for (std::size_t c = 0; c < candidates[label].size(); ++c) {
            const QChar key = candidates[label][c].second;
            // The set is shared by the whole recursion, so a key is tried once per search. Without
            // it two labels wanting each other's keys would recurse forever.
            if (!seen.insert(key).second)
                continue;
            const auto held = owner.find(key);
            // A held key can be taken only if its holder finds another one. By the time the inner
            // call returns true, the holder has recorded its new key, so overwriting the owner
            // here loses nothing. A failed search has changed neither owner nor choice.
            if (held == owner.end() || place(held->second, seen)) {
                owner[key] = label;
                choice[label] = int(c);
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < n; ++i) {
        // The test on choice ends the loop at the first free key, which is the best one still
        // available to this label.
        for (std::size_t c = 0; c < candidates[i].size() && choice[i] < 0; ++c) {
            const QChar key = candidates[i][c].second;
            if (!owner.count(key)) {
                owner[key] = i;
                choice[i] = int(c);
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (choice[i] >= 0)
            continue;
        // Starts empty for each label, since a key that led nowhere in one search may be within
        // reach in the next.
        std::set<QChar> seen;
        place(i, seen);
    }
    // choice counts within the candidate list, but callers need the place in the label, so it is
    // translated here.
    std::vector<int> positions(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        if (choice[i] >= 0)
            positions[i] = candidates[i][std::size_t(choice[i])].first;
    return positions;
}

// Puts the mark before the character at position and doubles real ampersands, which Qt would
// otherwise read as marks: "R&B" with position 0 becomes "&R&&B". A position of -1 matches no
// character, so the label is only escaped.
QString with_mnemonic(const QString& label, int position)
{
    QString out;
    out.reserve(label.size() + 2);
    for (int i = 0; i < label.size(); ++i) {
        if (i == position)
            out += QLatin1Char('&');
        out += label.at(i);
        if (label.at(i) == QLatin1Char('&'))
            out += QLatin1Char('&');
    }
    return out;
}

// Undoes with_mnemonic: "&R&&B" gives "R&B" again. A single ampersand at the very end has nothing
// to mark and is kept.
QString without_mnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i; // "&x" shows x, "&&" shows &
        out += text.at(i);
    }
    return out;
}

MenuBar::MenuBar(MusicLibraryApp& app) : QObject(&app), app_(app) {}

// The shortcuts are children of the window, not of this object, and their handlers use this
// object's app_, so they must not outlive it.
MenuBar::~MenuBar() { clear_shortcuts(); }

// Null for an unknown key; callers have to check.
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
    // These point into the old bar, whose menus and actions go away with it, so they are emptied
    // before the new bar fills them.
    menus_.clear();
    actions_.clear();
    operation_actions_.clear();

    // The old bar may be the sender of the action that asked for this build
    // (language, saved profile): QMainWindow deletes it later, not now.
    bar_ = new QMenuBar(&app_);
    bar_->setObjectName(QStringLiteral("menu_bar"));
    const auto& cascades = operation_cascades();
    for (const MenuCascade& cascade : cascades) {
        // Columns and language are built from run-time data and so are not in the table; they are
        // slotted in just before help, which stays last.
        if (std::string(cascade.key) == "help") {
            build_columns_menu();
            build_language_menu();
        }
        build_cascade(cascade);
    }
    // Must follow the last added entry, as keys are shared out over a whole menu at once, and must
    // run once per build: a second pass would take the marks for real ampersands and turn "&File"
    // into "&&&File".
    mark_mnemonics();
    app_.setMenuBar(bar_);
    refresh_enabled();
    bind_keys();
}

QAction* MenuBar::add_entry(QMenu* menu, const std::string& key, const QString& label, const char* shown)
{
    // The accelerator is only shown; the keys are bound by bind_keys.
    QString text = label;
    // Qt shows what follows the tab in the accelerator column. mark_mnemonics relies on the same
    // tab to split label from accelerator.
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
        // Remembered as a pair so that refresh_enabled can later ask whether the operation exists;
        // the name is passed on whole, with any suffix such as ":manual".
        operation_actions_.emplace_back(action, operation);
        connect(action, &QAction::triggered, &app_, [this, operation] { app_.run_operation(operation); });
    }
}

// Holds "show all", the profiles submenu and one tick per column. These entries are not put into
// operation_actions_, so refresh_enabled leaves them alone.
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
    // The submenu has to be listed here as well, because mark_mnemonics finds the menus to mark
    // through this map.
    menus_["column_profiles"] = profiles;
    // The "profile:" prefix keeps profile names apart from the column and menu entries in
    // actions_. The ticks are synced after applying, since a profile can change many columns at
    // once.
    auto add_profile = [&](const std::string& key, const QString& label) {
        QAction* action = add_entry(profiles, "profile:" + key, label, nullptr);
        connect(action, &QAction::triggered, &app_, [this, key] {
            app_.guarded("apply_column_profile", [this, key] { app_.columns().apply_column_profile(key); });
            sync_column_checks();
        });
    };
    for (const ColumnProfile& profile : COLUMN_PROFILES)
        add_profile(profile.key, app_.qtext(profile.label_key));
    // Saved profiles show the name as the user gave it, while the built-in ones go through the
    // message table.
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
    // Has to come before sync_column_checks below, which reads these flags;
    // refresh_settings_from_current_root empties them when the working folder changes.
    app_.columns().init_column_vars();
    for (const ColumnDef& column : COLUMNS) {
        const std::string key = column.key;
        QAction* action = add_entry(menu, "column:" + key, qs(column_label(key, app_.lang())), nullptr);
        action->setCheckable(true);
        // triggered, not toggled: syncing the ticks must not count as a click.
        connect(action, &QAction::triggered, &app_, [this, key](bool checked) {
            // Qt has already flipped the tick, so checked is the state wanted now. Should the
            // stored flag end up different, the sync on the next opening corrects the tick.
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
        // A column without a flag counts as visible.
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
    // Stored setting value first, message key of the label second.
    static const std::pair<const char*, const char*> choices[] = {{"auto", "auto"}, {"de", "german"}, {"en", "english"}};
    for (const auto& [value, key] : choices) {
        QAction* action = add_entry(menu, std::string("language:") + value, app_.qtext(key), nullptr);
        action->setCheckable(true);
        action->setActionGroup(group);
        // Compares the setting, not the language it resolves to, so "auto" stays ticked whichever
        // language is in use.
        action->setChecked(app_.ctx().language_setting() == value);
        const std::string setting = value;
        connect(action, &QAction::triggered, &app_, [this, setting] {
            app_.guarded("set_language", [this, setting] { app_.set_language(setting); });
        });
    }
}

void MenuBar::mark_mnemonics()
{
    // Labels come from the message table as they are; the marks are added
    // here, per menu, with the shown accelerator after the tab left alone.
    auto mark = [](const QList<QAction*>& actions) {
        std::vector<QAction*> entries;
        std::vector<QString> labels, shown;
        for (QAction* action : actions) {
            if (action->isSeparator())
                continue;
            const QString text = action->text();
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            entries.push_back(action);
            // A text of "Play", tab, "Enter" has its tab at 4: "Play" takes part in the choice,
            // and the tab with "Enter" is put back unchanged afterwards.
            labels.push_back(tab < 0 ? text : text.left(tab));
            shown.push_back(tab < 0 ? QString() : text.mid(tab));
        }
        const std::vector<int> positions = choose_mnemonics(labels);
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i]->setText(with_mnemonic(labels[i], positions[i]) + shown[i]);
    };
    // The titles in the bar compete only with each other, and so do the entries within one menu,
    // so the same letter may serve once in each.
    mark(bar_->actions());
    for (const auto& [key, menu] : menus_)
        mark(menu->actions());
}

// Reflects the operations registered at this moment; after registering more, call it again or
// their entries stay grey.
void MenuBar::refresh_enabled()
{
    for (const auto& [action, operation] : operation_actions_)
        action->setEnabled(app_.has_operation(operation));
}

void MenuBar::clear_shortcuts()
{
    for (QShortcut* shortcut : shortcuts_)
        delete shortcut;
    // The list must not keep deleted pointers, or the next call would delete them twice.
    shortcuts_.clear();
}

void MenuBar::bind_keys()
{
    // A rebuild replaces the bindings instead of adding second handlers.
    clear_shortcuts();
    // A key goes straight to run_operation and does not look at whether the menu entry is enabled.
    // Changing a key here also means changing the accelerator text in operation_cascades, since
    // nothing links the two.
    auto bind = [this](const QKeySequence& keys, const char* operation) {
        auto* shortcut = new QShortcut(keys, &app_);
        // The key works while the main window is the active one, not while another top-level
        // window is.
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setObjectName(QString::fromLatin1(operation));
        const std::string name = operation;
        connect(shortcut, &QShortcut::activated, &app_, [this, name] { app_.run_operation(name); });
        shortcuts_.push_back(shortcut);
    };
    bind(QKeySequence(Qt::Key_F5), "load_records");
    // Qt tells the main Return key from Enter on the number pad, so both are bound.
    bind(QKeySequence(Qt::Key_Return), "play_selected");
    bind(QKeySequence(Qt::Key_Enter), "play_selected");
    bind(QKeySequence(Qt::Key_Space), "pause_resume_audio");
    bind(QKeySequence(Qt::CTRL | Qt::Key_A), "select_all_visible");
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), "select_all_visible");
}

} // namespace vel
