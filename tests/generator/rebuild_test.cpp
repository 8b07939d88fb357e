// The rebuild form of the real velmora-catalog binary, and its options.
#include "options.h"
#include "writers/outputs.h"

#include "core/json.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Without VELMORA_BIN_DIR the path is "./velmora-catalog", so the tests then find the program only
// when started from its folder.
QString generator_binary()
{
    const char* dir = std::getenv("VELMORA_BIN_DIR");
    return QString::fromUtf8(dir ? dir : ".") + QStringLiteral("/velmora-catalog");
}

// A code of -1 means the program did not start or overran its time limit, -2 that it crashed.
// Neither can pass for success (0) or for the usage error (2).
struct Result {
    int code = -1;
    std::string out, err;
};

// Blocks until the program ends: up to 10 s for the start and 120 s for the run. Both streams are
// read only after that, QProcess having buffered them meanwhile, so a run that timed out returns
// empty texts with code -1.
Result run_generator(const QStringList& args)
{
    QProcess p;
    p.start(generator_binary(), args);
    Result r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000))
        return r;
    // exitCode() means something only after a normal exit, so a crash gets its own value here.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// A file that cannot be opened reads as an empty string, not as an error. Comparing two reads
// therefore proves something only if the file is known to exist. Binary mode keeps the bytes as
// they are on disk.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A working folder for one test, deleted with the object. The members are initialised in the order
// they are declared, each from the one before, so they must not be rearranged. There is no catalog
// until write_catalog() is called.
struct Folder {
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString());
    fs::path cache = root / "assets" / "music_cache";
    fs::path catalog = cache / "music_library.json";
    Folder() { fs::create_directories(cache); }
    // The stream is a temporary that closes at the end of the statement, so the whole text is in
    // the file before a test starts the generator. An earlier catalog is replaced, not extended.
    void write_catalog(const std::string& text) const { std::ofstream(catalog, std::ios::binary) << text; }
    QString root_arg() const { return QString::fromStdString(root.string()); }
};

// Each record strains a different output: markup for the HTML, a comma and quotes for the CSV,
// letters beyond ASCII. The second has no track_id and keeps its duration as a string, the third
// has no duration, and unknown fields sit both in a record and at the top level to show that a
// rebuild keeps them.
const char* GOOD_CATALOG = R"({
  "records": [
    {"track_id": "a", "title": "Alpha <b>", "creator": "Ann", "duration": 100, "quality_score": 80, "license": "CC0"},
    {"title": "Beta, \"quoted\"", "creator": "Bob", "duration": "45.5", "curation_status": "favorite"},
    {"track_id": "c", "title": "Ĉeĥo", "keywords": ["x", "y"], "unknown_field": {"nested": [1, 2]}}
  ],
  "tracks": 3,
  "last_gui_edit": "2024-01-02 03:04:05",
  "something_else": [1, "two"]
})";

} // namespace

