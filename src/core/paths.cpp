/*
 * Finds the working folder, derives the program's file locations from it and offers path helpers
 * that rely on them. project_root() picks a folder from ordered candidates; configure_paths()
 * builds a Paths from a given root and publishes it, and paths() reads it without a lock. Before
 * the first configure_paths() call paths() is empty, and the helpers that need a root or cache
 * folder check for that. app_dir() is the anchor for shipped files and one of the places that hold
 * the root hint.
 */
#include "core/paths.h"

#include "core/json.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace vel {

fs::path path_from_utf8(std::string_view text)
{
    // A path built from plain char would be read in the platform's narrow encoding, which on
    // Windows need not be UTF-8; char8_t fixes the encoding.
    const std::u8string u8(reinterpret_cast<const char8_t*>(text.data()), text.size());
    return fs::path(u8);
}

QString path_qs(const fs::path& path) { return QString::fromStdString(path_to_utf8(path)); }

std::string path_to_utf8(const fs::path& path)
{
    const std::u8string u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

// configure_paths publishes a new immutable Paths; old ones are kept so a
// reference taken by a worker before a change of folder stays valid.
std::mutex g_paths_mutex;
std::vector<std::unique_ptr<Paths>> g_all_paths;
std::atomic<const Paths*> g_current{nullptr};

std::mutex g_app_dir_mutex;
fs::path g_app_dir_override;

const char* CACHE_RELATIVE = "assets/music_cache";
const char* CATALOG_NAME = "music_library.json";

fs::path home_dir() { return path_from_utf8(ss(QDir::homePath())); }

fs::path without_trailing_separator(fs::path p)
{
    // "/a/b/" has an empty file name and becomes "/a/b". The root "/" has no relative part and is
    // left alone. Without this, the trailing separator would count as an extra empty part when
    // paths are compared.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

fs::path current_dir()
{
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path() : cwd;
}

bool has_marker(const fs::path& root)
{
    std::error_code ec;
    return fs::exists(root / path_from_utf8(CACHE_RELATIVE) / CATALOG_NAME, ec) && !ec;
}

// Copies one file through a sibling temporary so a target is never half written.
void copy_one_file(const fs::path& from, const fs::path& to)
{
    fs::path temp = to;
    temp += ".copy.tmp";
    // Overwriting lets a temporary left by an interrupted copy be replaced. Errors throw here and
    // are caught in copy_cache_folder.
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
    // Set before the rename, so the target appears with its source's time already in place.
    fs::last_write_time(temp, fs::last_write_time(from));
    fs::rename(temp, to);
}

// Absolute with links resolved as far as the path exists; unchanged on errors.
fs::path resolve_path(const fs::path& p)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec) return p;
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    // This fallback tidies the path by its text alone; links stay unresolved.
    if (ec) return without_trailing_separator(absolute.lexically_normal());
    return without_trailing_separator(resolved);
}

} // namespace

const Paths& paths()
{
    static const Paths empty;
    // Pairs with the release store in configure_paths: a thread that sees the new pointer also
    // sees the filled Paths behind it.
    const Paths* current = g_current.load(std::memory_order_acquire);
    return current ? *current : empty;
}

fs::path app_dir()
{
    {
        std::lock_guard lock(g_app_dir_mutex);
        if (!g_app_dir_override.empty()) return g_app_dir_override;
    }
    // Qt needs an application object to know this folder. Before one exists the /proc link is
    // used, and where that cannot be read, the working folder.
    if (QCoreApplication::instance()) return path_from_utf8(ss(QCoreApplication::applicationDirPath()));
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return current_dir();
}

void set_app_dir_for_tests(const fs::path& dir)
{
    std::lock_guard lock(g_app_dir_mutex);
    g_app_dir_override = dir;
}

fs::path fallback_root() { return home_dir() / "Velmora"; }

// An installed program (<prefix>/bin) has its shipped files in <prefix>/share/velmora.
static fs::path installed_data_dir() { return app_dir().parent_path() / "share" / "velmora"; }

fs::path expand_and_resolve(const fs::path& path)
{
    fs::path p = path;
    const std::string text = path_to_utf8(path);
    // Just "~" and "~/..." are expanded; a form such as "~name" is taken as an ordinary relative
    // path.
    if (text == "~") {
        p = home_dir();
    } else if (text.starts_with("~/")
#ifdef _WIN32
               || text.starts_with("~\\")
#endif
    ) {
        p = home_dir() / path_from_utf8(text.substr(2));
    }
    return resolve_path(p);
}

// Compares whole parts, so "/a/bc" is not inside "/a/b", while a folder counts as inside itself.
// It works on the text of the paths and follows no links, so callers that care about links resolve
// both sides first.
bool path_inside(const fs::path& path, const fs::path& folder)
{
    const fs::path inner = without_trailing_separator(path.lexically_normal());
    const fs::path outer = without_trailing_separator(folder.lexically_normal());
    // An empty folder has no parts to compare and would otherwise contain every path.
    if (outer.empty()) return false;
    auto it = inner.begin();
    for (const auto& part : outer) {
        if (it == inner.end() || *it != part) return false;
        ++it;
    }
    return true;
}

