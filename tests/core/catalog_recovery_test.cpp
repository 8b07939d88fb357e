// Catalog recovery on real files: an old installation under a temporary
// XDG_DATA_HOME, real ZIP archives below the backups folder, the copies of
// audio files (by content, only at the merge), tombstones, declined offers,
// the merge's second look at the catalog and the index kept between checks.

#include "core/catalog_file.h"
#include "core/catalog_recovery.h"
#include "core/json_reader.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

namespace vel::test {
namespace {

// The creator is built from the id, so two records with the same title but different ids do not
// share a title and creator pair. Members are set one by one in a fixed order with track_id first,
// which the test that edits a catalog's text in front of its last "track_id" relies on.
Json track(const std::string& id, const std::string& title, const std::string& local_path = {},
           const std::string& page = {})
{
    Json record = Json::object();
    record["track_id"] = id;
    record["title"] = title;
    record["creator"] = "Creator " + id;
    record["source"] = "Internet Archive";
    record["license"] = "CC0";
    // An empty argument leaves the member out altogether. A test that needs local_path present but
    // empty has to set it itself, as the n-6 record does.
    if (!local_path.empty()) record["local_path"] = local_path;
    if (!page.empty()) record["page_url"] = page;
    record["added_at"] = "2024-01-02 03:04:05";
    return record;
}

// Keeps the order of the candidates, so comparing the result also checks which source was looked
// through first.
std::vector<std::string> ids_of(const RecoveryScan& scan)
{
    std::vector<std::string> out;
    for (const auto& candidate : scan.candidates) out.push_back(string_field(candidate.record, "track_id"));
    return out;
}

// Reads the catalog back from disk, in file order. The parse result is dereferenced unchecked, so
// a test may call this just when a readable catalog is in place.
std::vector<std::string> stored_ids()
{
    std::vector<std::string> out;
    const Json catalog = *read_json_file(paths().catalog);
    for (const Json& record : catalog["records"]) out.push_back(string_field(record, "track_id"));
    return out;
}

// Moves the modification time into the past. Archives are ranked by this time, so tests set it
// outright instead of depending on how quickly files are written one after another.
void set_age(const fs::path& file, int hours)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

// Looks for files with ".tmp-" in their name at any depth. With the error code given, a folder
// that cannot be opened yields an empty list instead of an exception, so an empty result alone
// does not prove that the folder exists.
std::vector<fs::path> temp_leftovers(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (contains(path_to_utf8(entry.path().filename()), ".tmp-")) out.push_back(entry.path());
    return out;
}

// Every place recovery looks for old installations is moved below one temporary folder, so that an
// installation or current folder of the machine running the tests cannot add sources. Tests fill
// these places through old_installation() and archive(), then call scan() and, where needed, the
// merge.
class CatalogRecovery : public ::testing::Test {
protected:
    // The home, program and current folders are created here, but data/Velmora and home/Velmora
    // are not. Those two roots stay missing until a test writes into them, which the test of the
    // roots depends on.
    void SetUp() override
    {
        data_env.emplace("XDG_DATA_HOME", path_to_utf8(dir / "data"));
        home_env.emplace("HOME", path_to_utf8(dir / "home"));
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "cwd");
        set_app_dir_for_tests(dir / "program");
        // Has to be read before the next line changes it, since TearDown returns to this folder.
        // The new current folder must exist by then, because changing to a missing one fails.
        old_cwd = QDir::currentPath();
        QDir::setCurrent(path_qs(dir / "cwd"));
        // The catalog starts with a single record, t-1. Totals in the tests below include it, and
        // its page address is there so that another record can collide with it.
        root = make_working_folder(dir / "root", catalog_of({track("t-1", "Kept", {}, "https://example.org/kept")}));
    }
    // The current folder and the program folder belong to the whole process, so both are put back
    // before the next test starts.
    void TearDown() override
    {
        QDir::setCurrent(old_cwd);
        set_app_dir_for_tests({});
    }

