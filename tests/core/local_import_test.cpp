// Import of local files on real audio: which files count as known, the
// preview's statuses, the copies in the track folder and the records.

#include "core/local_import.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {
namespace {

using test::make_test_audio;
using test::make_working_folder;
using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// Gives each test a working folder and its own copy of the music, both below dir. Tests can
// therefore add links, pipes and other files or change times without affecting one another. Only
// audio_ is shared, and it is just the source of the copies, so a test must not write to it.
class LocalImportTest : public ::testing::Test {
protected:
    // The audio is made once and copied for each test.
    static void SetUpTestSuite()
    {
        audio_ = new TempDir;
        ASSERT_TRUE(make_test_audio(*audio_ / "Song.mp3", 0.5, 440));
        // The two names differ only in letter case, so these tests need a file system that tells
        // them apart. Elsewhere this file would replace the first one.
        ASSERT_TRUE(make_test_audio(*audio_ / "song.mp3", 0.5, 660)); // another file, not Song.mp3 again
        ASSERT_TRUE(make_test_audio(*audio_ / "Album" / "Track One.FLAC", 0.5, 550));
        ASSERT_TRUE(make_test_audio(*audio_ / "small.ogg", 0.1));
    }
    static void TearDownTestSuite()
    {
        delete audio_;
        audio_ = nullptr;
    }
    void SetUp() override
    {
        root = make_working_folder(dir / "root");
        music = dir / "music";
        fs::copy(audio_->path(), music, fs::copy_options::recursive);
        write_text_file(music / "notes.txt", "not music");
    }
    fs::path tracks() const { return paths().tracks_dir; }

