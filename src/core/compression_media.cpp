/*
 * Runs ffmpeg and ffprobe as child processes and holds what an encode needs around them. A source
 * is probed first; the probe then decides which cover is extracted, how the encoder's command line
 * is built and how long the finished result has to last. The tools are started through run_tool,
 * which blocks its thread until the tool has ended, was stopped or ran out of time. For PCM
 * sources the length is worked out from the sample bytes in the file, since the header may leave
 * it open. No state is kept between calls; findings travel in the returned structs.
 */
#include "core/compression_media.h"

#include "core/formats.h"
#include "core/paths.h"
#include "core/text.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#ifndef _WIN32
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace vel {

namespace {

std::string bytes_text(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

// The negative id addresses the whole process group, which exists because run_tool's child
// modifier makes the child its leader. The plain kill covers platforms without that step, and the
// wait lets QProcess collect the ended child.
void end_process_group(QProcess& process)
{
#ifndef _WIN32
    const qint64 pid = process.processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
    process.waitForFinished(5000);
}

// ffprobe writes some numbers as JSON strings, such as "44100" for a sample rate. The text must be
// a finite number from its first to its last character, so "N/A" and "44100 Hz" give nothing.
// from_chars ignores the locale, which could otherwise expect a decimal comma.
std::optional<double> number_in(const Json& value)
{
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    double out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

} // namespace

ToolRun run_tool(const fs::path& program, const std::vector<std::string>& arguments, const ToolRunOptions& options)
{
    ToolRun run;
    QProcess process;
    QStringList args;
    for (const std::string& argument : arguments) args << qs(argument);
    const fs::path dir = options.working_dir.empty() ? paths().root : options.working_dir;
    std::error_code ec;
    if (!dir.empty() && fs::is_directory(dir, ec)) process.setWorkingDirectory(path_qs(dir));
#ifndef _WIN32
    // A group of its own, so a time-out ends whatever the tool started too;
    // and the tool goes when this program dies (a killed run leaves no
    // encoder writing on).
    const pid_t parent = ::getpid();
    // This runs in the child between fork and exec, where only plain system calls are fit to use.
    // Linux ties the death signal to the thread that started the child; that thread stays in
    // run_tool until the tool has ended.
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would follow. The changed parent
        // id reveals that case.
        if (::getppid() != parent) ::_exit(127);
    });
#endif
    process.start(path_qs(program), args);
    if (!process.waitForStarted(30000)) {
        run.err = ss(process.errorString());
        return run;
    }
    run.started = true;
    if (!options.input.empty())
        process.write(options.input.data(), static_cast<qint64>(options.input.size()));
    // The tool sees end of input once the buffered bytes are written. Without this, one that reads
    // its standard input to the end would wait until the time-out.
    process.closeWriteChannel();

    // A value of -1 would mean "no limit" to QDeadlineTimer; clamped to 0, it expires at the first
    // check instead.
    QDeadlineTimer deadline(std::max(0, options.timeout_ms));
    while (process.state() != QProcess::NotRunning) {
        // Waiting in slices of 100 ms keeps a stop request or time-out from going unnoticed for
        // long. The wait also moves the tool's output into QProcess's buffers, so a full pipe does
        // not block the tool.
        if (process.waitForFinished(100)) break;
        if (options.stop && options.stop()) {
            run.cancelled = true;
            end_process_group(process);
            break;
        }
        if (deadline.hasExpired()) {
            run.timed_out = true;
            end_process_group(process);
            break;
        }
    }
    // Read after a kill too, so callers get whatever the tool had written by then.
    run.out = bytes_text(process.readAllStandardOutput());
    run.err = bytes_text(process.readAllStandardError());
    // A crash, a time-out or a cancellation has no meaningful exit code, so the field keeps its
    // initial value.
    if (!run.timed_out && !run.cancelled && process.exitStatus() == QProcess::NormalExit)
        run.exit_code = process.exitCode();
    return run;
}

AudioProbe probe_audio(const fs::path& ffprobe, const fs::path& file, int timeout_ms)
{
    AudioProbe probe;
    const ToolRun run =
        run_tool(ffprobe,
                 {"-v", "error", "-show_entries",
                  "stream=index,codec_type,codec_name,sample_rate,channels,bits_per_sample,bit_rate,width,height:"
                  "stream_disposition=attached_pic:format=duration,format_name",
                  "-of", "json", path_to_utf8(file)},
                 {timeout_ms, {}, {}, {}});
    if (!run.ok()) {
        probe.error = trim(run.err.empty() ? "ffprobe failed" : run.err);
        return probe;
    }
    const std::optional<Json> doc = parse_json(run.out);
    if (!doc || !doc->is_object()) {
        probe.error = "ffprobe gave no readable answer";
        return probe;
    }
    const Json& streams = field(*doc, "streams");
    if (!streams.is_array() || streams.empty()) {
        probe.error = "no streams";
        return probe;
    }
    // `ok` says that the file has readable streams, not that it holds sound; for that, callers
    // look at `has_audio`.
    probe.ok = true;
    for (const Json& stream : streams) {
        const std::string type = string_field(stream, "codec_type");
        // The first audio stream counts, the same one encode_command selects with "0:a:0".
        if (type == "audio" && !probe.has_audio) {
            probe.has_audio = true;
            probe.codec = string_field(stream, "codec_name");
            if (starts_with(probe.codec, "pcm_")) {
                const double rate = number_in(field(stream, "sample_rate")).value_or(0);
                const double channels = number_in(field(stream, "channels")).value_or(0);
                const double bits = number_in(field(stream, "bits_per_sample")).value_or(0);
                // 44100 Hz, 2 channels and 16 bits give 176400 bytes per second. If one of the
                // three is unknown the product is 0 and the stream's bit rate steps in.
                // check_result divides the sample bytes by this rate.
                probe.pcm_bytes_per_second = rate * channels * bits / 8.0;
                if (probe.pcm_bytes_per_second <= 0)
                    probe.pcm_bytes_per_second = number_in(field(stream, "bit_rate")).value_or(0) / 8.0;
            }
        } else if (type == "video" && probe.cover_stream < 0
                   && number_in(field(field(stream, "disposition"), "attached_pic")).value_or(0) == 1) {
            probe.cover_stream = static_cast<int>(number_in(field(stream, "index")).value_or(-1));
            probe.cover_codec = string_field(stream, "codec_name");
            probe.cover_width = static_cast<int>(number_in(field(stream, "width")).value_or(0));
            probe.cover_height = static_cast<int>(number_in(field(stream, "height")).value_or(0));
        }
    }
    probe.duration = number_in(field(field(*doc, "format"), "duration")).value_or(0);
    probe.format = string_field(field(*doc, "format"), "format_name");
    return probe;
}

// Works from ffprobe's format name, which may list several: "mov,mp4,m4a,..." becomes ".m4a". Ogg
// needs the codec as well, to tell ".opus" from ".ogg". An unlisted container gives an empty text,
// and a download then keeps its target's extension.
std::string extension_for_probe(const AudioProbe& probe)
{
    if (!probe.has_audio) return {};
    const std::string& f = probe.format;
    if (f == "ogg") return probe.codec == "opus" ? ".opus" : ".ogg";
    if (f == "mp3" || f == "flac" || f == "wav" || f == "aac") return "." + f;
    if (f == "aiff") return ".aiff";
    if (f == "asf") return ".wma";
    if (starts_with(f, "mov,mp4,m4a")) return ".m4a";
    return {};
}

namespace {

// WAV stores its lengths little-endian, AIFF big-endian. The bytes 00 00 01 00 mean 65536 in the
// first and 256 in the second.
std::uint32_t read_u32(const unsigned char* p, bool big_endian)
{
    return big_endian ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                      : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

// Chunk names are four printable ASCII characters. Samples seldom look like that, which helps tell
// a following chunk from sound.
bool chunk_id_text(const unsigned char* p)
{
    return std::all_of(p, p + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace

// Measures the sample data by walking the chunks of a WAV or AIFF file. The length in the header
// is weighed against the real file size, because a truncated or streamed file may claim too much
// or too little. Nothing is returned for other containers, for files without a data chunk, and
// when reading fails.
std::optional<std::uint64_t> pcm_payload_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec || size < 12) return std::nullopt;
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
    bool big = false;
    const char* data_id = "data";
    if (std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "WAVE")) {
        big = false;
    } else if (std::equal(head, head + 4, "FORM")
               && (std::equal(head + 8, head + 12, "AIFF") || std::equal(head + 8, head + 12, "AIFC"))) {
        big = true;
        data_id = "SSND";
    } else {
        return std::nullopt;
    }
    auto read_header = [&](std::uint64_t at, unsigned char* out) {
        // An earlier read past the end leaves the stream in a failed state, in which seeking would
        // fail as well.
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(reinterpret_cast<char*>(out), 8));
    };
    std::uint64_t pos = 12;
    unsigned char chunk[8];
    while (pos + 8 <= size && read_header(pos, chunk)) {
        const std::uint64_t length = read_u32(chunk + 4, big);
        if (!std::equal(chunk, chunk + 4, data_id)) {
            // Chunks start at even offsets: one of length 5 takes 8 + 5 + 1 = 14 bytes. The 64-bit
            // sum cannot wrap around at a length near 4 GiB.
            pos += 8 + length + (length & 1);
            continue;
        }
        std::uint64_t start = pos + 8;
        std::uint64_t declared = length;
        if (big) {
            // SSND: offset and block size before the samples.
            unsigned char extra[8];
            if (!read_header(start, extra)) return std::nullopt;
            const std::uint64_t offset = read_u32(extra, true);
            start += 8 + offset;
            // The SSND length includes the 8 extra bytes and the offset: length 1008 with offset 0
            // leaves 1000 bytes of samples. A length too small for them counts as 0 rather than
            // wrapping around.
            declared = length >= 8 + offset ? length - 8 - offset : 0;
        }
        if (start > size) return std::nullopt;
        const std::uint64_t present = size - start;
        // A streamed file leaves the length open.
        if (!big && (length == 0 || length == 0xFFFFFFFFu)) return present;
        // A truncated file claims more than it has; what is really there counts.
        if (declared >= present) return present;
        // Less is claimed than the file holds: believe it only when what
        // follows is a row of chunks up to the end of the file.
        std::uint64_t next = start + declared + (declared & 1);
        while (next + 8 <= size) {
            if (!read_header(next, chunk) || !chunk_id_text(chunk)) return present;
            const std::uint64_t l = read_u32(chunk + 4, big);
            if (next + 8 + l > size) return present;
            next += 8 + l + (l & 1);
        }
        // The loop ends with fewer than 8 bytes left, too few for another chunk header. One spare
        // byte is tolerated as padding; a longer rest speaks against the declared length, so
        // everything present counts as samples.
        return size - next <= 1 ? declared : present;
    }
    return std::nullopt;
}

// Builds the body of a FLAC picture block, with its numbers as 32-bit big-endian values in a fixed
// order: "image/png" is preceded by 00 00 00 09. Negative sizes become 0, since the cast would
// turn them into huge ones.
std::string picture_block_base64(const std::string& image, const std::string& mime, int width, int height)
{
    QByteArray block;
    auto put = [&block](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) block.append(static_cast<char>((value >> shift) & 0xff));
    };
    put(3); // front cover
    put(static_cast<std::uint32_t>(mime.size()));
    block.append(mime.data(), static_cast<qsizetype>(mime.size()));
    put(0); // no description
    put(static_cast<std::uint32_t>(std::max(0, width)));
    put(static_cast<std::uint32_t>(std::max(0, height)));
    put(24);
    put(0);
    put(static_cast<std::uint32_t>(image.size()));
    block.append(image.data(), static_cast<qsizetype>(image.size()));
    return bytes_text(block.toBase64());
}