    // The old installation of the data folder, holding these records.
    fs::path old_installation(std::vector<Json> records)
    {
        // The same path as XDG_DATA_HOME plus "Velmora", the first root that recovery looks at.
        const fs::path old_root = dir / "data" / "Velmora";
        write_text_file(old_root / "assets" / "music_cache" / "music_library.json", dump_json(catalog_of(std::move(records))));
        return old_root;
    }
    // An archive below the backups folder holding a catalog (any top-level
    // keys given), `hours` old.
    fs::path archive(const std::string& name, Json catalog, int hours, const std::string& member = CATALOG_MEMBER)
    {
        const fs::path path = paths().snapshots_dir / name;
        // The name may hold subfolders, as in "deeper/inside/x.zip", so the parent of the finished
        // path is created and not just the snapshots folder.
        fs::create_directories(path.parent_path());
        write_zip_archive(path, {ZipEntry::from_bytes(member, dump_json(catalog))});
        // Must follow the writing, which sets the time to now.
        set_age(path, hours);
        return path;
    }
    // Scans of one test share the fixture's index, which is built without a store folder. Tests
    // about stored index files create their own RecoveryIndex instead.
    RecoveryScan scan(RecoveryScanOptions options = {}) { return scan_catalog_recovery(index, options); }

    TempDir dir;
    // Optional because the values depend on `dir` and are set in SetUp. Members are destroyed in
    // reverse order, so both variables go before the folder they point into.
    std::optional<ScopedEnv> data_env;
    std::optional<ScopedEnv> home_env;
    QString old_cwd;
    fs::path root;
    RecoveryIndex index;
};

// Two steps are checked apart: recovery_root_candidates() lists the places in order of preference
// whether they exist or not, and recovery_roots() then drops the missing ones and the repeats.
TEST_F(CatalogRecovery, RootsAreTheDataFolderTheHomeFolderTheProgramAndTheCurrentFolder)
{
    EXPECT_EQ(recovery_root_candidates(), (std::vector<fs::path>{dir / "data" / "Velmora", dir / "home" / "Velmora",
                                                                 dir / "program", dir / "cwd"}));
    {
        // A relative XDG_DATA_HOME does not count; the default stands in.
        ScopedEnv relative("XDG_DATA_HOME", std::string("relative/data"));
        // With HOME at dir/home, the default data folder is home/.local/share, and "Velmora" is
        // appended to it as to any other data folder.
        EXPECT_EQ(recovery_root_candidates().front(), dir / "home" / ".local" / "share" / "Velmora");
    }
    fs::create_directories(dir / "home" / "Velmora");
    // Missing roots and repeats go.
    QDir::setCurrent(path_qs(dir / "program"));
    // data/Velmora was never created and drops out. The program folder and the current folder are
    // now the same path, so it stays once, at its first place.
    EXPECT_EQ(recovery_roots(), (std::vector<fs::path>{dir / "home" / "Velmora", dir / "program"}));
}

// Sources are gone through in order, and a record is offered unless the catalog or an earlier
// offer already has it. The old installation gives t-2 and t-3, its t-1 being in the catalog; the
// archive is left with t-5, because t-2 has been offered by then.
TEST_F(CatalogRecovery, FolderSourcesComeFirstAndEveryTrackIsOfferedOnce)
{
    const fs::path old_root = old_installation({track("t-2", "Lost"), track("t-3", "Also lost"), track("t-1", "Kept")});
    const Json snapshot = catalog_of({track("t-2", "Lost"), track("t-4", "Same page", {}, "https://example.org/kept"),
                                      track("t-5", "Only archived"), track("t-5", "Only archived")});
    const fs::path zip = archive("catalog_20240101_000000_builder.zip", snapshot, 1);
    const std::string before = read_text_file(paths().catalog);

    const RecoveryScan found = scan();
    // t-4 shares the page address of the loaded t-1; t-5 is listed twice.
    EXPECT_EQ(ids_of(found), (std::vector<std::string>{"t-2", "t-3", "t-5"}));
    ASSERT_EQ(found.sources.size(), 2u);
    EXPECT_EQ(found.sources[0].root, old_root);
    // record_count counts what the source holds, not what it offers: three here including the
    // known t-1, and four for the archive including both copies of t-5.
    EXPECT_EQ(found.sources[0].record_count, 3u);
    EXPECT_EQ(found.sources[1].label, path_to_utf8(zip));
    EXPECT_EQ(found.sources[1].record_count, 4u);
    // A candidate names its source by position in `sources`, so the two lists have to be passed on
    // together, as they are to the merge.
    EXPECT_EQ(found.candidates[0].source, 0u);
    EXPECT_EQ(found.candidates[2].source, 1u);
    // The number in front is how many offered records came from that source: t-2 and t-3 from the
    // folder, t-5 from the archive.
    EXPECT_EQ(found.source_texts,
              (std::vector<std::string>{"2: " + path_to_utf8(old_root / "assets/music_cache/music_library.json"),
                                        "1: " + path_to_utf8(zip)}));
    EXPECT_EQ(found.catalog_records, 1u);
    // A record keeps what it has and is marked new.
    EXPECT_EQ(found.candidates[0].record["added_at"], "2024-01-02 03:04:05");
    EXPECT_EQ(found.candidates[0].record["is_new"], true);
    // A check reads; it never writes.
    EXPECT_EQ(read_text_file(paths().catalog), before);
}

// Archives are read from the newest to the oldest, so t-7 comes from the one two hours old and not
// from the one of 48 hours. Three further files must be passed over without ending the scan: one
// that is no archive, one without the expected member and one whose catalog is cut off.
TEST_F(CatalogRecovery, TheNewerArchiveGivesATrackBothHoldAndBrokenArchivesAreSkipped)
{
    const fs::path older = archive("catalog_20240101_000000_builder.zip", catalog_of({track("t-7", "Twice")}), 48);
    const fs::path newer = archive("deeper/inside/catalog_20240301_000000_delete.zip", catalog_of({track("t-7", "Twice")}), 2);
    // The catalog member may lie in a folder inside the archive; its file name is what has to
    // match. The "catalog.json" member below has another name and is not taken.
    archive("in_folder.zip", catalog_of({track("t-8", "In a folder member")}), 30, "old/music_library.json");
    write_text_file(paths().snapshots_dir / "not_a_zip.zip", "plain text");
    archive("no_catalog.zip", catalog_of({track("t-9", "Wrong name")}), 3, "catalog.json");
    // A sound archive with broken JSON inside, put directly into the backups folder. Its time is
    // left at now, so it would head the list of sources if it were accepted.
    const fs::path invalid = paths().backups_dir / "invalid.zip";
    write_zip_archive(invalid, {ZipEntry::from_bytes(CATALOG_MEMBER, R"({"records": [)")});

    const RecoveryScan found = scan();
    EXPECT_EQ(ids_of(found), (std::vector<std::string>{"t-7", "t-8"}));
    EXPECT_EQ(found.sources[found.candidates[0].source].file, newer);
    std::vector<fs::path> files;
    for (const auto& source : found.sources) files.push_back(source.file);
    // Newest first: 2, 30 and 48 hours. The oldest archive stays listed as a source although its
    // one record was already offered by the newest.
    EXPECT_EQ(files, (std::vector<fs::path>{newer, paths().snapshots_dir / "in_folder.zip", older}));

    // Rows: the count first, then the time, both descending.
    archive("big.zip", catalog_of({track("a", "A"), track("b", "B")}), 10);
    // big.zip is ten hours old but leads with two records. The other three hold one each, so their
    // times decide: 2, then 30, then 48 hours.
    const auto rows = catalog_recovery_source_rows(catalog_recovery_sources(index));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].count, 2u);
    EXPECT_EQ(rows[1].file, newer);
    EXPECT_EQ(rows[3].file, older);
    // 19 characters is the length of a time written as "2024-01-02 03:04:05".
    EXPECT_EQ(rows[1].modified.size(), 19u) << rows[1].modified;
}

