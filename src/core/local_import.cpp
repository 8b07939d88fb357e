/*
 * Identifies local music files, tells those a catalog already has from new ones, and turns the new
 * ones into records. LocalFileResolver::identify resolves a path to the real file and gives it a
 * signature, and known looks that file up in a key set built from the catalog's records.
 * preview_local_music uses the two to sort paths into rows and writes nothing. import_local_files
 * goes on to copy a file where safe_cache_file does not accept its place, and returns the records
 * for the caller to store. Keys are stored and looked up in the same form, and the set grows
 * during an import so that later paths see earlier ones.
 */
#include "core/local_import.h"

#include "core/catalog_file.h"
#include "core/formats.h"
#include "core/local_scan.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

constexpr const char* KNOWN_KEY_FIELDS[] = {"download_url", "local_path", "original_source_path"};

// Reads errno, so it must be called straight after the call that failed.
std::runtime_error os_error(const std::string& what, const fs::path& path)
{
    return std::runtime_error(what + " " + path_to_utf8(path) + ": " + std::strerror(errno));
}

// Closes on every way out.
struct Fd {
    // -1 means nothing to close. Must not be copied, as both copies would close the same
    // descriptor.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Adds the names a later lookup may use: the identity aliases, then the addresses and paths. The
// latter go through local_path_key just as in LocalFileResolver::known; a difference between the
// two would make known files look new.
void add_record_keys(KnownKeys& keys, const Json& record)
{
    visit_identity_aliases(record, [&](std::string_view alias) {
        keys.emplace(alias);
        return false;
    });
    for (const char* field : KNOWN_KEY_FIELDS) {
        const std::string value = trim(string_field(record, field));
        if (value.empty())
            continue;
        keys.insert(local_path_key(value));
        // A file address also as its path: a file is then known by its
        // path alone, without making its address.
        if (const auto path = path_of_file_url(value))
            keys.insert(local_path_key(path_to_utf8(*path)));
    }
}

// Gives 0 to 15, or -1 for anything but a hex digit, which lets the caller test and convert with
// one function.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `size` bounds the kernel copy only; the plain loop reads to the end of the file. Both work at
// the descriptors' own positions, so the loop goes on where a kernel copy stopped halfway.
void copy_bytes(int in, int out, std::uint64_t size, const fs::path& source)
{
    std::uint64_t left = size;
    // The kernel copies (and may share blocks) without the bytes passing
    // through here; some file systems refuse, then a plain loop does it.
    bool kernel_copy = true;
    while (left > 0 && kernel_copy) {
        // At most 1 GiB is asked for at a time, and the kernel may copy less: a file of 2.5 GiB
        // takes three calls or more.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)), 0);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0)
            return; // the source became shorter meanwhile
        if (errno == EINTR)
            continue;
        // These say that this kernel or pair of file systems cannot do it; any other error, such
        // as a full disk, ends the copy.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
            kernel_copy = false;
        else
            throw os_error("copy", source);
    }
    if (left == 0)
        return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw os_error("read", source);
        }
        const char* p = buffer.data();
        std::size_t rest = static_cast<std::size_t>(n);
        // write may take less than it was given: of 1048576 bytes it takes 1000000, then the next
        // round hands over the remaining 48576.
        while (rest > 0) {
            const ssize_t w = ::write(out, p, rest);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw os_error("write", source);
            }
            p += w;
            rest -= static_cast<std::size_t>(w);
        }
    }
}

} // namespace

std::string local_path_key(std::string_view text)
{
#ifdef _WIN32
    return case_fold(text);
#else
    return std::string(text);
#endif
}

KnownKeys local_music_known_keys(const Json& records)
{
    KnownKeys keys;
    // Without an array the set is empty, and every file then counts as not yet in the catalog.
    if (!records.is_array())
        return keys;
    // An estimate that saves rehashing; the set grows beyond it when needed.
    keys.reserve(records.size() * 6);
    for (const Json& record : records)
        if (record.is_object())
            add_record_keys(keys, record);
    return keys;
}

// Made from path and size, not from the content: "/m/a.mp3" with 1000 bytes hashes
// "/m/a.mp3|1000". A moved or resized file gets another signature, while an edit that keeps the
// size does not change it. The first 20 hex digits of the hash are kept.
std::string local_file_signature(const fs::path& absolute, std::uint64_t size)
{
    const std::string text = local_path_key(path_to_utf8(absolute)) + "|" + std::to_string(size);
    return sha1_hex(text).substr(0, 20);
}

