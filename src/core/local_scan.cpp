/*
 * Turns a scope name into existing root paths and walks them for music files on the calling
 * thread. The roots come from the user's standard folders, a typed path or the mounted volumes,
 * and pass through unique_existing_paths, which makes them absolute and distinct. The walk keeps
 * its own stack of pending paths instead of recursing, so the stack size doubles as the pending
 * count in progress reports. Name and path checks decide which entries count as music and which
 * folders are left out. Results leave through callbacks in batches, while the returned outcome
 * holds totals and a short sample.
 */
#include "core/local_scan.h"

#include "core/paths.h"
#include "core/text.h"

#include <QDir>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Folder names are folded once per folder met; most are ASCII, which needs no ICU.
std::string fold_name(std::string_view name)
{
    // Names on disk can hold any bytes, so they go through sanitize_utf8 before the folding sees
    // them.
    if (!is_ascii(name))
        return case_fold(sanitize_utf8(name));
    std::string out(name);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

fs::path home_folder() { return path_from_utf8(ss(QDir::homePath())); }

fs::path standard_folder(QStandardPaths::StandardLocation location)
{
    const QString where = QStandardPaths::writableLocation(location);
    return where.isEmpty() ? fs::path() : path_from_utf8(ss(where));
}

// Adds a slash only where one is needed: "/" and "proc" give "/proc", not "//proc". The walk
// compares the result as plain text with the system folder paths, so a doubled slash would miss
// the match.
std::string join_path(const std::string& folder, std::string_view name)
{
    std::string out;
    out.reserve(folder.size() + name.size() + 1);
    out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

// Identifies a folder independently of the path that led to it. Inode numbers are unique only
// within one device, so both parts are needed.
struct FolderKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderKey& other) const { return dev == other.dev && ino == other.ino; }
};
struct FolderKeyHash {
    std::size_t operator()(const FolderKey& key) const
    {
        // Mixing the device in only spreads the buckets; equality still compares both fields, so a
        // collision costs time and never merges two folders.
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(key.ino) * 1000003ULL ^
                                               static_cast<unsigned long long>(key.dev));
    }
};

} // namespace

std::string scan_extension(std::string_view file_name)
{
    // "Song.MP3" gives ".mp3" and "a.tar.gz" gives ".gz", while a hidden file such as ".mp3" has
    // its only dot at position 0 and gives nothing.
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string ext(file_name.substr(dot));
    if (is_ascii(ext)) {
        for (char& c : ext)
            c = ascii_lower(c);
        return ext;
    }
    return to_lower(sanitize_utf8(ext));
}

bool is_music_file_name(std::string_view file_name)
{
    // The longest known extensions, such as ".flac", take five bytes with the dot, so a longer
    // tail is refused before a string is built: "a.torrent" has 9 - 1 = 8. A longer entry in
    // MUSIC_SCAN_EXTENSIONS needs this limit raised too.
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || file_name.size() - dot > 5)
        return false;
    const std::string ext = scan_extension(file_name);
    return std::find(MUSIC_SCAN_EXTENSIONS.begin(), MUSIC_SCAN_EXTENSIONS.end(), ext) != MUSIC_SCAN_EXTENSIONS.end();
}

bool is_system_folder_name(std::string_view name)
{
    // The longest listed name is far below 64 bytes, so long names are turned away without the
    // cost of folding.
    if (name.empty() || name.size() > 64)
        return false;
    const std::string folded = fold_name(name);
    // A prefix test, because the rest of the name varies: ".Trash-1000" folds to ".trash-1000" and
    // matches.
    if (folded.starts_with(".trash-"))
        return true;
    return std::find(SYSTEM_SCAN_EXCLUDE_NAMES.begin(), SYSTEM_SCAN_EXCLUDE_NAMES.end(), folded) !=
           SYSTEM_SCAN_EXCLUDE_NAMES.end();
}

// The list belongs to the calling thread, so no lock is needed. It is rebuilt in place when the
// home folder changes, so copy it rather than keep the reference across calls.
const std::vector<fs::path>& system_folder_paths()
{
    // Made per call site's thread each time the home folder changes (tests
    // change it); the walk takes its own copy at the start.
    thread_local std::vector<fs::path> folders;
    thread_local fs::path for_home;
    const fs::path home = home_folder();
    if (folders.empty() || for_home != home) {
        // proc, sys, dev and run are system folders where the system puts
        // them; deeper down a folder of that name is the user's (a band
        // called "Run").
        folders = {"/proc", "/sys", "/dev", "/run", "/snap", "/usr", "/etc", "/boot", "/var/lib"};
        if (!home.empty())
            folders.push_back(home / "snap");
        const fs::path data = standard_folder(QStandardPaths::GenericDataLocation);
        folders.push_back((data.empty() ? home / ".local/share" : data) / "Trash");
        for_home = home;
    }
    return folders;
}

