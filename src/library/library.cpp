/*
 * Keeps the loaded records and what is derived from them in step: runtime fields, search texts and
 * a hash index of aliases. Loading or clearing replaces the records and announces it; after a load
 * both indexes wait for their first use. A field change goes into the loaded records first, then
 * to the catalog writer's queue, and ends in notify_changed, which patches the search texts before
 * listeners hear of it. Marks take another path, through the curation store and its own writer.
 * The lazily filled indexes have no lock; only the folder listings do.
 */
#include "library/library.h"

#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/catalog_load.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/recovery_index.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/settings.h"
#include "core/text.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string_view>

namespace vel {

Library::Library(BackgroundJobs& jobs, QObject* parent)
    : QObject(parent), writer_(jobs, this), store_writer_(jobs, this)
{
    // Queued connections look an argument type up by name, so the list type is registered under
    // the spelling the signal uses.
    qRegisterMetaType<vel::RecordList>("vel::RecordList");
}

Library::~Library() = default;

RecordPtr Library::record_by_identity(std::string_view key) const { return vel::record_by_identity(records_, key); }

void Library::set_derive_inputs(const Json* settings, const std::string& lang)
{
    // Only the pointer is kept, so the settings object must stay alive until another one is set
    // here.
    settings_ = settings;
    lang_ = lang;
    const std::string profile = settings ? setting_text(*settings, "quality_profile", setting_defaults::quality_profile)
                                         : std::string(setting_defaults::quality_profile);
    quality_profile_key_ = is_quality_profile_key(profile) ? profile : std::string("general");
    rebuild_search_index();
    emit derive_inputs_changed();
}

void Library::set_quality_profile_key(const std::string& key)
{
    // The key is checked before it is compared: an unknown key while "general" is active counts as
    // no change and costs no rebuild.
    const std::string checked = is_quality_profile_key(key) ? key : std::string("general");
    if (checked == quality_profile_key_)
        return;
    quality_profile_key_ = checked;
    rebuild_search_index();
    emit derive_inputs_changed();
}

DeriveContext Library::derive_context() const
{
    static const Json no_settings = Json::object();
    DeriveContext ctx = derive_context_from_settings(settings_ ? *settings_ : no_settings, lang_, quality_profile_key_);
    // Both callbacks capture this and read the members when called, so a context must not outlive
    // the library, and it sees marks set after it was made.
    ctx.curation_status = [this](const Json& record) { return vel::curation_status(curation_, record); };
    // A compressed or moved file counts; looking never writes the catalog.
    ctx.local_file_exists = [this](const Json& record) {
        // The listing cache is shared by all contexts made here, and an index build on several
        // threads may reach it from more than one.
        const std::lock_guard lock(listings_mutex_);
        return !locate_record_file(record, listings_).empty();
    };
    return ctx;
}

void Library::rebuild_search_index()
{
    // One context serves both steps, so the runtime fields and the index texts rest on the same
    // inputs.
    const DeriveContext ctx = derive_context();
    enrich_runtime_fields(records_, ctx);
    build_index(ctx);
}

const SearchTexts& Library::search_index() const
{
    if (!search_index_ready_)
        build_index(derive_context());
    return search_index_;
}

void Library::build_index(const DeriveContext& ctx) const
{
    search_index_ready_ = true;
    ++search_generation_;
    // The old texts go first: both at once would be the peak.
    search_index_ = SearchTexts();
    // Equal sizes are the sign that aliases still line up with the records by position. With 1001
    // records and 1000 alias lists the build goes without them.
    if (aliases_.size() == records_.size()) {
        // On several threads, marks from one index of the store.
        search_index_ = build_search_index(records_, ctx, aliases_, CurationIndex(curation_));
        return;
    }
    search_index_ = build_search_index(records_, ctx);
}

void Library::warm_up() const
{
    search_index();
    if (!alias_index_ready_)
        build_alias_index();
}

LibraryLoad Library::load()
{
    LibraryLoad result;
    // What the window changed must be in the files first: the load reads
    // them, and a catalog mark read back from a file that lacks a newer one
    // would win over the store.
    flush_writes(30000);
    const fs::path catalog = paths().catalog;
    {
        // The lock ends with this block because load_catalog gets a context whose file check takes
        // the same mutex; holding it across that call could deadlock.
        const std::lock_guard lock(listings_mutex_);
        listings_.clear();
    }
    LoadedCatalog loaded = load_catalog(catalog, paths().curation, derive_context());
    // Both early returns come before records, store and indexes are touched, and they send no
    // signal, so the window goes on with what it had.
    if (loaded.missing) {
        result.missing = true;
        return result;
    }
    if (!loaded.ok()) {
        append_app_log("Katalog nicht lesbar: " + path_to_utf8(catalog) + ": " + loaded.error);
        result.error = loaded.error;
        return result;
    }
    // The recovery check two seconds later finds this file's entry here
    // instead of reading the file once more.
    working_folder_recovery_index().remember(catalog, std::move(loaded.recovery_entry));
    // The store must be in its place before the writer is reset: the writer keeps a pointer to
    // this member and may copy from it later.
    curation_ = std::move(loaded.curation);
    // The load read the store file or wrote it with the catalog's marks.
    store_writer_.reset_to_file(curation_, paths().curation);
    // Records and aliases are replaced together, since entry i of one belongs to entry i of the
    // other. The indexes hold positions in the old list, so they are dropped before listeners are
    // told.
    records_ = std::move(loaded.records);
    aliases_ = std::move(loaded.aliases);
    alias_index_.clear();
    alias_index_ready_ = false;
    search_index_ = SearchTexts();
    search_index_ready_ = false;
    result.ok = true;
    result.count = records_.size();
    emit records_replaced();
    return result;
}

void Library::build_alias_index() const
{
    alias_index_ready_ = true;
    std::size_t total = 0;
    for (const auto& aliases : aliases_)
        total += aliases.size();
    std::vector<std::pair<std::size_t, int>> index;
    index.reserve(total);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < aliases_.size(); ++i)
        for (const std::string& alias : aliases_[i])
            index.emplace_back(hash(alias), static_cast<int>(i));
    // Pairs sort by hash and then by position, so all entries of one hash form a single run for
    // the binary search.
    std::sort(index.begin(), index.end());
    alias_index_ = std::move(index);
}