std::optional<fs::path> path_of_file_url(std::string_view url)
{
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    if (url.starts_with("localhost/"))
        url.remove_prefix(9);
    if (!url.starts_with('/'))
        return std::nullopt; // another host
    std::string bytes;
    bytes.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        // Only a full escape is decoded, %20 giving 2 * 16 + 0 = 32, a space. "%zz", or a "%2" at
        // the very end, stays as written; the length is tested before the digits are read.
        if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
            i += 2;
        } else {
            bytes += url[i];
        }
    }
    return fs::path(bytes);
}

LocalFileResolver::LocalFileResolver()
{
    std::error_code ec;
    const fs::path& root = paths().root;
    if (!root.empty()) {
        // identify returns resolved paths, so a root reached through a link must be resolved too,
        // or no file would seem to lie inside it. Without a root, known skips the relative path.
        root_ = fs::weakly_canonical(root, ec);
        if (ec)
            root_ = root;
    }
}

// The reason is "resolve" when no usable path can be formed, and "type" when there is no regular
// file with a music name. Without `with_url` the address stays empty and known leaves it out of
// the lookup.
std::optional<LocalFile> LocalFileResolver::identify(const fs::path& path, std::string* reason, bool with_url)
{
    const auto fail = [&](const char* why) -> std::optional<LocalFile> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    if (path.empty())
        return fail("resolve");
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return fail("resolve");
    fs::path resolved;
    // The folder shortcut needs a path that ends in a real name and has no dots; "/m/x/../a.mp3"
    // is resolved as a whole instead.
    const bool plain = std::none_of(absolute.begin(), absolute.end(), [](const fs::path& part) {
        return part == "." || part == "..";
    });
    if (plain && absolute.has_filename()) {
        // The folder once, then the name: a file of its own is never a link
        // here (a link is resolved below).
        const std::string folder = absolute.parent_path().native();
        auto it = folders_.find(folder);
        if (it == folders_.end()) {
            std::optional<fs::path> canonical;
            const fs::path found = fs::canonical(absolute.parent_path(), ec);
            if (!ec)
                canonical = found;
            // A missing folder is remembered as well, so many files in it cost one lookup. The
            // entries last as long as the resolver, which does not notice a folder moved in the
            // meantime.
            it = folders_.emplace(folder, canonical).first;
        }
        if (!it->second)
            return fail("type"); // the folder does not exist
        resolved = *it->second / absolute.filename();
    } else {
        resolved = fs::weakly_canonical(absolute, ec);
        if (ec)
            return fail("resolve");
    }
    struct stat st {};
    // lstat and not stat, so that a link shows itself and is replaced by its target. Two links to
    // one file then get the same path and signature.
    if (::lstat(resolved.c_str(), &st) != 0)
        return fail("type");
    if (S_ISLNK(st.st_mode)) {
        resolved = fs::canonical(resolved, ec);
        if (ec || ::lstat(resolved.c_str(), &st) != 0)
            return fail("type");
    }
    // The name tested is that of the resolved file: a link a.mp3 to notes.txt is refused, and so
    // is a folder called x.mp3.
    if (!S_ISREG(st.st_mode) || !is_music_file_name(resolved.filename().native()))
        return fail("type");
    LocalFile file;
    file.absolute = resolved;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.extension = scan_extension(resolved.filename().native());
    file.signature = local_file_signature(resolved, file.size);
    file.track_id = "local-" + file.signature;
    if (with_url)
        file.url = file_url(resolved);
    return file;
}

bool LocalFileResolver::known(const LocalFile& file, const KnownKeys& keys) const
{
    const std::string absolute = path_to_utf8(file.absolute);
    // One match is enough. A file whose size changed has a new track_id but is still found by its
    // path.
    if (keys.count(file.track_id) || keys.count(local_path_key(absolute)) ||
        (!file.url.empty() && keys.count(local_path_key(file.url))))
        return true;
    // Tracks inside the working folder are stored by their relative path.
    if (root_.empty() || !path_inside(file.absolute, root_))
        return false;
    // With the root /data, the file /data/tracks/a.mp3 is looked up as "tracks/a.mp3".
    const std::string relative = path_to_utf8(file.absolute.lexically_relative(root_));
    return !relative.empty() && relative != "." && keys.count(local_path_key(relative));
}

// Builds a resolver for this one call; for many files keep one, so that the root and the folders
// are resolved once.
std::optional<LocalFile> identify_local_file(const fs::path& path, std::string* reason)
{
    return LocalFileResolver().identify(path, reason);
}

