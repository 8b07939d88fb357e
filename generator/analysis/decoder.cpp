/*
 * Runs ffprobe and ffmpeg as child processes and blocks the calling thread until they end, fail or
 * run out of time. The probe collects one JSON answer and picks the container facts and the first
 * audio stream from it. The decoder reads raw float samples from ffmpeg's standard output,
 * regroups them into whole frames and passes them to the caller's sink while ffmpeg is still
 * working. Both share the same form of file argument and of error text, and keep no state between
 * calls.
 */
#include "analysis/decoder.h"

#include "core/json.h"
#include "core/text.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <cstring>
#include <vector>

namespace gen {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Call it once the process has ended, since it reads the exit status, and it uses up the standard
// error output. Exit code 1 with the output "bad data" becomes "ffprobe failed (exit code 1): bad
// data".
std::string process_error_text(QProcess& proc, const char* what)
{
    std::string err = vel::trim(proc.readAllStandardError().toStdString());
    // The limit counts bytes and can cut a multi-byte character in two, so sanitize_utf8 has to
    // run after it.
    if (err.size() > 600)
        err = err.substr(0, 600) + "...";
    std::string text = std::string(what) + " failed";
    if (proc.exitStatus() == QProcess::CrashExit)
        text += " (crashed)";
    else
        text += " (exit code " + std::to_string(proc.exitCode()) + ")";
    if (!err.empty())
        text += ": " + vel::sanitize_utf8(err);
    return text;
}

} // namespace

std::string ffmpeg_file_argument(const std::filesystem::path& file)
{
    // In the directory /music, "-a.mp3" becomes "file:/music/-a.mp3".
    return "file:" + std::filesystem::absolute(file).string();
}

std::optional<ProbeInfo> probe_audio(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                     int timeout_ms, std::string* error)
{
    QProcess proc;
    const QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"), QStringLiteral("json"),
                              QStringLiteral("-show_entries"),
                              QStringLiteral("format=duration,bit_rate:stream=codec_type,codec_name,channels,sample_rate"),
                              vel::qs(ffmpeg_file_argument(file))};
    proc.start(qpath(ffprobe), args);
    if (!proc.waitForStarted(15000)) {
        if (error)
            *error = "cannot start ffprobe (" + ffprobe.string() + ")";
        return std::nullopt;
    }
    // Nothing is sent to the child; closing its input gives it end of file instead of a pipe it
    // could wait on.
    proc.closeWriteChannel();
    if (!proc.waitForFinished(timeout_ms)) {
        // The short wait after the kill lets the child go away before proc is destroyed.
        proc.kill();
        proc.waitForFinished(2000);
        if (error)
            *error = "ffprobe took longer than " + std::to_string(timeout_ms / 1000) + " s";
        return std::nullopt;
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        if (error)
            *error = process_error_text(proc, "ffprobe");
        return std::nullopt;
    }
    const QByteArray out = proc.readAllStandardOutput();
    // The view borrows the bytes of out, which therefore has to stay unchanged during the parse.
    auto doc = vel::parse_json(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
    if (!doc || !doc->is_object()) {
        if (error)
            *error = "ffprobe gave no readable answer";
        return std::nullopt;
    }
    ProbeInfo info;
    // ffprobe writes some numbers as JSON strings (duration, bit_rate, sample_rate) and others as
    // plain numbers (channels), so both forms are read. Missing fields and text such as "N/A" end
    // up as 0, the value ProbeInfo uses for unknown.
    auto number = [](const vel::Json& v) -> double {
        if (v.is_number())
            return v.get<double>();
        if (v.is_string()) {
            try {
                return std::stod(v.get<std::string>());
            } catch (...) {
            }
        }
        return 0;
    };
    const vel::Json& format = vel::field(*doc, "format");
    info.duration = number(vel::field(format, "duration"));
    info.bit_rate = static_cast<std::int64_t>(number(vel::field(format, "bit_rate")));
    const vel::Json& streams = vel::field(*doc, "streams");
    if (streams.is_array()) {
        // Stops at the first audio stream, the same one decode_audio selects with 0:a:0. A file
        // without audio is still a successful probe, with has_audio left false.
        for (const auto& s : streams) {
            if (vel::string_field(s, "codec_type") != "audio")
                continue;
            info.has_audio = true;
            info.codec = vel::string_field(s, "codec_name");
            info.channels = static_cast<int>(number(vel::field(s, "channels")));
            info.sample_rate = static_cast<int>(number(vel::field(s, "sample_rate")));
            break;
        }
    }
    return info;
}

