#pragma once
// Signal measurements over the mono mix of a track, computed while the
// samples stream in: level, zero crossings, spectrum (centroid, flatness),
// energy variation and the material needed to judge the loop junction.

#include <cstddef>
#include <memory>
#include <vector>

namespace gen {

struct FeatureValues {
    double duration = 0;             // seconds
    double rms_db = -120;            // dBFS of the whole track
    double peak = 0;                 // largest absolute sample
    double zero_crossing_rate = 0;   // sign changes per sample pair
    double spectral_centroid_hz = 0; // magnitude-weighted mean frequency
    double spectral_flatness = 0;    // geometric over arithmetic mean of the averaged power spectrum
    double energy_variation = 0;     // coefficient of variation of the 250 ms RMS
    double repeatability_score = 0;  // 0..100, how seamlessly the end joins the start
    // Components of the repeatability score, each 0..1 (for explanations and tests).
    double junction_spectrum = 0;
    double junction_level = 0;
    double junction_wave = 0;
    double edge_presence = 0;
    double periodicity = 0;
};

class FeatureAccumulator {
public:
    explicit FeatureAccumulator(int sample_rate);
    ~FeatureAccumulator();
    FeatureAccumulator(const FeatureAccumulator&) = delete;
    FeatureAccumulator& operator=(const FeatureAccumulator&) = delete;

    void push(const float* mono, std::size_t count);
    FeatureValues finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Convenience for whole buffers (tests, benchmarks).
FeatureValues measure_features(const std::vector<float>& mono, int sample_rate);

} // namespace gen
