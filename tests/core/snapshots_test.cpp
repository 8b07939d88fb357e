/*
 * Checks catalog snapshots, backups, restoring from an archive and comparing two sets of records.
 * A snapshot call fixes its path and content at once while the zip is written later, so tests call
 * wait_for_archive_writes before opening it; a backup can be read as soon as its call returns.
 * Restoring picks members by base name and either replaces them or, on the failures tested here,
 * leaves the cache folder unchanged. The file tests share the folder that the fixture sets up
 * through paths() and compare digests of its content before and after. The delta tests work on
 * records in memory only.
 */
#include "core/snapshots.h"

#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// Keeps the order in which the reader lists the members, because the tests compare whole lists and
// so fix the order inside the archive as well.
std::vector<std::string> member_names(const fs::path& archive)
{
    ZipReader reader(archive);
    std::vector<std::string> names;
    for (const auto& member : reader.members()) names.push_back(member.name);
    return names;
}

std::string member_text(const fs::path& archive, const std::string& name)
{
    ZipReader reader(archive);
    const ZipMember* member = reader.find(name);
    // A marker text instead of an exception lets the caller's comparison fail with a readable
    // value.
    if (!member) return "<missing>";
    return reader.read(*member, 1 << 26);
}

std::vector<fs::path> zips_in(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty list and no
    // exception. The result is sorted because directory order is not defined.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".zip") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Digest of every file of the cache folder (the log aside), by name.
std::map<std::string, std::string> cache_digests()
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(paths().cache_dir)) {
        // The log is left out because snapshots, backups and their errors add lines to it, which
        // would make any two digests differ. Subfolders are skipped too, so archives in the
        // backups folder do not count as a change.
        if (!entry.is_regular_file() || entry.path() == paths().app_log) continue;
        out[path_to_utf8(entry.path().filename())] = sha1_hex(read_text_file(entry.path()));
    }
    return out;
}

std::vector<std::string> log_lines() { return split_lines(read_text_file(paths().app_log)); }

// Sets up a working folder whose catalog holds the single track "One". Snapshots are written in
// the background, so the fixture also has to see them finished before its folder goes away.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::make_working_folder(dir / "root", test::catalog_of({Json{{"track_id", "a"}, {"title", "One"}}}));
        // Read only after make_working_folder, since paths() has to point at the new folder by
        // then.
        cache = paths().cache_dir;
    }
    // Runs before the members are destroyed, so no pending write is still using the temporary
    // folder when dir goes away.
    void TearDown() override { ASSERT_TRUE(wait_for_archive_writes(20000)); }

    TempDir dir;
    fs::path root;
    fs::path cache;
};

// ---- names and reasons ----