// Tombstones count from the current catalog and from archives alike. The archive of 50 hours still
// lists t-2 and t-6, but the catalog's tombstone holds back the first and the tombstone in the
// archive of 5 hours the second.
TEST_F(CatalogRecovery, DeletedTracksAndDeclinedOffersDoNotComeBack)
{
    // t-2 was deleted here; t-6 was deleted in a state whose catalog is
    // lost, but the snapshot made after that deletion still has its tombstone.
    Json catalog = *read_json_file(paths().catalog);
    catalog[DELETED_RECORDS_KEY] = tombstones_for({track("t-2", "Deleted")}, "2024-05-01 10:00:00");
    write_text_file(paths().catalog, dump_json(catalog));
    Json after_delete = catalog_of({track("t-3", "Other")});
    after_delete[DELETED_RECORDS_KEY] = tombstones_for({track("t-6", "Deleted earlier")}, "2024-04-01 10:00:00");
    archive("catalog_2_delete.zip", after_delete, 5);
    archive("catalog_1_builder.zip",
            catalog_of({track("t-2", "Deleted"), track("t-6", "Deleted earlier"), track("t-3", "Other"),
                        track("t-10", "Declined")}),
            50);
    old_installation({track("t-10", "Declined")});

    // t-10 leads because the old installation comes before the archives, although it is listed
    // last in the older archive. t-3 follows from the archive of 5 hours.
    EXPECT_EQ(ids_of(scan()), (std::vector<std::string>{"t-10", "t-3"}));
    // A declined identity is not offered, from no source.
    RecoveryScanOptions quiet;
    // t-10 is in both the old installation and an archive. Skipping has to work on the identity,
    // or the archive's copy would step in for the one left out.
    quiet.skip_identities = {"t-10"};
    EXPECT_EQ(ids_of(scan(quiet)), (std::vector<std::string>{"t-3"}));

    Json settings = Json::object();
    remember_declined(settings, {"t-10", "t-3", "t-10"});
    remember_declined(settings, {"t-11", "t-3"});
    // The second call adds to the first instead of replacing it, repeats are dropped, and the list
    // is kept in text order: "t-11" sorts before "t-3" because '1' comes before '3'.
    EXPECT_EQ(settings[RECOVERY_DECLINED_KEY], Json({"t-10", "t-11", "t-3"}));
    EXPECT_EQ(declined_identities(settings), (std::unordered_set<std::string>{"t-10", "t-11", "t-3"}));
}

