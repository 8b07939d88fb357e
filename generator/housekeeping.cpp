#include "housekeeping.h"

#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "writers/outputs.h"

#include <QRandomGenerator>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace gen {

namespace fs = std::filesystem;

namespace {

constexpr const char* STAGING_PREFIX = ".staging-";
constexpr const char* DOWNLOADS_PREFIX = ".downloads-";

// A download no search asked for again within a week is not coming back.
constexpr auto KEPT_DOWNLOAD_AGE = std::chrono::hours(24 * 7);

bool older_than(const fs::directory_entry& entry, fs::file_time_type::duration age)
{
    std::error_code e;
    const auto written = entry.last_write_time(e);
    return !e && fs::file_time_type::clock::now() - written > age;
}

// Partial downloads of a writer that is gone go at once; those whose name
// names no writer (earlier versions) after an hour, far beyond any live one.
void remove_partial_downloads(const fs::path& dir)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        std::error_code e;
        if (p.extension() != ".part" || it->is_directory(e)) continue;
        long long pid = 0;
        const bool named = is_partial_download_name(vel::path_to_utf8(p.filename()), &pid);
        if (named ? !vel::process_alive(pid) : older_than(*it, std::chrono::hours(1))) fs::remove(p, e);
    }
}

// In the download folder of a search that is gone only complete downloads
// (plain files of their final names) are worth anything.
void tidy_dead_download_folder(const fs::path& dir)
{
    std::error_code ec;
    bool empty = true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const std::string name = vel::path_to_utf8(it->path().filename());
        const bool complete = it->is_regular_file(e) && !it->is_symlink(e) && it->path().extension() != ".part"
            && !vel::is_atomic_temp_name(name) && !older_than(*it, KEPT_DOWNLOAD_AGE);
        if (complete) {
            empty = false;
            continue;
        }
        if (it->is_directory(e) && !it->is_symlink(e))
            fs::remove_all(it->path(), e);
        else
            fs::remove(it->path(), e);
    }
    if (empty) fs::remove(dir, ec);
}

} // namespace

bool is_staging_name(const std::string& name, long long* pid, StagingKind* kind)
{
    std::size_t prefix = 0;
    StagingKind k = StagingKind::made;
    if (name.rfind(STAGING_PREFIX, 0) == 0) {
        prefix = std::char_traits<char>::length(STAGING_PREFIX);
    } else if (name.rfind(DOWNLOADS_PREFIX, 0) == 0) {
        prefix = std::char_traits<char>::length(DOWNLOADS_PREFIX);
        k = StagingKind::downloads;
    } else {
        return false;
    }
    const char* begin = name.data() + prefix;
    const char* end = name.data() + name.size();
    long long value = 0;
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr == begin || r.ptr == end || *r.ptr != '-' || value <= 0) return false;
    if (pid) *pid = value;
    if (kind) *kind = k;
    return true;
}

bool is_partial_download_name(const std::string& name, long long* pid)
{
    constexpr std::string_view suffix = ".part";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string_view stem(name.data(), name.size() - suffix.size());
    // "<target>.<pid>-<n>": the last dot starts the writer's part.
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view tail = stem.substr(dot + 1);
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (i != dash && (tail[i] < '0' || tail[i] > '9')) return false;
    long long value = 0;
    const auto r = std::from_chars(tail.data(), tail.data() + dash, value);
    if (r.ec != std::errc() || value <= 0) return false;
    if (pid) *pid = value;
    return true;
}

