/*
 * Builds the sound files, records and catalog views that the compression tests share. make_source
 * has ffmpeg generate noise in the format a file name calls for, track_record describes such a
 * file, and the test puts the record into the catalog itself. After the code under test has run,
 * the stored_ functions read the catalog from disk again and probe_file asks ffprobe what a result
 * really holds. The stored_ functions and track_record go by the working folder currently set, so
 * one must be set up first. Missing tools or unreadable data show as false, empty or null values.
 */
#pragma once
// Working folders with real audio for the compression tests: sources made
// with ffmpeg's lavfi, records that name them, and ffprobe's view of results.

#include "core/catalog_file.h"
#include "core/compression.h"
#include "core/compression_media.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vel::test {

// Runs ffmpeg with these arguments (after "-v error -y"); true on success.
inline bool ffmpeg_make(const std::vector<std::string>& arguments)
{
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return false;
    // -y matters when a test makes the same file a second time, and -nostdin keeps ffmpeg from
    // reading the test program's input.
    std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_tool(*ffmpeg, all, {60000, {}, {}, {}}).ok();
}

// Three seconds (or `seconds`) of stereo pink noise in the container and
// codec the extension asks for (lossy ones at a high bit rate, FLAC at its
// lowest level, so that a result saves); `inputs` follow the sound's own
// input, `options` come last before the file.
inline bool make_source(const fs::path& path, double seconds, const std::vector<std::string>& options = {},
                        const std::vector<std::string>& inputs = {})
{
    fs::create_directories(path.parent_path());
    // The fixed seed gives the same noise on each call, so sizes repeat from run to run. anoisesrc
    // is mono; -ac 2 below makes it stereo.
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "anoisesrc=c=pink:a=0.1:r=44100:seed=7:d=" + format_fixed(seconds, 3)};
    // The noise stays input 0 and these follow from 1 on, which is what maps such as 0:a and 1:v
    // in the callers rely on.
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-ac", "2"});
    const std::string ext = lower_extension(path);
    // Extensions without a branch, such as .wav and .aiff, get the codec ffmpeg picks for the
    // container.
    if (ext == ".mp3") args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "320k"});
    if (ext == ".m4a" || ext == ".aac") args.insert(args.end(), {"-c:a", "aac", "-b:a", "320k"});
    if (ext == ".ogg" || ext == ".oga") args.insert(args.end(), {"-c:a", "libvorbis", "-q:a", "9"});
    if (ext == ".opus") args.insert(args.end(), {"-c:a", "libopus", "-b:a", "320k"});
    if (ext == ".wma") args.insert(args.end(), {"-c:a", "wmav2", "-b:a", "320k"});
    if (ext == ".flac") args.insert(args.end(), {"-c:a", "flac", "-compression_level", "0"});
    // ffmpeg takes the last value of a repeated option, so a caller's -b:a 24k placed here wins
    // over the 320k above.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path_to_utf8(path));
    return ffmpeg_make(args);
}

struct Probed {
    std::string codec;
    double duration = 0;
    bool cover = false;
    std::string cover_codec;
    Json tags = Json::object(); // format and audio stream tags, lower-case keys
};

inline Probed probe_file(const fs::path& file)
{
    Probed out;
    const auto ffprobe = find_ffprobe();
    if (!ffprobe) return out;
    const ToolRun run = run_tool(*ffprobe,
                                 {"-v", "error", "-show_entries",
                                  "stream=codec_type,codec_name:stream_disposition=attached_pic:stream_tags:format="
                                  "duration:format_tags",
                                  "-of", "json", path_to_utf8(file)},
                                 {60000, {}, {}, {}});
    const auto doc = parse_json(run.out);
    if (!doc) return out;
    // Some formats keep their tags on the stream, as Ogg does, others on the container. Both are
    // merged, stream first, so the container's value wins for a key found in both; lower case
    // makes TITLE and title one key.
    auto add_tags = [&](const Json& tags) {
        if (!tags.is_object()) return;
        for (const auto& [key, value] : tags.items()) out.tags[to_lower(key)] = value;
    };
    for (const Json& stream : field(*doc, "streams")) {
        if (string_field(stream, "codec_type") == "audio" && out.codec.empty()) {
            out.codec = string_field(stream, "codec_name");
            add_tags(field(stream, "tags"));
        }
        // ffprobe reports cover art as a video stream marked attached_pic; an ordinary video
        // stream is left out.
        if (string_field(stream, "codec_type") == "video" && field(field(stream, "disposition"), "attached_pic") == 1) {
            out.cover = true;
            out.cover_codec = string_field(stream, "codec_name");
        }
    }
    add_tags(field(field(*doc, "format"), "tags"));
    const std::string duration = string_field(field(*doc, "format"), "duration");
    if (!duration.empty()) out.duration = std::stod(duration);
    return out;
}

inline Json track_record(const std::string& id, const std::string& title, const fs::path& file, double duration)
{
    Json record = Json::object();
    record["track_id"] = id;
    record["title"] = title;
    record["creator"] = "Tester";
    // A file in the working folder is stored relative to it, one outside by its full path. Neither
    // the file nor the catalog is touched here.
    record["local_path"] = relative_to_root(file);
    record["duration"] = duration;
    return record;
}

inline std::vector<Json> stored_records()
{
    const CatalogRead read = CatalogFile(paths().catalog).read();
    std::vector<Json> out;
    if (!read.document) return out;
    for (const Json& record : field(*read.document, "records")) out.push_back(record);
    return out;
}

inline Json stored_record(const std::string& id)
{
    for (const Json& record : stored_records())
        if (string_field(record, "track_id") == id) return record;
    return Json();
}

inline Json stored_top(const std::string& key)
{
    const CatalogRead read = CatalogFile(paths().catalog).read();
    return read.document ? field(*read.document, key) : Json();
}

inline std::vector<std::string> identities_of(const std::vector<Json>& records)
{
    std::vector<std::string> keys;
    for (const Json& record : records) keys.push_back(record_identity(record));
    return keys;
}

// Files in a folder (recursively) whose names contain `part`.
inline std::vector<fs::path> files_containing(const fs::path& folder, const std::string& part)
{
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that does not exist sets ec at once and gives an empty list.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && contains(path_to_utf8(it->path().filename()), part)) out.push_back(it->path());
    return out;
}

} // namespace vel::test
