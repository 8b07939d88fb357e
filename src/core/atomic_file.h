#pragma once
// The one way a file of ours is replaced: the new bytes go into a temporary
// sibling with a name no other writer uses, created exclusively and without
// following links, flushed to the disk, and renamed over the target only when
// complete. A link planted where a temporary file would go is never written
// through, and the target never becomes a link.
//
// Temporary names are "<target name>.tmp-<pid>-<random>"; files a writer
// adds beside its temporary file (a database journal, a ZIP writer's own
// temporary) start with that name too, so a later run can recognise what a
// killed writer left and remove it.

#include "core/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vel {

class AtomicFile {
public:
    // Creates the temporary sibling (the target's folder must exist).
    // Throws std::runtime_error.
    explicit AtomicFile(fs::path target);
    ~AtomicFile(); // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const fs::path& target() const { return target_; }
    // For writers that open the file themselves (SQLite, ZIP): they may
    // write it in place or replace it by a file of their own.
    const fs::path& temp_path() const { return temp_; }

    void write(std::string_view bytes); // appends; throws
    // fsync, check that the temporary file is still the regular file written
    // here (or by the writer it was handed to), rename, fsync the folder.
    // Throws; the target is then untouched.
    void commit();
    void discard();

private:
    fs::path target_;
    fs::path temp_;
    int fd_ = -1;
    bool done_ = false;
};

// The whole file at once. Throws std::runtime_error; the old file stays then.
void write_file_atomic(const fs::path& target, std::string_view bytes);

// Removes the temporary files (and their companions) in `dir` whose writing
// process no longer runs. Returns how many were removed.
int remove_stale_temp_files(const fs::path& dir);

// True when `name` is a temporary file name of an atomic write (or starts
// with one); `pid` receives the writer's process id.
bool is_atomic_temp_name(std::string_view name, long long* pid = nullptr);

// True when the process with this id exists (a process of another user
// counts as existing).
bool process_alive(long long pid);

// Fault-injection seam for kill tests: each call counts one step of a write;
// with VELMORA_KILL_AT=N in the environment the process kills itself
// (SIGKILL) at step N. With VELMORA_FAULT_TRACE set every step is printed to
// stderr as "fault point <n>: <what>".
void fault_point(const char* what);

} // namespace vel
