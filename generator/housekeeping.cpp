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

// Downloads of earlier versions went straight into the tracks folder; an hour
// is far beyond any live download.
void remove_old_partial_files(const fs::path& dir)
{
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        std::error_code e;
        if (p.extension() != ".part" || !it->is_regular_file(e)) continue;
        const auto age = now - it->last_write_time(e);
        if (!e && age > std::chrono::hours(1)) fs::remove(p, e);
    }
}

} // namespace

bool is_staging_name(const std::string& name, long long* pid)
{
    if (name.rfind(STAGING_PREFIX, 0) != 0) return false;
    const char* begin = name.data() + std::char_traits<char>::length(STAGING_PREFIX);
    const char* end = name.data() + name.size();
    long long value = 0;
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr == begin || r.ptr == end || *r.ptr != '-' || value <= 0) return false;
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
        std::error_code e;
        if (!is_staging_name(vel::path_to_utf8(it->path().filename()), &pid) || vel::process_alive(pid)) continue;
        if (it->is_symlink(e)) {
            fs::remove(it->path(), e); // the link only, never what it points at
            continue;
        }
        if (it->is_directory(e)) fs::remove_all(it->path(), e);
    }
    remove_old_partial_files(p.tracks_dir);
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

StagingDir::StagingDir(const fs::path& tracks_dir)
{
    for (int attempt = 0;; ++attempt) {
        char random[9];
        std::snprintf(random, sizeof random, "%08x", QRandomGenerator::system()->generate());
        path_ = tracks_dir / (std::string(STAGING_PREFIX) + std::to_string(static_cast<long long>(::getpid())) + "-" + random);
        // mkdir fails on anything already there, a planted link included.
        if (::mkdir(path_.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt >= 8)
            throw std::runtime_error("cannot create " + vel::path_to_utf8(path_) + ": " + std::strerror(errno));
    }
}

StagingDir::~StagingDir()
{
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
