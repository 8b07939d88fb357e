// Start diagnostics rows, the self-test's checks without a window, the log
// as lines, and the website's version feed from a real local server.

#include "core/diagnostics.h"

#include "core/curation_store.h"
#include "core/log_lines.h"
#include "core/text.h"
#include "core/version.h"
#include "support/static_http_server.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace vel {
namespace {

using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// ---- the log as lines ----

TEST(LogLines, SplitsAtLineEndsAndKeepsTheLastLineWithoutOne)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A line end closes a line and does not open another, so bytes that end in one give no empty
    // last line. Empty lines before that count, and the CR of a CRLF pair is dropped.
    const std::vector<Case> cases = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"\n\nthree\n", {"", "", "three"}},
        {"a\n\xC3\xA4\xFF\n", {"a", "\xC3\xA4\xFF"}}, // bytes as they are; the view decodes
    };
    for (const Case& c : cases) {
        const LogLines lines(c.bytes);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < lines.size(); ++i) got.emplace_back(lines.line(i));
        EXPECT_EQ(got, c.lines) << "bytes: " << c.bytes;
    }
    const LogLines lines("short\na much longer line\nmid line\n");
    // An index, not a length. The text call takes the first and the last line, both included, and
    // puts no line end after the last. An index past the end gives an empty line.
    EXPECT_EQ(lines.longest_line(), 1u);
    EXPECT_EQ(lines.text(1, 2), "a much longer line\nmid line");
    EXPECT_EQ(lines.line(99), "");
}

TEST(LogLines, MissingFileGivesNoLinesAndTheError)
{
    TempDir dir;
    // The error lets a caller tell a log that cannot be read from one that is empty, as both have
    // no lines.
    const LogRead read = read_log_lines(dir / "velmora_app.log");
    EXPECT_TRUE(read.lines.empty());
    EXPECT_FALSE(read.error.empty());
}

// ---- start diagnostics ----

class StartDiagnostics : public ::testing::Test {
protected:
    // The app folder and the current folder belong to the whole process, and both are searched for
    // root hints, so each test gets two separate ones. They must exist before QDir::setCurrent,
    // which fails on a missing folder and stays in the old one.
    void SetUp() override
    {
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "cwd");
        set_app_dir_for_tests(dir / "program");
        old_cwd_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString((dir / "cwd").string()));
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the process has left the temp folder by the
        // time dir goes.
        QDir::setCurrent(old_cwd_);
        set_app_dir_for_tests({});
    }

    // Reads paths() at each call, so a test makes its working folder first and may change files
    // between calls.
    std::vector<CheckRow> rows(const std::string& lang = "de", std::size_t loaded = 0)
    {
        StartDiagnosticsInput input;
        input.paths = paths();
        input.lang = lang;
        input.loaded_records = loaded;
        input.column_saved_at = "2026-06-04 10:00:00";
        return start_diagnostics_rows(input);
    }
    // Points into the vector it was given, which must live as long as the result is used. Null
    // means no row has that name.
    static const CheckRow* find(const std::vector<CheckRow>& rows, const std::string& name)
    {
        for (const CheckRow& row : rows)
            if (row.name == name) return &row;
        return nullptr;
    }
    static std::vector<std::string> names(const std::vector<CheckRow>& rows)
    {
        std::vector<std::string> out;
        for (const CheckRow& row : rows) out.push_back(row.name);
        return out;
    }

    TempDir dir;

private:
    QString old_cwd_;
};

