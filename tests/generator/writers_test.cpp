// Every output of a small catalog, read back with real readers.
#include "writers/outputs.h"
#include "writers/writers.h"

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Pasted raw into the page's embedded data, this title would end the surrounding script element
// early and then open a comment.
const std::string SCRIPT_TITLE = "<script>alert(1)</script></script><!--";
// Comma and both quote kinds in one text: a CSV field holding it has to be quoted, with its inner
// double quotes doubled.
const std::string QUOTE_TITLE = "He said \"hi\", then 'bye'";
const std::string UNICODE_TITLE = "Ünïcödé – 日本語 Straße";
// If this ever became live markup, the broken image would run its handler and put a data-pwned
// attribute on the body, which the browser test looks for.
const std::string IMG_TITLE = "<img src=x onerror=\"document.body.dataset.pwned=1\">";
// The line break belongs to the title, so a CSV reader must still count five rows and an XML
// reader must return both lines as one text.
const std::string NEWLINE_TITLE = "Line one\nline two, \"three\"";

// Each test builds its own instance and works inside its temporary folder. That folder is removed
// when the instance goes away, so files have to be read while it is still in scope.
struct Library {
    QTemporaryDir dir;
    fs::path root, cache;
    // Serves as the input of the writers and as the expected result when the outputs are read
    // back.
    vel::Json document;

