// Catalog repair on a working folder with moved, compressed and missing
// files: the rows of the dry run, the relinks of the run and the fields a
// run hands to the catalog writer.

#include "core/catalog_file.h"
#include "core/catalog_repair.h"
#include "core/paths.h"
#include "core/record_files.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace vel::test {
namespace {

// A null local_path leaves the key out altogether, while an empty string, blanks or a number are
// stored as given. The tests rely on the difference: r-7 has no local_path, r-6 has one that is
// empty.
Json track(const std::string& id, const Json& local_path, const std::string& url = {})
{
    Json record = {{"track_id", id}, {"title", "Title " + id}, {"creator", "C"}};
    if (!local_path.is_null()) record["local_path"] = local_path;
    if (!url.empty()) record["download_url"] = url;
    return record;
}

// Each test starts from the same seven records, r-1 to r-7, at indexes 0 to 6. Only r-1 has its
// file in place; the others each need a different answer, so a change to this list shifts the
// expected rows and positions in the first two tests.
class CatalogRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working folder has to be made before paths() is asked for the tracks folder, since
        // the record paths below are relative to this root.
        root = make_working_folder(dir / "root");
        tracks = paths().tracks_dir;
        write_text_file(tracks / "present.mp3", "a");
        write_text_file(tracks / "moved_vel.opus", "b");
        write_text_file(tracks / "elsewhere" / "target.flac", "c");
        // r-3 has no file of its own name and no variant of it beside it; only the path stored
        // under compression leads to its file.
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
        // Zero-based index into the catalog's records, not into the rows: r-1 needs no repair and
        // has no row, so rows[0] carries record 1, which is r-2.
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
    // Stops the test on a different count, because the loop below indexes expected by the position
    // in rows.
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
    // The work holds only the records that have rows, so positions shift against the catalog:
    // work.records[0] is r-2 and work.records[5] is r-7.
    RepairWork work = make_repair_work(records, analyze_catalog_repair(records));
    ASSERT_EQ(work.records.size(), 6u);
    // Meanwhile the variant of r-2 went and another appeared; r-4's own file came back.
    fs::remove(tracks / "moved_vel.opus");
    // The target named in the row no longer exists at this point. The relink can only succeed by
    // searching the folder again, not by trusting the path from the dry run.
    write_text_file(tracks / "moved_vel2.flac", "b2");
    write_text_file(tracks / "lost.mp3", "back");
    // The two are r-2, through its new variant, and r-3, through its stored compressed path. r-4
    // is not counted although its file is there again.
    EXPECT_EQ(relink_repair_records(work), 2);
    // Rows show full paths, but the record gets the path relative to the working folder, in the
    // form the catalog already used.
    EXPECT_EQ(work.records[0]["local_path"], "assets/music_cache/tracks/moved_vel2.flac");
    EXPECT_EQ(work.records[1]["local_path"], "assets/music_cache/tracks/elsewhere/target.flac");
    EXPECT_EQ(work.records[2], work.originals[2]) << "its file is back: nothing to do";

    // These are positions in the work, not catalog indexes: 3, 4 and 5 stand for r-5, r-6 and r-7.
    EXPECT_EQ(missing_repair_records(work), (std::vector<std::size_t>{3, 4, 5}));
    // Of the three still missing only r-6 has a download_url. r-2 and r-4 have one too, but their
    // files are now found, so they must not be fetched.
    EXPECT_EQ(downloadable_repair_records(work), (std::vector<std::size_t>{4}));
    EXPECT_EQ(count_missing_repair_records(work), 3);
    // The unchanged title, creator and download_url stay out of the result, so it carries nothing
    // but the relinked path.
    EXPECT_EQ(repair_changed_fields(work.originals[0], work.records[0]),
              Json({{"local_path", "assets/music_cache/tracks/moved_vel2.flac"}}));
    EXPECT_TRUE(repair_changed_fields(work.originals[3], work.records[3]).empty());
}

