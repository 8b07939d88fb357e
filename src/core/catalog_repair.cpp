#include "core/catalog_repair.h"

#include "core/catalog_file.h"
#include "core/json_reader.h"
#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/text.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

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
bool may_have_variant(const Json& record, const fs::path& named, const std::vector<std::string>& names)
{
    const Json& compression = field(record, "compression");
    for (const char* key : {"compressed_path", "target_path"})
        if (field(compression, key).is_string()) return true;
    if (field(record, "compression_compressed_path").is_string()) return true;
    if (named.empty()) return has_named_file(record);
    const std::string prefix = path_to_utf8(named.stem()) + "_vel";
    const auto it = std::lower_bound(names.begin(), names.end(), prefix);
    return it != names.end() && it->starts_with(prefix);
}

// A folder of missing files: where it lies after resolving, and its names.
struct MissingFolder {
    fs::path resolved;
    FolderListing listing;
};

RepairRow repair_row(const Json& record, const fs::path& named, const fs::path& own, const FolderListing& listing)
{
    RepairRow row;
    row.title = string_field(record, "title");
    if (!named.empty() || has_named_file(record)) row.path = path_to_utf8(own);
    fs::path found;
    if (may_have_variant(record, named, listing.names())) found = locate_moved_record_file(record, own, listing);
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
    return row;
}

// The rows of records already found missing, `positions` their places in
// the analysed list. Each folder is resolved and listed once (many missing
// files share one), then the rows are made on several threads.
std::vector<RepairRow> rows_for_missing(const std::vector<const Json*>& missing, const std::vector<std::size_t>& positions)
{
    std::vector<fs::path> named(missing.size());
    parallel_for(missing.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) named[i] = record_field_path(*missing[i], "local_path");
    }, 256);

    // Keyed by the folder as written; its listing is that of the resolved
    // folder too (a path without ".." leads to the same folder either way).
    std::unordered_map<std::string, std::size_t> folder_of;
    std::vector<fs::path> folder_paths;
    std::vector<std::size_t> folder_index(missing.size(), 0);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (named[i].empty()) continue;
        fs::path parent = named[i].parent_path();
        const auto [it, fresh] = folder_of.emplace(parent.native(), folder_paths.size());
        if (fresh) folder_paths.push_back(std::move(parent));
        folder_index[i] = it->second;
    }
    std::vector<MissingFolder> folders(folder_paths.size());
    parallel_for(folders.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t f = begin; f < end; ++f) {
            std::error_code ec;
            fs::path resolved = fs::weakly_canonical(folder_paths[f], ec);
            folders[f].resolved = ec ? folder_paths[f] : std::move(resolved);
            folders[f].listing = FolderListing(folder_paths[f]);
        }
    }, 1);

    std::vector<RepairRow> rows(missing.size());
    parallel_for(missing.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (named[i].empty()) {
                // No path as text (none, a blank or a number): the whole
                // resolve, and a listing only where siblings can be named.
                const fs::path own = local_track_path(*missing[i]);
                const FolderListing listing =
                    has_named_file(*missing[i]) ? FolderListing(own.parent_path()) : FolderListing();
                rows[i] = repair_row(*missing[i], named[i], own, listing);
            } else {
                const MissingFolder& folder = folders[folder_index[i]];
                rows[i] = repair_row(*missing[i], named[i], folder.resolved / named[i].filename(), folder.listing);
            }
            rows[i].record = positions[i];
        }
    }, 256);
    return rows;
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
    std::vector<const Json*> missing;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (present[i]) continue;
        missing.push_back(&records[i]);
        positions.push_back(i);
    }
    return rows_for_missing(missing, positions);
}

RepairDryRun analyze_catalog_file_repair(const fs::path& catalog)
{
    RepairDryRun out;
    std::error_code ec;
    if (!fs::exists(catalog, ec) && !ec) {
        out.missing = true;
        return out;
    }
    // Each record is looked at as soon as it is built, on the thread that
    // built it; only those missing their file are kept (with the copy the
    // run will change), so the catalog is never held whole: building,
    // copying and freeing 50,000 records took longer than looking at their
    // files.
    std::vector<Json> kept;
    std::vector<Json> copies;
    auto keep_if_missing = [&](std::size_t index, Json&& record) {
        if (!record.is_object() || own_file_exists(record)) return;
        copies[index] = record;
        kept[index] = std::move(record);
    };
    auto start = [&](std::size_t count) {
        kept.assign(count, Json());
        copies.assign(count, Json());
    };
    bool fast = false;
    if (std::optional<PaddedFile> file = PaddedFile::read(catalog)) {
        try {
            fast = read_catalog_records(*file, start, keep_if_missing);
        } catch (const std::exception&) {
            fast = false; // the ordinary read below decides
        }
    }
    if (!fast) {
        // Unusual shapes and every error: the catalog file's own reader
        // gives the same records and the messages.
        CatalogRead read = CatalogFile(catalog).read(false);
        if (read.missing) {
            out.missing = true;
            return out;
        }
        if (!read.document) {
            out.error = std::move(read.error);
            return out;
        }
        auto& records = (*read.document)["records"].get_ref<Json::array_t&>();
        start(records.size());
        parallel_for(records.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) keep_if_missing(i, std::move(records[i]));
        }, 1024);
    }
    // A slot left null held a record whose file is there.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i].is_object()) continue;
        out.work.originals.push_back(std::move(kept[i]));
        out.work.records.push_back(std::move(copies[i]));
    }
    std::vector<const Json*> missing;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < out.work.originals.size(); ++i) {
        missing.push_back(&out.work.originals[i]);
        positions.push_back(i);
    }
    out.work.rows = rows_for_missing(missing, positions);
    return out;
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
