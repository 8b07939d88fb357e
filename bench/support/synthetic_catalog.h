#pragma once
// Synthetic catalogs for the benchmarks: records shaped like the generator's,
// with non-ASCII titles, a licence mix, keyword lists, every analysis number
// and fingerprints of realistic length. Deterministic for a given seed.

#include "core/json.h"

#include <cstddef>
#include <filesystem>
#include <random>

namespace vel::bench {

Json synthetic_record(std::size_t index, std::mt19937& rng);
Json synthetic_catalog(std::size_t count, unsigned seed = 20260604);

// Writes <folder>/<count>/assets/music_cache/music_library.json once (kept
// when it already exists with the same record count) and returns its path.
std::filesystem::path write_synthetic_catalog(const std::filesystem::path& folder, std::size_t count);

} // namespace vel::bench
