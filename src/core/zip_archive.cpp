/*
 * Writes ZIP archives from members held in memory, in files or in open streams, and reads members
 * back with a size limit. A ZipEntry only describes a source; write_zip_archive hands the sources
 * to libzip, which reads them when the archive is closed, and then commits the finished temporary
 * file to the target. ZipReader lists the members once on opening and serves later reads from that
 * list and the handle it keeps. Failures reported by libzip become a ZipError, whose kind tells a
 * missing, foreign, damaged or oversized archive from a plain I/O failure.
 */
#include "core/zip_archive.h"

#include "core/atomic_file.h"
#include "core/paths.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vel {

namespace {

// The text libzip returns belongs to the error object, so it is copied into a string before that
// object is finished or its archive discarded.
std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// What an archive that will not open looks like on the disk: one that starts
// with a ZIP signature but has lost its end (a copy cut short, a disk that
// filled up) is damaged rather than something else entirely.
bool starts_like_zip(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> head{};
    // A file shorter than four bytes cannot be read in full and counts as not starting like a ZIP.
    if (!in.read(head.data(), head.size())) return false;
    return head[0] == 'P' && head[1] == 'K'
           && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) || (head[2] == 7 && head[3] == 8));
}

// Builds the error and leaves throwing to the caller. ZIP_ER_NOZIP alone is ambiguous, as libzip
// also gives it when the end record is missing, so the first bytes of the file decide between
// damaged and not_a_zip.
ZipError open_error(const fs::path& path, int code)
{
    const std::string where = path_to_utf8(path);
    switch (code) {
    case ZIP_ER_NOENT: return {ZipError::Kind::missing, "file not found: " + where};
    case ZIP_ER_NOZIP:
        if (starts_like_zip(path))
            return {ZipError::Kind::damaged, "damaged ZIP archive (cut short): " + where};
        return {ZipError::Kind::not_a_zip, "not a ZIP archive: " + where};
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC: return {ZipError::Kind::damaged, "damaged ZIP archive: " + where};
    default: {
        // Codes without a case of their own need a temporary error object to get libzip's wording;
        // the result is built before that object is released.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        ZipError result(ZipError::Kind::io, "cannot read " + where + ": " + zip_error_text(&error));
        zip_error_fini(&error);
        return result;
    }
    }
}

// An archive without members is only its end record; libzip removes the file
// instead of writing that.
constexpr std::array<char, 22> EMPTY_ZIP{'P', 'K', 5, 6};

} // namespace

ZipEntry ZipEntry::from_bytes(std::string name, std::string bytes, int level)
{
    ZipEntry entry;
    entry.name = std::move(name);
    entry.bytes = std::move(bytes);
    entry.level = level;
    return entry;
}

// The bytes are not copied; owner keeps them alive as long as the entry exists. It must not be
// null, because write_zip_archive recognises this kind of entry by its owner and would otherwise
// write the empty bytes field.
ZipEntry ZipEntry::from_buffer(std::string name, std::shared_ptr<const void> owner, std::string_view bytes, int level)
{
    ZipEntry entry;
    entry.name = std::move(name);
    entry.owner = std::move(owner);
    entry.view = bytes;
    entry.level = level;
    return entry;
}

// Stores only the path, so a file that is missing or unreadable shows up as an error in
// write_zip_archive, not here.
ZipEntry ZipEntry::from_file(std::string name, fs::path file, int level)
{
    ZipEntry entry;
    entry.name = std::move(name);
    entry.file = std::move(file);
    entry.level = level;
    return entry;
}

// Opens the file at once, so a failure surfaces here, and on POSIX systems the entry still reads
// the same file if the path is later renamed or deleted.
ZipEntry ZipEntry::from_opened_file(std::string name, const fs::path& file, int level)
{
#ifdef _WIN32
    std::FILE* f = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(file.c_str(), "rbe");
#endif
    if (!f) throw ZipError(ZipError::Kind::io, "cannot open " + path_to_utf8(file));
    ZipEntry entry;
    entry.name = std::move(name);
    // Copies of the entry share this stream, and the last one to go closes it.
    entry.opened = std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); });
    entry.level = level;
    return entry;
}