std::vector<fs::path> root_hint_anchors()
{
    std::vector<fs::path> anchors;
    for (const fs::path& place : {app_dir(), current_dir()}) {
        if (place.empty()) continue;
        const fs::path resolved = expand_and_resolve(place);
        // When the program is started from its own folder both places are the same, and the hint
        // file is then handled once.
        if (std::find(anchors.begin(), anchors.end(), resolved) == anchors.end()) anchors.push_back(resolved);
    }
    return anchors;
}

std::vector<fs::path> read_root_hints()
{
    std::vector<fs::path> hints;
    for (const fs::path& anchor : root_hint_anchors()) {
        const auto bytes = read_file_bytes(anchor / ROOT_HINT_FILE);
        if (!bytes || !is_valid_utf8(*bytes)) continue;
        // Also removes the "\n" that write_project_root_hint adds.
        const std::string text = trim(*bytes);
        if (!text.empty()) hints.push_back(path_from_utf8(text));
    }
    return hints;
}

void write_project_root_hint(const fs::path& root)
{
    const std::string text = path_to_utf8(expand_and_resolve(root)) + "\n";
    for (const fs::path& anchor : root_hint_anchors()) {
        // QSaveFile replaces the old file on commit, so a failed write leaves the previous hint
        // intact.
        QSaveFile file(qs(path_to_utf8(anchor / ROOT_HINT_FILE)));
        if (!file.open(QIODevice::WriteOnly)) continue;
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.commit(); // a place that cannot be written is skipped
    }
}

fs::path project_root()
{
    // The order is the priority: environment variable, hints, the folder in the user's home,
    // working folder, program folder. The first that holds a catalog wins, so a hint pointing to a
    // folder without one is passed over.
    std::vector<fs::path> candidates;
    const std::string env = trim(ss(qEnvironmentVariable(ROOT_ENV_VAR)));
    if (!env.empty()) candidates.push_back(path_from_utf8(env));
    for (const fs::path& hint : read_root_hints()) candidates.push_back(hint);
    candidates.push_back(fallback_root());
    if (const fs::path cwd = current_dir(); !cwd.empty()) candidates.push_back(cwd);
    candidates.push_back(app_dir());
    for (const fs::path& candidate : candidates) {
        try {
            const fs::path resolved = expand_and_resolve(candidate);
            if (has_marker(resolved)) return resolved;
        } catch (const std::exception&) {
            // An unusable candidate is skipped.
        }
    }
    // No candidate has a catalog yet, so from here on the choice is where a new one will go.
    std::error_code ec;
    if (fs::exists(fallback_root(), ec)) return expand_and_resolve(fallback_root());
    // An installed program's folder is a system folder (/usr/bin): its data
    // goes to the user's own folder, made by the first write.
    if (fs::is_directory(installed_data_dir(), ec)) return expand_and_resolve(fallback_root());
    return expand_and_resolve(app_dir());
}

void configure_paths(const fs::path& root)
{
    auto next = std::make_unique<Paths>();
    Paths& p = *next;
    p.root = expand_and_resolve(root);
    p.cache_dir = p.root / path_from_utf8(CACHE_RELATIVE);
    p.catalog = p.cache_dir / CATALOG_NAME;
    p.html = p.cache_dir / "music_library.html";
    std::error_code ec;
    const fs::path local_script = p.root / "build_music_library.py";
    // A script in the working folder takes precedence over the one beside the program.
    p.generator_script = fs::exists(local_script, ec) ? local_script : app_dir() / "build_music_library.py";
    p.settings = p.cache_dir / "velmora_settings.json";
    p.curation = p.cache_dir / "music_library_curation.json";
    p.app_log = p.cache_dir / "velmora_app.log";
    p.search_queue = p.cache_dir / "velmora_search_queue.json";
    p.local_scan_log = p.cache_dir / "velmora_local_scan_log.jsonl";
    p.backups_dir = p.cache_dir / "backups";
    p.snapshots_dir = p.backups_dir / "snapshots";
    p.tracks_dir = p.cache_dir / "tracks";
    // resource_path looks in the working folder too, so it needs the new root.
    const auto find_resource = [&p](const std::string& relative) {
        const fs::path rel = path_from_utf8(relative);
        std::error_code e;
        if (fs::exists(app_dir() / rel, e)) return app_dir() / rel;
        if (fs::exists(p.root / rel, e)) return p.root / rel;
        if (fs::exists(installed_data_dir() / rel, e)) return installed_data_dir() / rel;
        // With no match this still gives a path, so the caller must expect that the file may not
        // exist.
        return app_dir() / rel;
    };
    p.icon = find_resource("assets/velmora.ico");
    p.logo = find_resource("assets/velmora_logo_64.png");
    // Taken once `next` is complete. Holding it over both steps keeps the current pointer on the
    // newest entry when two calls overlap. Growth of the vector moves the unique_ptrs, not the
    // Paths, so earlier references hold.
    std::lock_guard lock(g_paths_mutex);
    g_all_paths.push_back(std::move(next));
    g_current.store(g_all_paths.back().get(), std::memory_order_release);
}