bool is_known_local_file(const LocalFile& file, const KnownKeys& keys) { return LocalFileResolver().known(file, keys); }

Json read_catalog_records(const fs::path& catalog)
{
    CatalogRead read = CatalogFile(catalog).read(false);
    if (!read.document)
        return Json::array();
    // A reference into `read`, so the array is copied on return. A catalog without a document or
    // without a records array gives an empty array.
    const Json& records = field(*read.document, "records");
    return records.is_array() ? records : Json::array();
}

// Each path gets one row and raises one counter, so the four counts add up to the number of paths.
// Known is tested before duplicate: a file in the catalog that was chosen twice is known both
// times.
LocalPreview preview_local_music(const std::vector<fs::path>& paths, const Json& records)
{
    LocalPreview preview;
    const KnownKeys keys = local_music_known_keys(records);
    LocalFileResolver resolver;
    std::unordered_set<std::string> seen;
    preview.rows.reserve(paths.size());
    for (const fs::path& path : paths) {
        LocalPreviewRow row;
        std::string reason;
        // No address is needed: add_record_keys stores file addresses as paths too.
        const std::optional<LocalFile> file = resolver.identify(path, &reason, false);
        std::error_code ec;
        // A path that cannot be identified is still shown, made absolute where possible and
        // otherwise as it was given.
        row.path = file ? file->absolute : fs::absolute(path, ec);
        if (ec)
            row.path = path;
        const std::string ext = scan_extension(row.path.filename().native());
        row.type = ext.size() > 1 ? ext.substr(1) : "?";
        if (!file) {
            row.status = "invalid";
            row.reason = reason;
            row.size = vel::file_size(row.path);
            ++preview.counts.invalid;
        } else {
            row.size = file->size;
            if (resolver.known(*file, keys)) {
                row.status = "known";
                row.reason = "catalog";
                ++preview.counts.known;
            } else if (!seen.insert(file->signature).second) {
                // `seen` holds the signatures of files already listed as new, so the first of two
                // equal paths is new and the second a duplicate.
                row.status = "duplicate";
                row.reason = "selection";
                ++preview.counts.duplicate;
            } else {
                row.status = "new";
                ++preview.counts.fresh;
            }
        }
        preview.rows.push_back(std::move(row));
    }
    return preview;
}

// An empty text means the file could not be read. Callers must test for it, or two unreadable
// files would compare as equal.
std::string file_content_digest(const fs::path& file)
{
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    return hash.result().toHex().toStdString();
}

// The target name appears only once the copy is complete, and an existing target is never
// replaced. The .part file lies beside it, so the last step is a rename within one folder; on
// failure it is removed and the exception goes on.
void copy_file_via_part(const fs::path& source, const fs::path& target)
{
    fs::path part = target;
    part += ".part";
    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        throw os_error("open", source);
    // Asked of the open descriptor, so size and times belong to the very file that is read, even
    // if its name now points elsewhere.
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        throw os_error("stat", source);
    // A .part file is only ever ours: one a killed import left goes first
    // (a link planted there is removed, not written through).
    if (::unlink(part.c_str()) != 0 && errno != ENOENT)
        throw os_error("remove", part);
    Fd out{::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0)
        throw os_error("create", part);
    try {
        copy_bytes(in.fd, out.fd, static_cast<std::uint64_t>(st.st_size), source);
        // Set after the last write, since writing would change the modification time again. A file
        // system that refuses does not make the copy fail.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.fd, times);
        // Closed by hand because close can still report a failed write, which the destructor would
        // lose. The -1 comes first so that the descriptor is not closed twice.
        const int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0)
            throw os_error("write", part);
        // Fails when the target turned up after place_local_copy looked for it, instead of
        // overwriting it.
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            // A file system without RENAME_NOREPLACE: a link never replaces.
            if (errno != EINVAL || ::link(part.c_str(), target.c_str()) != 0)
                throw os_error("rename", target);
            ::unlink(part.c_str());
        }
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }
}

