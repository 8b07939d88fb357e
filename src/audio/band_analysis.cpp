/*
 * Decodes the start of a track with ffmpeg and turns each run of 1600 samples into low, mid and
 * high levels for display. start_band_analysis() moves the work to a background job, where
 * compute_band_frames() reads the pipe, calls band_frame_levels() for each full frame and
 * normalises last, since the peaks are known only then. band_levels_at() later picks the frame for
 * a playback position, or moving values built from stored record numbers while the list is empty.
 * The functions share no state between calls.
 */
#include "audio/band_analysis.h"

#include "core/paths.h"
#include "core/ffmpeg_tools.h"
#include "core/record.h"

#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vel {

namespace {
constexpr int FRAME_BYTES = BAND_FRAME_SAMPLES * 2;
constexpr int LOW_BLOCK = 16;
constexpr int EXIT_WAIT_MS = 2000;


std::int16_t sample_at(const char* bytes, std::size_t i)
{
    // Low byte first. The casts to unsigned stop a low byte of 0x80 or more from sign-extending
    // over the high byte: FF 00 gives 255, 00 80 gives -32768.
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
}

double clamp_level(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

// A stored number, with the fallback when absent, non-numeric or 0.
double stored_or(const Json* record, const char* key, double fallback)
{
    if (!record)
        return fallback;
    const auto v = numeric_value(*record, key);
    return (v && std::isfinite(*v) && *v != 0.0) ? *v : fallback;
}
} // namespace

BandFrame band_frame_levels(const std::int16_t* s, std::size_t n)
{
    if (n == 0)
        return {};
    // Summed as double, because 1600 squares of up to 2^30 would overflow an int.
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i)
        squares += double(s[i]) * s[i];
    const double overall = std::floor(std::sqrt(squares / double(n))) / 32768.0;

    double low_sum = 0;
    std::size_t blocks = 0;
    // Averaging 16 samples (2 ms) cancels fast swings and keeps slow ones. A constant 16384 gives
    // low 0.5, samples alternating between +16384 and -16384 give 0. A short last block is divided
    // by its own length.
    for (std::size_t start = 0; start < n; start += LOW_BLOCK, ++blocks) {
        const std::size_t end = std::min(n, start + LOW_BLOCK);
        double sum = 0;
        for (std::size_t i = start; i < end; ++i)
            sum += s[i];
        low_sum += std::abs(sum / double(end - start));
    }
    const double low = low_sum / double(blocks) / 32768.0;

    double diff = 0;
    for (std::size_t i = 1; i < n; ++i)
        diff += std::abs(double(s[i]) - double(s[i - 1]));
    // Mean step between neighbours: 0 for a constant signal, 1.0 for the alternating one. A single
    // sample has no neighbour, hence the test against dividing by zero.
    const double high = n > 1 ? diff / double(n - 1) / 32768.0 : 0.0;

    // Mid is the overall loudness less a share of the low band: the constant 16384 gives 0.5 -
    // 0.35 * 0.5 = 0.325.
    return {low, std::max(0.0, overall - 0.35 * low), high};
}

void normalize_band_frames(BandFrames& frames)
{
    double peak_low = 0, peak_mid = 0, peak_high = 0;
    for (const auto& f : frames) {
        peak_low = std::max(peak_low, f.low);
        peak_mid = std::max(peak_mid, f.mid);
        peak_high = std::max(peak_high, f.high);
    }
    // A silent band would divide 0 by 0; with 1.0 its frames end at the floor of 0.03. With a peak
    // of 0.5, a level of 0.25 becomes 0.5 and 0.01 becomes 0.02, raised to 0.03.
    if (peak_low == 0)
        peak_low = 1.0;
    if (peak_mid == 0)
        peak_mid = 1.0;
    if (peak_high == 0)
        peak_high = 1.0;
    for (auto& f : frames) {
        f.low = clamp_level(f.low / peak_low, 0.03, 1.0);
        f.mid = clamp_level(f.mid / peak_mid, 0.03, 1.0);
        f.high = clamp_level(f.high / peak_high, 0.03, 1.0);
    }
}

double band_analysis_limit(std::optional<double> duration)
{
    // Negative, infinite and NaN durations also get the full 900 s; 180 stays 180 and 1200 becomes
    // 900.
    if (duration && std::isfinite(*duration) && *duration > 0)
        return std::min(*duration, BAND_MAX_SECONDS);
    return BAND_MAX_SECONDS;
}

QStringList band_analysis_arguments(const std::filesystem::path& file, double limit_seconds)
{
    return {QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-i"),  path_qs(file),
            QStringLiteral("-t"),  QString::number(limit_seconds, 'f', 3),
            QStringLiteral("-ac"), QStringLiteral("1"),     QStringLiteral("-ar"), QString::number(BAND_SAMPLE_RATE),
            QStringLiteral("-f"),  QStringLiteral("s16le"), QStringLiteral("-")};
}

