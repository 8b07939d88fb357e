/*
 * Finds the audio of a catalog record whose file may have been moved or compressed, and can store
 * the new path. A search tries the record's own path, then the compression targets stored on it,
 * then the compressed siblings in the same folder, and stops at the first regular file. The locate
 * functions only answer; find_record_file also rewrites the record in memory, and
 * resolve_record_local_path passes that change on to the catalog. For many records, FolderListings
 * keeps the names of several folders, while FolderListing holds one folder together with the entry
 * types.
 */
#include "core/record_files.h"

#include "core/catalog_file.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <algorithm>
#include <string_view>

#ifdef __unix__
#include <dirent.h>
#endif

namespace vel {

class FolderListings;
// The pointer form is the shared body of both public overloads; null means that the folder is
// listed afresh for this one call.
fs::path locate_record_file(const Json& record, FolderListings* listings);

namespace {

// A relative text such as "out/a.opus" is taken from the root folder, not from the current
// directory of the process; an absolute one stays as it is.
fs::path resolve_against_root(const std::string& text)
{
    fs::path p = path_from_utf8(text);
    if (p.is_relative())
        p = paths().root / p;
    return p;
}

// Positions in `names` (sorted) of the compressed siblings
// "<stem>_vel*.opus", then "<stem>_vel*.flac", each in name order. The stem
// is matched literally, so brackets or stars in a title never act as
// wildcards.
std::vector<std::size_t> vel_sibling_positions(const fs::path& original, const std::vector<std::string>& names)
{
    std::vector<std::size_t> found;
    const std::string prefix = path_to_utf8(original.stem()) + "_vel";
    // The names are sorted: those starting with the prefix stand together
    // (a folder of many tracks is not walked once per missing file).
    const auto first = std::lower_bound(names.begin(), names.end(), prefix);
    // For "song.mp3" the prefix is "song_vel". With the names "song.mp3", "song_vel1.flac" and
    // "song_vel2.opus" the result is position 2, then 1: the outer loop runs over the suffixes, so
    // an opus file goes before a flac file whatever their names.
    for (const char* suffix : {".opus", ".flac"}) {
        const std::size_t length = std::char_traits<char>::length(suffix);
        // The part between prefix and suffix may be empty: "song_vel.opus" has 13 characters,
        // exactly 8 + 5. Case counts, so ".OPUS" is passed over.
        for (auto it = first; it != names.end() && it->starts_with(prefix); ++it)
            if (it->size() >= prefix.size() + length && it->ends_with(suffix))
                found.push_back(static_cast<std::size_t>(it - names.begin()));
    }
    return found;
}

// A missing folder gives an empty list, and a read error ends the list with the names read so far.
// Subfolders are listed too, so a name still has to be tested before it is used as a file.
std::vector<std::string> list_folder(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_to_utf8(it->path().filename()));
    // The binary search in vel_sibling_positions depends on this order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool is_playable_file(const fs::path& path)
{
    // With an error_code a failed lookup, such as a folder without access, counts as "not
    // playable" instead of throwing.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

namespace {

// The compression targets stored on the record, in the order they are tried.
std::vector<fs::path> stored_compression_targets(const Json& record)
{
    // Blank and non-string values are passed over. Nothing is tested for existence here, and a
    // path stored twice stays in twice, which costs one more test.
    std::vector<fs::path> targets;
    const Json& compression = field(record, "compression");
    for (const char* key : {"compressed_path", "target_path"}) {
        const std::string value = trim(json_text(field(compression, key)));
        if (field(compression, key).is_string() && !value.empty())
            targets.push_back(resolve_against_root(value));
    }
    const Json& top = field(record, "compression_compressed_path");
    if (top.is_string() && !trim(top.get<std::string>()).empty())
        targets.push_back(resolve_against_root(trim(top.get<std::string>())));
    return targets;
}

// Without a local_path the "file" is the working folder itself; it has no
// compressed siblings.
bool may_have_siblings(const Json& record)
{
    // An explicit null is ruled out by its type, whatever text json_text gives for it.
    return !trim(json_text(field(record, "local_path"))).empty() && !field(record, "local_path").is_null();
}

// Files the record may have moved to, in the order they are tried.
std::vector<fs::path> moved_file_candidates(const Json& record, const fs::path& own, FolderListings* listings)
{
    std::vector<fs::path> candidates = stored_compression_targets(record);
    if (may_have_siblings(record)) {
        // Has to outlive the loop below: without a cache `names` refers to this list, with one it
        // refers to the kept list and nothing is copied.
        std::vector<std::string> fresh;
        const std::vector<std::string>& names =
            listings ? listings->names(own.parent_path()) : (fresh = list_folder(own.parent_path()));
        const fs::path folder = own.parent_path();
        for (const std::size_t position : vel_sibling_positions(own, names))
            candidates.push_back(folder / path_from_utf8(names[position]));
    }
    return candidates;
}

constexpr char KIND_OTHER = 0;
constexpr char KIND_REGULAR = 1;
constexpr char KIND_LINK = 2;

} // namespace

const std::vector<std::string>& FolderListings::names(const fs::path& folder)
{
    const auto it = listings_.find(folder);
    if (it != listings_.end())
        return it->second;
    // Map nodes do not move, so the returned reference stays valid while other folders are added,
    // until clear(). Nothing is locked here, so threads must not share one object unguarded.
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
    // Empty rather than `own`, because record_file_exists judges by the path alone.
    return {};
}

fs::path locate_moved_record_file(const Json& record, const fs::path& own, FolderListings& listings)
{
    for (const fs::path& candidate : moved_file_candidates(record, own, &listings))
        if (is_playable_file(candidate))
            return candidate;
    return {};
}

FolderListing::FolderListing(const fs::path& folder)
{
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return;
    // Name and kind stay paired until after the sort, so that kinds_[i] still belongs to
    // names_[i].
    std::vector<std::pair<std::string, char>> entries;
#ifdef __unix__
    // The system's own listing: a folder of 50,000 tracks is read in a
    // fraction of the time the path objects of a directory_iterator take.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // The type comes with the listing; only a link (or an entry of
            // a file system that gives no type) is looked at when asked.
            char kind = KIND_LINK;
            // Folders, sockets and the like become KIND_OTHER and are never playable. DT_UNKNOWN
            // keeps KIND_LINK, which therefore means "not settled by the listing".
            if (entry->d_type == DT_REG)
                kind = KIND_REGULAR;
            else if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                kind = KIND_OTHER;
            entries.emplace_back(std::string(name), kind);
        }
        ::closedir(dir);
    }
#else
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        char kind = KIND_LINK;
        // The link test comes first, since is_regular_file follows links and would look at the
        // target.
        if (!it->is_symlink(type_ec))
            kind = it->is_regular_file(type_ec) ? KIND_REGULAR : KIND_OTHER;
        entries.emplace_back(path_to_utf8(it->path().filename()), kind);
    }
#endif
    std::sort(entries.begin(), entries.end());
    names_.reserve(entries.size());
    kinds_.reserve(entries.size());
    for (auto& [name, kind] : entries) {
        names_.push_back(std::move(name));
        kinds_.push_back(kind);
    }
}