std::vector<int> Library::positions_of_aliases(const std::vector<std::string>& keys) const
{
    if (!alias_index_ready_)
        build_alias_index();
    std::vector<int> found;
    const std::hash<std::string_view> hash;
    for (const std::string& key : keys) {
        const std::size_t wanted = hash(key);
        // INT_MIN lies below every position, so the search lands on the first entry of the hash.
        // With (7,0), (7,4), (9,2) and wanted 7 it starts at (7,0) and the loop stops at (9,2).
        auto it = std::lower_bound(alias_index_.begin(), alias_index_.end(), std::pair<std::size_t, int>(wanted, INT_MIN));
        for (; it != alias_index_.end() && it->first == wanted; ++it) {
            // Different aliases can share a hash, so the text itself decides.
            const std::vector<std::string>& aliases = aliases_[std::size_t(it->second)];
            if (std::find(aliases.begin(), aliases.end(), key) != aliases.end())
                found.push_back(it->second);
        }
    }
    // A record that matches two keys was found twice: 4, 0, 4 becomes 0, 4.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void Library::clear()
{
    records_.clear();
    aliases_.clear();
    alias_index_.clear();
    // Without records the empty indexes are already complete, so no later lookup needs to build
    // them.
    alias_index_ready_ = true;
    search_index_ = SearchTexts();
    search_index_ready_ = true;
    curation_ = load_curation_data();
    store_writer_.reset_to_file(curation_, paths().curation);
    emit records_replaced();
}

int Library::update_json_records_fields(const RecordList& changed, const Json& updates, const std::string& reason,
                                        bool rebuild)
{
    std::error_code ec;
    if (changed.empty() || !fs::exists(paths().catalog, ec))
        return 0;
    // Taken before the updates are applied, because an update may change a field the aliases come
    // from while the stored record still has the old value.
    std::vector<std::vector<std::string>> aliases;
    aliases.reserve(changed.size());
    for (const RecordPtr& record : changed)
        if (record)
            aliases.push_back(record_identity_aliases(*record));
    const int count = apply_updates_to_records(records_, aliases, updates);
    if (count == 0)
        return 0;
    std::vector<CatalogChange> changes;
    changes.reserve(aliases.size());
    // Runtime fields are set on the loaded records only; they are left out of what goes to the
    // file.
    Json stored = Json::object();
    if (updates.is_object())
        for (const auto& [key, value] : updates.items())
            if (!is_runtime_field_name(key))
                stored[key] = value;
    for (auto& record_aliases : aliases)
        changes.push_back(CatalogChange{std::move(record_aliases), stored, false});
    writer_.queue(paths().catalog, std::move(changes), reason, rebuild);
    RecordList touched;
    for (const RecordPtr& record : changed)
        if (record)
            touched.push_back(record);
    notify_changed(touched);
    return count;
}

void Library::write_changes(std::vector<CatalogChange> changes, const std::string& reason, bool rebuild,
                            std::function<void()> on_written)
{
    writer_.queue(paths().catalog, std::move(changes), reason, rebuild, std::move(on_written));
}

fs::path Library::resolve_record_file(const RecordPtr& record)
{
    if (!record)
        return {};
    const ResolvedRecordFile found = find_record_file(*record);
    if (found.relinked) {
        CatalogChange change;
        // The catalog entry is looked up by the identity it was stored under, as the record in
        // memory already has the new path.
        change.aliases = {found.stored_identity};
        change.fields["local_path"] = (*record)["local_path"];
        change.first_match_only = true;
        writer_.queue(paths().catalog, {std::move(change)}, {}, false);
        notify_changed({record});
    }
    return found.path;
}

bool Library::flush_writes(int timeout_ms)
{
    // The store's result is kept in a variable so that the catalog writer is flushed even when the
    // store failed. Each gets the whole timeout: 30000 ms can become about 60 seconds.
    const bool store = store_writer_.flush(timeout_ms);
    return writer_.flush(timeout_ms) && store;
}

// While the search index is not built its texts are left alone, since the later build reads the
// changed records anyway.
void Library::notify_changed(const RecordList& records)
{
    if (records.empty())
        return;
    // A filter typed after the change finds the records by their new values.
    if (search_index_ready_ && !search_index_.empty()) {
        // Every record of the identity takes the changed one's text, each
        // block rewritten once however many of its records changed.
        const DeriveContext ctx = derive_context();
        std::vector<std::pair<std::string, std::string>> texts;
        texts.reserve(records.size());
        for (const RecordPtr& record : records) {
            if (record)
                texts.emplace_back(record_identity(*record), search_text_for_record(*record, ctx));
        }
        search_index_.set_texts(texts);
        ++search_generation_;
    }
    emit records_changed(records);
}

} // namespace vel