// Each record stands for one case of where its audio file may be. The scan just plans a path for
// it, read through shown_local_path(); the merge then makes the copies and stores those same
// paths.
TEST_F(CatalogRecovery, FilesOfTheOldInstallationAreCopiedByContentAndOnlyByTheMerge)
{
    const fs::path old_root = dir / "data" / "Velmora";
    const fs::path old_tracks = old_root / "assets" / "music_cache" / "tracks";
    write_text_file(old_tracks / "new.mp3", "new audio");
    write_text_file(old_tracks / "old" / "clash.mp3", "old bytes A");
    write_text_file(old_tracks / "sub" / "same.mp3", "same bytes");
    write_text_file(dir / "elsewhere" / "absolute.ogg", "absolute");
    // An old time on the source makes the later comparison of times meaningful: a copy that did
    // not carry the time over would be stamped with the present.
    set_age(old_tracks / "new.mp3", 100);
    // In the tracks folder already: another file named clash.mp3 of the same
    // size, and a copy of same.mp3.
    write_text_file(paths().tracks_dir / "clash.mp3", "new bytes B");
    write_text_file(paths().tracks_dir / "same.mp3", "same bytes");
    write_text_file(paths().tracks_dir / "here.mp3", "already here");
    // Set by hand because track() leaves out an empty path, and here the member has to exist with
    // an empty value.
    Json no_file = track("n-6", "No file");
    no_file["local_path"] = "";
    old_installation({track("n-1", "New", "assets/music_cache/tracks/new.mp3"),
                      track("n-2", "Clash", "assets/music_cache/tracks/old/clash.mp3"),
                      track("n-3", "Same", "assets/music_cache/tracks/sub/same.mp3"),
                      track("n-4", "Absolute", path_to_utf8(dir / "elsewhere" / "absolute.ogg")),
                      track("n-5", "Here", "assets/music_cache/tracks/here.mp3"), no_file,
                      track("n-7", "Gone", "assets/music_cache/tracks/gone.mp3")});
    // The archive holds a catalog and no audio, so the path of z-1 points to nothing and must come
    // through unchanged.
    archive("a.zip", catalog_of({track("z-1", "Archived", "assets/music_cache/tracks/archived.mp3")}), 1);

    const RecoveryScan found = scan();
    // n-1 to n-7 from the folder and z-1 from the archive. A missing audio file is no reason to
    // hold a record back.
    ASSERT_EQ(found.candidates.size(), 8u);
    std::map<std::string, std::string> planned;
    for (const auto& c : found.candidates) planned[string_field(c.record, "track_id")] = c.shown_local_path();
    EXPECT_EQ(planned["n-1"], "assets/music_cache/tracks/new.mp3");
    // "old bytes A" and "new bytes B" are both 11 bytes long, so comparing sizes alone would take
    // them for the same file. The \"old\" subfolder is dropped and the name gets \"_2\" beside the
    // existing clash.mp3.
    EXPECT_EQ(planned["n-2"], "assets/music_cache/tracks/clash_2.mp3") << "same size, other content";
    EXPECT_EQ(planned["n-3"], "assets/music_cache/tracks/same.mp3") << "same content: no copy";
    // An absolute path that exists is the record's file as it is.
    EXPECT_EQ(planned["n-4"], path_to_utf8(dir / "elsewhere" / "absolute.ogg"));
    // here.mp3 is missing in the old installation but present in the tracks folder, so the path
    // already fits and nothing is copied.
    EXPECT_EQ(planned["n-5"], "assets/music_cache/tracks/here.mp3");
    EXPECT_EQ(planned["n-6"], "");
    EXPECT_EQ(planned["n-7"], "assets/music_cache/tracks/gone.mp3");
    EXPECT_EQ(planned["z-1"], "assets/music_cache/tracks/archived.mp3");
    // Nothing was copied yet.
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "new.mp3"));
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "clash_2.mp3"));

    const RecoveryMerge merge = merge_recovery_candidates(found.candidates, found.sources);
    EXPECT_EQ(merge.added, 8u);
    // The eight added records and the t-1 of the fixture.
    EXPECT_EQ(merge.total, 9u);
    EXPECT_EQ(read_text_file(paths().tracks_dir / "new.mp3"), "new audio");
    EXPECT_EQ(fs::last_write_time(paths().tracks_dir / "new.mp3"), fs::last_write_time(old_tracks / "new.mp3"));
    EXPECT_EQ(read_text_file(paths().tracks_dir / "clash_2.mp3"), "old bytes A");
    EXPECT_EQ(read_text_file(paths().tracks_dir / "clash.mp3"), "new bytes B");
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "absolute.ogg"));
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "same_2.mp3"));
    EXPECT_EQ(read_text_file(old_tracks / "new.mp3"), "new audio") << "the source stays";
    // new.mp3 and clash_2.mp3. The other records use a file that is already in place, have no
    // path, or name a file that cannot be found.
    EXPECT_EQ(merge.copied.size(), 2u);
    // Copies still carrying a temporary name would show up here.
    EXPECT_TRUE(temp_leftovers(paths().cache_dir).empty());

    const Json catalog = *read_json_file(paths().catalog);
    std::map<std::string, Json> stored;
    for (const Json& record : catalog["records"]) stored[string_field(record, "track_id")] = record;
    EXPECT_EQ(stored["n-2"]["local_path"], "assets/music_cache/tracks/clash_2.mp3");
    EXPECT_EQ(stored["n-6"]["local_path"], "");
    EXPECT_EQ(stored["z-1"]["local_path"], "assets/music_cache/tracks/archived.mp3");
    // The stored track count has to follow the number of records, while the "added" count below
    // covers this merge alone.
    EXPECT_EQ(catalog["tracks"], 9);
    EXPECT_EQ(catalog["catalog_recovery"]["added"], 8);
    EXPECT_EQ(catalog["catalog_recovery"]["sources"],
              Json({"7: " + path_to_utf8(old_root / "assets/music_cache/music_library.json"),
                    "1: " + path_to_utf8(paths().snapshots_dir / "a.zip")}));
    EXPECT_EQ(catalog["catalog_recovery"]["updated"].get<std::string>().size(), 19u);
}

