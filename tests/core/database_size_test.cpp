// The database size parts: each file and folder of the cache folder counted
// once, missing ones as 0, and the rows of the window in order.

#include "core/database_size.h"

#include "core/formats.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vel::test {
namespace {

// Sizes are chosen so that each part has its own sum and a file counted in the wrong place shows
// up in the result.
TEST(DatabaseSize, PartsAddUpAndMissingOnesCountZero)
{
    TempDir dir;
    make_working_folder(dir / "root", catalog_of({}));
    const fs::path cache = paths().cache_dir;
    // The catalog's size depends on how the helper writes it, so it is read from disk instead of
    // typed in.
    const std::uint64_t json = vel::file_size(paths().catalog);
    write_text_file(cache / "music_library.sqlite", std::string(1000, 's'));
    write_text_file(cache / "music_library.html", std::string(100, 'h'));
    write_text_file(cache / "music_library.ods", std::string(20, 'o'));
    // Ends in json but belongs to the exports: 100 + 20 + 3 = 123 bytes with the html and ods
    // files.
    write_text_file(cache / "music_library_curation.json", std::string(3, 'c'));
    write_text_file(cache / "velmora_settings.json", std::string(5000, 'x')); // not a part
    write_text_file(cache / "tracks" / "a.mp3", std::string(2048, 'a'));
    // A file one folder deeper must count too: 2048 + 1024 = 3072.
    write_text_file(cache / "tracks" / "deeper" / "b.opus", std::string(1024, 'b'));
    write_text_file(cache / "previews" / "p.mp3", std::string(7, 'p'));

    const DatabaseSizeParts parts = measure_database_size();
    EXPECT_EQ(parts.sqlite, 1000u);
    EXPECT_EQ(parts.json, json);
    EXPECT_EQ(parts.exports, 123u);
    EXPECT_EQ(parts.tracks, 3072u);
    EXPECT_EQ(parts.previews, 7u);
    EXPECT_EQ(parts.player, 0u) << "no player_cache folder";
    EXPECT_EQ(parts.total(), 1000u + json + 123u + 3072u + 7u);

    const Json mapping = database_size_parts();
    EXPECT_EQ(mapping["tracks_bytes"], 3072);
    EXPECT_DOUBLE_EQ(mapping["tracks_mb"].get<double>(), 3072.0 / 1048576.0);
    EXPECT_EQ(mapping["total_bytes"], parts.total());
    // Fourteen entries fit a bytes and an mb value for each of the six parts and the total.
    EXPECT_EQ(mapping.size(), 14u);

    const auto rows = database_size_rows(parts, "de");
    std::vector<std::string> labels;
    for (const auto& [label, bytes] : rows) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<std::string>{"SQLite", "JSON", "HTML/Exports", "Tracks", "Previews", "Player-Cache",
                                                "Gesamt"}));
    EXPECT_EQ(database_size_rows(parts, "en").back().first, "Total");
    // The total is itself the last row, so summing the rows would count everything twice.
    EXPECT_EQ(rows.back().second, parts.total());
}

} // namespace
} // namespace vel::test