TEST(SnapshotNames, SafeReason)
{
    struct Case {
        std::string reason;
        std::string safe;
    };
    // Each character outside letters, digits, "_" and "-" becomes one underscore, without merging:
    // the six characters of "../../" give six. An empty reason becomes "snapshot". The cut is at
    // 40 characters, so 39 letters plus "ü" stay whole although they take 41 bytes in UTF-8.
    const std::vector<Case> cases{
        {"manual", "manual"},
        {"before snapshot/restore", "before_snapshot_restore"},
        {"", "snapshot"},
        {std::string(50, 'x'), std::string(40, 'x')},
        // Letters and digits of any script stay; the cut counts characters.
        {"Grüße-Ωμέγα_٣", "Grüße-Ωμέγα_٣"},
        {"../../etc/passwd", "______etc_passwd"},
        {std::string(39, 'a') + "ü" + "zzz", std::string(39, 'a') + "ü"},
        {"a\tb\nc.d", "a_b_c_d"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_snapshot_reason(c.reason), c.safe) << c.reason;
    // The archive name cleans the reason itself, so callers can pass it raw.
    EXPECT_EQ(snapshot_archive_name("20240102_030405", "x y"), "catalog_20240102_030405_x_y.zip");
    EXPECT_EQ(backup_archive_name("20240102_030405"), "velmora_backup_20240102_030405.zip");
}

// ---- create_catalog_snapshot ----

TEST_F(SnapshotTest, HoldsTheMembersThatExistInOrderAndLogsThePath)
{
    // The files are written in another order than the one expected below, so the member order must
    // come from the snapshot's own list and not from the folder. unrelated.txt is not on that
    // list.
    write_text_file(cache / "music_library.html", "<html>");
    write_text_file(cache / "velmora_settings.json", "{}");
    write_text_file(cache / "music_library.sqlite", "db");
    write_text_file(cache / "unrelated.txt", "no");
    const auto path = create_catalog_snapshot("manual");
    ASSERT_TRUE(path);
    // The returned path may name a file that is not written yet; opening it without this wait
    // would race with the writer.
    ASSERT_TRUE(wait_for_archive_writes(20000));
    EXPECT_EQ(path->parent_path(), paths().snapshots_dir);
    EXPECT_TRUE(std::regex_match(path_to_utf8(path->filename()), std::regex(R"(catalog_\d{8}_\d{6}_manual\.zip)")));
    EXPECT_EQ(member_names(*path), (std::vector<std::string>{"music_library.json", "music_library.sqlite",
                                                             "velmora_settings.json", "music_library.html"}));
    EXPECT_EQ(member_text(*path, "music_library.json"), read_text_file(paths().catalog));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(ends_with(lines.back(), " | Katalog-Snapshot: " + path_to_utf8(*path))) << lines.back();
}

TEST_F(SnapshotTest, HoldsTheFilesAsTheyWereAtTheCall)
{
    // Three kinds of change follow the call: rewriting in place, replacing and removing. The
    // snapshot must survive them all, so it cannot rely on reading the files later by name.
    write_text_file(cache / "music_library.html", "<old>");
    write_text_file(cache / "music_library.sqlite", "old db");
    const std::string before = read_text_file(paths().catalog);
    const auto path = create_catalog_snapshot("builder");
    ASSERT_TRUE(path);
    // The caller goes on at once: the catalog rewritten even in place, the
    // outputs replaced the way their writers do it, one removed.
    write_text_file(paths().catalog, R"({"records": []})");
    write_file_atomic(cache / "music_library.html", "<new>");
    fs::remove(cache / "music_library.sqlite");
    ASSERT_TRUE(wait_for_archive_writes(20000));
    EXPECT_EQ(member_text(*path, "music_library.json"), before);
    EXPECT_EQ(member_text(*path, "music_library.html"), "<old>");
    EXPECT_EQ(member_text(*path, "music_library.sqlite"), "old db");
}

TEST_F(SnapshotTest, NeverOverwritesAnotherSnapshot)
{
    // Same reason, same second (the names differ at most by the stamp, which
    // then differs too: the check below holds either way).
    std::vector<fs::path> made;
    for (int i = 0; i < 4; ++i) {
        // Each round stores its own number in the catalog, so the loop further down can tell which
        // content ended up under which path.
        write_text_file(paths().catalog, R"({"records": [], "n": )" + std::to_string(i) + "}");
        const auto path = create_catalog_snapshot("manual");
        ASSERT_TRUE(path);
        made.push_back(*path);
    }
    ASSERT_TRUE(wait_for_archive_writes(20000));
    std::set<fs::path> unique(made.begin(), made.end());
    // The paths must be distinct in the returned list and as files on disk; a clash would lower
    // one of the two counts.
    EXPECT_EQ(unique.size(), made.size());
    EXPECT_EQ(zips_in(paths().snapshots_dir).size(), made.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(member_text(made[i], "music_library.json"), R"({"records": [], "n": )" + std::to_string(i) + "}");
    // Four calls within one second give the plain name and then _2, _3 and _4, so higher numbers
    // cannot occur here.
    for (const auto& path : made)
        EXPECT_TRUE(std::regex_match(path_to_utf8(path.filename()),
                                     std::regex(R"(catalog_\d{8}_\d{6}_manual(_[2-4])?\.zip)")))
            << path;
}

TEST_F(SnapshotTest, ATakenOrPendingNameGetsTheNextNumber)
{
    const fs::path folder = dir / "names";
    fs::create_directories(folder);
    // Any existing file blocks a name, whether or not it is a real archive, so numbering starts at
    // _2.
    write_text_file(folder / "catalog_x_manual.zip", "taken");
    const fs::path second = reserve_archive_path(folder, "catalog_x_manual.zip");
    EXPECT_EQ(second, folder / "catalog_x_manual_2.zip");
    // Not on the disk yet, but handed out: the next one must not take it.
    const fs::path third = reserve_archive_path(folder, "catalog_x_manual.zip");
    EXPECT_EQ(third, folder / "catalog_x_manual_3.zip");
    // Only the second name is given back while the third stays reserved. The next request must
    // fill the gap at _2 and not go on to _4.
    release_archive_path(second);
    EXPECT_EQ(reserve_archive_path(folder, "catalog_x_manual.zip"), second);
    // Reservations are held outside the test, so both names are given back before it ends.
    release_archive_path(second);
    release_archive_path(third);
}

TEST_F(SnapshotTest, AnUnwritableFolderGivesNothingAndIsLogged)
{
    // A file where the backups folder belongs: no folder can be made there,
    // whoever runs the test.
    write_text_file(paths().backups_dir, "in the way");
    // The failure shows as an empty result and a log line; no exception reaches the caller.
    const auto path = create_catalog_snapshot("repair");
    EXPECT_FALSE(path);
    ASSERT_TRUE(wait_for_archive_writes(20000));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), " | Katalog-Snapshot fehlgeschlagen: ")) << lines.back();
    // The file in the way must be left as it was, not removed to make room.
    EXPECT_EQ(read_text_file(paths().backups_dir), "in the way");
}