// A scan's result may be out of date by the time it is merged, so the merge checks the candidates
// once more against the catalog as it then is. The second half merges the same result twice to
// show that this check also makes repeating it harmless.
TEST_F(CatalogRecovery, TheMergeLooksAtTheCatalogAgainUnderTheLock)
{
    // Gives m-2 a file that needs copying, so the test can tell whether a refused record leaves
    // its copy behind.
    write_text_file(dir / "data" / "Velmora" / "assets/music_cache/tracks/song.mp3", "song");
    old_installation({track("m-1", "Merged twice"), track("m-2", "Deleted meanwhile", "assets/music_cache/tracks/song.mp3")});
    Json catalog = *read_json_file(paths().catalog);
    catalog["custom_key"] = "stays";
    write_text_file(paths().catalog, dump_json(catalog));
    const RecoveryScan found = scan();
    ASSERT_EQ(found.candidates.size(), 2u);

    // Between review and merge, m-2 was deleted (its tombstone written).
    CatalogFile(paths().catalog).modify([](Json& document) {
        document[DELETED_RECORDS_KEY] = tombstones_for({track("m-2", "Deleted meanwhile")}, "now");
        return true;
    });
    const RecoveryMerge first = merge_recovery_candidates(found.candidates, found.sources);
    EXPECT_EQ(first.added, 1u);
    // Recovered records go behind those already there.
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"t-1", "m-1"}));
    EXPECT_FALSE(fs::exists(paths().tracks_dir / "song.mp3")) << "the copy for the record not taken is gone";
    EXPECT_EQ((*read_json_file(paths().catalog))["custom_key"], "stays");

    // The same review merged again adds nothing and writes nothing.
    const std::string bytes = read_text_file(paths().catalog);
    const RecoveryMerge second = merge_recovery_candidates(found.candidates, found.sources);
    // m-1 is now in the catalog and m-2 has its tombstone, so neither candidate is left. Equal
    // bytes below also mean that the time of the last recovery was not renewed.
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(second.total, 2u);
    EXPECT_EQ(read_text_file(paths().catalog), bytes);
}