TEST(Rebuild, WritesEveryOutputAndOnlyStampsTheCatalog)
{
    Folder f;
    f.write_catalog(GOOD_CATALOG);
    const Result r = run_generator({QStringLiteral("--reuse-json"), QStringLiteral("--verbose"), QStringLiteral("--root"), f.root_arg()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("final tracks: 3"), std::string::npos) << r.out;
    for (const auto& name : gen::output_file_names()) {
        EXPECT_TRUE(fs::is_regular_file(f.cache / name)) << name;
        EXPECT_GT(fs::file_size(f.cache / name), 0u) << name;
    }
    // Parsed from the constant and not from the folder, because the run has rewritten the file by
    // now. The comparisons below are between parsed values, so a changed layout of the text does
    // not count as a change.
    const auto before = vel::parse_json(GOOD_CATALOG);
    const auto after = vel::read_json_file(f.catalog);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["records"], (*before)["records"]);
    EXPECT_EQ((*after)["something_else"], (*before)["something_else"]);
    EXPECT_EQ((*after)["last_gui_edit"], (*before)["last_gui_edit"]);
    ASSERT_TRUE(after->contains("last_output_refresh"));
    // 19 characters is the length of a stamp such as "2024-01-02 03:04:05". The time itself
    // differs from run to run and cannot be compared.
    EXPECT_EQ((*after)["last_output_refresh"].get<std::string>().size(), 19u);

    sqlite3* db = nullptr;
    // Read-only mode makes a missing database an error here; the default mode of SQLite would
    // create an empty one.
    ASSERT_EQ(sqlite3_open_v2((f.cache / "music_library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(duration) FROM tracks", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 3);
    // 100 from the first record and 45.5 from the string in the second; the third has no duration
    // and adds nothing. 145.5 is exact in binary.
    EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 1), 145.5);
    // The statement goes first: sqlite3_close refuses to close a connection that still has an open
    // one.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Each case starts from a good rebuild, then breaks or removes the catalog and rebuilds again. The
// second run must fail with a message that names the cause, and leave the earlier HTML and the
// broken catalog byte for byte as they were.
TEST(Rebuild, BadCatalogsFailClearlyAndChangeNothing)
{
    struct Case {
        const char* name;
        const char* text; // nullptr: no catalog file
        const char* message;
    };
    // Records are counted from 0 in the message: in the fifth case the 5 is the second entry,
    // hence "record 1". The cases go from no file, through text that does not parse, to JSON that
    // parses but has the wrong shape; the last is well formed apart from its bytes.
    const Case cases[] = {
        {"missing", nullptr, "catalog not found"},
        {"invalid JSON", "{\"records\": [", "not valid JSON"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"records not a list", "{\"records\": {\"a\": 1}}", "not a list"},
        {"record not an object", "{\"records\": [{\"title\": \"ok\"}, 5]}", "record 1"},
        {"invalid UTF-8", "{\"records\": [{\"title\": \"\xff\xfe\"}]}", "catalog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        // Outputs of an earlier good run must survive a failed one untouched.
        f.write_catalog(GOOD_CATALOG);
        // This run has to succeed: without an HTML file both later reads would give "" and their
        // comparison would prove nothing.
        ASSERT_EQ(run_generator({QStringLiteral("--reuse-json"), QStringLiteral("--root"), f.root_arg()}).code, 0);
        const std::string html = slurp(f.cache / "music_library.html");
        if (c.text)
            f.write_catalog(c.text);
        else
            fs::remove(f.catalog);
        // Taken after the bad text is in place, since that text is what the failing run must
        // preserve.
        const std::string catalog_before = c.text ? slurp(f.catalog) : std::string();

        const Result r = run_generator({QStringLiteral("--reuse-json"), QStringLiteral("--verbose"), QStringLiteral("--root"), f.root_arg()});
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(f.cache / "music_library.html"), html);
        // A missing catalog must stay missing; a failed run may not leave an empty one in its
        // place.
        if (c.text)
            EXPECT_EQ(slurp(f.catalog), catalog_before);
        else
            EXPECT_FALSE(fs::exists(f.catalog));
        for (const auto& e : fs::directory_iterator(f.cache))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// One output that cannot be replaced has to fail the whole rebuild: no other output appears, and
// the catalog gets no refresh stamp.
TEST(Rebuild, OutputThatCannotBeReplacedLeavesTheCatalogUnstamped)
{
    Folder f;
    f.write_catalog(GOOD_CATALOG);
    // A folder where the CSV belongs: that output can never be put in place.
    fs::create_directories(f.cache / "music_library.csv" / "inside");
    const Result r = run_generator({QStringLiteral("--reuse-json"), QStringLiteral("--verbose"), QStringLiteral("--root"), f.root_arg()});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.err.find("music_library.csv"), std::string::npos) << r.err;
    // Compared as bytes with the constant, so even a rewrite with the same content would show.
    EXPECT_EQ(slurp(f.catalog), GOOD_CATALOG) << "a failed rebuild must not claim an output refresh";
    EXPECT_FALSE(fs::exists(f.cache / "music_library.html")) << "no output of a failed run goes in place";
    for (const auto& e : fs::directory_iterator(f.cache))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists(f.catalog.string() + ".lock"));
}

TEST(Rebuild, WaitsForTheCatalogLock)
{
    Folder f;
    f.write_catalog(GOOD_CATALOG);
    // The rebuild locks the same path, the catalog's name plus ".lock". QLockFile works between
    // processes, so the test can play the other writer.
    QLockFile lock(QString::fromStdString(f.catalog.string() + ".lock"));
    ASSERT_TRUE(lock.tryLock(1000));
    QProcess p;
    p.start(generator_binary(), {QStringLiteral("--reuse-json"), QStringLiteral("--root"), f.root_arg()});
    ASSERT_TRUE(p.waitForStarted(10000));
    // False means that the 1.5 s ran out with the rebuild still alive. A rebuild that ignored the
    // lock, or gave up on it at once, would have ended by then.
    EXPECT_FALSE(p.waitForFinished(1500)) << "the rebuild must wait while another writer holds the lock";
    EXPECT_FALSE(fs::exists(f.cache / "music_library.html"));
    // Meanwhile "the application" changes a record; the stamp must not undo it.
    auto doc = vel::read_json_file(f.catalog);
    (*doc)["records"][0]["curation_status"] = "reject";
    // Written while the lock is still held. If the lock were released first, the rebuild could
    // read the old record and the two checks at the end would depend on timing.
    std::ofstream(f.catalog, std::ios::binary) << vel::dump_json(*doc);
    lock.unlock();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const auto after = vel::read_json_file(f.catalog);
    EXPECT_EQ((*after)["records"][0]["curation_status"], "reject");
    // Only a catalog read after the lock was obtained contains "reject". A rebuild that read first
    // and waited afterwards would show the old record here.
    EXPECT_NE(slurp(f.cache / "music_library.csv").find("reject"), std::string::npos) << "outputs show the catalog as it was under the lock";
}

TEST(Options, ParsesEveryForm)
{
    // The three variables cover the order of precedence: the archive address comes from the
    // environment alone, the Commons address from neither place and so from the default, and the
    // contact from both, where the argument must win.
    setenv("VELMORA_ARCHIVE_URL", "http://127.0.0.1:9/ia", 1);
    unsetenv("VELMORA_COMMONS_URL");
    setenv("VELMORA_CONTACT", "env@example.org", 1);
    // Both spellings occur, "--max-tracks 30" and "--max-mb=12.5", and the extra query has blanks
    // around it that must be trimmed.
    auto p = gen::parse_options({"--max-tracks", "30", "--max-mb=12.5", "--append-existing", "--verbose", "--min-duration", "20",
                                 "--loopable-min-duration", "15", "--search-profile", "ambient", "--extra-query", "  rain  ",
                                 "--contact", "cli@example.org", "--root", "/tmp"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.max_tracks, 30);
    EXPECT_DOUBLE_EQ(p.options.max_mb, 12.5);
    EXPECT_TRUE(p.options.append_existing);
    EXPECT_TRUE(p.options.verbose);
    EXPECT_DOUBLE_EQ(p.options.min_duration, 20);
    EXPECT_DOUBLE_EQ(p.options.loopable_min_duration, 15);
    EXPECT_EQ(p.options.search_profile, "ambient");
    EXPECT_EQ(p.options.extra_query, "rain");
    EXPECT_EQ(p.options.archive_url, "http://127.0.0.1:9/ia");
    EXPECT_EQ(p.options.commons_url, gen::DEFAULT_COMMONS_URL);
    EXPECT_EQ(p.options.contact, "cli@example.org");
    EXPECT_EQ(p.options.root, fs::path("/tmp"));
    // The environment belongs to the whole test process: left set, the archive address would reach
    // the second half, which expects the default, and later tests too.
    unsetenv("VELMORA_ARCHIVE_URL");
    unsetenv("VELMORA_CONTACT");

    const auto rebuild = gen::parse_options({"--reuse-json", "--verbose"});
    ASSERT_TRUE(rebuild.error.empty());
    EXPECT_TRUE(rebuild.options.reuse_json);
    EXPECT_EQ(rebuild.options.root, fs::weakly_canonical(fs::current_path()));
    EXPECT_EQ(rebuild.options.archive_url, gen::DEFAULT_ARCHIVE_URL);
}

TEST(Options, RejectsUnusableArguments)
{
    // The first two name nothing to do. The cases for a bad megabyte or duration value carry an
    // otherwise valid request, so that only the value can be the reason for the refusal. The last
    // two combine two modes and give a value to a plain switch.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--verbose"},
        {"--bogus"},
        {"--max-tracks"},
        {"--max-tracks", "ten"},
        {"--max-tracks", "0"},
        {"--max-mb", "0", "--max-tracks", "3"},
        {"--min-duration", "-1", "--reuse-json"},
        {"--demo", "0"},
        {"--reuse-json", "--demo", "2"},
        {"--reuse-json=yes"},
    };
    for (const auto& args : bad) {
        const auto p = gen::parse_options(args);
        EXPECT_FALSE(p.error.empty()) << testing::PrintToString(args);
    }
}

TEST(Options, HelpNamesEveryOptionAndExitsCleanly)
{
    const Result r = run_generator({QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    for (const char* option : {"--reuse-json", "--verbose", "--root", "--demo", "--max-tracks", "--max-mb", "--append-existing",
                               "--min-duration", "--loopable-min-duration", "--search-profile", "--extra-query", "--archive-url",
                               "--commons-url", "--contact", "VELMORA_ARCHIVE_URL", "VELMORA_COMMONS_URL", "VELMORA_CONTACT",
                               "VELMORA_HTTP_TIMEOUT"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // An unknown option must end with exactly 2 and be named in the message. The missing folder
    // below is found only after the options are accepted, and there any non-zero code will do.
    const Result bad = run_generator({QStringLiteral("--frobnicate")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
    const Result nowhere = run_generator({QStringLiteral("--reuse-json"), QStringLiteral("--root"), QStringLiteral("/nonexistent/velmora")});
    EXPECT_NE(nowhere.code, 0);
    EXPECT_NE(nowhere.err.find("working folder not found"), std::string::npos) << nowhere.err;
}
