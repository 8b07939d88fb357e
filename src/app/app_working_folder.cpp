// Changing the working folder while the program runs.

#include "app/music_library_app.h"

#include "core/curation_store.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <QLabel>
#include <QLineEdit>

namespace vel {

namespace {
QString path_text(const fs::path& path) { return qs(path_to_utf8(path)); }
} // namespace

void MusicLibraryApp::choose_working_folder()
{
    const std::optional<QString> answer =
        dialogs().choose_folder(this, qtext("working_folder_change"), path_text(paths().root));
    if (!answer || answer->isEmpty())
        return;
    const fs::path chosen = expand_and_resolve(path_from_utf8(ss(*answer)));
    if (chosen == paths().root) {
        set_status(text("working_folder_changed", {{"path", path_to_utf8(chosen)}}));
        return;
    }

    std::error_code ec;
    const bool has_catalog = fs::is_regular_file(chosen / "assets" / "music_cache" / "music_library.json", ec);
    if (!has_catalog) {
        if (!dialogs().ask_yes_no(this, qs(APP_NAME), qtext("working_folder_copy_prompt"))) {
            dialogs().warning(this, qs(APP_NAME), qtext("working_folder_missing_catalog"));
            return;
        }
        if (const std::optional<std::string> failure = copy_cache_folder(chosen)) {
            dialogs().error(this, qs(APP_NAME), qs(*failure));
            return;
        }
        dialogs().info(this, qs(APP_NAME), qtext("working_folder_copy_done"));
    }

    write_project_root_hint(chosen);
    configure_paths(chosen);
    refresh_settings_from_current_root();
    rebuild_menus();
    apply_language_text();
    update_working_folder_label();
    forget_records_of_old_folder();
    load_records();
    set_status(text("working_folder_changed", {{"path", path_to_utf8(paths().root)}}));
}

// The rows and marks in memory belong to the folder just left. A catalog here
// that cannot be read keeps what was loaded before, so without this the old
// folder's tracks would stay in the table and the next mark would write the
// old folder's curation store over this folder's one.
void MusicLibraryApp::forget_records_of_old_folder()
{
    records.clear();
    visible_records.clear();
    curation = load_curation_data();
    if (!table_)
        return;
    table().invalidate_cell_cache();
    table().build_search_index();
    table().apply_filter();
}

void MusicLibraryApp::refresh_settings_from_current_root()
{
    settings = load_settings();
    migrate_settings(settings);
    language_setting = setting_text(settings, "language", setting_defaults::language);
    lang = resolve_language(language_setting);
    read_view_settings();
    if (filter_entry)
        filter_entry->setText(qs(string_field(settings, "search_filter")));
    // New flags come from the new folder's settings when the menu is built.
    column_vars.clear();
    if (columns_)
        columns_->setup_columns();
}

void MusicLibraryApp::update_working_folder_label()
{
    if (!working_folder_label)
        return;
    working_folder_label->setText(qs(working_folder_label_text(text("working_folder"), paths().root)));
}

} // namespace vel