// An index entry is enough to tell whether a copy holds anything new, but not to offer it: for
// that the record bodies are read again. parses() counts both kinds of reading and is how the test
// sees what was reused.
TEST_F(CatalogRecovery, EachCopyIsReadOnceUntilItChangesAlsoAfterARestart)
{
    old_installation({track("t-1", "Kept")});
    const fs::path zip = archive("s.zip", catalog_of({track("t-1", "Kept")}), 3);
    RecoveryIndex stored(paths().cache_dir / "recovery_index");
    EXPECT_TRUE(scan_catalog_recovery(stored).candidates.empty());
    // The old installation and the archive hold nothing but the known t-1, so each of the three
    // files is read once for its entry and no bodies are needed.
    EXPECT_EQ(stored.parses(), 3) << "catalog, old installation, archive";
    scan_catalog_recovery(stored);
    EXPECT_EQ(stored.parses(), 3);

    // The next program start reads the index files, not the catalogs.
    RecoveryIndex restarted(paths().cache_dir / "recovery_index");
    EXPECT_TRUE(scan_catalog_recovery(restarted).candidates.empty());
    EXPECT_EQ(restarted.parses(), 0);

    // A changed archive is read again; its bodies once more for what it offers.
    write_zip_archive(zip, {ZipEntry::from_bytes(CATALOG_MEMBER, dump_json(catalog_of({track("t-12", "New")})))});
    EXPECT_EQ(ids_of(scan_catalog_recovery(restarted)), std::vector<std::string>{"t-12"});
    // One reading renews the entry of the changed archive, the second fetches the body of t-12.
    // The catalog and the old installation are still answered from the index.
    EXPECT_EQ(restarted.parses(), 2);

    // A damaged index file is read past.
    for (const auto& entry : fs::directory_iterator(paths().cache_dir / "recovery_index"))
        write_text_file(entry.path(), "VRIX garbage");
    RecoveryIndex damaged(paths().cache_dir / "recovery_index");
    EXPECT_EQ(ids_of(scan_catalog_recovery(damaged)), std::vector<std::string>{"t-12"});

    // A gone archive's index file goes too.
    const auto index_files = [&] {
        return std::distance(fs::directory_iterator(paths().cache_dir / "recovery_index"), fs::directory_iterator());
    };
    // One index file for each file looked at: catalog, old installation and archive. Once the
    // archive is removed, the next scan prunes its entry and two remain.
    EXPECT_EQ(index_files(), 3);
    fs::remove(zip);
    scan_catalog_recovery(damaged);
    EXPECT_EQ(index_files(), 2);
}

