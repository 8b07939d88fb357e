// A catalog with titles from the internet that try to be formulas, hold NUL
// bytes, absurd numbers or a megabyte without a space, rebuilt by the real
// binary and read back by real readers (CSV, SQLite, ZIP, Chromium).
#include "generator_process.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>

using namespace gentest;

namespace {

// Feeds the generator a catalog full of awkward values and checks how each export carries them.
// hostile_catalog builds the records, a Folder from the shared header holds them on disk, and a
// rebuild through the real binary turns them into the output files. The tests then read those
// files back: spreadsheet cells through parse_csv, column and zip_entry, bit rates through SQLite,
// and the HTML page through headless Chromium. Each test works in its own folder, and the write,
// rebuild, read order matters because the outputs exist only after the run.
const std::string LONG_TITLE(1 << 20, 'w');

// RFC 4180 rows (quoted cells may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> parse_csv(const std::string& text)
{
    // Starts with one empty row, so rows.back() is valid from the first character on.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false, at_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" in the file becomes a"b. The
            // extra step skips the second quote, which would otherwise end the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && at_start) {
            // A quote opens a quoted cell only as its first character; further in, it is kept as
            // ordinary text.
            quoted = true;
            at_start = false;
        } else if (c == ',') {
            rows.back().push_back(cell);
            cell.clear();
            at_start = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR LF outside quotes ends a row. A lone CR or LF stays in the cell, so the
            // creator that begins with a CR cannot split its record.
            rows.back().push_back(cell);
            cell.clear();
            rows.emplace_back();
            at_start = true;
            ++i;
        } else {
            cell += c;
            at_start = false;
        }
    }
    // The line break after the last record has already opened another row, which is empty and must
    // not be counted.
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// Row 0 is the header, so records count from 1. An unknown key returns a marker text that shows up
// in the failure message, while a row or cell that is not there throws from at().
std::string column(const std::vector<std::vector<std::string>>& rows, std::size_t row, const std::string& key)
{
    const auto& head = rows.at(0);
    const auto at = std::find(head.begin(), head.end(), key);
    return at == head.end() ? "<no column " + key + ">" : rows.at(row).at(static_cast<std::size_t>(at - head.begin()));
}

