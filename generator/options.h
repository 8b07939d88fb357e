#pragma once
// Command-line options of velmora-catalog (both the rebuild and the search form).

#include <filesystem>
#include <optional>
#include <string>

namespace gen {

struct GeneratorOptions {
    std::filesystem::path root;      // working folder (--root, default: current directory)
    bool reuse_json = false;         // --reuse-json: rebuild the outputs from the catalog
    bool verbose = false;            // --verbose
    std::optional<int> demo;         // --demo N
    // Search form
    std::optional<int> max_tracks;   // --max-tracks N (final number of tracks)
    double max_mb = 25;              // --max-mb M
    bool append_existing = false;    // --append-existing
    double min_duration = 10;        // --min-duration D
    double loopable_min_duration = 10; // --loopable-min-duration D
    std::string search_profile = "custom"; // --search-profile K
    std::string extra_query;         // --extra-query Q
    std::string archive_url;         // --archive-url / VELMORA_ARCHIVE_URL
    std::string commons_url;         // --commons-url / VELMORA_COMMONS_URL
    std::string contact;             // --contact / VELMORA_CONTACT (User-Agent contact address)
};

} // namespace gen