// A check that must not write (the self-test) looks through the index of
// the start-up check: it finds what that one knows and keeps what it learns
// to itself.
TEST_F(CatalogRecovery, AViewOfAnIndexFindsItsEntriesAndWritesNothing)
{
    old_installation({track("t-1", "Kept")});
    const fs::path zip = archive("s.zip", catalog_of({track("t-1", "Kept")}), 3);
    const fs::path gone = archive("gone.zip", catalog_of({track("t-1", "Kept")}), 4);
    const fs::path store = paths().cache_dir / "recovery_index";
    RecoveryIndex base(store);
    scan_catalog_recovery(base);
    // The catalog, the old installation and two archives, each read once.
    ASSERT_EQ(base.parses(), 4);
    // Takes content and modification time by file name. The time is needed because a rewrite with
    // the same bytes would go unnoticed if the content alone were compared.
    const auto stored_files = [&] {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
        for (const auto& entry : fs::directory_iterator(store))
            out[path_to_utf8(entry.path().filename())] = {read_text_file(entry.path()), fs::last_write_time(entry.path())};
        return out;
    };
    const auto before = stored_files();
    ASSERT_EQ(before.size(), 4u);

    // Nothing changed: every entry is found, no copy is read.
    {
        // This view ends with its block. The one used further down starts afresh from the base,
        // with its own count of parses.
        RecoveryIndex view(base);
        EXPECT_TRUE(view.store_dir().empty());
        EXPECT_TRUE(scan_catalog_recovery(view).candidates.empty());
        EXPECT_EQ(view.parses(), 0);
    }
    // A changed archive and a gone one: the view reads the one and forgets
    // the other in its own memory only.
    write_zip_archive(zip, {ZipEntry::from_bytes(CATALOG_MEMBER, dump_json(catalog_of({track("t-12", "New")})))});
    set_age(zip, 3);
    fs::remove(gone);
    RecoveryIndex view(base);
    EXPECT_EQ(ids_of(scan_catalog_recovery(view)), std::vector<std::string>{"t-12"});
    EXPECT_EQ(view.parses(), 2) << "the changed archive, then its bodies for the offer";
    EXPECT_EQ(ids_of(scan_catalog_recovery(view)), std::vector<std::string>{"t-12"});
    // parses() adds up over both scans: two from the first, and one now for the body of t-12,
    // since the new entry of the archive is already in the view.
    EXPECT_EQ(view.parses(), 3) << "what it learnt is kept: only the bodies again";
    EXPECT_EQ(stored_files(), before) << "the store is neither written nor pruned";
    EXPECT_EQ(base.parses(), 4);
    // The base still has to learn the change itself.
    EXPECT_EQ(ids_of(scan_catalog_recovery(base)), std::vector<std::string>{"t-12"});
    // Four from the start and two more, for the archive's entry and then its bodies. Had the view
    // passed its entry back to the base, this would be five.
    EXPECT_EQ(base.parses(), 6);
}