TEST_F(SnapshotTest, AnEmptyCacheFolderGivesAnEmptyArchive)
{
    // The catalog is the one snapshot member the fixture creates, so without it there is nothing
    // to store.
    fs::remove(paths().catalog);
    std::string error = "not called";
    // The callback takes error by reference and may run from the background write, so the value is
    // looked at only after the wait. The starting text tells "never called" apart from the empty
    // text that reports success.
    const auto path = create_catalog_snapshot("", [&](const std::string& e) { error = e; });
    ASSERT_TRUE(path);
    ASSERT_TRUE(wait_for_archive_writes(20000));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ends_with(path_to_utf8(path->filename()), "_snapshot.zip"));
    // Having nothing to store is no failure: the archive is still made, with no members.
    EXPECT_TRUE(member_names(*path).empty());
    // Nothing of the write is left beside it.
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir))
        EXPECT_EQ(entry.path(), *path);
}

// ---- backups ----

TEST_F(SnapshotTest, ABackupHoldsOnlyTheFilesThatExistInItsOrder)
{
    // No database and no exports yet.
    write_text_file(cache / "velmora_settings.json", R"({"language": "de"})");
    write_text_file(cache / "music_library_curation.json", "{}");
    write_text_file(cache / "music_shortlist.csv", "a;b");
    // It bears the name of a file a backup would take, but as a folder it must be passed over.
    fs::create_directories(cache / "music_library.csv"); // a folder, not a file
    const fs::path first = create_backup_archive();
    EXPECT_EQ(first.parent_path(), paths().backups_dir);
    EXPECT_TRUE(std::regex_match(path_to_utf8(first.filename()), std::regex(R"(velmora_backup_\d{8}_\d{6}\.zip)")));
    // Opened without waiting, as the backup is complete when its call returns.
    EXPECT_EQ(member_names(first), (std::vector<std::string>{"music_library.json", "music_library_curation.json",
                                                             "velmora_settings.json", "music_shortlist.csv"}));
    EXPECT_EQ(member_text(first, "velmora_settings.json"), R"({"language": "de"})");
    EXPECT_TRUE(ends_with(log_lines().back(), " | Backup erstellt: " + path_to_utf8(first)));
    const fs::path second = create_backup_archive();
    // Even within the same second the second backup needs a name of its own, or it would replace
    // the first.
    EXPECT_NE(second, first);
    EXPECT_EQ(zips_in(paths().backups_dir).size(), 2u);
}