// Matches the listed folder itself, not what lies below it: "/usr" is true, "/usr/share" is false.
// The walk needs no more, since it does not descend into a folder it skips.
bool is_system_folder_path(const fs::path& path)
{
    const auto& folders = system_folder_paths();
    return std::find(folders.begin(), folders.end(), path) != folders.end();
}

std::string normalize_custom_root(std::string_view text)
{
    // Spaces go first so that quotes behind them are reached; spaces inside the quotes are kept. A
    // text of nothing but quotes ends up empty, which common_music_roots treats as no root.
    std::string out = trim(text);
    while (!out.empty() && out.front() == '"')
        out.erase(out.begin());
    while (!out.empty() && out.back() == '"')
        out.pop_back();
#ifdef _WIN32
    // On Windows "C:" alone means the current folder of that drive, so the backslash is needed to
    // name its root.
    if (out.size() == 2 && out[1] == ':')
        out += '\\';
#endif
    return out;
}

// The first spelling of a place wins: for "/a", a link to "/a" and "/b", the result is "/a" and
// "/b". Errors go to an error_code, so one bad path drops out without ending the whole call.
std::vector<fs::path> unique_existing_paths(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> out;
    std::vector<std::string> seen;
    for (const fs::path& given : paths) {
        std::string text = path_to_utf8(given);
        if (text.empty())
            continue;
        fs::path p = given;
        // Only a bare "~" or "~/..." is expanded; "~name" is treated as an ordinary relative name.
        if (text == "~")
            p = home_folder();
        else if (text.starts_with("~/"))
            p = home_folder() / path_from_utf8(text.substr(2));
        std::error_code ec;
        const fs::path absolute = fs::absolute(p, ec);
        if (ec)
            continue;
        // canonical resolves links and fails for what does not exist.
        const fs::path resolved = fs::canonical(absolute, ec);
        if (ec)
            continue;
#ifdef _WIN32
        const std::string key = case_fold(path_to_utf8(resolved));
#else
        const std::string key = resolved.native();
#endif
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        out.push_back(resolved);
    }
    return out;
}

bool is_scannable_file_system(std::string_view type)
{
    // A list of accepted types, compared exactly, so a type that is not named here, such as tmpfs
    // or squashfs, stays out of a scan of all drives.
    static constexpr std::array<std::string_view, 16> kinds = {
        "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "zfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk",
        "nfs",  "nfs4", "cifs", "smb3"};
    return std::find(kinds.begin(), kinds.end(), type) != kinds.end();
}

std::vector<fs::path> drive_roots_of(const std::vector<MountedVolume>& volumes)
{
    std::vector<fs::path> roots;
    for (const MountedVolume& volume : volumes)
        if (is_scannable_file_system(volume.type))
            roots.push_back(volume.root);
    return roots;
}

std::vector<MountedVolume> mounted_volumes()
{
    std::vector<MountedVolume> out;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        if (!info.isValid() || !info.isReady())
            continue;
        out.push_back({path_from_utf8(ss(info.rootPath())), std::string(info.fileSystemType().constData())});
    }
    return out;
}

std::vector<fs::path> windows_drive_roots()
{
    std::vector<fs::path> folders;
    for (const fs::path& root : unique_existing_paths(drive_roots_of(mounted_volumes()))) {
        // Container runtimes mount single files (/etc/hosts) from real disks.
        std::error_code ec;
        if (fs::is_directory(root, ec))
            folders.push_back(root);
    }
    return folders;
}

