/*
 * Fetches a record's audio again, or looks for a compressed variant when the record's file is
 * gone. A fetch runs in a fixed order: pick the target name, copy or download into a temporary
 * sibling, test its size and sound, settle the extension, rename it, and change the record last. A
 * return before the rename has succeeded therefore leaves the record as it was, and a failure
 * after writing has begun removes the temporary file. Calls on several threads share the counter
 * behind the temporary names, which is atomic; the random generator is per thread.
 */
#include "core/compression_download.h"

#include "core/app_log.h"
#include "core/compression.h"
#include "core/compression_media.h"
#include "core/ffmpeg_tools.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_files.h"
#include "core/text.h"

#include <QUrl>

#include <atomic>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vel {

namespace {

// Fields of an earlier compression: a fresh download starts without them.
constexpr const char* COMPRESSION_FIELDS[] = {"compression",
                                              "compression_status",
                                              "compression_method",
                                              "compression_original_path",
                                              "compression_original_bytes",
                                              "compression_compressed_bytes",
                                              "compression_ratio"};

// "Song.MP3" gives ".mp3". A name that merely starts with its dot (".mp3") or ends with one
// ("Song.") counts as having no extension.
std::string lowered_extension_of_name(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return to_lower(name.substr(dot));
}

// Beside `final`, unique, and of the form stale-file cleanup knows.
fs::path temporary_sibling(const fs::path& final)
{
    // The process id separates running programs and the counter separates calls within one. Where
    // the id is fixed at 0, the random digits do the work of telling programs apart.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
#ifdef _WIN32
    const long long pid = 0;
#else
    const long long pid = ::getpid();
#endif
    return final.parent_path()
           / path_from_utf8(path_to_utf8(final.filename()) + ".tmp-" + std::to_string(pid) + "-"
                            + std::to_string(counter.fetch_add(1)) + std::to_string(random() % 100000));
}

// The file holds sound: ffprobe finds an audio stream, or else ffmpeg
// decodes a moment of it.
bool holds_audio(const fs::path& file, const std::optional<fs::path>& ffprobe, std::string& why, std::string& ext)
{
    if (ffprobe) {
        const AudioProbe probe = probe_audio(*ffprobe, file);
        // Set before the verdict, so the caller can name a file whose address has no extension.
        // The ffmpeg path below leaves `ext` empty.
        ext = extension_for_probe(probe);
        if (probe.has_audio) return true;
        why = probe.error.empty() ? "no audio stream" : "no audio stream: " + probe.error;
        return false;
    }
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
        why = "neither ffprobe nor ffmpeg found to check the download";
        return false;
    }
    const ToolRun run = run_tool(*ffmpeg,
                                 {"-nostdin", "-hide_banner", "-v", "error", "-i", path_to_utf8(file), "-map", "0:a:0",
                                  "-t", "1", "-f", "null", "-"},
                                 {60000, {}, {}, {}});
    if (run.ok()) return true;
    why = "no audio stream: " + trim(run.err);
    return false;
}

} // namespace

std::string url_path_extension(const std::string& url)
{
    // Parsing cuts off query and fragment: "/a/Song.MP3?f=x.ogg" gives ".mp3", not ".ogg". An
    // address QUrl rejects is searched as plain text instead.
    const QUrl parsed(qs(url));
    std::string path = ss(parsed.isValid() ? parsed.path() : qs(url));
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
    return lowered_extension_of_name(path);
}

std::optional<fs::path> file_url_path(const std::string& url)
{
    // The scheme is compared without regard to case; an address shorter than seven characters
    // simply fails to match.
    if (to_lower(url.substr(0, 7)) != "file://") return std::nullopt;
    const QUrl parsed(qs(url));
    if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
    return path_from_utf8(ss(parsed.toLocalFile()));
}

fs::path cache_target_for_record(const Json& record)
{
    const fs::path current = local_track_path(record);
    if (safe_cache_file(current)) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(current, ec);
        return ec ? current : resolved;
    }
    // Extension by preference: the address, then the record's former file, then the placeholder
    // ".audio". The download may still replace it once its content is known.
    const std::string url = trim(string_field(record, "download_url"));
    std::string ext = url_path_extension(url);
    if (ext.empty() && !trim(json_text(field(record, "local_path"))).empty() && !field(record, "local_path").is_null())
        ext = lower_extension(current);
    if (ext.empty()) ext = ".audio";
    // Text that is not valid UTF-8 loses its broken bytes.
    const auto text = [&](const char* key) {
        const Json& value = field(record, key);
        return value.is_null() ? std::string() : sanitize_utf8(json_text(value));
    };
    std::string joined = text("title") + text("creator") + text("download_url");
    joined = replace_all(joined, "\xEF\xBF\xBD", "");
    // The name depends on title, creator and address alone, so fetching an unchanged record again
    // leads to the same stem instead of piling up files.
    const std::string stem = sha1_hex(joined).substr(0, 16);
    fs::path tracks = paths().tracks_dir;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(tracks, ec), ec);
    if (!ec) tracks = resolved;
    return tracks / path_from_utf8("redownload_" + stem + ext);
}

