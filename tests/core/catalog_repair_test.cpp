// Catalog repair on a working folder with moved, compressed and missing
// files: the rows of the dry run, the relinks of the run and the fields a
// run hands to the catalog writer.

#include "core/catalog_repair.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vel::test {
namespace {

Json track(const std::string& id, const Json& local_path, const std::string& url = {})
{
    Json record = {{"track_id", id}, {"title", "Title " + id}, {"creator", "C"}};
    if (!local_path.is_null()) record["local_path"] = local_path;
    if (!url.empty()) record["download_url"] = url;
    return record;
}

class CatalogRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_working_folder(dir / "root");
        tracks = paths().tracks_dir;
        write_text_file(tracks / "present.mp3", "a");
        write_text_file(tracks / "moved_vel.opus", "b");
        write_text_file(tracks / "elsewhere" / "target.flac", "c");
        Json compressed = track("r-3", "assets/music_cache/tracks/gone.wav");
        compressed["compression"] = {{"compressed_path", "assets/music_cache/tracks/elsewhere/target.flac"}};
        records = {track("r-1", "assets/music_cache/tracks/present.mp3"),
                   track("r-2", "assets/music_cache/tracks/moved.mp3", "https://example.org/2.mp3"),
                   compressed,
                   track("r-4", "assets/music_cache/tracks/lost.mp3", "https://example.org/4.mp3"),
                   track("r-5", path_to_utf8(dir / "music" / "outside.mp3")),
                   track("r-6", "", "https://example.org/6.mp3"),
                   track("r-7", nullptr)};
    }

    TempDir dir;
    fs::path root;
    fs::path tracks;
    std::vector<Json> records;
};

TEST_F(CatalogRepair, TheDryRunNamesWhatCanBeDoneAndChangesNothing)
{
    const std::vector<Json> before = records;
    const auto rows = analyze_catalog_repair(records);
    struct Expected {
        std::size_t record;
        const char* action;
        std::string path;
        std::string target;
    };
    const std::vector<Expected> expected = {
        {1, "relink", path_to_utf8(tracks / "moved.mp3"), path_to_utf8(tracks / "moved_vel.opus")},
        {2, "relink", path_to_utf8(tracks / "gone.wav"), path_to_utf8(root / "assets/music_cache/tracks/elsewhere/target.flac")},
        {3, "download", path_to_utf8(tracks / "lost.mp3"), "https://example.org/4.mp3"},
        {4, "missing", path_to_utf8(dir / "music" / "outside.mp3"), ""},
        // Without a local_path there is no file, not the working folder.
        {5, "download", "", "https://example.org/6.mp3"},
        {6, "missing", "", ""},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].record, expected[i].record);
        EXPECT_EQ(rows[i].action, expected[i].action);
        EXPECT_EQ(rows[i].title, "Title r-" + std::to_string(expected[i].record + 1));
        EXPECT_EQ(rows[i].path, expected[i].path);
        EXPECT_EQ(rows[i].target, expected[i].target);
    }
    EXPECT_EQ(records, before);
}

TEST_F(CatalogRepair, TheRunRelinksWhatTheDryRunShowedAndHandsOnlyChangedFields)
{
    RepairWork work = make_repair_work(records, analyze_catalog_repair(records));
    ASSERT_EQ(work.records.size(), 6u);
    // Meanwhile the variant of r-2 went and another appeared; r-4's own file came back.
    fs::remove(tracks / "moved_vel.opus");
    write_text_file(tracks / "moved_vel2.flac", "b2");
    write_text_file(tracks / "lost.mp3", "back");
    EXPECT_EQ(relink_repair_records(work), 2);
    EXPECT_EQ(work.records[0]["local_path"], "assets/music_cache/tracks/moved_vel2.flac");
    EXPECT_EQ(work.records[1]["local_path"], "assets/music_cache/tracks/elsewhere/target.flac");
    EXPECT_EQ(work.records[2], work.originals[2]) << "its file is back: nothing to do";

    EXPECT_EQ(missing_repair_records(work), (std::vector<std::size_t>{3, 4, 5}));
    EXPECT_EQ(downloadable_repair_records(work), (std::vector<std::size_t>{4}));
    EXPECT_EQ(count_missing_repair_records(work), 3);
    EXPECT_EQ(repair_changed_fields(work.originals[0], work.records[0]),
              Json({{"local_path", "assets/music_cache/tracks/moved_vel2.flac"}}));
    EXPECT_TRUE(repair_changed_fields(work.originals[3], work.records[3]).empty());
}

TEST_F(CatalogRepair, ChangedFieldsNameNewValuesAndRemovedFields)
{
    const Json before = {{"local_path", "a"}, {"size_mb", 1.5}, {"compression", {{"status", "done"}}}, {"title", "T"}};
    const Json after = {{"local_path", "b"}, {"size_mb", 1.5}, {"title", "T"}, {"added", true}};
    EXPECT_EQ(repair_changed_fields(before, after),
              Json({{"local_path", "b"}, {"added", true}, {"compression", nullptr}}));
    EXPECT_EQ(record_field_path(Json{{"local_path", "rel/../rel/x.mp3"}}, "local_path"), root / "rel" / "x.mp3");
    EXPECT_TRUE(record_field_path(Json{{"local_path", "  "}}, "local_path").empty());
    EXPECT_EQ(record_field_path(Json{{"preview_path", "/abs/p.mp3"}}, "preview_path"), fs::path("/abs/p.mp3"));
    EXPECT_TRUE(record_field_path(Json{{"local_path", ""}}, "local_path").empty());
    EXPECT_TRUE(record_field_path(Json{{"local_path", 5}}, "local_path").empty());
}

} // namespace
} // namespace vel::test
