// Deleting records: the catalog written first and by identity, tombstones,
// and which files go - never one outside the cache folder, never through a
// link out of it, never one a kept record still names.

#include "core/catalog_file.h"
#include "core/catalog_recovery.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/record_deletion.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vel::test {
namespace {

Json track(const std::string& id, const std::string& local_path, const std::string& preview = {})
{
    // An empty preview leaves the key out of the record altogether instead of storing an empty
    // text.
    Json record = {{"track_id", id}, {"title", "Title " + id}, {"creator", "C"}, {"local_path", local_path}};
    if (!preview.empty()) record["preview_path"] = preview;
    return record;
}

// Builds one working folder in which each doomed record stands for a different reason to delete or
// spare a file: a plain cache file with a preview, a file outside, a link that leads outside, a
// file shared with a kept record, the target of a kept record's link, a file already gone, an
// empty path and a record without a track_id. Ten records go in; k-1 and k-2 stay.
class RecordDeletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working folder has to come first, because paths() is asked right after it for the
        // tracks folder, the cache and the catalog.
        root = make_working_folder(dir / "root", std::nullopt);
        const fs::path tracks = paths().tracks_dir;
        write_text_file(tracks / "one.mp3", "1");
        write_text_file(paths().cache_dir / "previews" / "one.mp3", "p1");
        write_text_file(dir / "music" / "outside.mp3", "outside");
        write_text_file(dir / "music" / "linked.mp3", "linked");
        fs::create_symlink(dir / "music" / "linked.mp3", tracks / "link_out.mp3");
        write_text_file(tracks / "shared.mp3", "shared");
        write_text_file(tracks / "target.mp3", "target");
        // Here the link and its target both lie in the cache. k-2 names the link and d-5 the
        // target, so the use by k-2 shows up only once links are resolved.
        fs::create_symlink(tracks / "target.mp3", tracks / "alias.mp3");
        Json untracked = {{"title", "No id"}, {"creator", "D"}, {"local_path", "assets/music_cache/tracks/untracked.mp3"}};
        write_text_file(tracks / "untracked.mp3", "u");
        catalog = catalog_of({track("d-1", "assets/music_cache/tracks/one.mp3", "assets/music_cache/previews/one.mp3"),
                              track("d-2", path_to_utf8(dir / "music" / "outside.mp3")),
                              track("d-3", "assets/music_cache/tracks/link_out.mp3"),
                              track("d-4", "assets/music_cache/tracks/shared.mp3"),
                              track("k-1", "assets/music_cache/tracks/shared.mp3"),
                              track("k-2", "assets/music_cache/tracks/alias.mp3"),
                              track("d-5", path_to_utf8(tracks / "target.mp3")),
                              track("d-6", "assets/music_cache/tracks/already_gone.mp3"),
                              track("d-7", ""),
                              untracked});
        catalog["custom"] = {{"kept", true}};
        write_text_file(paths().catalog, dump_json(catalog));
        // Eight of the ten records are doomed: the d- ones and the one without a track_id. They
        // keep the catalog's order, which the later comparisons with removed_records and with the
        // list of files depend on.
        for (const Json& record : catalog["records"])
            if (string_field(record, "track_id").rfind("d-", 0) == 0 || !record.contains("track_id"))
                doomed.push_back(record);
    }
    std::vector<std::string> identities() const
    {
        std::vector<std::string> out;
        for (const Json& record : doomed) out.push_back(record_identity(record));
        return out;
    }

    TempDir dir;
    fs::path root;
    Json catalog;
    std::vector<Json> doomed;
};

TEST_F(RecordDeletion, TheCatalogLosesExactlyTheRecordsAndKeepsTheirTombstones)
{
    std::vector<std::string> wanted = identities();
    // An identity that no record has must be passed over: nine are asked for, eight are removed.
    wanted.push_back("not-in-the-catalog");
    const CatalogDeletion deletion = remove_catalog_records(paths().catalog, wanted);
    EXPECT_EQ(deletion.removed, doomed.size());
    EXPECT_EQ(deletion.removed_records, doomed);

    const Json now = *read_json_file(paths().catalog);
    Json expected_records = Json::array();
    for (const Json& record : catalog["records"])
        if (std::find(doomed.begin(), doomed.end(), record) == doomed.end()) expected_records.push_back(record);
    EXPECT_EQ(now["records"], expected_records) << "kept records are written as they were";
    EXPECT_EQ(Json(deletion.kept_records), expected_records);
    EXPECT_EQ(now["tracks"], 2);
    EXPECT_EQ(now["custom"], catalog["custom"]);
    EXPECT_EQ(now["last_gui_edit_reason"], "delete");
    std::vector<std::string> aliases = tombstone_aliases(now);
    // Tombstones have to cover every alias, not just the identity used for the deletion, so a
    // deleted track can still be recognised by its title and creator.
    for (const Json& record : doomed)
        for (const std::string& alias : record_identity_aliases(record))
            EXPECT_NE(std::find(aliases.begin(), aliases.end(), alias), aliases.end()) << alias;

    // A second deletion finds nothing and writes nothing.
    const std::string bytes = read_text_file(paths().catalog);
    EXPECT_EQ(remove_catalog_records(paths().catalog, identities()).removed, 0u);
    EXPECT_EQ(read_text_file(paths().catalog), bytes);
}

TEST_F(RecordDeletion, OnlyCacheFilesNoKeptRecordNamesAreDeleted)
{
    const CatalogDeletion deletion = remove_catalog_records(paths().catalog, identities());
    const auto files = deletable_record_files(doomed, deletion.kept_records);
    const fs::path tracks = paths().tracks_dir;
    // Three files come from two records. d-1 gives its track and then its preview, and the record
    // without an id gives the last. The others drop out: d-2 and d-3 end up in the music folder,
    // d-4 shares its path with k-1, d-5 is what k-2's link leads to, d-6 has no file and d-7 no
    // path.
    EXPECT_EQ(files, (std::vector<fs::path>{tracks / "one.mp3", paths().cache_dir / "previews" / "one.mp3",
                                            tracks / "untracked.mp3"}));
    const FileRemoval removal = remove_record_files(files);
    EXPECT_EQ(removal.deleted, files);
    EXPECT_TRUE(removal.errors.empty());
    for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    // Outside the cache, through a link out of it, in use by a kept record
    // (directly or through a link): all still there.
    EXPECT_EQ(read_text_file(dir / "music" / "outside.mp3"), "outside");
    EXPECT_EQ(read_text_file(dir / "music" / "linked.mp3"), "linked");
    EXPECT_TRUE(fs::is_symlink(tracks / "link_out.mp3"));
    EXPECT_EQ(read_text_file(tracks / "shared.mp3"), "shared");
    EXPECT_EQ(read_text_file(tracks / "target.mp3"), "target");
    // The working folder is never taken for a file of a record without one.
    EXPECT_TRUE(fs::is_directory(root));
    // Removing again: gone files are no error.
    EXPECT_TRUE(remove_record_files(files).deleted.empty());
}

TEST_F(RecordDeletion, AHeldLockLeavesTheCatalogAsItWas)
{
    const std::string bytes = read_text_file(paths().catalog);
    // The lock is taken on the path the catalog itself reports and stays held until the test ends,
    // so the deletion below cannot get it and has to give up with an exception before writing.
    FileLock held(CatalogFile(paths().catalog).lock_path(), 1000);
    EXPECT_THROW(remove_catalog_records(paths().catalog, identities(), 200), std::runtime_error);
    EXPECT_EQ(read_text_file(paths().catalog), bytes);
}

} // namespace
} // namespace vel::test