RedownloadResult download_original_for_record(Json& record, const RedownloadOptions& options)
{
    RedownloadResult result;
    const std::string url = trim(string_field(record, "download_url"));
    // An empty result without an error text means there was nothing to fetch; a missing local
    // source and a file of zero bytes are reported the same way below.
    if (url.empty()) return result;
    const fs::path target = cache_target_for_record(record);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);

    const std::optional<fs::path> local_source = file_url_path(url);
    // Beside the target, so that the rename into place stays on one disk.
    const fs::path temp = temporary_sibling(target);
    auto drop_temp = [&] {
        std::error_code ignored;
        fs::remove(temp, ignored);
    };

    if (local_source) {
        if (!fs::is_regular_file(*local_source, ec)) return result;
        fs::copy_file(*local_source, temp, fs::copy_options::overwrite_existing, ec);
        // The copy keeps the source's modification time, which is one part of the compression
        // signature besides path and size.
        if (!ec) fs::last_write_time(temp, fs::last_write_time(*local_source, ec), ec);
        if (ec) {
            drop_temp();
            result.error = "copy failed: " + ec.message();
            return result;
        }
    } else {
        HttpOptions http;
        http.user_agent = "Velmora/1.0";
        http.timeout_ms = options.timeout_ms;
        http.cancel = options.cancel;
        const HttpDownload download = http_download(url, temp, options.max_bytes, http);
        if (!download.ok()) {
            drop_temp();
            result.error = download.describe();
            return result;
        }
    }
    if (vel::file_size(temp) == 0) {
        drop_temp();
        return result;
    }
    std::string why;
    std::string content_ext;
    const std::optional<fs::path> ffprobe = options.ffprobe ? options.ffprobe : find_ffprobe();
    if (!holds_audio(temp, ffprobe, why, content_ext)) {
        drop_temp();
        result.error = why;
        return result;
    }
    // The download's own extension: its address's, else what it holds.
    std::string ext = local_source ? lower_extension(*local_source) : url_path_extension(url);
    if (ext.empty()) ext = content_ext;
    fs::path final = target;
    // With the same extension, or none known, the target's own name is kept and the rename
    // replaces the file there. Otherwise a new name is needed: a ".mp3" target whose download is
    // ".opus" becomes "<stem>.opus".
    if (!ext.empty() && ext != lower_extension(target)) {
        final.replace_extension(path_from_utf8(ext));
        // Another file of that name is not ours to replace.
        const std::string stem = path_to_utf8(final.stem());
        // symlink_status does not follow links, so a dangling link counts as taken too. If
        // "a.opus" exists, "a_2.opus" is tried, then "a_3.opus".
        for (int n = 2; fs::exists(fs::symlink_status(final, ec)); ++n)
            final = target.parent_path() / path_from_utf8(stem + "_" + std::to_string(n) + ext);
    }
    fs::rename(temp, final, ec);
    if (ec) {
        drop_temp();
        result.error = "cannot rename the download into place: " + ec.message();
        return result;
    }

    // Must be read before local_path is overwritten below. The old file is reported, not deleted,
    // because the stored catalog may still name it until the caller commits.
    const fs::path before = local_track_path(record);
    if (final != target && safe_cache_file(before)) {
        const fs::path old = fs::canonical(before, ec);
        if (!ec && old != final) result.superseded = old;
    }
    record["local_path"] = relative_to_root(final);
    for (const char* key : COMPRESSION_FIELDS) record.erase(key);
    // Mebibytes with two decimals: 5,000,000 bytes give 4.77.
    record["size_mb"] = round_decimals(static_cast<double>(vel::file_size(final)) / 1048576.0, 2);
    const std::string title = string_field(record, "title");
    append_app_log("Download gespeichert: " + (title.empty() ? path_to_utf8(final.filename()) : title) + " -> "
                   + path_to_utf8(final));
    result.path = final;
    return result;
}

bool relink_compressed_variant(Json& record)
{
    // A record whose file still plays is left alone. Nothing is assigned here, so a new path can
    // come only from resolve_record_local_path, whose answer must be playable as well.
    if (is_playable_file(local_track_path(record))) return false;
    return is_playable_file(resolve_record_local_path(record));
}

} // namespace vel