TEST_F(StartDiagnostics, RowsInOrderWithWarningsForMissingFiles)
{
    Json catalog = test::catalog_of({Json{{"track_id", "a"}}, Json{{"track_id", "b"}}});
    // These two fields feed rows of their own; the recovery row joins its values as time /
    // added=4.
    catalog["last_output_refresh"] = "2026-06-01 12:00:00";
    catalog["catalog_recovery"] = Json{{"updated", "2026-06-02 08:00:00"}, {"added", 4}};
    const fs::path root = test::make_working_folder(dir / "root", catalog);
    write_text_file(paths().settings, "{}");

    const auto got = rows("de", 2);
    // The full list is compared, which also shows that no Katalog or root hint row appears when
    // there is nothing to tell.
    EXPECT_EQ(names(got), (std::vector<std::string>{"App", "Arbeitsordner", "APP_DIR", "JSON", "Titel", "last_output_refresh",
                                                    "catalog_recovery", "Settings", "Column saved", "Curation", "HTML",
                                                    "SQLite"}));
    EXPECT_EQ(find(got, "App")->value, std::string(APP_VERSION) + " / " + APP_BUILD);
    EXPECT_EQ(find(got, "Arbeitsordner")->value, path_to_utf8(root));
    EXPECT_EQ(find(got, "Arbeitsordner")->status, CheckStatus::ok);
    EXPECT_EQ(find(got, "APP_DIR")->value, path_to_utf8(dir / "program"));
    EXPECT_EQ(find(got, "Titel")->value, "2");
    EXPECT_EQ(find(got, "last_output_refresh")->value, "2026-06-01 12:00:00");
    EXPECT_EQ(find(got, "catalog_recovery")->value, "2026-06-02 08:00:00 / added=4");
    EXPECT_EQ(find(got, "Settings")->status, CheckStatus::ok);
    EXPECT_EQ(find(got, "Column saved")->value, "2026-06-04 10:00:00");
    // The start diagnostics know no failures: what is missing is a warning.
    for (const char* missing : {"Curation", "HTML", "SQLite"}) {
        EXPECT_EQ(find(got, missing)->status, CheckStatus::warn) << missing;
    }
    for (const CheckRow& row : got) EXPECT_NE(row.status, CheckStatus::fail) << row.name;

    // English names where the names are texts.
    const auto english = rows("en", 2);
    EXPECT_NE(find(english, "Working folder"), nullptr);
    EXPECT_NE(find(english, "Tracks"), nullptr);
}

TEST_F(StartDiagnostics, UnreadableCatalogIsAWarningFirstAndCountsTheLoadedRecords)
{
    test::make_working_folder(dir / "root", std::nullopt);
    // Cut off in the middle, so the file exists but does not parse. The Katalog row keeps its name
    // in English too, Tracks falls back to the 7 passed in, and the recovery row keeps its frame
    // around empty values.
    write_text_file(paths().catalog, "{\"records\": [");
    const auto got = rows("en", 7);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].name, "Katalog");
    EXPECT_EQ(got[0].status, CheckStatus::warn);
    EXPECT_FALSE(got[0].value.empty());
    EXPECT_EQ(find(got, "Tracks")->value, "7");
    EXPECT_EQ(find(got, "last_output_refresh")->value, "");
    EXPECT_EQ(find(got, "catalog_recovery")->value, " / added=");

    // A missing catalog is no read error: no "Katalog" row, but warnings.
    fs::remove(paths().catalog);
    const auto missing = rows("en", 0);
    EXPECT_EQ(find(missing, "Katalog"), nullptr);
    EXPECT_EQ(find(missing, "Working folder")->status, CheckStatus::warn);
    EXPECT_EQ(find(missing, "JSON")->status, CheckStatus::warn);
}

TEST_F(StartDiagnostics, RootHintRowsOncePerFolderThatHoldsOne)
{
    test::make_working_folder(dir / "root");
    // Collects the rows anew at each call, so each step sees the files and the current folder as
    // they are then.
    auto hint_rows = [&] {
        std::vector<CheckRow> out;
        for (const CheckRow& row : rows("en")) if (starts_with(row.name, "Root hint ")) out.push_back(row);
        return out;
    };
    EXPECT_TRUE(hint_rows().empty());

    write_text_file(dir / "program" / ROOT_HINT_FILE, "  /music/here \n");
    auto got = hint_rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "Root hint " + path_to_utf8(dir / "program"));
    // The row shows the hint without its outer spaces and line end.
    EXPECT_EQ(got[0].value, "/music/here");
    EXPECT_EQ(got[0].status, CheckStatus::ok);

    // Started from its own folder: the same folder is one anchor.
    QDir::setCurrent(QString::fromStdString((dir / "program").string()));
    EXPECT_EQ(hint_rows().size(), 1u);

    // A hint that is no text is a warning, the other one still shows.
    QDir::setCurrent(QString::fromStdString((dir / "cwd").string()));
    // Not valid UTF-8. The hint of the program folder comes first, so this one is row 1.
    write_text_file(dir / "cwd" / ROOT_HINT_FILE, "\xFF\xFE");
    got = hint_rows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, "Root hint " + path_to_utf8(dir / "cwd"));
    EXPECT_EQ(got[1].status, CheckStatus::warn);
}

// ---- self-test checks ----

