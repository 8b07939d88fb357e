#pragma once
// Reading audio through FFmpeg: a probe for the stream facts and a streaming
// decode to interleaved 32-bit float samples.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gen {

struct ProbeInfo {
    int channels = 0;           // 0 when unknown
    int sample_rate = 0;        // 0 when unknown
    double duration = 0;        // container duration in seconds, 0 when unknown
    std::int64_t bit_rate = 0;  // container bit rate, 0 when unknown
    std::string codec;          // codec name of the first audio stream
    bool has_audio = false;
};

// ffprobe of the first audio stream; nullopt with `error` when ffprobe fails.
std::optional<ProbeInfo> probe_audio(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                     int timeout_ms, std::string* error);

// Decodes the first audio stream with ffmpeg to `channels` interleaved float
// channels at `sample_rate`, handing over whole frames as they arrive.
// Returns false with `error` when ffmpeg cannot be started, fails, produces
// nothing, exceeds `timeout_ms` or `cancel` is raised (it is killed then).
bool decode_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& file, int channels,
                  int sample_rate, int timeout_ms,
                  const std::function<void(const float* interleaved, std::size_t frames)>& sink,
                  std::string* error, const std::atomic<bool>* cancel = nullptr);

// The argument form FFmpeg needs for a local file whatever its name looks like
// (a name beginning with "-" or holding a protocol prefix stays a file name).
std::string ffmpeg_file_argument(const std::filesystem::path& file);

} // namespace gen
