/*
 * Builds a zip archive for error reports in two steps. Planning decides which files go in, notes a
 * reason for each one left out and writes nothing, so the plan can be shown as a listing first.
 * Writing takes the same plan, opens and checks each file again, replaces the home folder in the
 * texts and packs the result. All contents are gathered in memory before the target is created,
 * and the result tells what was really packed, which can differ from the plan if files changed in
 * between.
 */
#include "core/error_package.h"

#include "core/formats.h"
#include "core/messages.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/version.h"
#include "core/zip_archive.h"

#include <QDir>

#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vel {

namespace {

// The program's own files, in archive order: log, catalog, store, settings,
// database (all in the cache folder).
std::vector<fs::path> own_files(const Paths& p)
{
    return {p.app_log, p.catalog, p.curation, p.settings, p.cache_dir / "music_library.sqlite"};
}

// Files other programs or people keep in the working folder: what they hold
// is not ours to send.
const char* const FOREIGN_FILES[] = {"versionen.txt", "NEXT_CHAT_PROMPT.md"};

// Decides which members get the home folder masked. Masking changes the length of the data, which
// would break a database file.
bool is_text_member(std::string_view name) { return !ends_with(name, ".sqlite"); }

// Why a file may not go into the package; empty when it may.
std::string unfit_reason(const fs::path& file, std::uint64_t* size)
{
#ifndef _WIN32
    struct stat info {};
    // lstat describes the link itself and not its target, which is what makes the link test below
    // work.
    if (::lstat(file.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return "a link";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != ::geteuid()) return "owned by another user";
    if (size) *size = static_cast<std::uint64_t>(info.st_size);
    return {};
#else
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec) return ec.message();
    if (status.type() == fs::file_type::symlink) return "a link";
    if (status.type() != fs::file_type::regular) return "not a regular file";
    if (size) *size = fs::file_size(file, ec);
    return {};
#endif
}

bool present(const fs::path& file)
{
    // Looks at the entry without following it, so a link with a missing target still counts as
    // present and is listed with a reason instead of silently dropping out.
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec));
}

