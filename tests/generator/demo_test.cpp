// The demo form of the real velmora-catalog binary: an empty folder becomes a library.
#include "demo.h"
#include "writers/outputs.h"

#include "core/json.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Starts the catalog generator as a child process on a temporary folder and checks what it prints
// and leaves on disk. run_generator collects the exit code and both output streams in a Result,
// and the tests then read the files back with JSON, SQLite, libzip and Qt XML readers. Three tests
// go through the process; the last two call the merge and recipe functions directly and need no
// folder. The binary is looked up in VELMORA_BIN_DIR, or in the working directory when that is
// unset. The tests share no state, as those that need a folder create their own.
struct Result {
    int code = -1;
    std::string out, err;
};

// Blocks until the child has ended. A child that does not start within 10 s or finish within 5
// minutes leaves code at -1 and both streams empty, and the QProcess destructor then kills
// whatever still runs.
Result run_generator(const QStringList& args)
{
    const char* dir = std::getenv("VELMORA_BIN_DIR");
    QProcess p;
    p.start(QString::fromUtf8(dir ? dir : ".") + QStringLiteral("/velmora-catalog"), args);
    Result r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(300000))
        return r;
    // exitCode() means something only after a normal exit, so a crash becomes -2, which no exit
    // status of a Unix process can equal.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Demo, EightTracksInAnEmptyFolderMakeACompleteLibrary)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path cache = root / "assets" / "music_cache";
    const Result r = run_generator({QStringLiteral("--demo"), QStringLiteral("8"), QStringLiteral("--verbose"), QStringLiteral("--root"),
                                    dir.path()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "accepted new track: "), 8u) << r.out;
    EXPECT_NE(r.out.find("final tracks: 8"), std::string::npos);
    EXPECT_NE(r.out.find("new tracks: 8"), std::string::npos);

    const auto doc = vel::read_json_file(cache / "music_library.json");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["tracks"], 8);
    ASSERT_TRUE(doc->contains("last_output_refresh"));
    const auto& records = (*doc)["records"];
    ASSERT_EQ(records.size(), 8u);
    // Sets drop duplicates, so eight entries in each after the loop prove that no two of the eight
    // records share a title, an id or a fingerprint group.
    std::set<std::string> titles, groups, ids;
    int loops = 0, noise = 0;
    for (const auto& rec : records) {
        // Adds the title to failure messages from this pass, which would otherwise not say which
        // record they are about.
        SCOPED_TRACE(rec.value("title", ""));
        titles.insert(rec.value("title", ""));
        ids.insert(rec.value("track_id", ""));
        groups.insert(rec.value("fingerprint_group", ""));
        EXPECT_EQ(rec.value("license", ""), "CC0 1.0");
        EXPECT_FALSE(rec.value("creator", "").empty());
        // The notice names the track and its author like any other attribution.
        const std::string notice = rec.value("license_notice", "");
        EXPECT_NE(notice.find("\"" + rec.value("title", "") + "\" by " + rec.value("creator", "")), std::string::npos) << notice;
        EXPECT_NE(notice.find("CC0 1.0"), std::string::npos) << notice;
        EXPECT_EQ(rec.value("analysis_status", ""), "ok");
        EXPECT_EQ(rec.value("fingerprint_method", ""), "chromaprint");
        // local_path is relative to the root. A record without one fails here as well, since root
        // / "" names the folder itself and not a regular file.
        EXPECT_TRUE(fs::is_regular_file(root / rec.value("local_path", "")));
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(rec.value("local_path", "").rfind("assets/music_cache/tracks/", 0), 0u);
        // contains() is asked first, so a missing key fails the check under its name and is not
        // indexed.
        for (const char* key : {"duration", "size_mb", "bit_rate", "rms_db", "spectral_centroid_hz", "spectral_flatness",
                                "zero_crossing_rate", "energy_variation", "repeatability_score", "loudness_lufs", "loudness_range_lu",
                                "quality_score"})
            EXPECT_TRUE(rec.contains(key) && rec[key].is_number()) << key;
        for (const char* key : {"quality_reason", "quality_explanation", "music_direction", "music_direction_reason",
                                "playback_fit_reason", "video_cli", "audio_fingerprint"})
            EXPECT_FALSE(rec.value(key, "").empty()) << key;
        // false is a valid answer here; what fails is a missing key or a flag stored as a number
        // or text.
        for (const char* key : {"playback_fit", "long_enough", "explicit_loop", "technical_loop_candidate", "broadband_noise"})
            EXPECT_TRUE(rec.contains(key) && rec[key].is_boolean()) << key;
        // Recipes last at least 10.0 s, as the last test checks, so 9.9 leaves the stored value
        // 0.1 s of tolerance.
        EXPECT_GE(rec.value("duration", 0.0), 9.9);
        loops += rec.value("technical_loop_candidate", false);
        noise += rec.value("broadband_noise", false);
    }
    EXPECT_EQ(titles.size(), 8u);
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(groups.size(), 8u) << "eight different sounds, eight fingerprint groups";
    EXPECT_GE(loops, 1);
    EXPECT_GE(noise, 1);

    // file_size throws for a missing file, so an output that was not written fails the test just
    // as an empty one does.
    for (const auto& name : gen::output_file_names())
        EXPECT_GT(fs::file_size(cache / name), 0u) << name;
    sqlite3* db = nullptr;
    // Opened read-only and without the create flag, so a missing database is an error here instead
    // of a new empty file.
    ASSERT_EQ(sqlite3_open_v2((cache / "music_library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The filter also checks the stored values: a row whose license differs or whose duration is
    // NULL drops out, and the count falls below 8.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM tracks WHERE license = 'CC0 1.0' AND duration > 5", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 8);
    // The statement has to go first, because sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    int err = 0;
    zip_t* z = zip_open((cache / "music_library.ods").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(z, nullptr) << err;
    // OpenDocument wants the mimetype entry first in the archive, so that the file type can be
    // told from the leading bytes. Index 0 is that first entry.
    EXPECT_STREQ(zip_get_name(z, 0, 0), "mimetype");
    zip_close(z);
    for (const char* name : {"music_library.xml", "music_library.xls"}) {
        QFile f(QString::fromStdString((cache / name).string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        // atEnd() also turns true on a parse error, so the loop ends on malformed XML and
        // hasError() tells the two cases apart.
        while (!xml.atEnd())
            xml.readNext();
        EXPECT_FALSE(xml.hasError()) << name << ": " << xml.errorString().toStdString();
    }
}

// Plays the application between two runs: two demo tracks are made, the catalog is edited on disk,
// and a run asking for three must add just the third. With the imported record that makes 2 + 1 +
// 1 = 4 records.
TEST(Demo, RerunKeepsWhatTheApplicationChanged)
{
    QTemporaryDir dir;
    const fs::path catalog = fs::path(dir.path().toStdString()) / "assets" / "music_cache" / "music_library.json";
    ASSERT_EQ(run_generator({QStringLiteral("--demo"), QStringLiteral("2"), QStringLiteral("--root"), dir.path()}).code, 0);
    auto doc = vel::read_json_file(catalog);
    ASSERT_TRUE(doc);
    (*doc)["records"][0]["curation_status"] = "favorite";
    (*doc)["records"][0]["is_new"] = false;
    (*doc)["records"][1]["license_review_status"] = "checked";
    // A group number the catalog already uses stays, whatever a fresh grouping would name it.
    (*doc)["records"][1]["fingerprint_group"] = "fp-kept-by-the-catalog";
    (*doc)["records"].push_back({{"track_id", "local-1"}, {"title", "Imported"}, {"creator", "Local file"}});
    (*doc)["last_gui_edit"] = "2024-05-06 07:08:09";
    // The temporary stream is flushed and closed at the end of this statement, so the next run
    // reads the complete file.
    std::ofstream(catalog, std::ios::binary) << vel::dump_json(*doc);

    const Result r = run_generator({QStringLiteral("--demo"), QStringLiteral("3"), QStringLiteral("--verbose"), QStringLiteral("--root"),
                                    dir.path()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("new tracks: 1"), std::string::npos) << r.out;
    // Known are all records besides the new one, the imported track included.
    EXPECT_NE(r.out.find("known tracks: 3"), std::string::npos) << r.out;
    // The application counts accepted lines as found tracks: only the one new track may have one.
    EXPECT_EQ(count_of(r.out, "accepted new track: "), 1u) << r.out;
    EXPECT_NE(r.out.find("accepted new track: Velmora demo - White Noise Bed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cached usable tracks: 3"), std::string::npos) << r.out;
    const auto after = vel::read_json_file(catalog);
    const auto& records = (*after)["records"];
    // The checks by index below rely on order: existing records keep their places, and the new one
    // goes behind the imported track.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["curation_status"], "favorite");
    EXPECT_EQ(records[0]["is_new"], false);
    EXPECT_EQ(records[1]["license_review_status"], "checked");
    EXPECT_EQ(records[1]["fingerprint_group"], "fp-kept-by-the-catalog");
    EXPECT_EQ(records[2]["title"], "Imported");
    EXPECT_EQ(records[3]["track_id"], "demo-03-white_noise");
    EXPECT_EQ((*after)["tracks"], 4);
    EXPECT_EQ((*after)["last_gui_edit"], "2024-05-06 07:08:09");
}

// The text is valid JSON, but its second record is a string and not an object. The run must refuse
// it by its zero-based index, "record 1", and leave the folder as it was.
TEST(Demo, BrokenCatalogStopsTheRunBeforeAnyWork)
{
    QTemporaryDir dir;
    const fs::path cache = fs::path(dir.path().toStdString()) / "assets" / "music_cache";
    fs::create_directories(cache);
    const std::string broken = "{\"records\": [{\"title\": \"x\"}, \"not a record\"]}";
    std::ofstream(cache / "music_library.json", std::ios::binary) << broken;
    const Result r = run_generator({QStringLiteral("--demo"), QStringLiteral("2"), QStringLiteral("--root"), dir.path()});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("record 1"), std::string::npos) << r.err;
    std::ifstream in(cache / "music_library.json", std::ios::binary);
    // Compares bytes, not parsed content, so even a rewrite with the same meaning in another
    // layout would fail.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
    EXPECT_FALSE(fs::exists(cache / "tracks"));
    EXPECT_FALSE(fs::exists(cache / "music_library.html"));
}

// The stored record has no track_id, so it can meet the fresh one only through title and creator,
// which differ in letter case. "Other" matches nothing and becomes the second record.
TEST(Demo, MergeMatchesByAnyAlias)
{
    vel::Json doc = {{"records", vel::Json::array({
                                     {{"title", "Song"}, {"creator", "ANNA"}, {"curation_status", "reject"}, {"quality_score", 1}},
                                 })}};
    const vel::Json fresh = vel::Json::array({
        {{"track_id", "new-id"}, {"title", "song"}, {"creator", "Anna"}, {"curation_status", "favorite"}, {"quality_score", 77}},
        {{"track_id", "other"}, {"title", "Other"}},
    });
    EXPECT_EQ(gen::merge_generated_records(doc, fresh), 1);
    ASSERT_EQ(doc["records"].size(), 2u);
    EXPECT_EQ(doc["records"][0]["curation_status"], "reject") << "the application's mark stays";
    EXPECT_EQ(doc["records"][0]["quality_score"], 77) << "generator values are refreshed";
    // The matched record takes over the id it lacked, so a later merge can find it by that as
    // well.
    EXPECT_EQ(doc["records"][0]["track_id"], "new-id");
}

// Sixteen indices give eight slugs but sixteen titles: recipes are used again past the eighth
// track, yet no title comes twice.
TEST(Demo, RecipesDifferAndRepeatWithVariations)
{
    std::set<std::string> slugs, titles;
    for (int i = 0; i < 16; ++i) {
        const auto t = gen::demo_track(i);
        slugs.insert(t.slug);
        titles.insert(t.title);
        EXPECT_GE(t.duration, 10.0);
        EXPECT_FALSE(t.source.empty());
    }
    EXPECT_EQ(slugs.size(), 8u);
    EXPECT_EQ(titles.size(), 16u);
}
