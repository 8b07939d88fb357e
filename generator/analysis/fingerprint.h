#pragma once
// Acoustic fingerprints (Chromaprint) and their similarity.

#include "core/json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// Raw 32-bit words of a compressed fingerprint; empty when it is not
// Chromaprint's compressed form. Decoded here rather than by the library,
// which prints an error line for each text it cannot read (one per record of
// a catalog full of them) and corrupts its memory on some garbage.
std::vector<std::uint32_t> decode_fingerprint(const std::string& compressed);

// True when `compressed` decodes to at least one word.
bool well_formed_fingerprint(std::string_view compressed);

// Fingerprints with their groups, looked up by the words they share. Only a
// fixed eighth of the word values is indexed (the same values for every
// fingerprint, so copies still meet), which keeps a 50k catalog small; the
// candidates are compared word by word.
class FingerprintIndex {
public:
    FingerprintIndex();
    ~FingerprintIndex();
    FingerprintIndex(FingerprintIndex&&) noexcept;
    FingerprintIndex& operator=(FingerprintIndex&&) noexcept;

    // Indexes every record of `records` (a JSON array) that has a well-formed
    // fingerprint and a group. Returns how many fingerprints were not usable.
    std::size_t add_grouped(const vel::Json& records);
    void add(const std::string& compressed, const std::vector<std::uint32_t>& words, const std::string& group);

    // The group of the most similar indexed fingerprint that is at least
    // SAME_RECORDING_SIMILARITY alike (an equal text counts), else empty.
    std::string match(const std::string& compressed, const std::vector<std::uint32_t>& words) const;

    // The group of `record` from now on: the one it has, else the matching
    // one, else a new group named after its fingerprint (which is indexed
    // then, so the next copy joins it). Empty without a usable fingerprint.
    std::string group_for(const vel::Json& record);

    std::size_t size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Best share of equal bits over the offsets within +-120 words whose overlap
// covers at least half of the shorter fingerprint; 0 when nothing overlaps.
double fingerprint_similarity(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

} // namespace gen