std::vector<fs::path> user_folder_candidates(std::string_view scope)
{
    // A scope other than these two leaves the list empty, and so gives no candidates.
    std::vector<QStandardPaths::StandardLocation> kinds;
    if (scope == "windows")
        kinds = {QStandardPaths::MusicLocation, QStandardPaths::DownloadLocation};
    else if (scope == "documents")
        kinds = {QStandardPaths::DocumentsLocation, QStandardPaths::MusicLocation, QStandardPaths::DownloadLocation,
                 QStandardPaths::DesktopLocation};
    std::vector<fs::path> out;
    const fs::path home = home_folder();
    std::error_code ec;
    for (const auto kind : kinds) {
        const fs::path folder = standard_folder(kind);
        // The plain comparison works even when nothing exists on disk; equivalent also catches a
        // link to the home folder. On an error equivalent returns false, so a missing folder stays
        // a candidate here and is dropped later by unique_existing_paths.
        if (folder.empty() || folder == home || fs::equivalent(folder, home, ec))
            continue;
        out.push_back(folder);
    }
#ifdef _WIN32
    if (scope == "windows") {
        const QString pub = qEnvironmentVariable("PUBLIC", QStringLiteral("C:\\Users\\Public"));
        // The index is capped by the list size: the public folder goes second after the user's
        // first folder, or first when the list is empty.
        out.insert(out.begin() + std::min<std::size_t>(1, out.size()), path_from_utf8(ss(pub)) / "Music");
    }
#endif
    return out;
}

std::vector<fs::path> common_music_roots(std::string_view scope, std::string_view custom)
{
    if (scope == "windows" || scope == "documents")
        return unique_existing_paths(user_folder_candidates(scope));
    // Both scopes are handled alike: the caller's text is the single root, and it may turn out to
    // be a file, which the walk accepts as well.
    if (scope == "folder" || scope == "partition") {
        const std::string root = normalize_custom_root(custom);
        if (root.empty())
            return {};
        return unique_existing_paths({path_from_utf8(root)});
    }
    if (scope == "all")
        return windows_drive_roots();
    return {};
}

std::optional<double> scan_remaining_seconds(long long processed, long long pending, double elapsed)
{
    // With 20 processed, 10 pending and 4 seconds elapsed the estimate is 2 seconds. The lower
    // limit also rules out a division by zero.
    if (processed <= 10 || pending <= 0)
        return std::nullopt;
    return elapsed / static_cast<double>(processed) * static_cast<double>(pending);
}

