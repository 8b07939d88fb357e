#pragma once
// The three-band display values (low, mid, high) of a track: decoded by ffmpeg
// into 8 kHz mono samples on a worker thread, reduced to one frame per 0.2 s;
// and the substitute animation drawn from a record's stored analysis values
// while no frames exist.

#include "core/background_jobs.h"
#include "core/json.h"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace vel {

struct BandFrame {
    double low = 0.0;
    double mid = 0.0;
    double high = 0.0;
    bool operator==(const BandFrame&) const = default;
};
using BandFrames = std::vector<BandFrame>;

inline constexpr double BAND_FRAME_SECONDS = 0.2;
inline constexpr int BAND_SAMPLE_RATE = 8000;
inline constexpr int BAND_FRAME_SAMPLES = 1600; // 0.2 s at 8 kHz
inline constexpr double BAND_MAX_SECONDS = 900.0;

// Raw levels of one frame of samples (not yet normalised).
BandFrame band_frame_levels(const std::int16_t* samples, std::size_t count);

// Per band: divided by the band's peak over all frames (1.0 when the peak is
// 0), limited to 0.03..1.0.
void normalize_band_frames(BandFrames& frames);

// Seconds to analyse: the duration (when non-zero) capped at 900, else 900.
double band_analysis_limit(std::optional<double> duration);

// ffmpeg arguments (without the program) for raw 8 kHz mono s16le on stdout.
QStringList band_analysis_arguments(const std::filesystem::path& file, double limit_seconds);

// Runs ffmpeg and reduces its output frame by frame while reading. Returns
// the normalised frames, or nothing (no ffmpeg, start failure, no frames).
// Blocking: call it on a worker thread. `ffmpeg` empty: find_ffmpeg().
std::optional<BandFrames> compute_band_frames(const std::filesystem::path& file, std::optional<double> duration,
                                              std::optional<std::filesystem::path> ffmpeg = std::nullopt);

// Starts compute_band_frames as a background job; a result reaches
// `context`'s thread (dropped when `context` is gone by then). Nothing is
// delivered without a result.
void start_band_analysis(BackgroundJobs& jobs, QObject* context, const std::filesystem::path& file,
                         std::optional<double> duration, std::function<void(BandFrames)> on_result);

// The stored values the substitute animation reads from a record.
struct BandSubstituteInput {
    double centroid = 1200.0;
    double energy = 0.35;
    double zcr = 0.08;
};
BandSubstituteInput band_substitute_input(const Json* record);
BandFrame substitute_band_levels(const BandSubstituteInput& input, double wall_seconds);

// The frame for a playback position: the frame index wraps around beyond the
// analysed length; without frames the substitute animation.
BandFrame band_levels_at(const BandFrames& frames, double position, const BandSubstituteInput& input,
                         double wall_seconds);

} // namespace vel
