#include "core/record_files.h"

#include "core/catalog_file.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>

namespace vel {

class FolderListings;
fs::path locate_record_file(const Json& record, FolderListings* listings);

namespace {

fs::path resolve_against_root(const std::string& text)
{
    fs::path p = path_from_utf8(text);
    if (p.is_relative())
        p = paths().root / p;
    return p;
}

// Compressed siblings "<stem>_vel*.<ext>" in name order, from the names of
// the folder. The stem is matched literally, so brackets or stars in a title
// never act as wildcards.
std::vector<fs::path> vel_siblings(const fs::path& original, const std::string& extension,
                                   const std::vector<std::string>& names)
{
    std::vector<fs::path> found;
    const fs::path folder = original.parent_path();
    const std::string prefix = path_to_utf8(original.stem()) + "_vel";
    const std::string suffix = "." + extension;
    // The names are sorted: those starting with the prefix stand together
    // (a folder of many tracks is not walked once per missing file).
    for (auto it = std::lower_bound(names.begin(), names.end(), prefix); it != names.end() && it->starts_with(prefix); ++it)
        if (it->size() >= prefix.size() + suffix.size() && it->ends_with(suffix))
            found.push_back(folder / path_from_utf8(*it));
    return found;
}

std::vector<std::string> list_folder(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_to_utf8(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool is_playable_file(const fs::path& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

namespace {

// Files the record may have moved to, in the order they are tried.
std::vector<fs::path> moved_file_candidates(const Json& record, const fs::path& own, FolderListings* listings)
{
    std::vector<fs::path> candidates;
    const Json& compression = field(record, "compression");
    for (const char* key : {"compressed_path", "target_path"}) {
        const std::string value = trim(json_text(field(compression, key)));
        if (field(compression, key).is_string() && !value.empty())
            candidates.push_back(resolve_against_root(value));
    }
    const Json& top = field(record, "compression_compressed_path");
    if (top.is_string() && !trim(top.get<std::string>()).empty())
        candidates.push_back(resolve_against_root(trim(top.get<std::string>())));
    // Without a local_path the "file" is the working folder itself; it has
    // no compressed siblings.
    if (!trim(json_text(field(record, "local_path"))).empty() && !field(record, "local_path").is_null())
    {
        std::vector<std::string> fresh;
        const std::vector<std::string>& names =
            listings ? listings->names(own.parent_path()) : (fresh = list_folder(own.parent_path()));
        for (const char* ext : {"opus", "flac"})
            for (auto& sibling : vel_siblings(own, ext, names))
                candidates.push_back(std::move(sibling));
    }
    return candidates;
}

} // namespace

const std::vector<std::string>& FolderListings::names(const fs::path& folder)
{
    const auto it = listings_.find(folder);
    if (it != listings_.end())
        return it->second;
    return listings_.emplace(folder, list_folder(folder)).first->second;
}

fs::path locate_record_file(const Json& record) { return locate_record_file(record, nullptr); }

fs::path locate_record_file(const Json& record, FolderListings& listings) { return locate_record_file(record, &listings); }

fs::path locate_record_file(const Json& record, FolderListings* listings)
{
    const fs::path own = local_track_path(record);
    if (is_playable_file(own))
        return own;
    for (const fs::path& candidate : moved_file_candidates(record, own, listings))
        if (is_playable_file(candidate))
            return candidate;
    return {};
}

fs::path locate_moved_record_file(const Json& record, const fs::path& own, FolderListings& listings)
{
    for (const fs::path& candidate : moved_file_candidates(record, own, &listings))
        if (is_playable_file(candidate))
            return candidate;
    return {};
}

bool record_file_exists(const Json& record) { return !locate_record_file(record).empty(); }

ResolvedRecordFile find_record_file(Json& record)
{
    ResolvedRecordFile result;
    result.path = local_track_path(record);
    if (is_playable_file(result.path))
        return result;
    for (const fs::path& candidate : moved_file_candidates(record, result.path, nullptr)) {
        if (!is_playable_file(candidate))
            continue;
        if (record.is_object()) {
            result.stored_identity = record_identity(record);
            record["local_path"] = relative_to_root(candidate);
            result.relinked = true;
        }
        result.path = candidate;
        return result;
    }
    return result;
}

fs::path resolve_record_local_path(Json& record)
{
    const ResolvedRecordFile found = find_record_file(record);
    if (found.relinked)
        persist_record_path_update(record, found.stored_identity);
    return found.path;
}

void persist_record_path_update(const Json& record) { persist_record_path_update(record, record_identity(record)); }

void persist_record_path_update(const Json& record, const std::string& identity)
{
    try {
        const Json new_path = field(record, "local_path");
        CatalogFile(paths().catalog).modify([&](Json& document) {
            Json& stored = document["records"];
            if (!stored.is_array())
                return false;
            for (Json& entry : stored) {
                if (entry.is_object() && record_identity(entry) == identity) {
                    entry["local_path"] = new_path;
                    document["last_gui_edit"] = local_now_text();
                    return true;
                }
            }
            return false;
        });
    } catch (...) {
        // A failed relink write only costs the search next time.
    }
}

} // namespace vel
