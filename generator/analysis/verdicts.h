#pragma once
// Verdicts drawn from the measurements of a track: quality score and its
// explanation, music direction, playback fitness and the loop and noise flags.

#include "analysis/features.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace gen {

struct Measurements {
    FeatureValues features;
    std::optional<double> loudness_lufs;
    std::optional<double> loudness_range_lu;
    std::int64_t bit_rate = 0;        // bits per second, 0 when unknown
    std::string codec;                // e.g. "mp3", "flac", "pcm_s16le"
    double clipped_fraction = 0;      // share of samples at full scale
};

struct VerdictLimits {
    double min_duration = 10.0;
    double loopable_min_duration = 10.0;
};

bool is_lossless_codec(const std::string& codec);

// Adds quality_score, quality_reason, quality_explanation, music_direction,
// music_direction_reason, playback_fit, playback_fit_reason, long_enough,
// explicit_loop, technical_loop_candidate and broadband_noise to `out`.
// `metadata` supplies title, keywords, description and similar texts.
void add_verdicts(vel::Json& out, const Measurements& m, const vel::Json& metadata, const VerdictLimits& limits);

// The texts of the record that describe it (title, keywords, description,
// subject, genre, collection), case-folded and joined by blanks.
std::string descriptive_text(const vel::Json& metadata);

} // namespace gen