ScanOutcome walk_music_files(const ScanOptions& options, const ScanFlags& flags, const ScanCallbacks& callbacks)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto seconds_since = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    const auto stop = [&] {
        return flags.cancel.load() || (callbacks.stop_requested && callbacks.stop_requested());
    };

    // `dev` is the file system the folder must be on. It is filled in for a root when the root is
    // taken, and handed down to each sub-folder pushed from it.
    struct Item {
        std::string path;
        dev_t dev = 0;
        bool root = false;
    };
    std::vector<Item> stack;
    // Pushed in reverse, because the stack is taken from its end: the first root has to lie on
    // top.
    for (auto it = options.roots.rbegin(); it != options.roots.rend(); ++it)
        stack.push_back({it->native(), 0, true});

    std::vector<std::string> system_paths;
    if (options.exclude_system)
        for (const fs::path& p : system_folder_paths())
            system_paths.push_back(p.native());
    const auto is_system_path = [&](const std::string& path) {
        return std::find(system_paths.begin(), system_paths.end(), path) != system_paths.end();
    };

    ScanOutcome out;
    std::vector<FoundFile> batch;
    Clock::time_point last_batch = start;
    std::optional<Clock::time_point> last_progress;
    // Shared by all roots, so a folder reached from two of them is listed once.
    std::unordered_set<FolderKey, FolderKeyHash> entered;

    const auto flush = [&] {
        if (!batch.empty() && callbacks.found)
            callbacks.found(std::move(batch));
        // A moved-from vector has no guaranteed content; clearing makes it a usable empty batch
        // again.
        batch.clear();
        last_batch = Clock::now();
    };
    const auto post_progress = [&](const std::string* current) {
        if (!callbacks.progress)
            return;
        ScanProgress p;
        p.processed = out.processed;
        p.pending = static_cast<long long>(stack.size());
        p.found = out.found;
        p.skipped = out.skipped;
        p.elapsed = seconds_since(start);
        if (current)
            p.current = fs::path(*current);
        callbacks.progress(p);
    };
    const auto add_found = [&](std::string path, const struct stat& st) {
        ++out.found;
        // The sample copies the path, so this must come before the batch takes it by move.
        if (out.sample.size() < 50)
            out.sample.emplace_back(path);
        batch.push_back({fs::path(std::move(path)), static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec)});
        if (batch.size() >= options.batch_size)
            flush();
    };

    // Kept outside the lambda so their storage is reused from folder to folder.
    std::vector<std::string> folders;
    std::vector<std::string> files;
    // One path taken from the stack: a root file, or a folder listed.
    const auto take = [&](Item& item) {
        struct stat st {};
        if (item.root) {
            // A root is what the user named: links to it are fine.
            if (::stat(item.path.c_str(), &st) != 0)
                return;
            if (S_ISREG(st.st_mode)) {
                if (is_music_file_name(fs::path(item.path).filename().native()))
                    add_found(item.path, st);
                return;
            }
            if (!S_ISDIR(st.st_mode))
                return;
            item.dev = st.st_dev;
        }
        // For a sub-folder, O_NOFOLLOW makes the open fail if the name was replaced by a link
        // after its parent was listed.
        const int fd = ::open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (item.root ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return; // access denied or gone: passed over
        // The checks use the opened descriptor, so they judge the very folder that is read. The
        // insert comes last on purpose: with roots "/" and "/mnt/usb", the second is refused below
        // the first for its device but not recorded, and is still walked as its own root.
        if (::fstat(fd, &st) != 0 || (!item.root && st.st_dev != item.dev) ||
            !entered.insert({st.st_dev, st.st_ino}).second) {
            // Another file system mounted here, or a folder met before
            // (a bind mount, a root inside another root).
            ::close(fd);
            return;
        }
        // On success the stream owns the descriptor and closedir closes it; only after a failure
        // must it be closed by hand. Until closedir, `fd` stays usable for the fstatat calls.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        folders.clear();
        files.clear();
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // The type in the entry usually saves a stat. Some file systems report DT_UNKNOWN, and
            // then the entry is asked without following links, so a link matches neither branch
            // below.
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat entry_st {};
                if (::fstatat(fd, entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(entry_st.st_mode) ? DT_DIR : S_ISREG(entry_st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                // Tested before `recursive`, so left-out folders are counted in a flat scan too.
                // The name test runs first because the path test has to build a joined string.
                if (options.exclude_system &&
                    (is_system_folder_name(name) || (!system_paths.empty() && is_system_path(join_path(item.path, name))))) {
                    ++out.skipped;
                    continue;
                }
                if (options.recursive)
                    folders.emplace_back(name);
            } else if (type == DT_REG && is_music_file_name(name)) {
                files.emplace_back(name);
            }
        }
        // readdir promises no order. Sorting by bytes makes the result repeatable, with "B" before
        // "a".
        std::sort(files.begin(), files.end());
        for (const std::string& name : files) {
            struct stat file_st {};
            if (::fstatat(fd, name.c_str(), &file_st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file_st.st_mode))
                continue; // replaced meanwhile
            add_found(join_path(item.path, name), file_st);
        }
        ::closedir(dir);
        // Pushed in reverse so that the first name is taken next, and everything below it is
        // walked before its sibling.
        std::sort(folders.begin(), folders.end());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            stack.push_back({join_path(item.path, *it), item.dev, false});
    };

    // Stopping is checked between items, so a folder already begun is listed to its end.
    while (!stack.empty() && !stop()) {
        if (flags.pause.load()) {
            // What was found so far is shown, and counted, while paused.
            flush();
            post_progress(nullptr);
            while (flags.pause.load() && !stop())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stop())
                break;
        }
        // Moved out before the pop, since take pushes onto the same stack and a reference into it
        // could dangle.
        Item item = std::move(stack.back());
        stack.pop_back();
        // Counts each item taken, including those that turn out to be unreadable or already
        // entered.
        ++out.processed;
        take(item);
        // Posted after the folder is listed, so the first post already
        // knows what lies below it.
        if (!last_progress || seconds_since(*last_progress) * 1000.0 > options.progress_ms) {
            // The batch goes out before the progress, so the receiver has the files by the time it
            // hears their count.
            flush();
            post_progress(&item.path);
            last_progress = Clock::now();
        } else if (seconds_since(last_batch) * 1000.0 > options.batch_ms) {
            flush();
        }
    }
    flush();
    post_progress(nullptr);
    // Asked once more after the last callbacks, so a cancel that arrives during them also marks
    // the walk as stopped.
    out.stopped = stop();
    out.seconds = seconds_since(start);
    return out;
}

} // namespace vel