TEST(SelfTestChecks, CatalogLoadedNeedsTheFileAndRecords)
{
    TempDir dir;
    const fs::path catalog = dir / "music_library.json";
    // Records in memory are not enough: without the file the check fails even with 3 of them.
    EXPECT_EQ(catalog_loaded_check(catalog, 3).status, CheckStatus::fail);
    write_text_file(catalog, "{}");
    const CheckRow empty = catalog_loaded_check(catalog, 0);
    EXPECT_EQ(empty.status, CheckStatus::fail);
    EXPECT_EQ(empty.value, path_to_utf8(catalog));
    const CheckRow loaded = catalog_loaded_check(catalog, 3);
    EXPECT_EQ(loaded.status, CheckStatus::ok);
    EXPECT_EQ(loaded.value, "3 Titel");
}

TEST(SelfTestChecks, CurationCheckLeavesTheStoreAsItsMarksWere)
{
    TempDir dir;
    const fs::path store_file = dir / "music_library_curation.json";
    // Holds a mark and an extra field, and both must survive the test write. The check's own key
    // must be gone afterwards.
    Json store = Json{{"version", 1}, {"tracks", Json{{"id:a", Json{{"status", "favorite"}}}}}, {"extra", "kept"}};
    write_text_file(store_file, dump_json(store));

    const CheckRow row = curation_write_check(store_file);
    EXPECT_EQ(row.status, CheckStatus::ok) << row.value;
    EXPECT_EQ(row.value, path_to_utf8(store_file));
    const Json after = load_curation_data(store_file);
    EXPECT_FALSE(after["tracks"].contains(SELF_TEST_CURATION_KEY));
    EXPECT_EQ(after["tracks"]["id:a"]["status"], "favorite");
    EXPECT_EQ(after["extra"], "kept");
}

TEST(SelfTestChecks, CurationCheckWithoutAStoreRemovesTheOneItMade)
{
    TempDir dir;
    const fs::path store_file = dir / "music_library_curation.json";
    const CheckRow row = curation_write_check(store_file);
    EXPECT_EQ(row.status, CheckStatus::ok) << row.value;
    EXPECT_FALSE(fs::exists(store_file));
}

TEST(SelfTestChecks, CurationCheckNeverRewritesAStoreItCannotRead)
{
    // A damaged store would load as an empty one; saving that would lose
    // every mark in it.
    TempDir dir;
    const fs::path store_file = dir / "music_library_curation.json";
    // Cut-off JSON, a list at the top, and tracks as a list where an object is needed. The last
    // two parse without error, so the check must look at the shape as well.
    for (const std::string bytes : {"{\"tracks\": {\"id:a\": ", "[1, 2]", "{\"tracks\": [\"id:a\"]}"}) {
        write_text_file(store_file, bytes);
        const CheckRow row = curation_write_check(store_file);
        EXPECT_EQ(row.status, CheckStatus::fail) << bytes;
        EXPECT_FALSE(row.value.empty());
        // Compared byte by byte, since even a rewrite with the same meaning would be a write to a
        // store that could not be read.
        EXPECT_EQ(read_text_file(store_file), bytes);
    }
}

TEST(SelfTestChecks, CurationCheckThatCannotWriteFailsAndLeavesNothing)
{
    TempDir dir;
    // A plain file in the place of the parent folder stops the write for every user, also for one
    // whose rights get past a read-only folder.
    write_text_file(dir / "not_a_folder", "x");
    const fs::path store_file = dir / "not_a_folder" / "music_library_curation.json";
    const CheckRow row = curation_write_check(store_file);
    EXPECT_EQ(row.status, CheckStatus::fail);
    EXPECT_FALSE(row.value.empty());
    EXPECT_EQ(read_text_file(dir / "not_a_folder"), "x");
}

TEST(SelfTestChecks, ConsoleLineKeepsOneLinePerCheck)
{
    EXPECT_EQ(check_console_line({"Katalog geladen", CheckStatus::fail, "/x/music_library.json"}),
              "FAIL  Katalog geladen: /x/music_library.json");
    // The line break becomes a space; otherwise one check would take up two lines of output.
    EXPECT_EQ(check_console_line({"Website-Version", CheckStatus::warn, "line one\nline two"}),
              "WARN  Website-Version: line one line two");
    const CheckCounts counts = count_checks({{"a", CheckStatus::ok, ""}, {"b", CheckStatus::warn, ""},
                                             {"c", CheckStatus::warn, ""}, {"d", CheckStatus::fail, ""}});
    EXPECT_EQ(counts.ok, 1);
    EXPECT_EQ(counts.warn, 2);
    EXPECT_EQ(counts.fail, 1);
}

