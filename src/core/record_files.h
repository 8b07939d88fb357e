#pragma once
// A record's audio file, with the search for a moved or compressed file: the
// compression targets stored on the record, then the "<stem>_vel*.opus" and
// "<stem>_vel*.flac" siblings that compression writes next to a track.

#include "core/json.h"

#include <map>
#include <string>
#include <vector>

namespace vel {

// Where the record's audio is now, without changing anything: its own file,
// else the first existing compression target or compressed sibling. Empty
// when none exists.
fs::path locate_record_file(const Json& record);
bool record_file_exists(const Json& record);

// The names in one folder, listed once and kept: many records asking about
// the same folder (the traffic lights of a whole catalog) scan it once.
// Forget it when the folder may have changed (a new load).
class FolderListings {
public:
    const std::vector<std::string>& names(const fs::path& folder);
    void clear() { listings_.clear(); }

private:
    std::map<fs::path, std::vector<std::string>> listings_;
};
fs::path locate_record_file(const Json& record, FolderListings& listings);
// Only the moved or compressed files, for a caller that has already found
// the record's own file (`own`, as local_track_path gives it) missing.
fs::path locate_moved_record_file(const Json& record, const fs::path& own, FolderListings& listings);

// One folder listed once, in name order, with the type each entry was
// listed with, so a compressed sibling that is a plain file is known to be
// playable without looking at it again (a link is followed when asked).
// Read-only after it is made, so threads may share it.
class FolderListing {
public:
    FolderListing() = default;
    explicit FolderListing(const fs::path& folder);
    const std::vector<std::string>& names() const { return names_; }
    // Whether the entry `names()[index]`, reached as `path`, is playable.
    bool playable(std::size_t index, const fs::path& path) const;

private:
    std::vector<std::string> names_;
    std::vector<char> kinds_; // per name: regular file, link, or anything else
};
// locate_moved_record_file with `listing` as the listing of own's folder.
fs::path locate_moved_record_file(const Json& record, const fs::path& own, const FolderListing& listing);

// The file to play, as locate_record_file finds it; a file found elsewhere
// becomes the record's local_path in memory (`relinked` set, with the
// identity the record had before, which the catalog still knows it by).
struct ResolvedRecordFile {
    fs::path path;              // the record's own path when nothing exists
    bool relinked = false;
    std::string stored_identity;
};
ResolvedRecordFile find_record_file(Json& record);

// find_record_file, and a relinked path written into the catalog at once
// (for callers without a catalog writer).
fs::path resolve_record_local_path(Json& record);

// Writes the record's local_path into the first stored record of the same
// identity (read afresh, atomic replace). Failures are ignored.
void persist_record_path_update(const Json& record);
// The same for a record whose identity was `stored_identity` before its path
// changed: without a track_id the identity is a hash over the path too.
void persist_record_path_update(const Json& record, const std::string& stored_identity);

// True when the path names an existing regular file (links followed).
bool is_playable_file(const fs::path& path);

} // namespace vel