// Returns an empty string when the archive or the entry cannot be opened, so searches for expected
// text in the result then fail.
std::string zip_entry(const fs::path& file, const char* entry)
{
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return {};
    std::string out;
    if (zip_file_t* zf = zip_fopen(za, entry, 0)) {
        char buf[65536];
        zip_int64_t n;
        // zip_fread gives 0 at the end and -1 on an error; both end the loop.
        while ((n = zip_fread(zf, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        zip_fclose(zf);
    }
    zip_close(za);
    return out;
}

// Four records, one kind of trouble each: f1 has texts starting with =, +, @ and -, f2 a leading
// tab and CR, f3 NUL bytes, f4 megabyte texts. The bit rates of f1 and f3 lie far outside the
// 64-bit integer range.
vel::Json hostile_catalog()
{
    vel::Json records = vel::Json::array();
    records.push_back({{"track_id", "f1"}, {"title", "=HYPERLINK(\"http://evil.example/\",\"click\")"}, {"creator", "+1-555-0100"},
                       {"source", "@source"}, {"license", "-CC0"}, {"duration", -3}, {"quality_score", 90},
                       {"curation_status", "favorite"}, {"bit_rate", 1e30}});
    records.push_back({{"track_id", "f2"}, {"title", "\tTabbed"}, {"creator", "\rReturn"}, {"music_direction", "-12.5"},
                       {"duration", 20}, {"bit_rate", 128000}});
    // The lengths are given because a plain literal would end at the NUL: 3 + 1 + 4 = 8
    // characters, and 1 + 5 = 6.
    records.push_back({{"track_id", "f3"}, {"title", std::string("nul\0byte", 8)}, {"creator", std::string("\0=lead", 6)},
                       {"duration", 30}, {"bit_rate", -1e30}});
    records.push_back({{"track_id", "f4"}, {"title", LONG_TITLE}, {"creator", LONG_TITLE}, {"license", "CC BY 4.0"},
                       {"page_url", "https://example.org/long"}, {"music_direction", LONG_TITLE}, {"duration", 40}});
    return {{"records", records}, {"tracks", records.size()}};
}

} // namespace

TEST(HostileCatalog, SpreadsheetCellsNeverStartAFormulaAndNumbersStayNumbers)
{
    Folder f;
    f.write_catalog(vel::dump_json(hostile_catalog()));
    const RunResult r = run_generator(f.rebuild());
    ASSERT_EQ(r.code, 0) << r.err;

    const std::string csv_bytes = slurp(f.cache / "music_library.csv");
    EXPECT_EQ(csv_bytes.find('\0'), std::string::npos) << "NUL bytes are dropped";
    const auto csv = parse_csv(csv_bytes);
    // One header and four records. A line break inside a cell that was written without quotes
    // could show up here as an extra row.
    ASSERT_EQ(csv.size(), 5u);
    struct Cell {
        std::size_t row;
        const char* key;
        std::string want;
    };
    // A leading apostrophe makes a spreadsheet take the cell as text. It is expected only where
    // the text could start a formula, so real numbers and the numeric text "-12.5" go without it.
    const Cell cells[] = {
        {1, "title", "'=HYPERLINK(\"http://evil.example/\",\"click\")"},
        {1, "creator", "'+1-555-0100"},
        {1, "source", "'@source"},
        {1, "license", "'-CC0"},
        {1, "duration", "-3.0"},  // a number stays a number
        {2, "title", "'\tTabbed"},
        {2, "creator", "'\rReturn"},
        {2, "music_direction", "-12.5"}, // a text that is a number stays as it is
        {3, "title", "nulbyte"},
        {3, "creator", "'=lead"}, // dropping the NUL must not uncover a formula
    };
    for (const auto& c : cells)
        EXPECT_EQ(column(csv, c.row, c.key), c.want) << c.row << " " << c.key;

    const auto shortlist = parse_csv(slurp(f.cache / "music_shortlist.csv"));
    // Stops here if there is no data row, as column() would throw for row 1.
    ASSERT_GE(shortlist.size(), 2u);
    EXPECT_EQ(column(shortlist, 1, "title"), "'=HYPERLINK(\"http://evil.example/\",\"click\")") << "the favourite comes first";

    const std::string xls = slurp(f.cache / "music_library.xls");
    // The apostrophe is written as an XML entity. The search ends before the first quotation mark
    // of the title, so it does not depend on how that one is escaped.
    EXPECT_NE(xls.find("<Data ss:Type=\"String\">&#39;=HYPERLINK("), std::string::npos);
    EXPECT_NE(xls.find("<Data ss:Type=\"String\">&#39;+1-555-0100</Data>"), std::string::npos);
    EXPECT_NE(xls.find("<Data ss:Type=\"Number\">-3</Data>"), std::string::npos);
    // An .ods file is a ZIP archive whose cells are in content.xml.
    const std::string ods = zip_entry(f.cache / "music_library.ods", "content.xml");
    EXPECT_NE(ods.find("<text:p>&#39;=HYPERLINK("), std::string::npos);
    EXPECT_NE(ods.find("<text:p>&#39;@source</text:p>"), std::string::npos);
    EXPECT_NE(ods.find("office:value=\"-3\""), std::string::npos);
    EXPECT_EQ(ods.find("<text:p>=HYPERLINK("), std::string::npos);
}

// 1e30 is far above the largest 64-bit integer, about 9.2e18, so no integer column value can hold
// it. The export has to store NULL for it, as it does for f4, which has no bit rate at all.
TEST(HostileCatalog, OutOfRangeBitRatesAreStoredAsNull)
{
    Folder f;
    f.write_catalog(vel::dump_json(hostile_catalog()));
    ASSERT_EQ(run_generator(f.rebuild()).code, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((f.cache / "music_library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // typeof separates a real NULL from a text or a zero, and ORDER BY fixes the order for the
    // comparison with the expected list.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT track_id, bit_rate, typeof(bit_rate) FROM tracks ORDER BY track_id", -1, &st, nullptr),
              SQLITE_OK);
    std::vector<std::string> got;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto text = [&](int i) {
            // SQLite returns a null pointer for NULL, and building a std::string from that is
            // undefined, so it is replaced by the word NULL.
            const unsigned char* t = sqlite3_column_text(st, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL");
        };
        got.push_back(text(0) + "=" + text(1) + ":" + text(2));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(got, (std::vector<std::string>{"f1=NULL:null", "f2=128000:integer", "f3=NULL:null", "f4=NULL:null"}));
}

TEST(HostileCatalog, AMegabyteTitleRendersAtOnceInChromiumWithTheWholeTextInTheTooltip)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium not installed";
    Folder f;
    // The baseline: the same page with one ordinary record. Chromium's own start-up time is in
    // both measurements and cancels out in the difference.
    Folder plain;
    f.write_catalog(vel::dump_json(hostile_catalog()));
    plain.write_catalog(R"({"records": [{"track_id": "p", "title": "Plain", "creator": "Someone", "license": "CC0"}]})");
    ASSERT_EQ(run_generator(f.rebuild()).code, 0);
    ASSERT_EQ(run_generator(plain.rebuild()).code, 0);

    // Seconds chromium needs to lay out and paint the page (a screenshot
    // forces both), or -1 when it did not finish within the limit.
    auto seconds_to_paint = [&](const Folder& folder, const char* tag) {
        QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                            QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                            QStringLiteral("--disable-sync"), QStringLiteral("--window-size=1280,900"),
                            QStringLiteral("--user-data-dir=") + folder.dir.filePath(QStringLiteral("profile-") + QString::fromUtf8(tag)),
                            QStringLiteral("--screenshot=") + folder.dir.filePath(QStringLiteral("shot.png")),
                            QString::fromStdString("file://" + (folder.cache / "music_library.html").string())};
        // Chromium refuses to start as root while its sandbox is on, which is common in
        // containers.
        if (geteuid() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(chromium, args);
        if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1.0;
        }
        return clock.elapsed() / 1000.0;
    };
    seconds_to_paint(plain, "warm"); // first start of chromium reads its files from disk
    double plain_best = 1e9, hostile_best = 1e9;
    // Two rounds, keeping the faster time of each page, because other load on the machine can only
    // make a run slower.
    for (int i = 0; i < 2; ++i) {
        plain_best = std::min(plain_best, seconds_to_paint(plain, "plain"));
        const double hostile = seconds_to_paint(f, "hostile");
        ASSERT_GE(hostile, 0) << "the page with a megabyte title did not render within 30 s";
        hostile_best = std::min(hostile_best, hostile);
    }
    // Compares the difference, not the total: 1.4 s for the plain page and 1.9 s for the other
    // give 0.5 s and pass, however slow the machine starts Chromium.
    EXPECT_LT(hostile_best - plain_best, 1.0) << "plain page " << plain_best << " s, page with a 1 MB title " << hostile_best << " s";

    // A second kind of run: --dump-dom prints the document after its scripts have run, and the
    // virtual time budget lets their timers run out without real waiting.
    QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                        QStringLiteral("--virtual-time-budget=5000"),
                        QStringLiteral("--user-data-dir=") + f.dir.filePath(QStringLiteral("profile-dom")), QStringLiteral("--dump-dom"),
                        QString::fromStdString("file://" + (f.cache / "music_library.html").string())};
    if (geteuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox"));
    QProcess p;
    p.start(chromium, args);
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string dom = p.readAllStandardOutput().toStdString();
    // The marker must be there before anything is counted. The failure message is cut to 2000
    // characters because the dump holds megabytes.
    ASSERT_NE(dom.find("data-ready=\"1\""), std::string::npos) << dom.substr(0, 2000);
    // No text shown in the table is longer than a line or two ...
    std::size_t longest = 0, cut = 0;
    // Looks at text that directly follows a tag, hence the ">" before the w. The tooltip is not
    // counted, as its text follows a quotation mark.
    for (std::size_t at = dom.find(">w"); at != std::string::npos; at = dom.find(">w", at + 1)) {
        const std::size_t end = dom.find_first_not_of('w', at + 1);
        // With ">" at 10 and the first other character at 14, the run is 14 - 10 - 1 = 3 letters
        // long.
        const std::size_t run = (end == std::string::npos ? dom.size() : end) - at - 1;
        // Shorter runs are ordinary words that begin with w.
        if (run < 50)
            continue;
        longest = std::max(longest, run);
        ++cut;
    }
    EXPECT_GE(cut, 3u) << "title, creator and direction are shown cut";
    // The full title has 1048576 letters, so a single uncut cell would go far past this limit.
    EXPECT_LE(longest, 600u);
    // ... and the whole title is in its tooltip.
    EXPECT_NE(dom.find("title=\"" + LONG_TITLE + "\""), std::string::npos);
}