// The entry read a record at a time is the entry of the whole document, or
// nothing when the document is not of the plain shape.
TEST(RecoveryIndexEntry, ReadARecordAtATimeItEqualsTheEntryOfTheWholeDocument)
{
    // `plain` says whether the reader that goes record by record is expected to give an entry.
    // Where it is false, that reader must return null so that the caller can turn to the whole
    // document.
    struct Case {
        const char* name;
        std::string text;
        bool plain;
    };
    // The second record repeats track_id. Both ways of reading have to settle on the same value,
    // or their digests would differ.
    const std::string two = R"({"track_id": "t-1", "page_url": "https://example.org/1"},
                                {"track_id": "t-2", "track_id": "t-2b", "download_url": "https://example.org/2.mp3"})";
    const std::vector<Case> cases = {
        {"records and tombstones of both kinds",
         R"({"generated": 1, "records": [)" + two + R"(], "deleted_records": [
              {"aliases": ["t-9", "", "https://example.org/9"], "title": "Gone"}, "t-8", 7, {"title": "none"}]})",
         true},
        {"a repeated tombstone list counts with its last value",
         R"({"deleted_records": ["t-7"], "records": [)" + two + R"(], "deleted_records": ["t-6", "t-5"]})", true},
        {"escaped keys", R"({"records": [{"track_id": "t-ä"}], "deleted_records": ["t-4"]})", true},
        {"no records at all", R"({"deleted_records": ["t-3"]})", true},
        {"an empty list", R"({"records": []})", true},
        {"a record that is no object", R"({"records": [)" + two + R"(, "t-3"]})", false},
        {"an integer past 64 bits", R"({"records": [{"track_id": "t-1", "n": 123456789012345678901234567890}]})",
         false},
        {"two record lists", R"({"records": [)" + two + R"(], "records": []})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Json> document = parse_json(c.text);
        // Holds for the refused cases too: they are valid JSON, and just the reading by records
        // turns them down.
        ASSERT_TRUE(document);
        // 11 and 22 are arbitrary and differ from each other, so a swapped or dropped size or time
        // would show in the checks below.
        const auto whole = build_recovery_index_entry(*document, 11, 22);
        const auto streamed = read_recovery_index_entry(PaddedFile::from_bytes(c.text), 11, 22);
        if (!c.plain) {
            EXPECT_EQ(streamed, nullptr);
            continue;
        }
        ASSERT_NE(streamed, nullptr);
        EXPECT_EQ(streamed->record_count, whole->record_count);
        EXPECT_EQ(streamed->digests, whole->digests);
        EXPECT_EQ(streamed->ends, whole->ends);
        EXPECT_EQ(streamed->tombstones, whole->tombstones);
        EXPECT_TRUE(streamed->usable);
        EXPECT_EQ(streamed->size, 11u);
        EXPECT_EQ(streamed->mtime_ns, 22);
    }
    // The cases say what they claim.
    const auto first = build_recovery_index_entry(*parse_json(cases[0].text), 0, 0);
    EXPECT_EQ(first->record_count, 2u);
    // Three are left from "t-9", the page address beside it and "t-8". The empty alias, the number
    // 7 and the object without aliases give none.
    EXPECT_EQ(first->tombstones.size(), 3u);
    // "t-6" and "t-5" from the later list. If the lists were joined, "t-7" would make it three.
    EXPECT_EQ(build_recovery_index_entry(*parse_json(cases[1].text), 0, 0)->tombstones.size(), 2u);
}

TEST_F(CatalogRecovery, ACatalogTheRecordReaderRefusesLateIsReadWhole)
{
    // Large enough that the reader has given pages of the file back before
    // it meets the last record, which only the whole-document parse takes:
    // that parse must read the file again, not the pages given back.
    std::vector<Json> records;
    // The titles alone come to 4000 times 300 characters, about 1.2 million.
    for (int i = 0; i < 4000; ++i) records.push_back(track("t-" + std::to_string(i), std::string(300, 'x')));
    std::string text = dump_json(catalog_of(std::move(records)));
    // track_id is the first member of a record, so its last occurrence is the start of t-3999. The
    // oversized integer goes in front of it, and the 3999 records before that stay readable one by
    // one.
    const std::size_t last = text.rfind("\"track_id\"");
    ASSERT_NE(last, std::string::npos);
    text.insert(last, "\"n\": 123456789012345678901234567890, ");
    write_text_file(paths().catalog, text);
    // t-3999 is the very record that carries the oversized integer. If the fallback lost it, the
    // archive would offer it beside t-5000.
    archive("s.zip", catalog_of({track("t-3999", "Kept"), track("t-5000", "Lost")}), 3);

    const RecoveryScan found = scan();
    EXPECT_FALSE(found.catalog_unreadable) << found.error;
    EXPECT_EQ(found.catalog_records, 4000u);
    EXPECT_EQ(ids_of(found), std::vector<std::string>{"t-5000"});
}

// A damaged catalog and a missing one are told apart. With a damaged one it is unknown which
// tracks are present or deleted, so offering could bring back either; with none there is nothing
// to compare with.
TEST_F(CatalogRecovery, AnUnreadableCatalogOffersNothing)
{
    archive("s.zip", catalog_of({track("t-2", "Lost")}), 3);
    write_text_file(paths().catalog, "{ not json");
    const RecoveryScan found = scan();
    EXPECT_TRUE(found.catalog_unreadable);
    EXPECT_TRUE(found.candidates.empty());
    // Without any catalog everything is offered (the merge creates one).
    fs::remove(paths().catalog);
    const RecoveryScan lost = scan();
    EXPECT_EQ(ids_of(lost), std::vector<std::string>{"t-2"});
    // The merge takes the candidates of the second scan, made after the catalog was removed, and
    // writes a new catalog that stored_ids() can read back.
    EXPECT_EQ(merge_recovery_candidates(lost.candidates, lost.sources).added, 1u);
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"t-2"});
}

} // namespace
} // namespace vel::test
