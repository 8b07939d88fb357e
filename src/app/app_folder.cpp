// Loading the catalog, changing the working folder while the program runs,
// and switching the interface language.

#include "app/music_library_app.h"

#include "app/menu_bar.h"

#include "core/curation_store.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "library/library.h"

#include <QLabel>

namespace vel {

void MusicLibraryApp::load_records()
{
    const QString catalog_text = qs(path_to_utf8(paths().catalog));
    const LibraryLoad loaded = library().load();
    if (loaded.missing) {
        dialogs().error(this, qs(APP_NAME), qtext("missing_json") + QStringLiteral(":\n") + catalog_text);
        return;
    }
    if (!loaded.ok) {
        // A damaged or unreadable file must not empty the table: what was
        // loaded before stays until a good file can be read.
        dialogs().error(this, qs(APP_NAME),
                        qs(pick(lang(), "Der Katalog konnte nicht gelesen werden:\n",
                                "The catalog could not be read:\n"))
                            + catalog_text + QStringLiteral("\n\n") + qs(loaded.error) + QStringLiteral("\n\n")
                            + qs(pick(lang(), "Die bisher geladenen Titel bleiben angezeigt.",
                                      "The tracks loaded before stay in the table.")));
    }
}

void MusicLibraryApp::set_language(const std::string& setting)
{
    // A failed save ends the switch here (the caller shows the error);
    // everything else follows the context's language signal.
    ctx_->set_language(setting);
}

void MusicLibraryApp::rebuild_menus()
{
    if (menu_bar_)
        menu_bar_->build();
}

void MusicLibraryApp::choose_working_folder()
{
    const std::optional<QString> answer =
        dialogs().choose_folder(this, qtext("working_folder_change"), path_qs(paths().root));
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
    // The rows and marks in memory belong to the folder just left. A catalog
    // here that cannot be read keeps what was loaded before, so without this
    // the old folder's tracks would stay in the table and the next mark
    // would write the old folder's curation store over this folder's one.
    library().clear();
    ctx_->reload_settings();
    rebuild_menus();
    update_working_folder_label();
    load_records();
    set_status(text("working_folder_changed", {{"path", path_to_utf8(paths().root)}}));
}

void MusicLibraryApp::update_working_folder_label()
{
    if (!working_folder_label)
        return;
    working_folder_label->setText(qs(working_folder_label_text(text("working_folder"), paths().root)));
}

} // namespace vel
