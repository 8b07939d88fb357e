#pragma once
// Command-line options of velmora-catalog (the rebuild, search and demo forms).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

inline constexpr const char* DEFAULT_ARCHIVE_URL = "https://archive.org";
inline constexpr const char* DEFAULT_COMMONS_URL = "https://commons.wikimedia.org/w/api.php";

struct ParsedOptions {
    GeneratorOptions options;
    bool help = false;     // --help / -h was given
    std::string error;     // not empty: the arguments are unusable
};

// Parses the arguments after the program name. Both "--flag value" and
// "--flag=value" are accepted. Environment variables fill the archive
// addresses and the contact when the options are absent. The root defaults
// to the current directory and is made absolute.
ParsedOptions parse_options(const std::vector<std::string>& args);

// The --help text.
std::string help_text(const std::string& program);

} // namespace gen