// Tries local_<signature> with the file's extension, then the same with _2, _3 and so on. The
// first free name gets a copy; a taken name is returned if it holds the same bytes, and `copied`
// then stays false.
fs::path place_local_copy(const LocalFile& file, const fs::path& tracks_dir, bool* copied)
{
    if (copied)
        *copied = false;
    const std::string base = "local_" + file.signature;
    std::string source_digest;
    for (int n = 1; n < 100000; ++n) {
        const std::string name = base + (n > 1 ? "_" + std::to_string(n) : std::string()) + file.extension;
        const fs::path target = tracks_dir / name;
        struct stat st {};
        // lstat, so a link whose target is gone still counts as a taken name.
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT)
                throw os_error("stat", target);
            copy_file_via_part(file.absolute, target);
            if (copied)
                *copied = true;
            return target;
        }
        // Same size is not enough: a copy cut short by a crash, or another
        // file of that size, must not stand in for this one.
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.size)
            continue;
        // Read only once a file of the right size is met, and then kept for the names that follow.
        if (source_digest.empty())
            source_digest = file_content_digest(file.absolute);
        if (!source_digest.empty() && file_content_digest(target) == source_digest)
            return target;
    }
    throw std::runtime_error("no free copy name for " + path_to_utf8(file.absolute));
}

// `stored` may be the copy or the file itself, while original_source_path is the file that was
// chosen. With both in the record, choosing either again finds it in the catalog.
Json make_local_record(const LocalFile& file, const fs::path& stored, const std::string& lang, const std::string& now)
{
    Json record = Json::object();
    record["track_id"] = file.track_id;
    record["title"] = sanitize_utf8(path_to_utf8(file.absolute.stem()));
    record["creator"] = "Local file";
    record["source"] = "Local scan";
    record["license"] = "";
    record["license_notice"] =
        lang == "de" ? "Lokale Datei: Lizenz bitte pruefen." : "Local file: please review license.";
    record["download_url"] = file.url;
    record["page_url"] = file.url;
    record["local_path"] = sanitize_utf8(relative_to_root(stored));
    record["original_source_path"] = sanitize_utf8(path_to_utf8(file.absolute));
    record["keywords"] = Json::array({"local-scan"});
    record["is_new"] = true;
    record["added_at"] = now;
    const double mb = static_cast<double>(vel::file_size(stored)) / 1024.0 / 1024.0;
    // Rounded to two decimals: 5000000 bytes are 4.768 MB and give 4.77.
    record["size_mb"] = std::round(mb * 100.0) / 100.0;
    return record;
}

// After a stop or a failed copy, `error` is set but the records and copies made so far stay in the
// result. Paths that cannot be identified are passed over without being counted.
LocalImport import_local_files(const std::vector<fs::path>& paths, const Json& records, const fs::path& tracks_dir,
                               const std::string& lang,
                               const std::function<void(const LocalImportProgress&)>& progress,
                               const std::function<bool()>& cancelled)
{
    LocalImport result;
    KnownKeys keys = local_music_known_keys(records);
    std::error_code ec;
    fs::create_directories(tracks_dir, ec);
    if (ec) {
        result.error = path_to_utf8(tracks_dir) + ": " + ec.message();
        return result;
    }
    const std::string now = local_now_text();
    LocalFileResolver resolver;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Asked between files, so a copy already running is finished first.
        if (cancelled && cancelled()) {
            result.error = "cancelled";
            break;
        }
        // Tells how many files lie behind: for three files 0, 1 and 2, then 3 with an empty path
        // at the end. That last call also comes after a stop.
        if (progress)
            progress({i, paths.size(), paths[i]});
        const std::optional<LocalFile> file = resolver.identify(paths[i]);
        if (!file)
            continue;
        if (resolver.known(*file, keys)) {
            ++result.known;
            continue;
        }
        fs::path stored = file->absolute;
        if (!safe_cache_file(file->absolute)) {
            try {
                bool copied = false;
                stored = place_local_copy(*file, tracks_dir, &copied);
                if (copied)
                    result.copied.push_back(stored);
            } catch (const std::exception& error) {
                result.error = error.what();
                break;
            }
        }
        Json record = make_local_record(*file, stored, lang, now);
        // From here on the file is known, so the same path later in the list is not imported
        // twice.
        add_record_keys(keys, record);
        // The path in the record was sanitized and trimmed on its way in; this adds it in exactly
        // the form known looks up.
        keys.insert(local_path_key(path_to_utf8(file->absolute)));
        result.records.push_back(std::move(record));
        ++result.added;
    }
    if (!result.copied.empty()) {
        // The copies reach the disk before a catalog can point at them.
        Fd dir{::open(tracks_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        // One call flushes the whole file system that holds the folder, in place of a sync for
        // each copy.
        if (dir.fd >= 0)
            ::syncfs(dir.fd);
    }
    if (progress)
        progress({paths.size(), paths.size(), {}});
    return result;
}

} // namespace vel