    static inline TempDir* audio_ = nullptr;
    TempDir dir;
    fs::path root;
    fs::path music;
};

// The id, title and creator match no test file, so when such a record makes a file known, only the
// given field can be the reason.
Json record_with(const std::string& field, const std::string& value)
{
    Json r = {{"track_id", "other"}, {"title", "x"}, {"creator", "y"}};
    r[field] = value;
    return r;
}

TEST_F(LocalImportTest, KnownByTrackIdUrlPathOrStoredRelativePathExactly)
{
    const auto file = identify_local_file(music / "Song.mp3");
    ASSERT_TRUE(file);
    // The id joins prefix and signature with a hyphen. The copy in the track folder uses an
    // underscore, so the two texts cannot be exchanged.
    EXPECT_EQ(file->track_id, "local-" + file->signature);
    EXPECT_EQ(file->signature.size(), 20u);
    EXPECT_EQ(file->extension, ".mp3");

    struct Case {
        const char* what;
        Json record;
        bool known;
    };
    // One key is enough to make a file known. Blanks around a stored address are ignored, but
    // letter case counts in paths and addresses, and an equal title and creator prove nothing.
    const Case cases[] = {
        {"track id", Json{{"track_id", file->track_id}}, true},
        {"download url", record_with("download_url", "  " + file->url + " "), true},
        {"source path", record_with("original_source_path", path_to_utf8(file->absolute)), true},
        {"local path", record_with("local_path", path_to_utf8(file->absolute)), true},
        {"other letter case", record_with("original_source_path", path_to_utf8(music / "SONG.mp3")), false},
        {"other url case", record_with("download_url", file_url(music / "song.MP3")), false},
        {"same title elsewhere", Json{{"title", "Song"}, {"creator", "Local file"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_known_local_file(*file, local_music_known_keys(Json::array({c.record}))), c.known) << c.what;

    // A track inside the working folder is known by its stored relative path.
    fs::create_directories(tracks());
    // This track lies inside the working folder, where records store a path relative to that
    // folder. The lookup has to compare this form as well as the absolute path.
    fs::copy_file(music / "small.ogg", tracks() / "fetched.ogg");
    const auto fetched = identify_local_file(tracks() / "fetched.ogg");
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(is_known_local_file(
        *fetched, local_music_known_keys(Json::array({record_with("local_path", "assets/music_cache/tracks/fetched.ogg")}))));

    // The signature follows the exact path and the size.
    const auto other = identify_local_file(music / "song.mp3");
    ASSERT_TRUE(other);
    EXPECT_NE(other->signature, file->signature);
    // One byte more gives another signature and so another track id. A file that changed in size
    // can then be recognised only by its address or path.
    EXPECT_NE(local_file_signature(file->absolute, file->size + 1), file->signature);
}

TEST(FileUrlPath, LocalAddressesOnly)
{
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // An empty host or "localhost" means this machine; any other host gives no path. Valid escapes
    // are decoded, while broken ones such as "%zz" or a lone "%4" stay as they are and do not make
    // the address fail.
    const Case cases[] = {{"file:///a%20b/c%2Cd.mp3", "/a b/c,d.mp3"},
                          {"file://localhost/x/%C3%A4.ogg", "/x/\xc3\xa4.ogg"},
                          {"file:///bad%zz%4", "/bad%zz%4"},
                          {"file://server/share/x.mp3", std::nullopt},
                          {"https://example.org/x.mp3", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        const auto got = path_of_file_url(c.url);
        EXPECT_EQ(got.has_value(), c.path.has_value()) << c.url;
        // The check above does not end the test when it fails, so both sides are tested again
        // before they are read.
        if (got && c.path) {
            EXPECT_EQ(got->native(), *c.path) << c.url;
        }
    }
    // What file_url writes comes back.
    const fs::path odd = "/m/<a b>'%#?\xff.mp3";
    // The path holds characters with a meaning in addresses (%, # and ?) and a byte that is not
    // valid UTF-8. The round trip works only if file_url escapes the raw bytes and nothing is
    // converted to text on the way.
    EXPECT_EQ(path_of_file_url(file_url(odd)), odd);
}

TEST_F(LocalImportTest, FilesBehindLinkedFoldersAndDotsAreTheFilesThemselves)
{
    fs::create_directory_symlink(music / "Album", music / "linked");
    LocalFileResolver resolver;
    const auto through_link = resolver.identify(music / "linked" / "Track One.FLAC");
    const auto dotted = resolver.identify(music / "Album" / ".." / "Song.mp3");
    const auto direct = resolver.identify(music / "Album" / "Track One.FLAC");
    ASSERT_TRUE(through_link && dotted && direct);
    // The real path is what counts. A track chosen through a linked folder gets the same id as the
    // direct choice, so it cannot be imported twice.
    EXPECT_EQ(through_link->absolute, music / "Album" / "Track One.FLAC");
    EXPECT_EQ(through_link->track_id, direct->track_id);
    EXPECT_EQ(dotted->absolute, music / "Song.mp3");
    std::string reason;
    // A file that is not there gives the same reason as an unsupported one: "type".
    EXPECT_FALSE(resolver.identify(music / "gone" / "x.mp3", &reason));
    EXPECT_EQ(reason, "type");
    // Known by the address a record has for it, though the URL is not made.
    const auto quick = resolver.identify(music / "linked" / "Track One.FLAC", nullptr, false);
    ASSERT_TRUE(quick);
    EXPECT_TRUE(quick->url.empty());
    // The record's only matching field is its download address and quick.url is empty, so a match
    // shows that the resolver does not depend on the URL stored in the file entry.
    EXPECT_TRUE(resolver.known(*quick, local_music_known_keys(Json::array({record_with("download_url", direct->url)}))));
}

TEST_F(LocalImportTest, PreviewSortsIntoNewKnownDuplicateAndInvalid)
{
    fs::create_symlink(music / "Song.mp3", music / "alias.mp3");
    // Opening a pipe for reading blocks until someone writes to it. It has to be refused by its
    // kind before it is opened, although its name ends in .mp3.
    ASSERT_EQ(::mkfifo((music / "pipe.mp3").c_str(), 0600), 0);
    // The content is Ogg, yet the row below expects "wav": the type comes from the file name.
    fs::copy_file(music / "small.ogg", music / "old.wav");
    // Imported before, grown since: still known by its source path.
    const Json records = Json::array({record_with("original_source_path", path_to_utf8(music / "old.wav"))});

    // The preview gives one row per entry in this same order, so the position links the two
    // tables. Song.mp3 comes before its alias because the first one chosen is the new one and
    // later ones are duplicates.
    const std::vector<fs::path> selection = {music / "Song.mp3",  music / "song.mp3",   music / "alias.mp3",
                                             music / "old.wav",   music / "notes.txt",  music / "pipe.mp3",
                                             music / "missing.mp3", music / "Album",    music / "Song.mp3",
                                             music / "Album" / "Track One.FLAC"};
    const LocalPreview preview = preview_local_music(selection, records);
    struct Row {
        const char* status;
        const char* reason;
        const char* type;
    };
    // The alias is a duplicate because it resolves to Song.mp3, while song.mp3 is a file of its
    // own. A missing file still shows the type from its name, and the folder has no extension, so
    // it gets "?".
    const Row expected[] = {{"new", "", "mp3"},         {"new", "", "mp3"},       {"duplicate", "selection", "mp3"},
                            {"known", "catalog", "wav"}, {"invalid", "type", "txt"}, {"invalid", "type", "mp3"},
                            {"invalid", "type", "mp3"},  {"invalid", "type", "?"},  {"duplicate", "selection", "mp3"},
                            {"new", "", "flac"}};
    // The loop uses the same index for both tables, so a differing length must end the test here.
    ASSERT_EQ(preview.rows.size(), std::size(expected));
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        EXPECT_EQ(preview.rows[i].status, expected[i].status) << i;
        EXPECT_EQ(preview.rows[i].reason, expected[i].reason) << i;
        EXPECT_EQ(preview.rows[i].type, expected[i].type) << i;
    }
    EXPECT_EQ(preview.rows[2].path, music / "Song.mp3"); // the link shows the file it stands for
    EXPECT_EQ(preview.rows[0].size, fs::file_size(music / "Song.mp3"));
    EXPECT_EQ(preview.rows[6].size, 0u);
    // The four counts add up to the ten chosen entries: 3 + 1 + 2 + 4.
    EXPECT_EQ(preview.counts.fresh, 3);
    EXPECT_EQ(preview.counts.known, 1);
    EXPECT_EQ(preview.counts.duplicate, 2);
    EXPECT_EQ(preview.counts.invalid, 4);
}

TEST_F(LocalImportTest, ImportCopiesMakesRecordsAndCountsRepeatsAsKnown)
{
    fs::copy_file(music / "small.ogg", paths().cache_dir / "inside.ogg");
    const fs::path mtime_source = music / "Song.mp3";
    // The source is made two days older, so that a copy which merely got the current time would be
    // noticed.
    fs::last_write_time(mtime_source, fs::last_write_time(mtime_source) - std::chrono::hours(48));
    const Json known = Json::array({record_with("original_source_path", path_to_utf8(music / "song.mp3"))});
    // Of the six entries three are added and two are known. The text file is in neither count and
    // does not stop the import.
    const LocalImport result =
        import_local_files({music / "Song.mp3", music / "song.mp3", music / "Album" / "Track One.FLAC",
                            music / "notes.txt", paths().cache_dir / "inside.ogg", music / "Song.mp3"},
                           known, tracks(), "de");
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.added, 3);
    EXPECT_EQ(result.known, 2); // song.mp3 from the catalog, Song.mp3 the second time
    ASSERT_EQ(result.records.size(), 3u);
    // One less than the records: inside.ogg already lies in the cache folder and needs no copy.
    EXPECT_EQ(result.copied.size(), 2u);

    const Json& song = result.records[0];
    const auto file = identify_local_file(music / "Song.mp3");
    ASSERT_TRUE(file);
    std::vector<std::string> keys;
    for (const auto& [key, value] : song.items()) keys.push_back(key);
    // The comparison includes the order, because the keys are written to the catalog in the order
    // in which they were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"track_id", "title", "creator", "source", "license", "license_notice",
                                              "download_url", "page_url", "local_path", "original_source_path",
                                              "keywords", "is_new", "added_at", "size_mb"}));
    EXPECT_EQ(song["track_id"], file->track_id);
    EXPECT_EQ(song["title"], "Song");
    EXPECT_EQ(song["creator"], "Local file");
    EXPECT_EQ(song["source"], "Local scan");
    EXPECT_EQ(song["license"], "");
    // The notice is the one text here that follows the language; creator and source stay English.
    EXPECT_EQ(song["license_notice"], "Lokale Datei: Lizenz bitte pruefen.");
    EXPECT_EQ(song["download_url"], file->url);
    EXPECT_EQ(song["page_url"], file->url);
    // The path is stored relative to the working folder, and the file is named by its signature,
    // so equal titles cannot clash.
    EXPECT_EQ(song["local_path"], "assets/music_cache/tracks/local_" + file->signature + ".mp3");
    EXPECT_EQ(song["original_source_path"], path_to_utf8(music / "Song.mp3"));
    EXPECT_EQ(song["keywords"], Json::array({"local-scan"}));
    EXPECT_EQ(song["is_new"], true);
    // 19 characters are a date and a time to the second, such as "2026-06-04 12:30:45".
    EXPECT_EQ(song["added_at"].get<std::string>().size(), 19u);
    // The size is in units of 1024 * 1024 bytes, rounded to two places: 8192 bytes are 0.0078 and
    // become 0.01.
    EXPECT_DOUBLE_EQ(song["size_mb"].get<double>(),
                     std::round(double(fs::file_size(music / "Song.mp3")) / 1024 / 1024 * 100) / 100);