bool FolderListing::playable(std::size_t index, const fs::path& path) const
{
    // Also covers a default-made listing, which has no entries.
    if (index >= kinds_.size())
        return false;
    if (kinds_[index] == KIND_LINK)
        return is_playable_file(path);
    // This answer dates from the time of the listing; the disk is not asked again.
    return kinds_[index] == KIND_REGULAR;
}

fs::path locate_moved_record_file(const Json& record, const fs::path& own, const FolderListing& listing)
{
    // A stored target may lie in any folder, so it is tested on disk and not against the listing.
    for (const fs::path& target : stored_compression_targets(record))
        if (is_playable_file(target))
            return target;
    if (!may_have_siblings(record))
        return {};
    const fs::path folder = own.parent_path();
    // The position indexes the names and the kinds alike, so it must come from this same listing.
    for (const std::size_t position : vel_sibling_positions(own, listing.names())) {
        fs::path sibling = folder / path_from_utf8(listing.names()[position]);
        if (listing.playable(position, sibling))
            return sibling;
    }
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
        // A record that is not an object still gets its path, but there is no member to relink.
        if (record.is_object()) {
            // Must come before the assignment below; afterwards a record without a track_id could
            // give another identity, and its catalog entry would not be matched.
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
    // A file found at its own path leaves `relinked` false, so the catalog is not opened for it.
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
            // A missing key is added as null by [], so the array test covers that case too.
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
