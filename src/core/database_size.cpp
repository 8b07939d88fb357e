/*
 * Adds up the sizes of the library's files and folders below the cache folder and presents them
 * either as a JSON mapping or as labelled table rows. Both take the same measured parts, so one
 * measurement can serve both without reading the disk twice.
 */
#include "core/database_size.h"

#include "core/messages.h"
#include "core/paths.h"

namespace vel {

const std::vector<std::string>& database_export_files()
{
    static const std::vector<std::string> files = {
        "music_library.html", "music_library.csv",   "music_library.txt",       "music_library.xml",
        "music_library.xls",  "music_library.ods",   "music_shortlist.csv",     "music_shortlist_cli.txt",
        "music_library_curation.json"};
    return files;
}

DatabaseSizeParts measure_database_size()
{
    const fs::path& cache = paths().cache_dir;
    DatabaseSizeParts parts;
    // Qualified because an unqualified call with a path argument would also consider
    // std::filesystem::file_size, which throws for a missing file.
    parts.sqlite = vel::file_size(cache / "music_library.sqlite");
    parts.json = vel::file_size(cache / "music_library.json");
    for (const std::string& name : database_export_files()) parts.exports += vel::file_size(cache / name);
    parts.tracks = folder_size(cache / "tracks");
    parts.previews = folder_size(cache / "previews");
    parts.player = folder_size(cache / "player_cache");
    return parts;
}

Json database_size_mapping(const DatabaseSizeParts& parts)
{
    Json out = Json::object();
    // Writes each part twice, as exact bytes and as a fraction: 3145728 bytes give 3.0 under the
    // _mb name.
    auto put = [&out](const char* key, std::uint64_t bytes) {
        out[std::string(key) + "_bytes"] = bytes;
        out[std::string(key) + "_mb"] = static_cast<double>(bytes) / 1048576.0;
    };
    put("sqlite", parts.sqlite);
    put("json", parts.json);
    put("exports", parts.exports);
    put("tracks", parts.tracks);
    put("previews", parts.previews);
    put("player", parts.player);
    put("total", parts.total());
    return out;
}

// Measures anew on each call; nothing is cached.
Json database_size_parts() { return database_size_mapping(measure_database_size()); }

std::vector<std::pair<std::string, std::uint64_t>> database_size_rows(const DatabaseSizeParts& parts,
                                                                      const std::string& lang)
{
    return {{"SQLite", parts.sqlite},     {"JSON", parts.json},
            {"HTML/Exports", parts.exports}, {"Tracks", parts.tracks},
            {"Previews", parts.previews}, {"Player-Cache", parts.player},
            {pick(lang, "Gesamt", "Total"), parts.total()}};
}

} // namespace vel