// ---- restore ----

class RestoreTest : public SnapshotTest {
protected:
    // The base SetUp has to run first because it sets cache. The files added here have known old
    // contents, so a test can see which of them a restore replaced.
    void SetUp() override
    {
        SnapshotTest::SetUp();
        write_text_file(cache / "velmora_settings.json", R"({"language": "en"})");
        write_text_file(cache / "music_library_curation.json", R"({"marks": {}})");
        write_text_file(cache / "music_library.html", "<old>");
    }
    // Writes the archives beside the working folder, not inside the cache folder, so making one
    // does not change the digests. The counter gives every archive in a test a new name.
    fs::path archive(const std::vector<ZipEntry>& entries)
    {
        const fs::path path = dir / ("in" + std::to_string(++made) + ".zip");
        write_zip_archive(path, entries);
        return path;
    }
    int made = 0;
};

TEST_F(RestoreTest, RestoresByBaseNameAndTheLaterMemberWins)
{
    // Two members share the base name music_library.json, and two others have names that do not
    // belong to the restorable set, one of them with a path leading out of the folder.
    const fs::path path = archive({
        ZipEntry::from_bytes("old/music_library.json", R"({"records": [{"title": "first"}]})"),
        ZipEntry::from_bytes("music_library.html", "<new>"),
        ZipEntry::from_bytes("tracks/song.mp3", "not ours"),
        ZipEntry::from_bytes("../../escape.txt", "never"),
        ZipEntry::from_bytes("x/y/music_library.json", R"({"records": [{"title": "later"}]})"),
    });
    const auto members = restorable_members(path);
    ASSERT_EQ(members.size(), 2u);
    // The list follows the archive's order and keeps only the winner of a repeated name: the HTML
    // page is the second member, the later catalog the fifth.
    EXPECT_EQ(members[0].member_name, "music_library.html");
    EXPECT_EQ(members[1].member_name, "x/y/music_library.json");
    EXPECT_EQ(members[1].base_name, "music_library.json");

    const auto replaced = restore_archive_members(path);
    // The result names the replaced files in a fixed order with the catalog first, although the
    // HTML page comes first among the members above.
    EXPECT_EQ(replaced, (std::vector<std::string>{"music_library.json", "music_library.html"}));
    const auto catalog = CatalogFile(paths().catalog).read();
    ASSERT_TRUE(catalog.document);
    EXPECT_EQ((*catalog.document)["records"][0]["title"], "later");
    EXPECT_EQ(read_text_file(cache / "music_library.html"), "<new>");
    // A file the archive does not contain keeps its content.
    EXPECT_EQ(read_text_file(cache / "velmora_settings.json"), R"({"language": "en"})");
    // Members with unknown names are skipped altogether. The path in "../../escape.txt" has no
    // effect either, so the name is looked for both in the cache folder and above it.
    EXPECT_FALSE(fs::exists(cache / "song.mp3"));
    EXPECT_FALSE(fs::exists(cache / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    // Restoring must not leave its intermediate files behind.
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_FALSE(contains(path_to_utf8(entry.path().filename()), ".tmp-")) << entry.path();
}

TEST_F(RestoreTest, ABadArchiveReplacesNothing)
{
    const std::string good_catalog = R"({"records": [{"title": "restored"}]})";
    const fs::path good = archive({ZipEntry::from_bytes("music_library.json", good_catalog),
                                   ZipEntry::from_bytes("music_library.html", std::string(20000, 'h'))});
    const std::string bytes = read_text_file(good);
    // A zip keeps its directory at the end, so keeping two thirds of the bytes loses it.
    write_text_file(dir / "truncated.zip", bytes.substr(0, bytes.size() * 2 / 3));
    struct Case {
        std::string label;
        fs::path archive;
    };
    // archive({}) serves here only for its folder; replace_filename turns the result into
    // missing.zip, which is written with plain text after the table. In the third case two good
    // members come before the broken one, so every member has to be checked before the first file
    // is replaced.
    const std::vector<Case> cases{
        {"truncated", dir / "truncated.zip"},
        {"not a zip", archive({}).replace_filename("missing.zip")},
        {"invalid JSON after good members",
         archive({ZipEntry::from_bytes("music_library.json", good_catalog),
                  ZipEntry::from_bytes("music_library.html", "<new>"),
                  ZipEntry::from_bytes("music_library_curation.json", R"({"marks": )")})},
        {"catalog that is no object", archive({ZipEntry::from_bytes("music_library.html", "<new>"),
                                               ZipEntry::from_bytes("music_library.json", "[1, 2]")})},
        {"settings invalid UTF-8", archive({ZipEntry::from_bytes("velmora_settings.json", "{\"a\": \"\xff\"}")})},
    };
    write_text_file(dir / "missing.zip", "plain text, no archive");
    const auto before = cache_digests();
    for (const auto& c : cases) {
        try {
            restore_archive_members(c.archive);
            // Records the failure without leaving the loop, so the digest check and the remaining
            // cases still run.
            ADD_FAILURE() << c.label << ": restored";
        } catch (const RestoreError& e) {
            // The error carries the names already replaced; an empty list tells the caller that
            // the folder is as it was.
            EXPECT_TRUE(e.replaced().empty()) << c.label;
            EXPECT_STRNE(e.what(), "") << c.label;
        }
        EXPECT_EQ(cache_digests(), before) << c.label;
    }
}

TEST_F(RestoreTest, AHeldCatalogLockReplacesNothing)
{
    const fs::path path = archive({ZipEntry::from_bytes("music_library.html", "<new>"),
                                   ZipEntry::from_bytes("music_library.json", R"({"records": []})")});
    // The test holds the catalog's lock itself, so the restore waits for the 200 it is given and
    // then fails.
    FileLock held(CatalogFile(paths().catalog).lock_path(), 1000);
    const auto before = cache_digests();
    try {
        restore_archive_members(path, 200);
        FAIL() << "restored while the catalog was locked";
    } catch (const RestoreError& e) {
        EXPECT_TRUE(e.replaced().empty());
    }
    // The HTML page needs no catalog lock, yet it must not be replaced either: the lock has to be
    // taken before the first file changes.
    EXPECT_EQ(cache_digests(), before);
}

TEST_F(RestoreTest, AnArchiveWithoutRestorableMembersChangesNothing)
{
    const fs::path path = archive({ZipEntry::from_bytes("readme.txt", "hi")});
    const auto before = cache_digests();
    EXPECT_TRUE(restorable_members(path).empty());
    // Nothing to restore is an empty result, not an error, and the catalog is not rewritten for
    // it.
    EXPECT_TRUE(restore_archive_members(path).empty());
    EXPECT_EQ(cache_digests(), before);
}

TEST_F(RestoreTest, ASnapshotRestoresWhatItHeld)
{
    const auto before = cache_digests();
    const auto snapshot = create_catalog_snapshot("before_snapshot_restore");
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(wait_for_archive_writes(20000));
    // Only these two files change after the snapshot, so the restore has to bring both back while
    // the curation file simply stays equal.
    write_text_file(cache / "music_library.html", "<changed>");
    write_text_file(cache / "velmora_settings.json", "{}");
    restore_archive_members(*snapshot);
    auto after = cache_digests();
    // The catalog is written anew through the catalog API; its records stay.
    EXPECT_EQ(CatalogFile(paths().catalog).read().document, Json::parse(read_text_file(paths().catalog)));
    EXPECT_EQ((*CatalogFile(paths().catalog).read().document)["records"][0]["title"], "One");
    // Left out on both sides because the rewritten catalog may differ in its bytes; its content is
    // checked above. All other files must match exactly, and no extra file may appear.
    after.erase("music_library.json");
    auto expected = before;
    expected.erase("music_library.json");
    EXPECT_EQ(after, expected);
}

// ---- reading snapshots ----

TEST_F(RestoreTest, LoadSnapshotRecords)
{
    // Only the two objects count as records; the number, the text and the null between them are
    // dropped.
    const std::string two = R"({"records": [{"title": "a"}, 5, "x", null, {"title": "b"}]})";
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
        std::vector<std::string> titles; // empty with `error` set: fails
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"top level", {ZipEntry::from_bytes("music_library.json", two)}, {"a", "b"}, ""});
    // The member in the folder comes first in the archive, but an exact name wins over a base
    // name. The folder member is used only when there is no exact one, as in the next case.
    cases.push_back({"exact name before a folder",
                     {ZipEntry::from_bytes("old/music_library.json", R"({"records": [{"title": "old"}]})"),
                      ZipEntry::from_bytes("music_library.json", two)},
                     {"a", "b"},
                     ""});
    cases.push_back(
        {"in a folder", {ZipEntry::from_bytes("old/music_library.json", R"({"records": [{"title": "old"}]})")}, {"old"}, ""});
    // A catalog without a list under "records" gives no records and no error; only a missing
    // member or broken JSON is one.
    cases.push_back({"no records", {ZipEntry::from_bytes("music_library.json", R"({"tracks": 0})")}, {}, ""});
    cases.push_back({"records not a list", {ZipEntry::from_bytes("music_library.json", R"({"records": {}})")}, {}, ""});
    // The name merely ends in music_library.json. Matching needs the whole base name, so this
    // counts as missing.
    cases.push_back({"missing",
                     {ZipEntry::from_bytes("my_music_library.json", two)},
                     {},
                     "music_library.json fehlt im Snapshot"});
    cases.push_back({"invalid JSON", {ZipEntry::from_bytes("music_library.json", "{")}, {}, "music_library.json"});
    for (auto& c : cases) {
        const fs::path path = archive(c.entries);
        try {
            const auto records = load_snapshot_records(path);
            // A case with an error text must not get this far, and one without must not reach the
            // handler, so each case is checked on both ways out.
            EXPECT_TRUE(c.error.empty()) << c.label << ": no error";
            std::vector<std::string> titles;
            for (const auto& r : records) titles.push_back(r.at("title"));
            EXPECT_EQ(titles, c.titles) << c.label;
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.error.empty()) << c.label << ": " << e.what();
            EXPECT_TRUE(contains(e.what(), c.error)) << c.label << ": " << e.what();
        }
    }
    write_text_file(dir / "plain.zip", "no zip");
    // A file that is no zip at all raises ZipError, a type callers can tell from a missing or
    // broken catalog.
    EXPECT_THROW(load_snapshot_records(dir / "plain.zip"), ZipError);
}