    // The copy holds the same bytes and the source's modification time.
    const fs::path copy = tracks() / ("local_" + file->signature + ".mp3");
    EXPECT_EQ(read_text_file(copy), read_text_file(music / "Song.mp3"));
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(mtime_source));
    // The extension is lower-cased; the title keeps its letters.
    EXPECT_EQ(result.records[1]["title"], "Track One");
    EXPECT_TRUE(ends_with(result.records[1]["local_path"].get<std::string>(), ".flac"));
    // A file inside the cache folder stays where it is.
    EXPECT_EQ(result.records[2]["local_path"], "assets/music_cache/inside.ogg");
    // Nothing half-written is left.
    for (const auto& entry : fs::directory_iterator(tracks()))
        EXPECT_FALSE(ends_with(entry.path().filename().string(), ".part")) << entry.path();

    // The catalog passed in is empty, so the track counts as new again and gets a record. Its copy
    // from the first import is still in the track folder.
    const LocalImport english = import_local_files({music / "Album" / "Track One.FLAC"}, Json::array(), tracks(), "en");
    ASSERT_EQ(english.records.size(), 1u);
    EXPECT_EQ(english.records[0]["license_notice"], "Local file: please review license.");
    EXPECT_TRUE(english.copied.empty()) << "the identical copy is reused";
}

