// Loading the catalog into the window and changing fields of stored records.

#include "app/music_library_app.h"

#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "table/track_table.h"

namespace vel {

// Reads the catalog from disk and swaps it in as the window's records; update_json_records_fields
// calls it again after a write. Both failure exits come before curation and records are assigned,
// so a failed read leaves them as they were.
void MusicLibraryApp::load_records()
{
    const fs::path catalog = paths().catalog;
    const QString catalog_text = qs(path_to_utf8(catalog));
    CatalogRead read = CatalogFile(catalog).read(false);
    if (read.missing) {
        dialogs().error(this, qs(APP_NAME), qtext("missing_json") + QStringLiteral(":\n") + catalog_text);
        return;
    }
    if (!read.document) {
        // A damaged or unreadable file must not empty the table: what was
        // loaded before stays until a good file can be read.
        append_app_log("Katalog nicht lesbar: " + path_to_utf8(catalog) + ": " + read.error);
        dialogs().error(this, qs(APP_NAME),
                        qs(pick(lang, "Der Katalog konnte nicht gelesen werden:\n",
                                "The catalog could not be read:\n"))
                            + catalog_text + QStringLiteral("\n\n") + qs(read.error) + QStringLiteral("\n\n")
                            + qs(pick(lang, "Die bisher geladenen Titel bleiben angezeigt.",
                                      "The tracks loaded before stay in the table.")));
        return;
    }

    curation = load_curation_data();
    RecordList loaded;
    Json& document = *read.document;
    const auto list = document.find("records");
    if (list != document.end() && list->is_array()) {
        loaded.reserve(list->size());
        // Entries that are not objects are skipped: [{..}, 5, {..}] gives two records. Without a
        // "records" array the loaded list stays empty and still replaces the old one.
        for (Json& item : *list)
            if (item.is_object())
                loaded.push_back(std::make_shared<Json>(std::move(item)));
    }
    // Both steps work on the local list, so an exception in either leaves records untouched.
    enrich_runtime_fields(loaded, derive_context());
    merge_curation_from_records(curation, loaded);
    records = std::move(loaded);

    table().invalidate_cell_cache();
    table().build_search_index();
    set_status(text("loaded", {{"count", records.size()}, {"path", path_to_utf8(catalog)}}));
    table().apply_filter();
}

// Changes the file first, then memory. Returns the file step's count, or 0 when no records are
// given or the catalog is not found.
int MusicLibraryApp::update_json_records_fields(const RecordList& changed_records, const Json& updates,
                                                const std::string& reason, bool rebuild)
{
    std::error_code ec;
    if (changed_records.empty() || !fs::exists(paths().catalog, ec))
        return 0;
    std::vector<std::vector<std::string>> aliases;
    aliases.reserve(changed_records.size());
    // Null entries are skipped, so aliases can be shorter than changed_records.
    for (const RecordPtr& record : changed_records)
        if (record)
            aliases.push_back(record_identity_aliases(*record));

    const int count = update_json_records_fields_in_file(paths().catalog, aliases, updates, reason);
    if (count == 0)
        return 0;
    // Memory is updated before the reload because load_records returns early on an unreadable
    // file; the change then still shows.
    apply_updates_to_records(records, aliases, updates);
    load_records();
    if (rebuild)
        run_builder({"--reuse-json", "--verbose"});
    return count;
}

// Without vel:: the name would find this member instead of the free function.
RecordPtr MusicLibraryApp::record_by_identity(std::string_view key) const { return vel::record_by_identity(records, key); }

} // namespace vel