// ---- the version feed ----

TEST(VersionFeed, BodyIsUtf8JsonObjectWithOrWithoutByteOrderMark)
{
    struct Case {
        std::string body;
        bool ok;
    };
    // A leading byte order mark is skipped, but a byte that is not UTF-8 makes the body invalid,
    // and so does valid JSON that is no object. The error is empty exactly when the feed is ok.
    const std::vector<Case> cases = {
        {R"({"version": "2026.06.04.2"})", true},
        {"\xEF\xBB\xBF{\"version\": \"2026.06.04.2\"}", true},
        {"{\"version\": \"\xFF\"}", false},
        {"{\"version\": ", false},
        {"[\"2026.06.04.2\"]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const UpdateFeed feed = parse_update_feed(c.body);
        EXPECT_EQ(feed.ok(), c.ok) << c.body;
        EXPECT_EQ(feed.error.empty(), c.ok) << c.body;
    }
}

TEST(VersionFeed, WebsiteCheckAgainstALocalServer)
{
    TempDir dir;
    // Built from APP_VERSION, so the case stays equal when the version is raised.
    write_text_file(dir / "equal.json", std::string("{\"version\": \"") + APP_VERSION + "\"}");
    write_text_file(dir / "bom.json", std::string("\xEF\xBB\xBF{\"version\": \"") + APP_VERSION + "\"}");
    write_text_file(dir / "newer.json", R"({"version": "2026.07.01"})");
    write_text_file(dir / "invalid.json", "{version");
    // 200 * 1024 = 204800 digits in well-formed JSON, so its size is the reason it is refused.
    write_text_file(dir / "huge.json", "{\"version\": \"" + std::string(200 * 1024, '9') + "\"}");
    // Declared after dir and therefore destroyed before it, so the server is gone before the
    // folder it serves.
    test::StaticHttpServer server(dir.path());
    ASSERT_TRUE(server.started()) << server.error();

    struct Case {
        std::string url;
        CheckStatus status;
        std::string value_part;
    };
    // The third value is a piece the row's text must contain. In the last case it is empty, which
    // fits any text, so only the status counts there.
    const std::vector<Case> cases = {
        {server.url("equal.json"), CheckStatus::ok, APP_VERSION},
        {server.url("bom.json"), CheckStatus::ok, APP_VERSION},
        {server.url("newer.json"), CheckStatus::warn, "2026.07.01"},
        {server.url("invalid.json"), CheckStatus::warn, "JSON"},
        {server.url("missing.json"), CheckStatus::warn, "404"},
        {server.url("huge.json"), CheckStatus::warn, "too"},
        {test::unreachable_feed_url(), CheckStatus::warn, "127.0.0.1"},
        {"file:///etc/passwd", CheckStatus::warn, ""},
    };
    for (const Case& c : cases) {
        // Trouble while fetching travels inside the feed, and the check turns it into a row, so a
        // dead server needs no handling here.
        const CheckRow row = website_version_check(fetch_update_feed(c.url, 3000));
        EXPECT_EQ(row.name, "Website-Version");
        EXPECT_EQ(row.status, c.status) << c.url << ": " << row.value;
        EXPECT_TRUE(contains(row.value, c.value_part)) << c.url << ": " << row.value;
        // Never a failure: an unreachable website is only a warning.
        EXPECT_NE(row.status, CheckStatus::fail);
    }
}

TEST(VersionFeed, AddressFromTheEnvironment)
{
    {
        // Unset for this block, so a value from the tester's own environment cannot decide the
        // result. The block ends before the next ScopedEnv is made, so the two do not overlap.
        test::ScopedEnv env("VELMORA_UPDATE_URL", std::nullopt);
        EXPECT_EQ(update_feed_url(Json::object()), std::string(APP_WEBSITE) + "version.json");
    }
    // The environment goes before update_url from the settings, and its outer spaces are trimmed.
    test::ScopedEnv env("VELMORA_UPDATE_URL", " http://127.0.0.1:8/v.json ");
    EXPECT_EQ(update_feed_url(Json{{"update_url", "http://127.0.0.1:9/other.json"}}), "http://127.0.0.1:8/v.json");
}

} // namespace
} // namespace vel