TEST_F(LocalImportTest, AnExistingCopyIsReusedOnlyWhenItsBytesMatch)
{
    const auto file = identify_local_file(music / "Song.mp3");
    ASSERT_TRUE(file);
    const std::string source = read_text_file(music / "Song.mp3");
    const fs::path first = tracks() / ("local_" + file->signature + ".mp3");
    const fs::path second = tracks() / ("local_" + file->signature + "_2.mp3");
    const fs::path third = tracks() / ("local_" + file->signature + "_3.mp3");
    // Same size, other bytes (a copy a crash left behind, say).
    std::string damaged(source.size(), '\0');
    // Because the size is equal, comparing sizes would accept this file; only comparing the bytes
    // finds the difference.
    write_text_file(first, damaged);
    // Another size.
    write_text_file(second, "short");
    bool copied = false;
    // Both taken names hold other content, so the search goes on to "_3". Neither file may be
    // overwritten, since a record could still point to it.
    EXPECT_EQ(place_local_copy(*file, tracks(), &copied), third);
    EXPECT_TRUE(copied);
    EXPECT_EQ(read_text_file(third), source);
    EXPECT_EQ(read_text_file(first), damaged);
    // Now the third holds the same bytes: it is used as it is.
    EXPECT_EQ(place_local_copy(*file, tracks(), &copied), third);
    EXPECT_FALSE(copied);
}