// ---- delta ----

TEST(SnapshotDelta, RecordMapLastWins)
{
    // Ids are trimmed before use, so " b " and "b" are the same key and the later record replaces
    // the first. The map is sorted by key, which puts "a" in front.
    const auto map = snapshot_record_map({Json{{"track_id", " b "}, {"v", 1}}, Json{{"track_id", "a"}},
                                          Json{{"track_id", "b"}, {"v", 2}}});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, "a");
    EXPECT_EQ(map.at("b").at("v"), 2);
}

TEST(SnapshotDelta, RowsInOrderWithFieldsAndCounts)
{
    Json many_old{{"track_id", "m"}, {"title", "Many"}};
    Json many_new = many_old;
    // Adds fifteen fields, fa to fo, which is more than a row lists.
    for (int i = 0; i < 15; ++i) many_new["f" + std::string(1, static_cast<char>('a' + i))] = i;
    const std::vector<Json> older{
        Json{{"track_id", "gone2"}, {"title", "Gone 2"}},
        Json{{"track_id", "gone1"}, {"title", "Gone 1"}, {"creator", "C"}, {"added_at", "2024-01-01 10:00:00"}},
        Json{{"track_id", "same"}, {"title", "Same"}, {"x", Json::object({{"a", 1}, {"b", 2}})}, {"n", 1}},
        Json{{"track_id", "nulls"}, {"title", "Nulls"}, {"license", nullptr}},
        Json{{"track_id", "edit"}, {"title", "Old title"}, {"score", 3}},
        many_old,
    };
    const std::vector<Json> newer{
        Json{{"track_id", "new2"}, {"title", "New 2"}, {"added_at", 5}},
        // Member order and 1 vs 1.0 are no difference.
        Json{{"track_id", "same"}, {"title", "Same"}, {"x", Json::object({{"b", 2}, {"a", 1}})}, {"n", 1.0}},
        Json{{"track_id", "nulls"}, {"title", "Nulls"}},
        Json{{"track_id", "edit"}, {"title", "New title"}, {"score", 3}, {"tags", Json::array({"a"})}},
        many_new,
        Json{{"track_id", "new1"}, {"title", "New 1"}, {"creator", "N"}},
    };
    // Of the four tracks found on both sides only "edit" and "m" differ: "same" varies just in
    // member order and number type, and a null license equals an absent one.
    const SnapshotDelta delta = snapshot_delta(older, newer);
    EXPECT_EQ(delta.added, 2);
    EXPECT_EQ(delta.deleted, 2);
    EXPECT_EQ(delta.changed, 2);
    std::vector<std::string> got;
    for (const auto& r : delta.rows)
        got.push_back(r.action + "|" + r.title + "|" + r.creator + "|" + r.added_at + "|" + r.fields + "|" + r.count);
    // Groups come as new, deleted, changed. Within each, the rows here follow track_id and not the
    // input or the title: "edit" comes before "m" although "New title" sorts after "Many". Field
    // names are sorted and cut after twelve, while the count still says 15. The numeric added_at
    // becomes the text "5".
    EXPECT_EQ(got, (std::vector<std::string>{
                       "new|New 1|N|||",
                       "new|New 2||5||",
                       "deleted|Gone 1|C|2024-01-01 10:00:00||",
                       "deleted|Gone 2||||",
                       "changed|New title|||tags, title|2",
                       "changed|Many|||fa, fb, fc, fd, fe, ff, fg, fh, fi, fj, fk, fl|15",
                   }));
}

