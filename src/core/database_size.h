#pragma once
// How much disk space the library takes inside its cache folder, in parts:
// the database, the catalog, the exports, the tracks, the previews and the
// player's cache. Measured on demand; a missing file or folder counts 0.

#include "core/json.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vel {

struct DatabaseSizeParts {
    std::uint64_t sqlite = 0;
    std::uint64_t json = 0;
    std::uint64_t exports = 0;
    std::uint64_t tracks = 0;
    std::uint64_t previews = 0;
    std::uint64_t player = 0;
    std::uint64_t total() const { return sqlite + json + exports + tracks + previews + player; }
};

// The export files counted under HTML/Exports, in the cache folder.
const std::vector<std::string>& database_export_files();

DatabaseSizeParts measure_database_size();

// The mapping: <part>_bytes and <part>_mb (bytes / 1048576) for sqlite,
// json, exports, tracks, previews, player and total.
Json database_size_parts();
Json database_size_mapping(const DatabaseSizeParts& parts);

// The rows of the window, in order: label ("SQLite", ..., "Gesamt"/"Total")
// and bytes.
std::vector<std::pair<std::string, std::uint64_t>> database_size_rows(const DatabaseSizeParts& parts,
                                                                      const std::string& lang);

} // namespace vel