TEST_F(LocalImportTest, APartFileLeftBehindOrPlantedAsALinkIsNeverWrittenThrough)
{
    const fs::path target = tracks() / "copy.mp3";
    fs::create_directories(tracks());
    write_text_file(dir / "victim.txt", "keep");
    fs::create_symlink(dir / "victim.txt", tracks() / "copy.mp3.part");
    // The part file's name is already taken by a link to the victim. Opening that name for writing
    // would follow the link and replace the victim's text, so the old entry has to go first.
    copy_file_via_part(music / "Song.mp3", target);
    EXPECT_EQ(read_text_file(dir / "victim.txt"), "keep");
    EXPECT_EQ(read_text_file(target), read_text_file(music / "Song.mp3"));
    // symlink_status looks at the link itself. A plain exists would follow it and could report on
    // the target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tracks() / "copy.mp3.part")));
    // Never over an existing file.
    EXPECT_THROW(copy_file_via_part(music / "song.mp3", target), std::runtime_error);
    EXPECT_EQ(read_text_file(target), read_text_file(music / "Song.mp3"));
}

TEST_F(LocalImportTest, AFailedCopyStopsTheImportAndKeepsWhatWasDone)
{
    // A file bigger than the size limit cannot be written, as on a full disk.
    write_text_file(music / "big.wav", std::string(256 * 1024, 'b'));
    // The first file must fit below the limit set further down, or the import would fail before
    // anything was done.
    ASSERT_LT(fs::file_size(music / "small.ogg"), 64u * 1024);
    // The limit holds for the whole process, so the old value is kept and put back straight after
    // the import.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error, and that is the case wanted here.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Only the soft limit is lowered, so it can be raised again without special rights. 128 KiB
    // lies between small.ogg, below 64 KiB, and big.wav with 256 KiB.
    limit.rlim_cur = 128 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const LocalImport result =
        import_local_files({music / "small.ogg", music / "big.wav", music / "Song.mp3"}, Json::array(), tracks(), "en");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Limit and handler are restored before the first check on the result, so a failed assertion
    // cannot leave them in place for later tests.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(result.error.empty());
    // small.ogg was finished before the error and still counts. Song.mp3 comes after big.wav and
    // is not tried any more.
    EXPECT_EQ(result.added, 1);
    ASSERT_EQ(result.copied.size(), 1u);
    EXPECT_TRUE(fs::exists(result.copied[0]));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tracks())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{result.copied[0].filename().string()}) << "no part file, no later copy";
}

TEST_F(LocalImportTest, UnreadableCatalogMeansNoRecords)
{
    write_text_file(paths().catalog, "{ not json");
    // A damaged catalog and a missing one both read as an empty array, so callers get a list to
    // walk in either case.
    EXPECT_EQ(read_catalog_records(paths().catalog), Json::array());
    EXPECT_EQ(read_catalog_records(dir / "none.json"), Json::array());
    // In the file the records sit under the key "records"; the reader returns only that array.
    write_text_file(paths().catalog, dump_json(Json{{"records", Json::array({Json{{"track_id", "a"}}})}}));
    EXPECT_EQ(read_catalog_records(paths().catalog).size(), 1u);
}

} // namespace
} // namespace vel