std::string picture_ffmetadata(const std::string& block_base64)
{
    // Only "=" of the base64 alphabet needs escaping in ffmetadata.
    return ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" + replace_all(block_base64, "=", "\\=") + "\n";
}

// An empty answer makes encode_command leave out the picture tag for Opus. FLAC copies the picture
// stream and does not depend on it.
std::string image_mime_for_codec(const std::string& codec)
{
    if (codec == "mjpeg" || codec == "jpeg") return "image/jpeg";
    if (codec == "png") return "image/png";
    if (codec == "gif") return "image/gif";
    if (codec == "bmp") return "image/bmp";
    if (codec == "webp") return "image/webp";
    return {};
}

// ffmpeg applies options to the file named after them, so the order is fixed: inputs, then maps
// and codecs, then the output. An Opus result carries its cover as a tag, fed as a second input
// through standard input; the caller must pass `input` on to run_tool along with the arguments.
EncodeCommand encode_command(const CompressionTarget& target, const fs::path& source, const fs::path& temp,
                             const AudioProbe& probe, const std::string& cover_image)
{
    EncodeCommand command;
    auto& a = command.arguments;
    a = {"-nostdin", "-hide_banner", "-v", "error", "-nostats", "-progress", "pipe:1", "-y", "-i", path_to_utf8(source)};
    const std::string mime = image_mime_for_codec(probe.cover_codec);
    const bool picture_tag = target.codec == CompressionCodec::opus && probe.cover_stream >= 0 && !cover_image.empty()
                             && !mime.empty();
    if (picture_tag) {
        command.input = picture_ffmetadata(
            picture_block_base64(cover_image, mime, probe.cover_width, probe.cover_height));
        a.insert(a.end(), {"-f", "ffmetadata", "-i", "pipe:0"});
    }
    a.insert(a.end(), {"-map", "0:a:0"});
    if (target.codec == CompressionCodec::flac && probe.cover_stream >= 0) {
        // FLAC keeps the picture as a picture block of its own.
        a.insert(a.end(), {"-map", "0:" + std::to_string(probe.cover_stream), "-c:v", "copy", "-disposition:v:0",
                           "attached_pic"});
    }
    // An explicit mapping switches off ffmpeg's automatic copying of tags, so the source (input 0)
    // has to be named beside the picture tag (input 1).
    if (picture_tag) a.insert(a.end(), {"-map_metadata", "0", "-map_metadata", "1"});
    if (target.codec == CompressionCodec::flac)
        a.insert(a.end(), {"-c:a", "flac", "-compression_level", "12"});
    else
        a.insert(a.end(), {"-c:a", "libopus", "-b:a", target.bitrate, "-vbr", "on", "-application", "audio"});
    // No "-f" is given for the output: ffmpeg picks the container by the extension, which is why
    // temporary names carry ".part" before it and not after.
    a.push_back(path_to_utf8(temp));
    return command;
}

