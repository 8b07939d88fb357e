#pragma once
// Finding music files on the user's own drives: the roots each scope stands
// for, the music extensions, the system folders a scan leaves out, and the
// walk itself. The walk runs on a worker; the GUI thread steers it through
// two flags and hears of it through callbacks called on the worker.
//
// Paths are compared exactly: Linux file systems tell `Song.mp3` from
// `song.mp3`, so folding them would merge two files into one.

#include "core/json.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Compared in lower case; eleven in all.
inline constexpr std::array<std::string_view, 11> MUSIC_SCAN_EXTENSIONS = {
    ".aif", ".aiff", ".wav", ".aac", ".m4a", ".mp3", ".oga", ".ogg", ".opus", ".wma", ".flac"};

// Folder names a scan skips at any depth, compared after full case folding.
// The Windows names matter on Windows drives mounted here too.
inline constexpr std::array<std::string_view, 9> SYSTEM_SCAN_EXCLUDE_NAMES = {
    "$recycle.bin", "appdata",  "program files", "program files (x86)",      "programdata",
    "recovery",     "windows", "system volume information", "lost+found"};

// The scopes in the order of the scope box: key and label message key.
struct ScanScope {
    const char* key;
    const char* label_key;
};
inline constexpr std::array<ScanScope, 5> SCAN_SCOPES = {{{"windows", "scan_scope_windows"},
                                                         {"documents", "scan_scope_documents"},
                                                         {"folder", "scan_scope_folder"},
                                                         {"partition", "scan_scope_partition"},
                                                         {"all", "scan_scope_all"}}};

// The part of a file name from its last dot on, in lower case; empty when
// the only dot is the first character or there is none.
std::string scan_extension(std::string_view file_name);
bool is_music_file_name(std::string_view file_name);

// Folder names skipped at any depth (SYSTEM_SCAN_EXCLUDE_NAMES, ".Trash-*").
bool is_system_folder_name(std::string_view name);
// Folders skipped by where they are: /proc, /sys, /dev, /run, /snap, /usr,
// /etc, /boot, /var/lib, the user's snap folder and Trash.
bool is_system_folder_path(const fs::path& path);
const std::vector<fs::path>& system_folder_paths();

// Trims and removes double quotes at either end; on Windows a bare drive
// letter with its colon becomes the drive's root.
std::string normalize_custom_root(std::string_view text);

// In input order, each path made absolute (a leading "~" expanded, links
// resolved), only existing ones, each once (exact comparison here; case
// folded on Windows). Paths that cannot be resolved are dropped.
std::vector<fs::path> unique_existing_paths(const std::vector<fs::path>& paths);

// A mounted file system: where it is mounted and its type ("ext4", ...).
struct MountedVolume {
    fs::path root;
    std::string type;
};
// Whether a scan of all drives walks a file system of this type: real and
// network file systems, not pseudo, memory, image or optical ones.
bool is_scannable_file_system(std::string_view type);
// The roots of the scannable volumes, in the order given.
std::vector<fs::path> drive_roots_of(const std::vector<MountedVolume>& volumes);
// The mounted volumes of this machine.
std::vector<MountedVolume> mounted_volumes();
// The roots of all usable drives (through unique_existing_paths); folders only.
std::vector<fs::path> windows_drive_roots();

// The user folders a scope stands for (XDG Music, Download, Documents,
// Desktop), before the existence check. A folder the user-dirs file points at
// the home folder itself (its way of turning one off) is left out.
std::vector<fs::path> user_folder_candidates(std::string_view scope);

// The existing roots of a scope, absolute and each once; `custom` is the path
// text of `folder` and `partition` (without it those scopes, and unknown
// scopes, give none).
std::vector<fs::path> common_music_roots(std::string_view scope, std::string_view custom);

// ---- the walk ----

struct FoundFile {
    fs::path path;
    std::uint64_t size = 0;               // 0 when unreadable
    std::optional<std::int64_t> modified; // seconds since the epoch
};

struct ScanProgress {
    long long processed = 0; // folders and root files taken from the stack
    long long pending = 0;   // paths still on the stack
    long long found = 0;
    long long skipped = 0;   // system folders skipped
    double elapsed = 0;      // seconds since the start
    std::optional<fs::path> current;
};

struct ScanOutcome {
    bool stopped = false;
    long long processed = 0;
    long long found = 0;
    long long skipped = 0;
    double seconds = 0;
    std::vector<fs::path> sample; // the first 50 found paths
};

// Set by the GUI thread, read by the worker before each folder.
struct ScanFlags {
    std::atomic_bool cancel{false};
    std::atomic_bool pause{false};
};

struct ScanOptions {
    std::vector<fs::path> roots;
    bool recursive = true;
    bool exclude_system = true;
    // How often found files and progress are handed on (found files also
    // when a batch is full).
    int batch_ms = 100;
    std::size_t batch_size = 4096;
    int progress_ms = 250;
};

struct ScanCallbacks {
    std::function<void(std::vector<FoundFile>&& batch)> found;
    std::function<void(const ScanProgress& progress)> progress;
    // Asked with the flags; true ends the walk as stopped (the program closes).
    std::function<bool()> stop_requested;
};

// Depth-first over one stack of paths, first root first, sub-folders in name
// order. Never follows a link, never leaves the file system of its root,
// enters each folder (device, inode) once, and never skips a root for its
// own name. Found files come in order; the last progress has no current
// path and comes after the last batch.
ScanOutcome walk_music_files(const ScanOptions& options, const ScanFlags& flags, const ScanCallbacks& callbacks);

// Estimated seconds left: elapsed / processed * pending, only when more than
// ten paths were processed and some are pending.
std::optional<double> scan_remaining_seconds(long long processed, long long pending, double elapsed);

} // namespace vel