    Library()
    {
        root = fs::path(dir.path().toStdString());
        cache = root / "assets" / "music_cache";
        // Creates the missing parents too, so the cache folder itself exists before any output is
        // written into it.
        fs::create_directories(cache / "tracks");
        vel::configure_paths(root);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk. The apostrophe and the space in its name test shell quoting and URL
        // encoding.
        std::ofstream(cache / "tracks" / "it's here.mp3") << "x";
        vel::Json records = vel::Json::array();
        // The favourite scores 81, less than the 90 of t2, so its first place in the shortlist can
        // only come from the mark. The fractional duration and the whole bit rate let the SQLite
        // test tell real from integer columns.
        records.push_back({{"track_id", "t1"}, {"title", SCRIPT_TITLE}, {"creator", "Mallory & Co"}, {"license", "CC BY 4.0"},
                           {"duration", 125.5}, {"quality_score", 81}, {"bit_rate", 192000}, {"repeatability_score", 80},
                           {"local_path", "assets/music_cache/tracks/it's here.mp3"}, {"page_url", "javascript:alert(1)"},
                           {"curation_status", "favorite"}, {"keywords", {"loop", "calm"}}});
        // Has no bit_rate and a whole-number duration: the first must become NULL in SQLite, while
        // the second must still be stored as real.
        records.push_back({{"track_id", "t2"}, {"title", QUOTE_TITLE}, {"creator", "Quoter, Jr."}, {"license", "CC0 1.0"},
                           {"duration", 61}, {"quality_score", 90}, {"page_url", "https://example.org/t2"}});
        records.push_back({{"track_id", "t3"}, {"title", UNICODE_TITLE}, {"creator", "Ærø"}, {"license", "Public Domain Mark 1.0"},
                           {"duration", 30}, {"quality_score", 40}, {"curation_status", "reject"}});
        // The hex escape ends after 01 because y is no hex digit, so the creator is three
        // characters with a control character in the middle. It has the longest duration, which
        // the sort test relies on.
        records.push_back({{"track_id", "t4"}, {"title", IMG_TITLE}, {"creator", "x\x01y"}, {"duration", 240}, {"quality_score", 70}});
        // The duration is text here on purpose. Sorting has to treat it as the number 12.5, the
        // shortest of the five.
        records.push_back({{"track_id", "t5"}, {"title", NEWLINE_TITLE}, {"creator", "Plain"}, {"duration", "12.5"},
                           {"license", "custom licence"}, {"size_mb", 3.25}});
        document = {{"records", records}, {"tracks", 5}, {"custom_top", "kept"}};
    }
    fs::path out(const char* name) const { return cache / name; }
    // Reads in binary mode, so the bytes can be compared exactly. A file that cannot be opened
    // gives an empty string, not an error.
    std::string read(const char* name) const
    {
        std::ifstream in(out(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Keeps the record order, so comparing the result with rows read back checks the order and the
// number of rows as well as the texts.
std::vector<std::string> titles_of(const vel::Json& doc)
{
    std::vector<std::string> out;
    for (const auto& r : doc["records"])
        out.push_back(r.value("title", ""));
    return out;
}

// Starts the program directly, without a shell, so each argument arrives unsplit and unexpanded.
// If it does not start, the marker text is returned and the exit code is left as the caller set
// it, which is why callers begin with -1.
std::string run(const QString& program, const QStringList& args, int* code = nullptr, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return "<not started>";
    if (!input.isEmpty())
        p.write(input);
    // The child sees the end of its input here. Without this, a program that reads standard input
    // would hang until the wait below runs out.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (code)
        *code = p.exitCode();
    // Holds standard output only, so warnings a program prints to its error stream cannot disturb
    // the parsing of the result.
    return p.readAllStandardOutput().toStdString();
}

} // namespace

TEST(Writers, SqliteHasTypedColumnsIndexesAndTheRecords)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    sqlite3* db = nullptr;
    // Read-only mode never creates a database, so a missing output fails here and not later as an
    // empty one without tables.
    ASSERT_EQ(sqlite3_open_v2(lib.out("music_library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The typeof calls report how SQLite really stored each value, not what the column was
    // declared as. The title is bound as a parameter, so its special characters need no SQL
    // quoting.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT identity, typeof(duration), typeof(bit_rate), quality_score, record_json FROM tracks WHERE title = ?", -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, SCRIPT_TITLE.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "t1");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "real");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "integer");
    // Reading as a double converts an integer too, so this checks the value of the score but not
    // its storage type.
    EXPECT_EQ(sqlite3_column_double(st, 3), 81.0);
    const auto stored = vel::parse_json(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)));
    ASSERT_TRUE(stored);
    // The JSON column has to hold the whole record, nested keyword list included, and not just the
    // fields that have columns of their own.
    EXPECT_EQ(*stored, lib.document["records"][0]);
    sqlite3_finalize(st);

    // The position column is what preserves the catalog order, since SQL promises no row order
    // without ORDER BY.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT title, typeof(duration) FROM tracks ORDER BY position", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::string> titles;
    while (sqlite3_step(st) == SQLITE_ROW)
        titles.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    EXPECT_EQ(titles, titles_of(lib.document));

    // The list is compared as a whole and in name order. An automatic index that SQLite adds for a
    // UNIQUE constraint would be listed here too and make the comparison fail.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tracks' ORDER BY name", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::string> indexes;
    while (sqlite3_step(st) == SQLITE_ROW)
        indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    EXPECT_EQ(indexes, (std::vector<std::string>{"tracks_creator", "tracks_identity", "tracks_license", "tracks_source", "tracks_title"}));
    sqlite3_close(db);
}

TEST(Writers, SqliteKeepsEveryRecordFieldInATypedColumn)
{
    Library lib;
    // Only the first record gets these fields, and before the outputs are written, so the second
    // one shows what a missing field becomes. The flags come as booleans, as "yes" and "No" and as
    // the number 0, and all have to end up as 1 or 0.
    lib.document["records"][0].update(vel::Json{
        {"is_new", true}, {"playback_fit", "No"}, {"long_enough", true}, {"explicit_loop", false},
        {"technical_loop_candidate", "yes"}, {"broadband_noise", 0}, {"analysis_status", "ok"},
        {"quality_reason", "12.0 s, short (-10)"}, {"video_cli", "ffmpeg -i x"}, {"seen_at", "2024-01-02 03:04:05"},
        {"license_review_status", "checked"}, {"audio_fingerprint", "AQAAfp"}, {"fingerprint_method", "chromaprint"},
        {"compression_original_bytes", 1048576}, {"compression_ratio", 0.42}, {"compression_status", "done"}});
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(lib.out("music_library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);

    struct Case {
        const char* column;
        const char* type_t1;  // typeof() for the first record, which has the field
        const char* value_t1; // its value as text
        const char* type_t2;  // typeof() for the second record, which lacks it
    };
    // A field the second record lacks must be NULL, not 0 or an empty text, so that unknown stays
    // different from no. Duration is the one row here that both records have: the whole number 61
    // of t2 is stored as real as well.
    const Case cases[] = {
        {"is_new", "integer", "1", "null"},
        {"playback_fit", "integer", "0", "null"},
        {"long_enough", "integer", "1", "null"},
        {"explicit_loop", "integer", "0", "null"},
        {"technical_loop_candidate", "integer", "1", "null"},
        {"broadband_noise", "integer", "0", "null"},
        {"analysis_status", "text", "ok", "null"},
        {"quality_reason", "text", "12.0 s, short (-10)", "null"},
        {"video_cli", "text", "ffmpeg -i x", "null"},
        {"seen_at", "text", "2024-01-02 03:04:05", "null"},
        {"license_review_status", "text", "checked", "null"},
        {"audio_fingerprint", "text", "AQAAfp", "null"},
        {"fingerprint_method", "text", "chromaprint", "null"},
        {"compression_original_bytes", "integer", "1048576", "null"},
        {"compression_ratio", "real", "0.42", "null"},
        {"compression_status", "text", "done", "null"},
        {"bit_rate", "integer", "192000", "null"},
        {"duration", "real", "125.5", "real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        sqlite3_stmt* st = nullptr;
        // A column name cannot be bound as a parameter, so it is joined into the statement text.
        // The identity can be, which lets one statement serve both records.
        const std::string sql = std::string("SELECT typeof(") + c.column + "), " + c.column + " FROM tracks WHERE identity = ?";
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        for (const char* id : {"t1", "t2"}) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so this
            // must come before the bind in the second round.
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (std::string_view(id) == "t1") {
                EXPECT_EQ(type, c.type_t1);
                // SQLite converts the stored number to text here, so 1 reads as "1" and 0.42 as
                // "0.42". The pointer belongs to the statement and is valid only until the next
                // step, reset or finalize.
                const auto* text = sqlite3_column_text(st, 1);
                ASSERT_NE(text, nullptr);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), c.value_t1);
            } else {
                EXPECT_EQ(type, c.type_t2);
            }
        }
        sqlite3_finalize(st);
    }
    // Yes/no columns answer plain queries.
    sqlite3_stmt* st = nullptr;
    // The records without these fields hold NULL, and a comparison with NULL is never true, so
    // only t1 can pass both conditions.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(identity) FROM tracks WHERE is_new = 1 AND playback_fit = 0", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "t1");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(Writers, XmlAndSpreadsheetXmlParseAndKeepTheTexts)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    auto expected = titles_of(lib.document);

    struct Case {
        const char* file;
        const char* element; // element whose text is a title
        const char* element2;
    };
    // Creators are collected beside the titles because the text with the control character is a
    // creator. In the spreadsheet, titles and creators both sit in Data elements, so one name is
    // enough.
    for (const Case c : {Case{"music_library.xml", "title", "creator"}, Case{"music_library.xls", "Data", "Data"}}) {
        SCOPED_TRACE(c.file);
        QFile f(QString::fromStdString(lib.out(c.file).string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        std::vector<std::string> texts;
        while (!xml.atEnd()) {
            // The reader's name leaves out any namespace prefix, so Data also matches a prefixed
            // element. Reading the element text reports an error if the element has children, so
            // each matched element has to hold plain text.
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                (xml.name() == QLatin1String(c.element) || xml.name() == QLatin1String(c.element2)))
                texts.push_back(xml.readElementText().toStdString());
        }
        // The loop also ends at the first parse error. Without this check a broken file would look
        // like one that merely has fewer texts.
        ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        for (const auto& title : expected)
            EXPECT_NE(std::find(texts.begin(), texts.end(), title), texts.end()) << title;
        // A control character cannot live in XML; the rest of the text survives.
        EXPECT_NE(std::find(texts.begin(), texts.end(), "xy"), texts.end());
    }
}

TEST(Writers, OdsIsAValidOpenDocumentZip)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    int err = 0;
    zip_t* z = zip_open(lib.out("music_library.ods").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    zip_stat_t st;
    // OpenDocument wants the mimetype entry first and uncompressed, so that programs can recognise
    // the file type from its leading bytes. Adding entries in another order would break that.
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    EXPECT_STREQ(st.name, "mimetype");
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    // Uses EXPECT because the fatal ASSERT macros return without a value and so do not compile in
    // a lambda that returns a string.
    auto read_entry = [&](const char* name) {
        zip_stat_t s;
        EXPECT_EQ(zip_stat(z, name, 0, &s), 0) << name;
        std::string data(s.size, '\0');
        zip_file_t* f = zip_fopen(z, name, 0);
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(zip_fread(f, data.data(), s.size), static_cast<zip_int64_t>(s.size));
        zip_fclose(f);
        return data;
    };
    EXPECT_EQ(read_entry("mimetype"), "application/vnd.oasis.opendocument.spreadsheet");
    EXPECT_NE(read_entry("META-INF/manifest.xml").find("content.xml"), std::string::npos);
    const std::string content = read_entry("content.xml");
    // The content was copied into a string, so the archive can be closed before the XML is parsed.
    zip_close(z);

    QXmlStreamReader xml(QByteArray::fromStdString(content));
    std::vector<std::string> texts;
    int rows = 0, floats = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("table-row"))
            ++rows;
        // The element name is compared without its prefix, but the attribute is looked up by its
        // full prefixed name.
        if (xml.name() == QLatin1String("table-cell") &&
            xml.attributes().value(QLatin1String("office:value-type")) == QLatin1String("float"))
            ++floats;
        // Each title has to be the complete text of one paragraph. The one with a line break must
        // therefore not be split over two paragraphs.
        if (xml.name() == QLatin1String("p"))
            texts.push_back(xml.readElementText().toStdString());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(rows, 6); // heading + 5 records
    // One column gives at most five cells for the five records, so more than five takes at least
    // two columns stored as numbers.
    EXPECT_GT(floats, 5);
    for (const auto& title : titles_of(lib.document))
        EXPECT_NE(std::find(texts.begin(), texts.end(), title), texts.end()) << title;
}

TEST(Writers, CsvRoundTripsThroughPythonsReader)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 not installed";
    for (const char* file : {"music_library.csv", "music_shortlist.csv"}) {
        SCOPED_TRACE(file);
        int code = -1;
        // The empty newline setting leaves line breaks inside quoted fields to the csv module.
        // Python's JSON output is plain ASCII by default, so the titles come through whatever
        // encoding its standard output has.
        const std::string out = run(QStringLiteral("python3"),
                                    {QStringLiteral("-c"),
                                     QStringLiteral("import csv,json,sys\n"
                                                    "rows=list(csv.DictReader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
                                                    "print(json.dumps(rows))"),
                                     QString::fromStdString(lib.out(file).string())},
                                    &code);
        ASSERT_EQ(code, 0);
        const auto rows = vel::parse_json(out);
        ASSERT_TRUE(rows && rows->is_array());
        if (std::string(file) == "music_library.csv") {
            ASSERT_EQ(rows->size(), 5u);
            // Row i must be record i, so the main list keeps the catalog order, unlike the
            // shortlist.
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_EQ((*rows)[i]["title"], lib.document["records"][i]["title"]);
            EXPECT_EQ((*rows)[1]["creator"], "Quoter, Jr.");
            EXPECT_EQ((*rows)[0]["duration"], "125.5");
            EXPECT_EQ((*rows)[0]["curation_status"], "favorite");
            // The keyword list is joined with comma and space, so the field needs quoting to stay
            // one column.
            EXPECT_EQ((*rows)[0]["keywords"], "loop, calm");
        } else {
            // Favourite first, then by score; the rejected track never appears.
            ASSERT_GE(rows->size(), 2u);
            // The favourite with score 81 comes before t2 with 90, which a sort by score alone
            // would reverse.
            EXPECT_EQ((*rows)[0]["title"], SCRIPT_TITLE);
            EXPECT_EQ((*rows)[0]["reason"], "favorite");
            for (const auto& r : *rows)
                EXPECT_NE(r["title"], UNICODE_TITLE);
        }
    }
}

TEST(Writers, ShortlistCommandsSurviveARealShell)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    const std::string cli = lib.read("music_shortlist_cli.txt");
    std::string line;
    // Takes the last ffmpeg line that contains these letters, as there is no early exit.
    for (const auto& l : vel::split_lines(cli))
        if (vel::starts_with(l, "ffmpeg ") && vel::contains(l, "it"))
            line = l;
    ASSERT_FALSE(line.empty()) << cli;
    // Let the shell split the line and print each word on its own line.
    const std::string script = "f() { for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }; f" + line.substr(6);
    // Cutting six characters removes the word ffmpeg but keeps the space after it, so the shell
    // function gets the same arguments and nothing is encoded.
    int code = -1;
    const std::string words = run(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromStdString(script)}, &code);
    ASSERT_EQ(code, 0);
    const auto parts = vel::split_lines(words);
    // With wrong quoting the path would break at its space or leave a quote open, and the word
    // after -i would not be the full path.
    const auto it = std::find(parts.begin(), parts.end(), "-i");
    ASSERT_NE(it, parts.end());
    EXPECT_EQ(*(it + 1), "assets/music_cache/tracks/it's here.mp3");
    // The output name is the source name without its extension plus "_ready.wav". It has to be the
    // last word of the command.
    EXPECT_EQ(parts.back(), "it's here_ready.wav");
}

