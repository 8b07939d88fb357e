/*
 * An AtomicFile creates its temporary file in the constructor, takes bytes through write and ends
 * in commit or discard, with done_ recording that one of them has finished. temp_name_for puts the
 * writer's process id into the name; is_atomic_temp_name reads it back, so remove_stale_temp_files
 * can ask process_alive whether the writer still runs. These two must agree on the name format. On
 * Windows the file is opened by path for each write, elsewhere one descriptor stays open until
 * commit or discard. fault_point marks the steps in between.
 */
#include "core/atomic_file.h"

#include "core/paths.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <QFile>
#include <process.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vel {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string temp_name_for(const fs::path& target)
{
#ifdef _WIN32
    const long long pid = _getpid();
#else
    const long long pid = ::getpid();
#endif
    // Sixteen digits and the closing zero. Padding keeps the length fixed, which
    // is_atomic_temp_name relies on: target "a.json", pid 42 and random value 255 give
    // "a.json.tmp-42-00000000000000ff".
    char random[17];
    std::snprintf(random, sizeof random, "%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    return path_to_utf8(target.filename()) + ".tmp-" + std::to_string(pid) + "-" + random;
}

#ifndef _WIN32
// Durability of the rename itself: the folder entry must reach the disk too.
void sync_folder(const fs::path& dir)
{
    // A target given as a bare file name has an empty parent path, which stands for the current
    // folder.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened by now, so a folder that cannot be opened is not reported as
    // a failed write.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

} // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target))
{
    if (target_.empty() || !target_.has_filename()) throw std::runtime_error("no target file to write");
    // Only a name collision is tried again, each time with a new random part. Attempts 0 to 7 may
    // continue, so the ninth collision in a row throws.
    for (int attempt = 0;; ++attempt) {
        temp_ = target_.parent_path() / path_from_utf8(temp_name_for(target_));
#ifdef _WIN32
        QFile probe(qs(path_to_utf8(temp_)));
        if (probe.open(QIODevice::NewOnly | QIODevice::WriteOnly)) {
            probe.close();
            break;
        }
        if (attempt < 8 && probe.exists()) continue;
        throw std::runtime_error("cannot create " + path_to_utf8(temp_) + ": " + ss(probe.errorString()));
#else
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        // Saved at once, because building the message below may change errno.
        const int err = errno;
        if (err == EEXIST && attempt < 8) continue;
        throw std::runtime_error("cannot create " + path_to_utf8(temp_) + ": " + errno_text(err));
#endif
    }
    fault_point("temporary file created");
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(std::string_view bytes)
{
    // discard sets done_ as well, so a write after either ending is refused.
    if (done_) throw std::logic_error("write after commit");
#ifdef _WIN32
    // The constructor kept no handle here, so each call opens the file again; Append puts the
    // bytes after those of earlier calls.
    QFile file(qs(path_to_utf8(temp_)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
        || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw std::runtime_error("cannot write " + path_to_utf8(temp_) + ": " + ss(file.errorString()));
#else
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // One call may take fewer bytes than asked for: if 4 of 10 are taken, p moves on by 4 and 6
    // are left for the next round. An interrupted call wrote nothing and is repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write " + path_to_utf8(temp_) + ": " + errno_text(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
#endif
    fault_point("bytes written");
}

void AtomicFile::commit()
{
    if (done_) throw std::logic_error("commit twice");
#ifdef _WIN32
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw std::runtime_error("cannot replace " + path_to_utf8(target_) + ": " + ec.message());
#else
    // fd_ may still refer to a file that a writer given temp_path() has since replaced, so the
    // sync below uses a new descriptor opened by name.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Opened again without following links: a writer it was handed to may
    // have put a file of its own here, but never a link.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot finish " + path_to_utf8(temp_) + ": " + errno_text(errno));
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const bool synced = regular && ::fsync(fd) == 0;
    // Read before close, which may overwrite errno; it is used only when fsync itself failed.
    const int sync_err = errno;
    ::close(fd);
    if (!regular) throw std::runtime_error("cannot finish " + path_to_utf8(temp_) + ": not a regular file");
    if (!synced) throw std::runtime_error("cannot write " + path_to_utf8(temp_) + ": " + errno_text(sync_err));
    fault_point("temporary file synced");
    // The name must still be the file just synced (not swapped meanwhile).
    struct stat named {};
    // Inode numbers are unique only within one file system, so the device is compared too. lstat
    // looks at the name itself and would show a link as a link.
    if (::lstat(temp_.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_ino != opened.st_ino
        || named.st_dev != opened.st_dev)
        throw std::runtime_error("cannot finish " + path_to_utf8(temp_) + ": the file was replaced");
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path_to_utf8(target_) + ": " + errno_text(errno));
    // Set as soon as the rename succeeds: the temporary name no longer exists, and discard has
    // nothing left to clean up. If an earlier step throws, done_ stays false and the destructor
    // removes the file.
    done_ = true;
    fault_point("renamed over the target");
    sync_folder(target_.parent_path());
#endif
    done_ = true;
}

// Repeated calls, and a call after commit, change nothing: fd_ of -1 and done_ mark what has been
// dealt with. Removal errors are ignored.
void AtomicFile::discard()
{
#ifndef _WIN32
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
#endif
    if (done_) return;
    done_ = true;
    std::error_code ec;
    fs::remove(temp_, ec);
    // Companions a database or ZIP writer left beside it.
    const std::string prefix = path_to_utf8(temp_.filename());
    for (fs::directory_iterator it(temp_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        // The name must be longer than the prefix, as with "-journal" appended. The prefix
        // includes the random part, so files of other writers to the same target do not match.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

void write_file_atomic(const fs::path& target, std::string_view bytes)
{
    // If write or commit throws, the destructor of this local object removes the temporary file.
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

// The search goes on after a failed match because the target's own name may contain ".tmp-": in
// "a.tmp-b.tmp-42" the first hit has no number after it, the second yields 42.
bool is_atomic_temp_name(std::string_view name, long long* pid)
{
    // "<name>.tmp-<pid>" is how earlier versions named them; the random part
    // and anything a companion appends follow after it.
    for (std::size_t at = name.find(".tmp-"); at != std::string_view::npos; at = name.find(".tmp-", at + 1)) {
        if (at == 0) continue;
        const char* begin = name.data() + at + 5;
        const char* end = name.data() + name.size();
        long long value = 0;
        const auto result = std::from_chars(begin, end, value);
        // Refuses a missing number, one too large for long long, and zero or a negative one.
        if (result.ec != std::errc() || result.ptr == begin || value <= 0) continue;
        // Then the end, or "-" and the 16 hex digits of the random part
        // (anything after those is a companion's suffix).
        if (result.ptr != end) {
            const std::string_view rest(result.ptr, static_cast<std::size_t>(end - result.ptr));
            // 17 is the dash and the 16 digits, so "a.tmp-42-backup" is not taken for a temporary
            // file.
            if (rest.size() < 17 || rest[0] != '-') continue;
            if (rest.substr(1, 16).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
        }
        if (pid) *pid = value;
        return true;
    }
    return false;
}

bool process_alive(long long pid)
{
    // For kill, zero and negative ids address process groups rather than one process.
    if (pid <= 0) return false;
#ifdef _WIN32
    return true; // no cheap check; temporary files of live writers must stay
#else
    // Signal 0 delivers nothing; it only checks whether the process could be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
#endif
}

// Files of the calling process stay, since its own id is alive. So do files whose id now belongs
// to an unrelated process, until a run after that one ends. Where process_alive returns true for
// every positive id, nothing is removed.
int remove_stale_temp_files(const fs::path& dir)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        long long pid = 0;
        if (!is_atomic_temp_name(path_to_utf8(it->path().filename()), &pid) || process_alive(pid)) continue;
        // is_directory follows links, so a link to a folder needs the second test to get past this
        // line and be removed.
        std::error_code kind;
        // A folder of that name is nobody's temporary file; a link is removed as a link.
        if (it->is_directory(kind) && !it->is_symlink(kind)) continue;
        // A separate error code, so that one failed removal does not end the loop, which stops on
        // ec.
        std::error_code rm;
        if (fs::remove(it->path(), rm)) ++removed;
    }
    return removed;
}

void fault_point(const char* what)
{
    // The environment is read once, at the first call. An unset, empty or non-numeric value gives
    // 0, which turns the kill off.
    static const long long kill_at = [] {
        const char* v = std::getenv("VELMORA_KILL_AT");
        return v && *v ? std::atoll(v) : 0LL;
    }();
    static const bool trace = std::getenv("VELMORA_FAULT_TRACE") != nullptr;
    if (kill_at <= 0 && !trace) return;
    static std::atomic<long long> count{0};
    // The atomic increment gives each step its own number even across threads. The trace is
    // printed before the kill, so its last line can name the fatal step.
    const long long n = ++count;
    if (trace) std::fprintf(stderr, "fault point %lld: %s\n", n, what);
#ifndef _WIN32
    if (n == kill_at) ::kill(::getpid(), SIGKILL);
#endif
}

} // namespace vel
