#include "library/library.h"

#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/curation_store.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/settings.h"
#include "core/text.h"

namespace vel {

Library::Library(BackgroundJobs& jobs, QObject* parent) : QObject(parent), writer_(jobs, this)
{
    qRegisterMetaType<vel::RecordList>("vel::RecordList");
}

Library::~Library() = default;

RecordPtr Library::record_by_identity(std::string_view key) const { return vel::record_by_identity(records_, key); }

void Library::set_derive_inputs(const Json* settings, const std::string& lang)
{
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
    ctx.curation_status = [this](const Json& record) { return vel::curation_status(curation_, record); };
    // A compressed or moved file counts; looking never writes the catalog.
    ctx.local_file_exists = [](const Json& record) { return record_file_exists(record); };
    return ctx;
}

void Library::rebuild_search_index()
{
    const DeriveContext ctx = derive_context();
    enrich_runtime_fields(records_, ctx);
    search_index_ = build_search_index(records_, ctx);
}

LibraryLoad Library::load()
{
    LibraryLoad result;
    const fs::path catalog = paths().catalog;
    CatalogRead read = CatalogFile(catalog).read(false);
    if (read.missing) {
        result.missing = true;
        return result;
    }
    if (!read.document) {
        append_app_log("Katalog nicht lesbar: " + path_to_utf8(catalog) + ": " + read.error);
        result.error = read.error;
        return result;
    }

    curation_ = load_curation_data();
    RecordList loaded;
    Json& document = *read.document;
    const auto list = document.find("records");
    if (list != document.end() && list->is_array()) {
        loaded.reserve(list->size());
        for (Json& item : *list)
            if (item.is_object())
                loaded.push_back(std::make_shared<Json>(std::move(item)));
    }
    enrich_runtime_fields(loaded, derive_context());
    merge_curation_from_records(curation_, loaded);
    records_ = std::move(loaded);
    search_index_ = build_search_index(records_, derive_context());
    result.ok = true;
    result.count = records_.size();
    emit records_replaced();
    return result;
}

void Library::clear()
{
    records_.clear();
    search_index_.clear();
    curation_ = load_curation_data();
    emit records_replaced();
}

int Library::update_json_records_fields(const RecordList& changed, const Json& updates, const std::string& reason,
                                        bool rebuild)
{
    std::error_code ec;
    if (changed.empty() || !fs::exists(paths().catalog, ec))
        return 0;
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

void Library::write_changes(std::vector<CatalogChange> changes, const std::string& reason, bool rebuild)
{
    writer_.queue(paths().catalog, std::move(changes), reason, rebuild);
}

fs::path Library::resolve_record_file(const RecordPtr& record)
{
    if (!record)
        return {};
    const ResolvedRecordFile found = find_record_file(*record);
    if (found.relinked) {
        CatalogChange change;
        change.aliases = {found.stored_identity};
        change.fields["local_path"] = (*record)["local_path"];
        change.first_match_only = true;
        writer_.queue(paths().catalog, {std::move(change)}, {}, false);
        notify_changed({record});
    }
    return found.path;
}

void Library::notify_changed(const RecordList& records)
{
    if (!records.empty())
        emit records_changed(records);
}

} // namespace vel
