#pragma once
// The working folder and every path derived from it. This is the one piece of
// program-wide state besides the application object.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

namespace fs = std::filesystem;

struct Paths {
    fs::path root;            // the working folder, absolute, links resolved
    fs::path cache_dir;       // assets/music_cache
    fs::path catalog;         // music_library.json
    fs::path html;            // music_library.html
    fs::path generator_script;// build_music_library.py
    fs::path settings;        // velmora_settings.json
    fs::path curation;        // music_library_curation.json
    fs::path app_log;         // velmora_app.log
    fs::path search_queue;    // velmora_search_queue.json
    fs::path local_scan_log;  // velmora_local_scan_log.jsonl
    fs::path backups_dir;     // backups
    fs::path snapshots_dir;   // backups/snapshots
    fs::path tracks_dir;      // tracks
    fs::path icon;            // resource_path("assets/velmora.ico")
    fs::path logo;            // resource_path("assets/velmora_logo_64.png")
};

inline constexpr const char* ROOT_HINT_FILE = "velmora_root.txt";
inline constexpr const char* ROOT_ENV_VAR = "VELMORA_ROOT";

// The current paths (set by configure_paths). Read at the moment of use.
const Paths& paths();

// Program folder: the folder of the running executable.
fs::path app_dir();
// Tests may pretend the program lives elsewhere (empty path: the real one).
void set_app_dir_for_tests(const fs::path& dir);

// Built-in fallback working folder: ~/Velmora.
fs::path fallback_root();

std::vector<fs::path> root_hint_anchors();
std::vector<fs::path> read_root_hints();
void write_project_root_hint(const fs::path& root);
fs::path project_root();
void configure_paths(const fs::path& root);

fs::path resource_path(const std::string& relative);
std::string relative_to_root(const fs::path& path);
bool safe_cache_file(const fs::path& path);
std::uintmax_t folder_size(const fs::path& path);
std::uintmax_t file_size(const fs::path& path);

// Leading "~" to the home folder, then absolute with links resolved where
// possible (the path stays as it is when resolving fails).
fs::path expand_and_resolve(const fs::path& path);

// Paths and UTF-8 text (fs::path's narrow form is not UTF-8 on every system).
fs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const fs::path& path);
// The same as a QString, for Qt calls (processes, dialogs, URLs).
QString path_qs(const fs::path& path);

// True when `path` lies inside `folder` or is `folder` (both already resolved).
bool path_inside(const fs::path& path, const fs::path& folder);

// Working-folder label text: shortened to 52 + "..." + 55 characters when
// longer than 110.
std::string working_folder_label_text(const std::string& label, const fs::path& root);

// Copies the current cache folder into <target>/assets/music_cache (merging,
// overwriting, keeping file times). Returns an error text on failure.
std::optional<std::string> copy_cache_folder(const fs::path& target_root);

} // namespace vel