std::optional<BandFrames> compute_band_frames(const std::filesystem::path& file, std::optional<double> duration,
                                              std::optional<std::filesystem::path> ffmpeg)
{
    if (!ffmpeg)
        ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        return std::nullopt;

    QProcess proc;
    proc.setProgram(path_qs(*ffmpeg));
    proc.setArguments(band_analysis_arguments(file, band_analysis_limit(duration)));
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start();
    if (!proc.waitForStarted(-1))
        return std::nullopt;

    BandFrames frames;
    QByteArray pending;
    std::vector<std::int16_t> samples(BAND_FRAME_SAMPLES);
    auto take_frames = [&] {
        qsizetype offset = 0;
        // With 5000 bytes pending, one frame of 3200 is taken and 1800 wait for the next read. The
        // used bytes are removed once, after the loop.
        while (pending.size() - offset >= FRAME_BYTES) {
            const char* bytes = pending.constData() + offset;
            for (int i = 0; i < BAND_FRAME_SAMPLES; ++i)
                samples[i] = sample_at(bytes, i);
            frames.push_back(band_frame_levels(samples.data(), samples.size()));
            offset += FRAME_BYTES;
        }
        pending.remove(0, offset);
    };
    // Frames are reduced as the bytes arrive, so memory stays at one frame
    // whatever the length of the track.
    while (true) {
        // Buffered bytes are tested first, since waitForReadyRead() waits for new data and could
        // block on output that has already arrived.
        if (proc.bytesAvailable() > 0 || proc.waitForReadyRead(-1)) {
            pending += proc.readAllStandardOutput();
            take_frames();
            continue;
        }
        break; // no more output: ffmpeg closed its side
    }
    pending += proc.readAllStandardOutput();
    take_frames(); // a trailing partial frame stays in `pending` and is dropped

    // Closed output does not mean the process has exited, so it gets two seconds before it is
    // killed and reaped.
    if (proc.state() != QProcess::NotRunning && !proc.waitForFinished(EXIT_WAIT_MS)) {
        proc.kill();
        proc.waitForFinished(-1);
    }
    if (frames.empty())
        return std::nullopt;
    normalize_band_frames(frames);
    return frames;
}

void start_band_analysis(BackgroundJobs& jobs, QObject* context, const std::filesystem::path& file,
                         std::optional<double> duration, std::function<void(BandFrames)> on_result)
{
    jobs.run(
        context,
        [file, duration](const CancelToken&) -> std::optional<BandFrames> {
            // Any exception ends here as "no result", so the job's second function simply does not
            // call on_result.
            try {
                return compute_band_frames(file, duration);
            } catch (...) {
                return std::nullopt;
            }
        },
        [on_result = std::move(on_result)](std::optional<BandFrames> frames) {
            if (frames)
                on_result(std::move(*frames));
        });
}

BandSubstituteInput band_substitute_input(const Json* record)
{
    BandSubstituteInput in;
    in.centroid = stored_or(record, "spectral_centroid_hz", 1200.0);
    in.energy = stored_or(record, "energy_variation", 0.35);
    in.zcr = stored_or(record, "zero_crossing_rate", 0.08);
    return in;
}

BandFrame substitute_band_levels(const BandSubstituteInput& in, double wall_seconds)
{
    // The three sines run at different rates so the bars do not move in step. With the default
    // input and phase 0 the levels are about 0.45, 0.66 and 0.50; a higher centroid lowers low and
    // raises high.
    const double phase = wall_seconds * 3.0;
    const double low = (2200.0 - std::min(in.centroid, 2200.0)) / 2200.0 + 0.2 * std::abs(std::sin(phase));
    const double mid = 0.45 + in.energy * 0.6 + 0.15 * std::abs(std::sin(1.4 * phase));
    const double high = std::min(1.0, in.centroid / 3500.0 + in.zcr * 2.0) + 0.18 * std::abs(std::sin(1.9 * phase));
    return {clamp_level(low, 0.05, 1.0), clamp_level(mid, 0.05, 1.0), clamp_level(high, 0.05, 1.0)};
}

BandFrame band_levels_at(const BandFrames& frames, double position, const BandSubstituteInput& input,
                         double wall_seconds)
{
    if (frames.empty())
        return substitute_band_levels(input, wall_seconds);
    const double p = std::isfinite(position) ? std::max(0.0, position) : 0.0;
    // Wrapped while still a double, so a huge position cannot overflow the integer conversion.
    // With 4500 frames, 905.1 s is slot 4525 and shows frame 25.
    const double slot = std::fmod(std::floor(p / BAND_FRAME_SECONDS), double(frames.size()));
    const auto index = std::min(static_cast<std::size_t>(slot), frames.size() - 1);
    return frames[index];
}

} // namespace vel
