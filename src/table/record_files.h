#pragma once
// The audio file of a record as the table, its links and the playlists see it.

#include "core/json.h"

namespace vel {

class MusicLibraryApp;

// The record's local file, found again when it was moved or compressed (an
// absolute path; it may not exist).
fs::path table_record_file(MusicLibraryApp& app, Json& record);

} // namespace vel
