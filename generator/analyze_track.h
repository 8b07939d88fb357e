#pragma once
// Analysis of one local audio file into the record fields the application
// reads (duration, levels, spectrum, loop and quality verdicts, fingerprint).

#include "core/json.h"

#include <filesystem>
#include <string>

namespace gen {

struct AnalysisOptions {
    double min_duration = 10.0;          // shorter tracks are not long_enough
    double loopable_min_duration = 10.0; // shorter tracks are never technical loop candidates
    std::filesystem::path ffmpeg;        // empty: vel::find_ffmpeg()
    std::filesystem::path ffprobe;       // empty: vel::find_ffprobe()
    int timeout_ms = 600000;             // per child process
};

// Analyses `path` and returns a JSON object with the analysis fields:
// duration, size_mb, bit_rate, rms_db, spectral_centroid_hz, spectral_flatness,
// zero_crossing_rate, energy_variation, repeatability_score, loudness_lufs,
// loudness_range_lu, audio_fingerprint, fingerprint_method, quality_score,
// quality_reason, quality_explanation, music_direction, music_direction_reason,
// playback_fit, playback_fit_reason, long_enough, explicit_loop,
// technical_loop_candidate, broadband_noise, analysis_status, video_cli.
//
// `metadata` is the record as known so far (title, creator, keywords,
// description, local_path ...); it steers music_direction and explicit_loop,
// and video_cli uses its local_path (else `path`). It is not modified.
//
// Never throws: when the file cannot be decoded the result has
// analysis_status "failed" and analysis_error with the reason (plus size_mb
// when the file exists). fingerprint_group is not set here: it needs the
// whole catalog, see assign_fingerprint_groups.
vel::Json analyze_local_file(const std::filesystem::path& path,
                             const vel::Json& metadata = vel::Json::object(),
                             const AnalysisOptions& options = {});

// Sets fingerprint_group on every record of `records` (a JSON array of record
// objects) that has an audio_fingerprint: records whose fingerprints are at
// least 0.9 similar (transitively) share one group name "fp-<10 hex>".
// Records without a usable fingerprint lose a stale fingerprint_group.
void assign_fingerprint_groups(vel::Json& records);

} // namespace gen