TEST(Writers, HtmlEmbedsEscapedDataAndNoLiveMarkup)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    const std::string html = lib.read("music_library.html");
    // Only the page's own three script elements exist.
    std::size_t scripts = 0;
    // A title written unescaped into the page would add a match and push the count above three.
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 3u);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<!--"), std::string::npos);
    EXPECT_EQ(html.find("http://"), std::string::npos) << "no network address may be loaded";
    // This is matched letter by letter, so changing the order or spacing of the attributes in the
    // page also needs a change here.
    const std::string open = "<script type=\"application/json\" id=\"library\">";
    const auto a = html.find(open);
    ASSERT_NE(a, std::string::npos);
    const auto b = html.find("</script>", a);
    // The data is what lies between the opening tag and the first closing tag after it. A title
    // with a raw closing tag would cut it short, and the parse would fail.
    const auto data = vel::parse_json(html.substr(a + open.size(), b - a - open.size()));
    ASSERT_TRUE(data) << "embedded data is JSON";
    // The rows are arrays without names, so the checks below go by position: 0 is the title, 15
    // the local file and 16 the page address. A column inserted before them shifts these numbers.
    const auto& rows = (*data)["rows"];
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(rows[i][0], lib.document["records"][i]["title"]);
    // The local file is addressed relative to the page; a javascript: page address is dropped.
    EXPECT_EQ(rows[0][15], "tracks/it%27s%20here.mp3");
    // Dropped means an empty text in the same place, so the positions of the other columns hold.
    EXPECT_EQ(rows[0][16], "");
    EXPECT_EQ(rows[1][16], "https://example.org/t2");
}