TEST_F(CatalogRepair, ChangedFieldsNameNewValuesAndRemovedFields)
{
    const Json before = {{"local_path", "a"}, {"size_mb", 1.5}, {"compression", {{"status", "done"}}}, {"title", "T"}};
    const Json after = {{"local_path", "b"}, {"size_mb", 1.5}, {"title", "T"}, {"added", true}};
    // A removed field appears with null, which tells it apart from an unchanged one, such as
    // size_mb, that is left out entirely.
    EXPECT_EQ(repair_changed_fields(before, after),
              Json({{"local_path", "b"}, {"added", true}, {"compression", nullptr}}));
    // Path comparison is lexical, so this holds only if the relative path is joined to the root
    // and its rel/.. part is folded away.
    EXPECT_EQ(record_field_path(Json{{"local_path", "rel/../rel/x.mp3"}}, "local_path"), root / "rel" / "x.mp3");
    // Blank text must give an empty path; joined to the root it would name the working folder
    // itself.
    EXPECT_TRUE(record_field_path(Json{{"local_path", "  "}}, "local_path").empty());
    EXPECT_EQ(record_field_path(Json{{"preview_path", "/abs/p.mp3"}}, "preview_path"), fs::path("/abs/p.mp3"));
    EXPECT_TRUE(record_field_path(Json{{"local_path", ""}}, "local_path").empty());
    EXPECT_TRUE(record_field_path(Json{{"local_path", 5}}, "local_path").empty());
}

// The rows as the plain per-record answer gives them: the record's file as
// local_track_path resolves it, then the resolver's search for a moved or
// compressed file with a fresh look at the folder, then the download.
std::vector<RepairRow> plain_repair_rows(const std::vector<Json>& records)
{
    std::vector<RepairRow> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& record = records[i];
        // Without a local_path there is no file (not the working folder).
        const Json& named = field(record, "local_path");
        // Null is checked first, then the trimmed text, so a value of two spaces counts as naming
        // no file.
        const bool names_file = !named.is_null() && !trim(json_text(named)).empty();
        // A record whose own file is playable gets no row. The result is therefore shorter than
        // the input, and row.record has to keep the original index.
        if (names_file && is_playable_file(local_track_path(record))) continue;
        RepairRow row;
        row.record = i;
        row.title = string_field(record, "title");
        if (names_file) row.path = path_to_utf8(local_track_path(record));
        const fs::path found = locate_record_file(record);
        const std::string url = trim(string_field(record, "download_url"));
        // A file found on disk wins over a download: r-2 has a URL and a variant, and is relinked.
        // Only a record with neither is missing.
        row.action = !found.empty() ? "relink" : !url.empty() ? "download" : "missing";
        row.target = !found.empty() ? path_to_utf8(found) : url.empty() ? "" : url;
        rows.push_back(row);
    }
    return rows;
}

// A failed ASSERT leaves only this helper, not the calling test, and needs a void function. The
// size check keeps the loop from reading past the end of want.
void expect_same_rows(const std::vector<RepairRow>& got, const std::vector<RepairRow>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].title);
        EXPECT_EQ(got[i].action, want[i].action);
        EXPECT_EQ(got[i].title, want[i].title);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].target, want[i].target);
        EXPECT_EQ(got[i].record, want[i].record);
    }
}

