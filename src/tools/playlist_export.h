#pragma once
// Playlist export: the chosen records' local files as M3U and PLS.

#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vel {

class AppContext;
class TrackTable;

struct PlaylistEntry {
    fs::path path;     // absolute
    std::string title;
    long long length = -1;
};

PlaylistEntry playlist_entry(const Json& record, const fs::path& file);
std::string playlist_m3u_text(const std::vector<PlaylistEntry>& entries);
std::string playlist_pls_text(const std::vector<PlaylistEntry>& entries);
// "velmora_" + mode + "_" + stamp (mode sanitised, empty -> "tracks").
std::string playlist_base_name(const std::string& mode, const std::string& stamp);

struct PlaylistResult {
    fs::path m3u;
    fs::path pls;
};

// Records with an existing local file for "selected", "favorites" or
// anything else (visible records). A file whose path holds a line break is
// left out: it cannot be written as one playlist line.
RecordList playlist_records(AppContext& ctx, const TrackTable& table, const std::string& mode);
// Writes both files; nullopt when there was nothing to write or writing
// failed (the info box for an empty playlist is shown here).
std::optional<PlaylistResult> export_playlist(AppContext& ctx, const TrackTable& table, const std::string& mode);
QWidget* export_playlist_dialog(AppContext& ctx, const TrackTable& table);

} // namespace vel
