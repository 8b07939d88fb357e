#pragma once
// Analysis of one local audio file into the record fields the application
// reads (duration, levels, spectrum, loop and quality verdicts, fingerprint).

#include "core/json.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace gen {

struct AnalysisOptions {
    double min_duration = 10.0;          // shorter tracks are not long_enough
    double loopable_min_duration = 10.0; // shorter tracks are never technical loop candidates
    std::filesystem::path ffmpeg;        // empty: vel::find_ffmpeg()
    std::filesystem::path ffprobe;       // empty: vel::find_ffprobe()
    int timeout_ms = 600000;             // per child process
    // When set and raised, a running decode is ended (the result is "failed").
    const std::atomic<bool>* cancel = nullptr;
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

// Gives every record of `records` (a JSON array of record objects) with a
// usable audio_fingerprint a fingerprint_group, keeping the groups records
// already have: a record without one joins the group of the most similar
// record that is at least 0.9 alike, else starts a group "fp-<10 hex>" of
// its own (copies later in the list then join it). Records without a usable
// fingerprint lose a stale fingerprint_group. Fingerprints that are not
// Chromaprint data are skipped quietly; the return value counts them.
std::size_t assign_fingerprint_groups(vel::Json& records);

} // namespace gen