std::optional<std::string> extract_cover(const fs::path& ffmpeg, const fs::path& source, const AudioProbe& probe,
                                         const std::function<bool()>& stop)
{
    if (probe.cover_stream < 0) return std::nullopt;
    // Copied without re-encoding, so the bytes still match the codec that image_mime_for_codec
    // translates.
    const ToolRun run = run_tool(ffmpeg,
                                 {"-nostdin", "-hide_banner", "-v", "error", "-i", path_to_utf8(source), "-map",
                                  "0:" + std::to_string(probe.cover_stream), "-c", "copy", "-frames:v", "1", "-f",
                                  "image2pipe", "pipe:1"},
                                 {60000, stop, {}, {}});
    if (!run.ok() || run.out.empty()) return std::nullopt;
    return run.out;
}

// ffmpeg repeats its progress block while it works, so the last valid line is the final position:
// "out_time_us=12500000" gives 12.5. Lines with "N/A" or a negative value are skipped.
std::optional<double> progress_seconds(const std::string& report)
{
    std::optional<double> last;
    for (const std::string& line : split_lines(report)) {
        constexpr std::string_view key = "out_time_us=";
        if (!starts_with(line, key)) continue;
        const std::string value = trim(std::string_view(line).substr(key.size()));
        long long us = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), us);
        if (error == std::errc() && end == value.data() + value.size() && us >= 0) last = static_cast<double>(us) / 1e6;
    }
    return last;
}

