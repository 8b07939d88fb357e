#pragma once
// The child processes of a compression: ffprobe's look at a source, the
// encoder's command line (tags and cover art carried over), and the proof
// that a result is whole before its source may go: it decodes without an
// error and lasts as long as the source really does.

#include "core/compression.h"

#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct ToolRunOptions {
    int timeout_ms = 900000;
    std::function<bool()> stop;                // ends the child when it says so
    std::string input;                         // written to the child's standard input
    fs::path working_dir;                      // default: the working folder
};

struct ToolRun {
    bool started = false;
    bool timed_out = false;
    bool cancelled = false;
    int exit_code = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
    bool ok() const { return started && !timed_out && !cancelled && exit_code == 0; }
};

// Runs `program` with an argument vector in a process group of its own,
// which is ended as a whole at the time limit, on cancel, and when this
// process dies.
ToolRun run_tool(const fs::path& program, const std::vector<std::string>& arguments, const ToolRunOptions& options);

struct AudioProbe {
    bool ok = false;           // ffprobe ran and named at least one stream
    bool has_audio = false;
    std::string codec;         // of the first audio stream
    std::string format;        // the container as ffprobe names it ("mp3", "ogg", ...)
    double duration = 0;       // the container's, in seconds (0 when unknown)
    double pcm_bytes_per_second = 0; // for PCM audio, else 0
    int cover_stream = -1;     // index of an attached picture, -1 when none
    std::string cover_codec;   // "mjpeg", "png", ...
    int cover_width = 0;
    int cover_height = 0;
    std::string error;
};
AudioProbe probe_audio(const fs::path& ffprobe, const fs::path& file, int timeout_ms = 60000);

// The usual extension of what a probe found (".mp3", ".opus", ".m4a", ...);
// empty when it names none.
std::string extension_for_probe(const AudioProbe& probe);

// Bytes of sound a WAV or AIFF file really holds after its header. A header
// that claims less than that while the bytes after its data are no valid
// chunks is not believed. Nothing for other files or unreadable headers.
std::optional<std::uint64_t> pcm_payload_bytes(const fs::path& file);

// The FLAC picture block (front cover) of an image, base64 encoded, as
// Vorbis comments carry it in METADATA_BLOCK_PICTURE.
std::string picture_block_base64(const std::string& image, const std::string& mime, int width, int height);
// An ffmetadata document that sets METADATA_BLOCK_PICTURE.
std::string picture_ffmetadata(const std::string& block_base64);
std::string image_mime_for_codec(const std::string& codec);

struct EncodeCommand {
    std::vector<std::string> arguments; // without the program
    std::string input;                  // for the child's standard input
};
// The encoder's command line: audio, an attached picture as the target can
// carry it (FLAC: the picture stream copied; Opus: METADATA_BLOCK_PICTURE
// from `cover_image`, fed on standard input), tags kept, the progress
// report on standard output. ffmpeg is given no output-format option.
EncodeCommand encode_command(const CompressionTarget& target, const fs::path& source, const fs::path& temp,
                             const AudioProbe& probe, const std::string& cover_image = {});

// The picture of `probe.cover_stream` as the file holds it.
std::optional<std::string> extract_cover(const fs::path& ffmpeg, const fs::path& source, const AudioProbe& probe,
                                         const std::function<bool()>& stop = {});

// The last out_time of an ffmpeg -progress report, in seconds.
std::optional<double> progress_seconds(const std::string& report);

struct ResultCheck {
    bool ok = false;
    double decoded_seconds = 0;
    double expected_seconds = 0;
    std::string error;
};
// Decodes the result (-xerror) and compares its length with what the source
// holds: the encoder's own count, the container's length where it is exact,
// and for PCM sources the length their bytes hold whatever the header says.
ResultCheck check_result(const fs::path& ffmpeg, const fs::path& result, const fs::path& source,
                         const AudioProbe& source_probe, std::optional<double> encoded_seconds, int timeout_ms,
                         const std::function<bool()>& stop = {});

} // namespace vel