namespace {

// libzip closes the stream it is given; ours stays with the entry.
zip_source_t* source_of_opened(zip_t* archive, std::FILE* file)
{
#ifdef _WIN32
    // Duplicating the descriptor gives libzip a stream it may close, while the entry's own stream
    // stays usable for another write.
    const int fd = _dup(_fileno(file));
    std::FILE* copy = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
#else
    const int fd = ::dup(fileno(file));
    std::FILE* copy = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
#endif
    if (!copy) {
        // When the stream could not be made, the descriptor is still ours to close.
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // A duplicate shares the position with the original: start at 0.
    std::rewind(copy);
    // The range from 0 with length -1 means the whole file. libzip takes over the stream only on
    // success, which is why a failure closes it below.
    zip_source_t* source = zip_source_filep(archive, copy, 0, -1);
    if (!source) std::fclose(copy);
    return source;
}

} // namespace

void write_zip_archive(const fs::path& target, const std::vector<ZipEntry>& entries)
{
    const std::string where = path_to_utf8(target);
    try {
        // libzip works on the temporary path, and commit() is reached only after everything has
        // succeeded; the failures below throw before it.
        AtomicFile out(target);
        if (entries.empty()) {
            // The array names just the four signature bytes; the other 18 are zero by
            // initialization, which states zero members and no comment.
            out.write(std::string_view(EMPTY_ZIP.data(), EMPTY_ZIP.size()));
            out.commit();
            return;
        }
        int code = 0;
        // ZIP_TRUNCATE ignores what the temporary file already holds, so the archive starts out
        // empty.
        zip_t* archive = zip_open(path_to_utf8(out.temp_path()).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const std::string text = zip_error_text(&error);
            zip_error_fini(&error);
            throw ZipError(ZipError::Kind::io, "cannot write " + where + ": " + text);
        }
        // Reads the error text before zip_discard frees the archive along with it. It ends in a
        // throw, so the code after a call to fail does not run.
        auto fail = [&](const std::string& what) {
            const std::string text = what + ": " + zip_error_text(zip_get_error(archive));
            zip_discard(archive);
            throw ZipError(ZipError::Kind::io, "cannot write " + where + ": " + text);
        };
        // The order of the tests decides when several fields are set: open stream, path, shared
        // buffer, own bytes. The buffers are passed without a copy, so the entries must stay
        // unchanged until zip_close has read them.
        for (const ZipEntry& entry : entries) {
            zip_source_t* source =
                entry.opened          ? source_of_opened(archive, entry.opened.get())
                : !entry.file.empty() ? zip_source_file(archive, path_to_utf8(entry.file).c_str(), 0, -1)
                : entry.owner         ? zip_source_buffer(archive, entry.view.data(), entry.view.size(), 0)
                                      : zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            if (!source) fail(entry.name);
            const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // The archive owns a source only once zip_file_add succeeds; until then it must be
                // freed here.
                zip_source_free(source);
                fail(entry.name);
            }
            // libzip reads level 0 as its default, so a 0 from the caller becomes 1, the fastest,
            // and a 12 becomes 9.
            const int level = std::clamp(entry.level, 1, 9);
            if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                         static_cast<zip_uint32_t>(level))
                != 0)
                fail(entry.name);
        }
        // The members are read and compressed here; libzip writes a file of
        // its own beside the temporary one and renames it over that.
        if (zip_close(archive) != 0) fail("close");
        // Must follow zip_close, because until then the temporary path does not hold the finished
        // archive.
        out.commit();
    } catch (const ZipError&) {
        // Passes on errors that already have their kind and text; the handler below turns other
        // exceptions into Kind::io.
        throw;
    } catch (const std::exception& e) {
        throw ZipError(ZipError::Kind::io, e.what());
    }
}