TEST(SnapshotDelta, ARelinkedTrackWithoutTrackIdIsChangedNotDeletedAndNew)
{
    const Json before{{"title", "Song"}, {"creator", "Band"}, {"page_url", "https://example.org/p"},
                      {"local_path", "assets/music_cache/tracks/song.mp3"}};
    Json after = before;
    after["local_path"] = "assets/music_cache/compressed/song.opus";
    // Makes sure the test means something: the new path has to change the identity, or the records
    // would match without any second look.
    ASSERT_NE(record_identity(before), record_identity(after));
    const SnapshotDelta delta = snapshot_delta({before, Json{{"track_id", "other"}}}, {after, Json{{"track_id", "other"}}});
    EXPECT_EQ(delta.added, 0);
    EXPECT_EQ(delta.deleted, 0);
    // The two records share title, creator and page_url, so they are paired as one changed track.
    // The ASSERT stops the test here if that fails, because the next line needs the first row.
    ASSERT_EQ(delta.changed, 1);
    EXPECT_EQ(delta.rows.at(0).fields, "local_path");
    // Two unrelated tracks without track_id stay new and deleted.
    const SnapshotDelta apart = snapshot_delta({Json{{"title", "A"}, {"creator", "x"}}},
                                               {Json{{"title", "B"}, {"creator", "y"}}});
    EXPECT_EQ(apart.added, 1);
    EXPECT_EQ(apart.deleted, 1);
    EXPECT_EQ(apart.changed, 0);
}

} // namespace
} // namespace vel
