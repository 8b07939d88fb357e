#pragma once
// A record's audio file, with the search for a moved or compressed file: the
// compression targets stored on the record, then the "<stem>_vel*.opus" and
// "<stem>_vel*.flac" siblings that compression writes next to a track. A file
// found that way becomes the record's local_path, in memory and in the catalog.

#include "core/json.h"

namespace vel {

// The file to play. When nothing is found: the record's own local_path
// resolved (which does not exist); callers test for a regular file.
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