fs::path resource_path(const std::string& relative)
{
    const fs::path rel = path_from_utf8(relative);
    std::error_code ec;
    if (fs::exists(app_dir() / rel, ec)) return app_dir() / rel;
    const fs::path& root = paths().root;
    // With an empty root, `root / rel` would silently mean the working folder.
    if (!root.empty() && fs::exists(root / rel, ec)) return root / rel;
    if (fs::exists(installed_data_dir() / rel, ec)) return installed_data_dir() / rel;
    return app_dir() / rel;
}

std::string relative_to_root(const fs::path& path)
{
    const fs::path& root = paths().root;
    if (root.empty() || path.empty()) return path_to_utf8(path);
    const fs::path resolved = resolve_path(path);
    const fs::path resolved_root = resolve_path(root);
    // A path outside the root comes back as it was given, not in its resolved form. With the root
    // "/data", "/data/assets/x" becomes "assets/x".
    if (!resolved.is_absolute() || !path_inside(resolved, resolved_root)) return path_to_utf8(path);
    fs::path relative = resolved.lexically_relative(resolved_root);
    return path_to_utf8(relative.make_preferred());
}

bool safe_cache_file(const fs::path& path)
{
    try {
        const fs::path& cache = paths().cache_dir;
        if (cache.empty() || path.empty()) return false;
        std::error_code ec;
        // canonical needs an existing path and follows links, so a link in the cache that points
        // to a file elsewhere gives false.
        const fs::path resolved = fs::canonical(fs::absolute(path), ec);
        if (ec || !fs::is_regular_file(resolved, ec) || ec) return false;
        // The cache folder is resolved as well; otherwise a cache reached through a link would not
        // match its own files.
        return path_inside(resolved, resolve_path(cache));
    } catch (const std::exception&) {
        return false;
    }
}

std::uintmax_t folder_size(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return 0;
    std::uintmax_t total = 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    // An error while stepping ends the walk, and the sum up to that point is returned. Linked
    // folders are not entered, as the options do not ask for it.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so an entry that cannot be read is left out without ending the
        // loop.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        const std::uintmax_t size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
    }
    return total;
}

std::uintmax_t file_size(const fs::path& path)
{
    std::error_code ec;
    // The result 0 stands for an empty file as well as for a missing or unreadable one.
    if (!fs::is_regular_file(path, ec) || ec) return 0;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string working_folder_label_text(const std::string& label, const fs::path& root)
{
    const std::string text = label + ": " + path_to_utf8(root);
    if (utf8_length(text) <= 110) return text;
    // 52 + 3 + 55 = 110, the limit above. A text of 200 characters keeps its first 52 and, from
    // position 145, its last 55, so both the label and the end of the path stay visible.
    return utf8_substr(text, 0, 52) + "..." + utf8_substr(text, utf8_length(text) - 55);
}

// Returns nothing on success and the error text otherwise. Files of the same name in the target
// are replaced and others there stay. An error stops the copy at that point, and what was already
// copied remains.
std::optional<std::string> copy_cache_folder(const fs::path& target_root)
{
    try {
        const fs::path source = paths().cache_dir;
        const fs::path target = expand_and_resolve(target_root) / path_from_utf8(CACHE_RELATIVE);
        if (!fs::is_directory(source)) return "Cache folder not found: " + path_to_utf8(source);
        fs::create_directories(target);
        const fs::path resolved_source = resolve_path(source);
        const fs::path resolved_target = resolve_path(target);
        // Both names lead to the same folder, so there is nothing to copy and this counts as
        // success.
        if (resolved_source == resolved_target) return std::nullopt;
        // Linked folders (a `tracks` link to another disk) are copied as
        // what they point to. The folders open above the current entry,
        // links resolved, stop a link cycle: a folder that is one of them
        // is not entered again.
        std::vector<fs::path> open_folders{resolved_source};
        fs::recursive_directory_iterator it(source, fs::directory_options::follow_directory_symlink), end;
        for (; it != end; ++it) {
            const fs::path& from = it->path();
            const fs::path resolved_from = resolve_path(from);
            // A new working folder inside the old cache folder must not copy itself.
            if (path_inside(resolved_from, resolved_target)) {
                it.disable_recursion_pending();
                continue;
            }
            // Built from the path as walked, not the resolved one, so files under a linked folder
            // land under the link's name.
            const fs::path to = target / from.lexically_relative(source);
            if (it->is_directory()) {
                // Drops folders the walk has left. At depth 0 just the source remains; at depth 2
                // the source and the two folders above the entry. Two sibling links to one folder
                // are therefore both copied, as the first is no longer open when the second is
                // reached.
                open_folders.resize(static_cast<std::size_t>(it.depth()) + 1);
                if (std::find(open_folders.begin(), open_folders.end(), resolved_from) != open_folders.end()) {
                    it.disable_recursion_pending();
                    continue;
                }
                open_folders.push_back(resolved_from);
                fs::create_directories(to);
            } else if (it->is_regular_file()) {
                fs::create_directories(to.parent_path());
                copy_one_file(from, to);
            }
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace vel
