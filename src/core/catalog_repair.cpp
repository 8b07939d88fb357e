#include "core/catalog_repair.h"

#include "core/paths.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/text.h"

#include <set>

namespace vel {

namespace {

bool has_named_file(const Json& record)
{
    const Json& value = field(record, "local_path");
    return !value.is_null() && !trim(json_text(value)).empty();
}

bool own_file_exists(const Json& record) { return has_named_file(record) && is_playable_file(local_track_path(record)); }

std::string download_url_of(const Json& record) { return trim(string_field(record, "download_url")); }

} // namespace

fs::path record_field_path(const Json& record, const char* key)
{
    const Json& value = field(record, key);
    if (!value.is_string()) return {};
    const std::string text = trim(value.get_ref<const std::string&>());
    if (text.empty()) return {};
    const fs::path path = path_from_utf8(text);
    return (path.is_absolute() ? path : paths().root / path).lexically_normal();
}

std::vector<RepairRow> analyze_catalog_repair(const std::vector<Json>& records)
{
    std::vector<RepairRow> rows;
    // Many missing files share a folder: each folder is listed once.
    FolderListings listings;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& record = records[i];
        if (own_file_exists(record)) continue;
        RepairRow row;
        row.record = i;
        row.title = string_field(record, "title");
        if (has_named_file(record)) row.path = path_to_utf8(local_track_path(record));
        const fs::path found = locate_record_file(record, listings);
        const std::string url = download_url_of(record);
        if (!found.empty()) {
            row.action = "relink";
            row.target = path_to_utf8(found);
        } else if (!url.empty()) {
            row.action = "download";
            row.target = url;
        } else {
            row.action = "missing";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

RepairWork make_repair_work(const std::vector<Json>& catalog_records, const std::vector<RepairRow>& rows)
{
    RepairWork work;
    for (const RepairRow& row : rows) {
        if (row.record >= catalog_records.size()) continue;
        work.originals.push_back(catalog_records[row.record]);
        work.records.push_back(catalog_records[row.record]);
        work.rows.push_back(row);
        work.rows.back().record = work.rows.size() - 1;
    }
    return work;
}

int relink_repair_records(RepairWork& work)
{
    int relinked = 0;
    FolderListings listings;
    for (std::size_t i = 0; i < work.records.size(); ++i) {
        Json& record = work.records[i];
        if (own_file_exists(record)) continue;
        fs::path target;
        const RepairRow& row = work.rows[i];
        if (row.action == "relink" && is_playable_file(path_from_utf8(row.target)))
            target = path_from_utf8(row.target);
        else
            target = locate_record_file(record, listings);
        if (target.empty() || !is_playable_file(target)) continue;
        record["local_path"] = relative_to_root(target);
        ++relinked;
    }
    return relinked;
}

std::vector<std::size_t> missing_repair_records(const RepairWork& work)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < work.records.size(); ++i)
        if (!own_file_exists(work.records[i])) out.push_back(i);
    return out;
}

std::vector<std::size_t> downloadable_repair_records(const RepairWork& work)
{
    std::vector<std::size_t> out;
    for (const std::size_t i : missing_repair_records(work))
        if (!download_url_of(work.records[i]).empty()) out.push_back(i);
    return out;
}

int count_missing_repair_records(const RepairWork& work)
{
    return static_cast<int>(missing_repair_records(work).size());
}

Json repair_changed_fields(const Json& before, const Json& after)
{
    Json fields = Json::object();
    if (!before.is_object() || !after.is_object()) return fields;
    for (const auto& [key, value] : after.items()) {
        const auto old = before.find(key);
        if (old == before.end() || *old != value) fields[key] = value;
    }
    for (const auto& [key, value] : before.items())
        if (!after.contains(key)) fields[key] = nullptr;
    return fields;
}

} // namespace vel
