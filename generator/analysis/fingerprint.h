#pragma once
// Acoustic fingerprints (Chromaprint) and their similarity.

#include "core/json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gen {

inline constexpr const char* FINGERPRINT_METHOD = "chromaprint";
inline constexpr double SAME_RECORDING_SIMILARITY = 0.9;

class FingerprintBuilder {
public:
    // Fingerprints the first `max_seconds` of a mono stream.
    FingerprintBuilder(int sample_rate, double max_seconds = 120.0);
    ~FingerprintBuilder();
    FingerprintBuilder(const FingerprintBuilder&) = delete;
    FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

    void push(const float* mono, std::size_t count);
    // The compressed, base64 fingerprint; empty when the audio was too short
    // or Chromaprint failed.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Raw 32-bit words of a compressed fingerprint; empty when it cannot be decoded.
std::vector<std::uint32_t> decode_fingerprint(const std::string& compressed);

// Best share of equal bits over the offsets within +-120 words whose overlap
// covers at least half of the shorter fingerprint; 0 when nothing overlaps.
double fingerprint_similarity(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

} // namespace gen