// A tracks folder with plain, linked and compressed files, read from the
// catalog file: the dry run that reads and looks at once gives exactly the
// rows and records of the record-by-record answer.
TEST_F(CatalogRepair, TheDryRunOfTheFileGivesTheRowsOfThePlainAnswer)
{
    const fs::path outside = dir / "music";
    write_text_file(outside / "kept.mp3", "k");
    write_text_file(tracks / "sub" / "deep_vel.flac", "d");
    // A link to an existing file counts as playable, so the record "link" gets no row. The next
    // link points to a file that is never created, and its record must be offered for download.
    fs::create_symlink(outside / "kept.mp3", tracks / "linked.mp3");
    fs::create_symlink(outside / "gone.mp3", tracks / "dangling.mp3");
    // Two variants of one name: the opus file is expected to win, although the flac one carries no
    // number and sorts first.
    write_text_file(tracks / "two_vel.flac", "f");
    write_text_file(tracks / "two_vel3.opus", "o");
    fs::create_symlink(outside / "kept.mp3", tracks / "viaLink_vel.opus");
    fs::create_symlink(outside / "nothing.opus", tracks / "deadLink_vel.opus");
    // A folder with a variant's name must not be taken for a file, nor must a folder at the
    // record's own path, as isdir.mp3 below.
    fs::create_directories(tracks / "folder_vel.opus");
    fs::create_directories(tracks / "isdir.mp3");
    // The brackets and star are literal. Read as a glob, [x]* would match names starting with x
    // and miss this file.
    write_text_file(tracks / "[x]*_vel.opus", "w");
    // Starts with near_vel but is no variant, so a bare prefix match would wrongly relink
    // near.mp3.
    write_text_file(tracks / "near_velvet.txt", "n");
    write_text_file(tracks / "stored.flac", "s");
    // A second way into the tracks folder. The record that goes through it is expected to get the
    // target under tracks, not under alias.
    fs::create_directory_symlink(tracks, paths().cache_dir / "alias");
    write_text_file(tracks / "aliased_vel.opus", "a");

    const std::string cache = "assets/music_cache/tracks/";
    // Takes the record by value and returns the changed copy, with a compression object holding
    // just the one given key.
    auto with_target = [](Json record, const char* key, const std::string& path) {
        record["compression"] = {{key, path}};
        return record;
    };
    records = {
        track("plain", cache + "present.mp3"),
        track("link", cache + "linked.mp3"),
        track("dangling", cache + "dangling.mp3", "https://example.org/d.mp3"),
        track("opus", cache + "moved.mp3"),
        track("opus-before-flac", cache + "two.mp3"),
        track("link-variant", cache + "viaLink.mp3"),
        track("dead-variant", cache + "deadLink.mp3", "https://example.org/dv.mp3"),
        track("folder-variant", cache + "folder.mp3"),
        track("folder-own", cache + "isdir.mp3"),
        with_target(track("stored-target", cache + "two.mp3"), "compressed_path", cache + "stored.flac"),
        track("wildcards", cache + "[x]*.mp3"),
        track("not-a-variant", cache + "near.mp3"),
        track("subfolder", cache + "sub/deep.mp3"),
        track("no-folder", cache + "nowhere/x.mp3", "https://example.org/x.mp3"),
        track("through-alias", "assets/music_cache/alias/aliased.mp3"),
        track("outside", path_to_utf8(outside / "lost.mp3")),
        track("outside-kept", path_to_utf8(outside / "kept.mp3")),
        track("no-path", nullptr, "https://example.org/n.mp3"),
        track("blank", "  "),
        track("number", 5),
        with_target(track("dead-target", cache + "moved.mp3"), "target_path", cache + "none.flac"),
    };
    const fs::path catalog = paths().catalog;
    write_text_file(catalog, dump_json(catalog_of(records)));

    // Covers 18 of the 21 records. The other three, plain, link and outside-kept, have playable
    // files and must give no row.
    const std::map<std::string, std::string> actions = {
        {"dangling", "download"},         {"opus", "relink"},          {"opus-before-flac", "relink"},
        {"link-variant", "relink"},       {"dead-variant", "download"}, {"folder-variant", "missing"},
        {"folder-own", "missing"},        {"stored-target", "relink"}, {"wildcards", "relink"},
        {"not-a-variant", "missing"},     {"subfolder", "relink"},     {"no-folder", "download"},
        {"through-alias", "relink"},      {"outside", "missing"},      {"no-path", "download"},
        {"blank", "missing"},             {"number", "missing"},       {"dead-target", "relink"},
    };
    const std::vector<RepairRow> plain = plain_repair_rows(records);
    // Together with at() below, which throws for a title not listed, the equal count shows that
    // exactly the listed records have rows.
    ASSERT_EQ(plain.size(), actions.size());
    for (const RepairRow& row : plain) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(row.action, actions.at(row.title.substr(std::string("Title ").size())));
    }
    // The plain answer itself, where it is easy to get wrong.
    const auto target_of = [&](const char* id) {
        for (const RepairRow& row : plain)
            if (row.title == std::string("Title ") + id) return row.target;
        // A question mark cannot equal any expected path, so a record without a row fails the
        // comparison. Both returns must be std::string for the lambda's return type to be deduced.
        return std::string("?");
    };
    EXPECT_EQ(target_of("opus-before-flac"), path_to_utf8(tracks / "two_vel3.opus"));
    EXPECT_EQ(target_of("link-variant"), path_to_utf8(tracks / "viaLink_vel.opus"));
    // The stored compressed path goes before the variant search: two_vel3.opus would also fit this
    // record.
    EXPECT_EQ(target_of("stored-target"), path_to_utf8(tracks / "stored.flac"));
    EXPECT_EQ(target_of("through-alias"), path_to_utf8(tracks / "aliased_vel.opus"));
    // Here the stored target does not exist, so the search falls back to the variant beside the
    // old name.
    EXPECT_EQ(target_of("dead-target"), path_to_utf8(tracks / "moved_vel.opus"));

    const CatalogRead read = CatalogFile(catalog).read();
    ASSERT_TRUE(read.document);
    // A reference into the document held by read, not a copy, so read has to stay alive while
    // stored is used.
    const std::vector<Json>& stored = (*read.document)["records"].get_ref<const Json::array_t&>();
    expect_same_rows(analyze_catalog_repair(stored), plain);
    const RepairWork whole = make_repair_work(stored, analyze_catalog_repair(stored));

    // A byte-order mark and a list entry that is no record send the read
    // the ordinary way; it drops the entry and gives the same rows.
    Json odd = catalog_of(records);
    // Appended at the end, so dropping it leaves the indexes of the real records as they were and
    // the rows can be compared unchanged.
    odd["records"].push_back(7);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"plain", dump_json(catalog_of(records))},
        {"byte-order mark", "\xEF\xBB\xBF" + dump_json(catalog_of(records))},
        {"entry that is no record", dump_json(odd)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_text_file(catalog, bytes);
        const RepairDryRun dry = analyze_catalog_file_repair(catalog);
        // Stops here on a failed read and shows its error, before the work is compared.
        ASSERT_TRUE(dry.ok()) << dry.error;
        expect_same_rows(dry.work.rows, whole.rows);
        EXPECT_EQ(dry.work.originals, whole.originals);
        EXPECT_EQ(dry.work.records, whole.records);
    }
}

TEST_F(CatalogRepair, TheDryRunOfAFileThatCannotBeReadSaysWhy)
{
    fs::remove(paths().catalog);
    EXPECT_TRUE(analyze_catalog_file_repair(paths().catalog).missing);
    // The first text is cut off and does not parse; the second is valid JSON, but its top level is
    // a list instead of an object with records.
    for (const std::string bytes : {"{\"records\": [", "[1, 2]"}) {
        write_text_file(paths().catalog, bytes);
        const RepairDryRun dry = analyze_catalog_file_repair(paths().catalog);
        EXPECT_FALSE(dry.ok());
        // An unreadable file must stay distinct from an absent one, which the check above reports
        // through missing.
        EXPECT_FALSE(dry.missing);
        // Both ways of reading must give the same message, so the expected text is taken from the
        // ordinary read instead of being spelled out.
        EXPECT_EQ(dry.error, CatalogFile(paths().catalog).read().error);
        EXPECT_TRUE(dry.work.rows.empty());
    }
}

} // namespace
} // namespace vel::test
