#pragma once
// A small ZIP layer on libzip: write an archive of named members (bytes in
// memory or a file read at write time) with deflate, list the members of an
// archive and read one member with a size bound. Backups, snapshots, the
// error package and the spreadsheet writer share it.
//
// Writing goes to a temporary sibling (atomic_file.h) that is renamed over
// the target only when the whole archive is on the disk.

#include "core/json.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class ZipError : public std::runtime_error {
public:
    enum class Kind {
        missing,   // no such file
        not_a_zip, // readable, but no ZIP archive at all
        damaged,   // starts like a ZIP archive but is cut short or inconsistent
        too_large, // a member exceeds the size bound of the read
        io,        // reading or writing failed otherwise
    };
    ZipError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct ZipEntry {
    std::string name;  // member name inside the archive ("/" between folders)
    std::string bytes; // the content, unless one of the sources below is set
    fs::path file;     // read when the archive is written
    std::shared_ptr<std::FILE> opened; // read when written, from the start
    std::shared_ptr<const void> owner; // keeps `view` alive
    std::string_view view;
    int level = 6;     // deflate level 1 (fastest) to 9 (smallest)

    static ZipEntry from_bytes(std::string name, std::string bytes, int level = 6);
    // Bytes held by `owner` (a mapped file, say), not copied.
    static ZipEntry from_buffer(std::string name, std::shared_ptr<const void> owner, std::string_view bytes,
                                int level = 6);
    static ZipEntry from_file(std::string name, fs::path file, int level = 6);
    // Opens `file` now. Since our writers replace a file by renaming a new
    // one over it rather than rewriting it, the archive gets the content the
    // file has at this call, without reading it here. Throws ZipError.
    static ZipEntry from_opened_file(std::string name, const fs::path& file, int level = 6);
};

// Writes `entries` in order as a new archive at `target` (replacing an older
// file only when complete). An empty list gives a valid empty archive.
// Throws ZipError; `target` is then untouched.
void write_zip_archive(const fs::path& target, const std::vector<ZipEntry>& entries);

struct ZipMember {
    std::uint64_t index = 0;
    std::string name;      // as stored (UTF-8)
    std::uint64_t size = 0; // uncompressed size the archive states
};

// An archive opened for reading. Throws ZipError from every member.
class ZipReader {
public:
    explicit ZipReader(const fs::path& archive);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const fs::path& path() const { return path_; }
    // In archive order.
    const std::vector<ZipMember>& members() const { return members_; }
    // The first member of exactly this name; nullptr when there is none.
    const ZipMember* find(std::string_view name) const;
    // The whole member, checked against its CRC. More than `max_bytes`
    // (whatever the archive states) is a too_large error.
    std::string read(const ZipMember& member, std::uint64_t max_bytes) const;

private:
    struct Handle;
    fs::path path_;
    std::unique_ptr<Handle> handle_;
    std::vector<ZipMember> members_;
};

// The part of a member name after its last "/" (or "\", which archives made
// on Windows use).
std::string zip_base_name(std::string_view member_name);

} // namespace vel
