#include "core/catalog_repair.h"

#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/text.h"

#include <algorithm>
#include <map>

namespace vel {

namespace {

bool has_named_file(const Json& record)
{
    const Json& value = field(record, "local_path");
    return !value.is_null() && !trim(json_text(value)).empty();
}

// One look at the path as written; resolving it first costs a look per
// folder of the path, which a catalog of many records feels.
bool own_file_exists(const Json& record)
{
    if (!has_named_file(record)) return false;
    const fs::path path = record_field_path(record, "local_path");
    return is_playable_file(path.empty() ? local_track_path(record) : path);
}

std::string download_url_of(const Json& record) { return trim(string_field(record, "download_url")); }

// Whether a look for a compressed variant can find one: the record names a
// compression target, or a "<stem>_vel..." name lies beside its file. Most
// missing files have neither, and the look itself resolves the whole path.
bool may_have_variant(const Json& record, const fs::path& named, FolderListings& listings)
{
    const Json& compression = field(record, "compression");
    for (const char* key : {"compressed_path", "target_path"})
        if (field(compression, key).is_string()) return true;
    if (field(record, "compression_compressed_path").is_string()) return true;
    if (named.empty()) return has_named_file(record);
    const std::vector<std::string>& names = listings.names(named.parent_path());
    const std::string prefix = path_to_utf8(named.stem()) + "_vel";
    const auto it = std::lower_bound(names.begin(), names.end(), prefix);
    return it != names.end() && it->starts_with(prefix);
}

} // namespace

fs::path record_field_path(const Json& record, const char* key)
{
    const Json& value = field(record, key);
    if (!value.is_string()) return {};
    // Taken as written (as local_track_path does); only blanks are no path.
    const std::string& text = value.get_ref<const std::string&>();
    if (trim(text).empty()) return {};
    const fs::path path = path_from_utf8(text);
    return (path.is_absolute() ? path : paths().root / path).lexically_normal();
}

std::vector<RepairRow> analyze_catalog_repair(const std::vector<Json>& records)
{
    // One look per record, on several threads: most files are there, and
    // looking is waiting for the file system.
    std::vector<char> present(records.size(), 0);
    parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            present[i] = !records[i].is_object() || own_file_exists(records[i]) ? 1 : 0;
    }, 1024);

    std::vector<RepairRow> rows;
    // Many missing files share a folder: each is listed and resolved once.
    FolderListings listings;
    std::map<fs::path, fs::path> resolved_folders;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (present[i]) continue;
        const Json& record = records[i];
        RepairRow row;
        row.record = i;
        row.title = string_field(record, "title");
        const fs::path named = record_field_path(record, "local_path");
        fs::path own;
        if (!named.empty()) {
            auto folder = resolved_folders.find(named.parent_path());
            if (folder == resolved_folders.end()) {
                std::error_code ec;
                fs::path resolved = fs::weakly_canonical(named.parent_path(), ec);
                folder = resolved_folders.emplace(named.parent_path(), ec ? named.parent_path() : resolved).first;
            }
            own = folder->second / named.filename();
            row.path = path_to_utf8(own);
        } else {
            own = local_track_path(record);
            if (has_named_file(record)) row.path = path_to_utf8(own);
        }
        fs::path found;
        if (may_have_variant(record, named, listings)) found = locate_moved_record_file(record, own, listings);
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