// Decodes the whole result, with -xerror turning a decoding error into a failed run, and compares
// the length reached with the source's. The source must therefore still be in place when this is
// called.
ResultCheck check_result(const fs::path& ffmpeg, const fs::path& result, const fs::path& source,
                         const AudioProbe& source_probe, std::optional<double> encoded_seconds, int timeout_ms,
                         const std::function<bool()>& stop)
{
    ResultCheck check;
    const ToolRun run = run_tool(ffmpeg,
                                 {"-nostdin", "-hide_banner", "-v", "error", "-nostats", "-progress", "pipe:1",
                                  "-xerror", "-i", path_to_utf8(result), "-map", "0:a", "-f", "null", "-"},
                                 {timeout_ms, stop, {}, {}});
    if (!run.ok()) {
        const std::string why = run.timed_out ? "time-out" : run.cancelled ? "cancelled" : trim(run.err);
        check.error = "decode check of the result failed: " + (why.empty() ? std::string("ffmpeg failed") : why);
        return check;
    }
    const std::optional<double> decoded = progress_seconds(run.out);
    if (!decoded) {
        check.error = "decode check of the result gave no length";
        return check;
    }
    check.decoded_seconds = *decoded;

    // What the source holds, by every measure that can be trusted for it.
    double expected = encoded_seconds.value_or(0);
    std::optional<std::uint64_t> payload;
    if (source_probe.pcm_bytes_per_second > 0) payload = pcm_payload_bytes(source);
    if (payload) {
        // The longest measure wins: 35,280,000 sample bytes at 176400 per second make 200 s, even
        // if the encoder reported 150 s because it stopped early.
        expected = std::max(expected, static_cast<double>(*payload) / source_probe.pcm_bytes_per_second);
    } else {
        // MP3 and raw AAC lengths may be guessed from the bit rate.
        const std::string ext = lower_extension(source);
        if (ext != ".mp3" && ext != ".aac") expected = std::max(expected, source_probe.duration);
    }
    check.expected_seconds = expected;
    // Half a second up to 100 s, beyond that 0.5 percent. For 200 s expected the tolerance is 1 s,
    // so 199.2 s pass and 198.5 s fail. A result longer than expected passes.
    const double tolerance = std::max(0.5, 0.005 * expected);
    if (check.decoded_seconds + tolerance < expected) {
        check.error = "the result lasts " + format_fixed(check.decoded_seconds, 2) + " s, the source holds "
                      + format_fixed(expected, 2) + " s";
        return check;
    }
    check.ok = true;
    return check;
}

} // namespace vel