// The sink runs on the calling thread, and its pointer is good for the duration of that call, as
// the buffer is reused. Frames may already have been delivered when this returns false, so the
// caller must discard partial results. channels must be at least 1 because the frame size is used
// as a divisor.
bool decode_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& file, int channels,
                  int sample_rate, int timeout_ms,
                  const std::function<void(const float* interleaved, std::size_t frames)>& sink,
                  std::string* error, const std::atomic<bool>* cancel)
{
    QProcess proc;
    // ffmpeg does the channel mixing and resampling itself. The output is headerless little-endian
    // float data, which is copied as it is into host floats below.
    const QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                              QStringLiteral("error"), QStringLiteral("-i"), vel::qs(ffmpeg_file_argument(file)),
                              QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn"), QStringLiteral("-sn"),
                              QStringLiteral("-dn"), QStringLiteral("-ac"), QString::number(channels),
                              QStringLiteral("-ar"), QString::number(sample_rate), QStringLiteral("-f"),
                              QStringLiteral("f32le"), QStringLiteral("-acodec"), QStringLiteral("pcm_f32le"),
                              QStringLiteral("pipe:1")};
    proc.setReadChannel(QProcess::StandardOutput);
    proc.start(qpath(ffmpeg), args);
    if (!proc.waitForStarted(15000)) {
        if (error)
            *error = "cannot start ffmpeg (" + ffmpeg.string() + ")";
        return false;
    }
    proc.closeWriteChannel();

    const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels);
    std::vector<char> pending; // bytes of a frame split across two reads
    std::vector<float> aligned;
    std::size_t total_frames = 0;
    QElapsedTimer clock;
    clock.start();
    bool timed_out = false;
    bool cancelled = false;

    // Pipe reads can end anywhere, even inside a sample. With two channels a frame is 8 bytes: a
    // 20-byte chunk delivers 2 frames and keeps 4 bytes, and a following 12-byte chunk completes 2
    // more.
    auto consume = [&](const QByteArray& chunk) {
        pending.insert(pending.end(), chunk.constData(), chunk.constData() + chunk.size());
        const std::size_t frames = pending.size() / frame_bytes;
        if (frames == 0)
            return;
        aligned.resize(frames * static_cast<std::size_t>(channels));
        std::memcpy(aligned.data(), pending.data(), frames * frame_bytes);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
        total_frames += frames;
        sink(aligned.data(), frames);
    };

    for (;;) {
        // Buffered output is drained before the process state is checked, so data that arrived
        // just before the exit is not lost.
        if (proc.bytesAvailable() > 0) {
            consume(proc.read(1 << 20));
            continue;
        }
        if (proc.state() == QProcess::NotRunning)
            break;
        if (cancel && cancel->load()) {
            cancelled = true;
            break;
        }
        // The limit covers the whole decode, including time spent in the sink, and not each single
        // wait.
        const int left = timeout_ms - static_cast<int>(clock.elapsed());
        if (left <= 0) {
            timed_out = true;
            break;
        }
        // A wait returns as soon as data arrives; the short one only bounds
        // how long a raised cancel flag goes unseen.
        proc.waitForReadyRead(std::min(left, cancel ? 100 : 1000));
    }
    if (timed_out || cancelled) {
        proc.kill();
        proc.waitForFinished(2000);
        if (error)
            *error = cancelled ? std::string("decoding cancelled")
                               : "ffmpeg took longer than " + std::to_string(timeout_ms / 1000) + " s";
        return false;
    }
    proc.waitForFinished(5000);
    // Remaining bytes go out before the exit code is judged; an incomplete last frame stays in
    // pending and is dropped.
    if (proc.bytesAvailable() > 0)
        consume(proc.readAll());
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        if (error)
            *error = process_error_text(proc, "ffmpeg decoding");
        return false;
    }
    // A clean exit without samples counts as a failure, so true means that the sink received at
    // least one frame.
    if (total_frames == 0) {
        if (error)
            *error = "ffmpeg decoded no audio samples";
        return false;
    }
    return true;
}

} // namespace gen
