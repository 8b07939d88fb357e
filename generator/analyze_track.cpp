/*
 * Measures one audio file and returns the result as a JSON object. ffprobe is asked for the
 * stream's properties first, since they fix the channel count and sample rate of the decode. The
 * file is then decoded once, and each block goes to the loudness, feature and fingerprint
 * collectors, which are finished after the last block. Their values fill both the rounded result
 * fields and the Measurements from which add_verdicts draws its conclusions. Early failures leave
 * through one lambda that marks the result as failed.
 */
#include "analyze_track.h"

#include "analysis/decoder.h"
#include "analysis/features.h"
#include "analysis/fingerprint.h"
#include "analysis/loudness.h"
#include "analysis/shell_quote.h"
#include "analysis/verdicts.h"
#include "core/ffmpeg_tools.h"

#include <cmath>
#include <system_error>
#include <vector>

namespace gen {
namespace {

// Scales, rounds half away from zero and scales back: 1.2345 with 2 decimals becomes 123.45, then
// 123, then 1.23.
double rounded(double v, int decimals)
{
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// A configured path wins, then the one found, then the bare program name. Callers search only when
// no path is configured.
std::filesystem::path tool(const std::filesystem::path& given, std::optional<std::filesystem::path> found, const char* name)
{
    if (!given.empty())
        return given;
    return found ? *found : std::filesystem::path(name);
}

} // namespace

vel::Json analyze_local_file(const std::filesystem::path& path, const vel::Json& metadata, const AnalysisOptions& options)
{
    vel::Json out = vel::Json::object();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    // Returns a copy of what has been gathered so far, so size_mb, and duration if set, survive in
    // a failed result.
    auto fail = [&](const std::string& why) {
        out["analysis_status"] = "failed";
        out["analysis_error"] = why;
        out["playback_fit"] = false;
        out["playback_fit_reason"] = "not fit: analysis failed";
        return out;
    };
    // The error from file_size is tested first, because is_regular_file reuses the same variable
    // and would overwrite it.
    if (ec || !std::filesystem::is_regular_file(path, ec))
        return fail("file not found: " + path.string());
    const double size_mb = rounded(static_cast<double>(bytes) / (1024.0 * 1024.0), 2);
    out["size_mb"] = size_mb;

    const auto ffprobe = tool(options.ffprobe, options.ffprobe.empty() ? vel::find_ffprobe() : std::nullopt, "ffprobe");
    const auto ffmpeg = tool(options.ffmpeg, options.ffmpeg.empty() ? vel::find_ffmpeg() : std::nullopt, "ffmpeg");

    std::string error;
    const auto probe = probe_audio(ffprobe, path, options.timeout_ms, &error);
    if (!probe)
        return fail(error);
    if (!probe->has_audio)
        return fail("no audio stream");

    // Anything other than mono is decoded as two channels, an unknown count of 0 included, so the
    // callback handles just two layouts.
    const int channels = probe->channels == 1 ? 1 : 2;
    int rate = probe->sample_rate;
    // An unknown rate becomes 44100; others are held between 8000 and 48000, so 96000 is decoded
    // at 48000. The collectors and the decoder must all be given this same value.
    if (rate <= 0)
        rate = 44100;
    else if (rate > 48000)
        rate = 48000; // the measures need nothing above 24 kHz
    else if (rate < 8000)
        rate = 8000;

    FeatureAccumulator features(rate);
    LoudnessMeter loudness(channels, rate);
    FingerprintBuilder fingerprint(rate);
    std::vector<float> mono;
    std::size_t clipped = 0, samples = 0;

    const bool decoded = decode_audio(
        ffmpeg, path, channels, rate, options.timeout_ms,
        [&](const float* x, std::size_t frames) {
            loudness.push(x, frames);
            const std::size_t n = frames * static_cast<std::size_t>(channels);
            // Counts single samples, not frames: a stereo block of 1000 frames adds 2000 to the
            // total. Each comparison adds 0 or 1.
            for (std::size_t i = 0; i < n; ++i)
                clipped += std::fabs(x[i]) >= 0.9999f;
            samples += n;
            const float* m = x;
            // Loudness needs the separate channels and has already had them. The other two
            // collectors take one channel, so stereo is averaged into a buffer reused between
            // blocks, and mono is passed on without a copy.
            if (channels == 2) {
                mono.resize(frames);
                for (std::size_t i = 0; i < frames; ++i)
                    mono[i] = 0.5f * (x[2 * i] + x[2 * i + 1]);
                m = mono.data();
            }
            features.push(m, frames);
            fingerprint.push(m, frames);
        },
        &error, options.cancel);
    if (!decoded) {
        // The probed length is still worth reporting when the decode fails.
        if (probe->duration > 0)
            out["duration"] = rounded(probe->duration, 3);
        return fail(error);
    }

    Measurements meas;
    meas.features = features.finish();
    const LoudnessValues lv = loudness.finish();
    meas.loudness_lufs = lv.integrated_lufs;
    meas.loudness_range_lu = lv.range_lu;
    meas.codec = probe->codec;
    meas.clipped_fraction = samples ? static_cast<double>(clipped) / static_cast<double>(samples) : 0.0;
    const FeatureValues& f = meas.features;
    // Without a probed rate the average over the whole file is used: 4,000,000 bytes over 200 s
    // give 160,000 bits per second. A zero duration leaves it at 0, meaning unknown.
    meas.bit_rate = probe->bit_rate > 0 ? probe->bit_rate
                    : f.duration > 0    ? static_cast<std::int64_t>(std::llround(bytes * 8.0 / f.duration))
                                        : 0;
    const std::string fp = fingerprint.finish();

    vel::Json result = vel::Json::object();
    result["duration"] = rounded(f.duration, 3);
    result["size_mb"] = size_mb;
    result["bit_rate"] = meas.bit_rate;
    result["audio_codec"] = probe->codec;
    // Reports the file's own rate and channels, not those chosen for decoding, unless the probe
    // did not know them.
    result["sample_rate"] = probe->sample_rate > 0 ? probe->sample_rate : rate;
    result["channels"] = probe->channels > 0 ? probe->channels : channels;
    result["rms_db"] = rounded(f.rms_db, 2);
    result["spectral_centroid_hz"] = rounded(f.spectral_centroid_hz, 1);
    result["spectral_flatness"] = rounded(f.spectral_flatness, 4);
    result["zero_crossing_rate"] = rounded(f.zero_crossing_rate, 5);
    result["energy_variation"] = rounded(f.energy_variation, 4);
    result["repeatability_score"] = rounded(f.repeatability_score, 1);
    // Loudness without a value is written as null, so the key is always there. The fingerprint
    // keys, in contrast, are left out when there is none.
    result["loudness_lufs"] = lv.integrated_lufs ? vel::Json(rounded(*lv.integrated_lufs, 2)) : vel::Json(nullptr);
    result["loudness_range_lu"] = lv.range_lu ? vel::Json(rounded(*lv.range_lu, 2)) : vel::Json(nullptr);
    if (!fp.empty()) {
        result["audio_fingerprint"] = fp;
        result["fingerprint_method"] = FINGERPRINT_METHOD;
    }
    // The verdicts work from the unrounded values in meas, so rounding for display cannot push a
    // value over a threshold.
    add_verdicts(result, meas, metadata, {options.min_duration, options.loopable_min_duration});
    // Fingerprints need a few seconds of sound; without one the track is still usable.
    result["analysis_status"] = fp.empty() || !loudness.ok() ? "partial" : "ok";
    // The record's path is preferred because the analysed file may be a temporary one, as with the
    // demo tracks, which move to their final place later.
    std::string shown = vel::string_field(metadata, "local_path");
    if (shown.empty())
        shown = path.string();
    result["video_cli"] = video_command_line(shown);
    return result;
}

} // namespace gen