// Owns the libzip archive, so it is released even when the ZipReader constructor throws after
// opening it. Discarding suits a reader, which has no changes to write.
struct ZipReader::Handle {
    zip_t* archive = nullptr;
    ~Handle()
    {
        if (archive) zip_discard(archive);
    }
};

ZipReader::ZipReader(const fs::path& archive) : path_(archive), handle_(std::make_unique<Handle>())
{
    std::error_code ec;
    // The error code overload does not throw; if the path cannot be examined, exists gives false
    // and the file is reported as missing.
    if (!fs::exists(archive, ec)) throw open_error(archive, ZIP_ER_NOENT);
    if (!fs::is_regular_file(archive, ec))
        throw ZipError(ZipError::Kind::not_a_zip, "not a ZIP archive: " + path_to_utf8(archive));
    int code = 0;
    // ZIP_CHECKCONS has libzip compare the archive's headers on opening, so inconsistencies are
    // reported now as damaged instead of at a later read.
    handle_->archive = zip_open(path_to_utf8(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!handle_->archive) throw open_error(archive, code);
    const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry that cannot be examined is left out, so a position in members_ may differ from
        // the archive's index. That is why the index is stored with the member.
        if (zip_stat_index(handle_->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        const char* name = zip_get_name(handle_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        ZipMember member;
        member.index = static_cast<std::uint64_t>(i);
        member.name = name ? name : "";
        // An unknown size is recorded as 0. It passes the first check in read(), and the count of
        // real bytes there still applies.
        member.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        members_.push_back(std::move(member));
    }
}

// Defined here because destroying the unique_ptr needs the complete Handle type.
ZipReader::~ZipReader() = default;

// Compares names exactly, case included. Of several members with one name the first is returned;
// the pointer refers into members_ and must not outlive the reader.
const ZipMember* ZipReader::find(std::string_view name) const
{
    for (const ZipMember& member : members_)
        if (member.name == name) return &member;
    return nullptr;
}

// The member must come from this reader, since its index is looked up in this archive. The result
// is complete or an exception is thrown; partial data is not returned.
std::string ZipReader::read(const ZipMember& member, std::uint64_t max_bytes) const
{
    const std::string where = path_to_utf8(path_) + " (" + member.name + ")";
    if (member.size > max_bytes)
        throw ZipError(ZipError::Kind::too_large, "archive member too large: " + where);
    zip_file_t* file = zip_fopen_index(handle_->archive, member.index, 0);
    if (!file)
        throw ZipError(ZipError::Kind::damaged,
                       "cannot read " + where + ": " + zip_error_text(zip_get_error(handle_->archive)));
    std::string bytes;
    // Comes after the size check, so a huge stated size cannot reserve more than max_bytes.
    bytes.reserve(static_cast<std::size_t>(member.size));
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
        if (n < 0) {
            // Copied first, because zip_fclose frees the error text.
            const std::string text = zip_error_text(zip_file_get_error(file));
            zip_fclose(file);
            throw ZipError(ZipError::Kind::damaged, "cannot read " + where + ": " + text);
        }
        if (n == 0) break;
        // The stated size may lie; the bound holds for what really comes out.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            zip_fclose(file);
            throw ZipError(ZipError::Kind::too_large, "archive member too large: " + where);
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // Closing can still report an error for the member, so the bytes are returned only after it
    // succeeds.
    if (zip_fclose(file) != 0)
        throw ZipError(ZipError::Kind::damaged, "cannot read " + where);
    return bytes;
}

// Splits at both kinds of slash, as some archives hold Windows paths: "a\b/c.txt" gives "c.txt". A
// directory name such as "dir/" gives an empty string.
std::string zip_base_name(std::string_view member_name)
{
    const std::size_t at = member_name.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? member_name : member_name.substr(at + 1));
}

} // namespace vel