// The whole file, opened without following a link and checked once more on
// the open handle, so a file swapped for a link after planning is not read.
// Empty reason: read.
std::string read_own_file(const fs::path& file, std::string& bytes)
{
#ifndef _WIN32
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link.
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe; the type
    // check then turns it away.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ELOOP ? "a link" : std::strerror(errno);
    struct stat info {};
    std::string reason;
    // Asks the open handle and not the path, so the answer is about the very file that is read
    // below.
    if (::fstat(fd, &info) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        reason = "not a regular file";
    else if (info.st_uid != ::geteuid())
        reason = "owned by another user";
    if (reason.empty()) {
        bytes.clear();
        // The size is only a hint for the buffer. Reading goes on to the end of the file, so a log
        // that grew or shrank since is still taken as it is.
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                reason = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return reason;
#else
    std::string error;
    auto read = read_file_bytes(file, &error);
    if (!read) return error;
    bytes = std::move(*read);
    return {};
#endif
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as part of a name, so a
// folder name that goes on with an umlaut is not cut in the middle.
bool continues_name(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80; }

std::string size_text(std::uint64_t bytes, std::string_view lang)
{
    if (bytes < 1024) return std::to_string(bytes) + pick(lang, " Bytes", " bytes");
    const double kib = static_cast<double>(bytes) / 1024.0;
    // Units are steps of 1024: 1536 bytes become "1.5 KB", or "1,5 KB" in German.
    std::string text = kib < 1024 ? format_fixed(kib, 1) + " KB" : format_fixed(kib / 1024.0, 1) + " MB";
    if (lang == "de") std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

} // namespace

std::string error_package_name(std::string_view stamp) { return "velmora_error_package_" + std::string(stamp) + ".zip"; }

std::string mask_home_folder(std::string_view text, std::string_view home)
{
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // "/" as home would turn every path into "~".
    if (home.size() < 2) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The home text has at least two characters here, so every match moves pos forward and the
    // loop ends.
    for (;;) {
        const std::size_t found = text.find(home, pos);
        if (found == std::string_view::npos) break;
        const std::size_t end = found + home.size();
        // A match counts only as a whole path part. With home "/home/anna", "/home/anna/x" becomes
        // "~/x", while "/home/annabel" and "/mnt/home/anna" stay as they are.
        const bool starts_part = found == 0 || (!continues_name(static_cast<unsigned char>(text[found - 1])) && text[found - 1] != '~');
        const bool ends_part = end == text.size() || !continues_name(static_cast<unsigned char>(text[end]));
        out.append(text.substr(pos, found - pos));
        out.append(starts_part && ends_part ? std::string_view("~") : home);
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

ErrorPackagePlan plan_error_package(const Paths& paths, std::size_t loaded_records)
{
    // The home folder goes through the same path conversion as the paths it is compared with.
    return plan_error_package(paths, loaded_records, path_to_utf8(path_from_utf8(ss(QDir::homePath()))));
}

ErrorPackagePlan plan_error_package(const Paths& p, std::size_t loaded_records, const std::string& home)
{
    ErrorPackagePlan plan;
    plan.home = home;
    const std::string stamp = local_now_stamp();
    plan.target = p.cache_dir / error_package_name(stamp);

    Json info = Json::object();
    info["app"] = APP_NAME;
    info["version"] = APP_VERSION;
    info["build"] = APP_BUILD;
    info["records"] = loaded_records;
    // Masked here already, because this member is packed as it stands and does not pass through
    // the masking of the file texts.
    info["root"] = mask_home_folder(path_to_utf8(p.root), home);
    info["created"] = local_now_text();
    plan.system_info = dump_json(info);
    // An empty source path marks the member whose content is in the plan itself and not in a file.
    plan.members.push_back({ERROR_PACKAGE_INFO_MEMBER, {}, plan.system_info.size()});

    for (const fs::path& file : own_files(p)) {
        // A file that does not exist is no finding and is not mentioned at all; only a file that
        // is there but unfit gets a reason.
        if (!present(file)) continue;
        const std::string name = path_to_utf8(file.filename());
        std::uint64_t size = 0;
        if (const std::string reason = unfit_reason(file, &size); !reason.empty())
            plan.left_out.push_back({name, reason});
        else
            plan.members.push_back({name, file, size});
    }
    // These are only looked for by name, never opened, so that the listing can say they stay out.
    for (const char* name : FOREIGN_FILES)
        if (present(p.root / name)) plan.left_out.push_back({name, "not a file of " + std::string(APP_NAME)});
    return plan;
}

ErrorPackageResult write_error_package(const ErrorPackagePlan& plan)
{
    ErrorPackageResult result;
    result.left_out = plan.left_out;
    std::vector<ZipEntry> entries;
    for (const ErrorPackageMember& member : plan.members) {
        if (member.source.empty()) {
            entries.push_back(ZipEntry::from_bytes(member.name, plan.system_info));
            result.members.push_back(member);
            continue;
        }
        std::string bytes;
        if (const std::string reason = read_own_file(member.source, bytes); !reason.empty()) {
            // Gone meanwhile is as good as never there.
            if (present(member.source)) result.left_out.push_back({member.name, reason});
            continue;
        }
        if (is_text_member(member.name)) bytes = mask_home_folder(bytes, plan.home);
        ErrorPackageMember written = member;
        // Taken after masking and before the bytes are moved into the entry. Each "/home/anna"
        // turned into "~" makes the text 9 bytes shorter, so this can differ from the planned
        // size.
        written.size = bytes.size();
        result.members.push_back(written);
        // Level 1: the texts are large and repetitive, and the package is
        // for sending, not for keeping.
        entries.push_back(ZipEntry::from_bytes(member.name, std::move(bytes), 1));
    }

    const fs::path dir = plan.target.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create " + path_to_utf8(dir) + ": " + ec.message());
    // The path given back here is the one written and reported, so callers should use result.path
    // and not plan.target.
    const fs::path target = reserve_archive_path(dir, path_to_utf8(plan.target.filename()));
    try {
        write_zip_archive(target, entries);
    } catch (...) {
        // The reservation is given up on failure too, before the error goes on to the caller.
        release_archive_path(target);
        throw;
    }
    release_archive_path(target);
    result.path = target;
    return result;
}

std::string error_package_listing(const ErrorPackagePlan& plan, std::string_view lang)
{
    std::uint64_t total = 0;
    std::string lines;
    for (const ErrorPackageMember& member : plan.members) {
        // These are the sizes found while planning, before masking, so the finished members can be
        // smaller.
        total += member.size;
        lines += "  " + member.name + "  (" + size_text(member.size, lang) + ")\n";
    }
    std::string text = format_message(pick(lang, "Das Fehlerpaket enthaelt {count} Dateien ({size}):\n",
                                           "The error package holds {count} files ({size}):\n"),
                                      {{"count", plan.members.size()}, {"size", size_text(total, lang)}});
    text += lines;
    if (!plan.left_out.empty()) {
        text += pick(lang, "\nNicht enthalten:\n", "\nLeft out:\n");
        for (const ErrorPackageSkip& skip : plan.left_out) text += "  " + skip.name + " (" + skip.reason + ")\n";
    }
    text += pick(lang, "\nDer Benutzerordner erscheint darin als ~. Ziel: ", "\nThe home folder appears as ~. Target: ");
    text += path_to_utf8(plan.target);
    return text;
}

} // namespace vel