void remove_leftovers(const vel::Paths& p)
{
    vel::remove_stale_temp_files(p.cache_dir);
    vel::remove_stale_temp_files(p.tracks_dir);
    std::error_code ec;
    for (fs::directory_iterator it(p.tracks_dir, ec), end; !ec && it != end; it.increment(ec)) {
        long long pid = 0;
        StagingKind kind = StagingKind::made;
        std::error_code e;
        if (!is_staging_name(vel::path_to_utf8(it->path().filename()), &pid, &kind) || vel::process_alive(pid)) continue;
        if (it->is_symlink(e)) {
            fs::remove(it->path(), e); // the link only, never what it points at
            continue;
        }
        if (!it->is_directory(e)) continue;
        if (kind == StagingKind::downloads)
            tidy_dead_download_folder(it->path());
        else
            fs::remove_all(it->path(), e);
    }
    remove_partial_downloads(p.tracks_dir);
    // A lock file whose holder was killed: taking it (at once, or not at all
    // when it is held) and letting go removes it.
    for (const fs::path& lock : {vel::CatalogFile(p.catalog).lock_path(),
                                 fs::path(p.cache_dir / (std::string(OUTPUT_MANIFEST_NAME) + ".lock"))}) {
        std::error_code e;
        if (!fs::exists(fs::symlink_status(lock, e))) continue;
        try {
            vel::FileLock probe(lock, 0);
        } catch (const std::exception&) {
            // Held by a live run, which removes it itself.
        }
    }
}

std::map<std::string, std::uintmax_t> adopt_downloads(const fs::path& tracks_dir, const fs::path& into)
{
    std::map<std::string, std::uintmax_t> adopted;
    std::error_code ec;
    for (fs::directory_iterator it(tracks_dir, ec), end; !ec && it != end; it.increment(ec)) {
        long long pid = 0;
        StagingKind kind = StagingKind::made;
        std::error_code e;
        if (!is_staging_name(vel::path_to_utf8(it->path().filename()), &pid, &kind) || kind != StagingKind::downloads
            || it->path() == into || vel::process_alive(pid) || it->is_symlink(e) || !it->is_directory(e))
            continue;
        tidy_dead_download_folder(it->path());
        for (fs::directory_iterator f(it->path(), e), fend; !e && f != fend; f.increment(e)) {
            std::error_code fe;
            if (!f->is_regular_file(fe) || f->is_symlink(fe)) continue;
            const std::string name = vel::path_to_utf8(f->path().filename());
            const auto size = f->file_size(fe);
            // Another search may adopt the same folder at the same time:
            // a rename either moves the file or finds it gone.
            if (fe || adopted.count(name) || fs::exists(into / f->path().filename(), fe)) continue;
            fs::rename(f->path(), into / f->path().filename(), fe);
            if (!fe) adopted[name] = size;
        }
        fs::remove(it->path(), e); // only when empty
    }
    return adopted;
}

StagingDir::StagingDir(const fs::path& tracks_dir, StagingKind kind)
{
    const char* prefix = kind == StagingKind::downloads ? DOWNLOADS_PREFIX : STAGING_PREFIX;
    for (int attempt = 0;; ++attempt) {
        char random[9];
        std::snprintf(random, sizeof random, "%08x", QRandomGenerator::system()->generate());
        path_ = tracks_dir / (std::string(prefix) + std::to_string(static_cast<long long>(::getpid())) + "-" + random);
        // mkdir fails on anything already there, a planted link included.
        if (::mkdir(path_.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt >= 8)
            throw std::runtime_error("cannot create " + vel::path_to_utf8(path_) + ": " + std::strerror(errno));
    }
}

StagingDir::~StagingDir()
{
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void place_staged(const fs::path& staged, const fs::path& target)
{
    std::error_code ec;
    fs::rename(staged, target, ec);
    if (ec) throw std::runtime_error("cannot place " + vel::path_to_utf8(target) + ": " + ec.message());
    vel::fault_point("staged file placed");
}

void repair_outputs_if_needed(const vel::Paths& p, const std::function<void(const std::string&)>& say)
{
    const vel::CatalogRead read = vel::CatalogFile(p.catalog).read();
    if (!read.document) return; // nothing to show, or a catalog the caller reports itself
    const OutputSetState state = output_set_state(p.cache_dir, read.bytes_sha1);
    if (state == OutputSetState::consistent) return;
    say(std::string("cache outputs are ") + output_set_state_name(state) + ", writing them again from the catalog");
    write_all_outputs(*read.document, p.cache_dir, p.root, read.bytes_sha1);
}

} // namespace gen
