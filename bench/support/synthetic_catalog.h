#pragma once
// Synthetic catalogs for the benchmarks: records shaped like the generator's,
// with non-ASCII titles, a licence mix, keyword lists, every analysis number
// and fingerprints of realistic length. Deterministic for a given seed.

#include "core/json.h"

#include <cstddef>
#include <filesystem>
#include <random>

namespace vel::bench {

// Raise when synthetic_record changes what it writes, so kept catalogs of the
// old shape are made again.
inline constexpr int SYNTHETIC_SHAPE_VERSION = 2;
inline constexpr unsigned SYNTHETIC_SEED = 20260604;

Json synthetic_record(std::size_t index, std::mt19937& rng);
Json synthetic_catalog(std::size_t count, unsigned seed = SYNTHETIC_SEED);

// Writes <folder>/<count>/assets/music_cache/music_library.json and returns
// its path. A file from an earlier run is kept only when the stamp beside it
// (`music_library.json.synthetic`) says it holds `count` records of this
// shape and seed and its size is unchanged; otherwise it is made again.
// Both files are replaced atomically. Throws when they cannot be written.
std::filesystem::path write_synthetic_catalog(const std::filesystem::path& folder, std::size_t count,
                                              unsigned seed = SYNTHETIC_SEED);
bool synthetic_catalog_is_current(const std::filesystem::path& file, std::size_t count, unsigned seed = SYNTHETIC_SEED);
std::filesystem::path synthetic_stamp_path(const std::filesystem::path& file);

} // namespace vel::bench