TEST(Writers, HtmlFiltersAndSortsInChromium)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium not installed";
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    const QString page = QString::fromStdString("file://" + lib.out("music_library.html").string());
    // Loads the page with the given address fragment and returns the document as it stands after
    // its scripts ran. The browser profile lies in the temporary folder, so the user's own profile
    // is not used.
    auto dump = [&](const QString& hash) {
        QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--virtual-time-budget=5000"),
                            QStringLiteral("--user-data-dir=") + lib.dir.filePath(QStringLiteral("chromium-profile")),
                            QStringLiteral("--dump-dom"), page + hash};
        // Chromium refuses to start as root while its sandbox is on, as happens in many
        // containers.
        if (geteuid() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));
        return run(chromium, args);
    };
    // Returns the titles in displayed order. The browser writes a double quote inside an attribute
    // as an entity, so the pattern can stop at the next quote, but titles with quotes come back in
    // that escaped form.
    auto rendered_titles = [](const std::string& dom) {
        std::vector<std::string> out;
        const std::regex re("<tr data-title=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(dom.begin(), dom.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1].str());
        return out;
    };

    const std::string all = dump(QString());
    // The attribute shows that the page's script got through. If it is missing, the start of the
    // document is printed.
    ASSERT_NE(all.find("data-ready=\"1\""), std::string::npos) << all.substr(0, 2000);
    EXPECT_EQ(all.find("data-pwned"), std::string::npos);
    EXPECT_EQ(all.find("<img"), std::string::npos);
    EXPECT_NE(all.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(rendered_titles(all).size(), 5u);
    EXPECT_NE(all.find("5 of 5 tracks"), std::string::npos);

    // Sorting by duration, longest first (a text duration counts as its number).
    const auto by_duration = rendered_titles(dump(QStringLiteral("#sort=duration&dir=desc")));
    // The durations in falling order are 240, 125.5, 61, 30 and 12.5. Compared as text, 61 would
    // come first.
    ASSERT_EQ(by_duration.size(), 5u);
    EXPECT_NE(by_duration[0].find("img src=x"), std::string::npos);
    EXPECT_NE(by_duration[1].find("script"), std::string::npos);
    EXPECT_NE(by_duration[4].find("Line one"), std::string::npos);

    // Filter words must all match, in any letter case, title or creator.
    const std::string filtered = dump(QStringLiteral("#q=STRASSE%20%C3%A6r%C3%B8"));
    // The capital word becomes "strasse" in lower case, and the title holds "straße", so the first
    // word finds nothing even though the second matches the creator.
    EXPECT_EQ(rendered_titles(filtered).size(), 0u) << "folded ß is not lower-cased ss";
    const auto unicode = rendered_titles(dump(QStringLiteral("#q=stra%C3%9Fe%20%C3%A6r%C3%B8")));
    // The first word is found in the title and the second in the creator, so the words may match
    // in different fields of one record.
    ASSERT_EQ(unicode.size(), 1u);
    EXPECT_EQ(unicode[0], UNICODE_TITLE);
    const std::string favourites = dump(QStringLiteral("#mark=favorite"));
    EXPECT_EQ(rendered_titles(favourites).size(), 1u);
    // The first number counts the rows left by the filter, the second the whole library.
    EXPECT_NE(favourites.find("1 of 5 tracks"), std::string::npos);
}

TEST(Writers, FailedRunLeavesOldOutputsAndNoTemporaryFiles)
{
    Library lib;
    gen::write_all_outputs(lib.document, lib.cache, lib.root);
    const std::string before = lib.read("music_library.csv");
    vel::Json broken = {{"records", "not a list"}};
    // A catalog whose records are not a list is refused with an exception and not written as an
    // empty library.
    EXPECT_THROW(gen::write_all_outputs(broken, lib.cache, lib.root), std::runtime_error);
    vel::Json changed = lib.document;
    // The new title makes a new CSV differ from the old one. With the same document, a replaced
    // file would have equal bytes and go unnoticed.
    changed["records"][0]["title"] = "changed";
    // A write fails midway, as on a full disk (a file size limit binds root too) ...
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error, so it has to be set before the limit is.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Only the soft limit goes down. The hard limit stays, so the old value can be restored
    // without special rights.
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(gen::write_all_outputs(changed, lib.cache, lib.root), std::runtime_error);
    // The limit holds for the whole process and would hit later writes too. The check above is not
    // fatal, so this line is reached even when no exception came.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(lib.read("music_library.csv"), before) << "no output replaced by a failed run";
    // ... or a folder stands where an output goes.
    fs::remove(lib.out("music_library.ods"));
    // The inner folder keeps the blocking one from being empty, so a plain remove cannot clear it
    // either.
    fs::create_directories(lib.out("music_library.ods") / "blocker");
    EXPECT_THROW(gen::write_all_outputs(changed, lib.cache, lib.root), std::runtime_error);
    EXPECT_EQ(lib.read("music_library.csv"), before) << "no output replaced by a failed run";
    // Looks once after both failures, at the direct content of the output folder, so leftovers of
    // either run would be found.
    for (const auto& entry : fs::directory_iterator(lib.cache))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}
