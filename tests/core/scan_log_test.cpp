// The scan log: one line per scan, read back even past a damaged line, and
// its page and CSV with every inserted text escaped.

#include "core/paths.h"
#include "core/scan_log.h"
#include "core/text.h"
#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace vel {
namespace {

using test::make_working_folder;
using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// Follows a scan from its input through entry, log line and file to table cell, CSV and HTML page.
// Tests that need an entry start from the fixed values built here, change what they examine and
// pass the result through make_scan_log_entry, so expected texts can be written out in full. File
// tests share a fixture with a fresh temporary folder and find the log through paths(). The last
// test lets headless Chromium run the page's sort script, and is skipped where no chromium is
// installed.
ScanLogInput sample_input()
{
    ScanLogInput in;
    in.time = "2024-05-06 07:08:09";
    in.stopped = true;
    in.found = 3;
    in.processed = 12;
    in.skipped = 2;
    in.roots = {"/media/Musik, alt", "/home/ä"};
    in.recursive = true;
    in.exclude_system = false;
    // More digits than the entry keeps: 1.23456 becomes 1.23 in both the line and the CSV.
    in.seconds = 1.23456;
    in.sample = {"/media/Musik, alt/a.mp3"};
    return in;
}

// Paths that need every kind of escaping.
const std::string ODD_PATH = "/m/<b>'q\"&,x\nnext.mp3";

TEST(ScanLogLine, MembersInOrderWithBlanksAndNonAsciiAsItIs)
{
    // Compared as a whole because member order and the blanks after colons and commas are part of
    // the format. Note the order differs from ScanLogInput, and skipped is written as
    // skipped_system.
    EXPECT_EQ(scan_log_line(make_scan_log_entry(sample_input())),
              "{\"time\": \"2024-05-06 07:08:09\", \"stopped\": true, \"roots\": [\"/media/Musik, alt\", \"/home/ä\"], "
              "\"recursive\": true, \"exclude_system\": false, \"processed\": 12, \"skipped_system\": 2, "
              "\"found\": 3, \"seconds\": 1.23, \"sample\": [\"/media/Musik, alt/a.mp3\"]}");

    ScanLogInput in = sample_input();
    // An unknown duration stays in the entry as null; the member is not dropped.
    in.seconds.reset();
    in.roots = {std::string("/bad\xff")};
    in.sample.clear();
    // Sixty paths go in and fifty are kept, which pins the cap on the sample.
    for (int i = 0; i < 60; ++i) in.sample.push_back("/s/" + std::to_string(i));
    const Json entry = make_scan_log_entry(in);
    EXPECT_TRUE(entry["seconds"].is_null());
    EXPECT_EQ(entry["sample"].size(), 50u);
    EXPECT_EQ(entry["roots"][0], "/bad\xef\xbf\xbd"); // not UTF-8: replaced, the line stays valid
    EXPECT_NE(scan_log_line(entry).find("\"seconds\": null"), std::string::npos);
}

class ScanLogFile : public ::testing::Test {
protected:
    // The dir member is built before SetUp runs, so the working folder can be created inside it.
    // Each test gets a fixture object of its own, hence an empty log.
    void SetUp() override { make_working_folder(dir / "root"); }
    fs::path log() const { return paths().local_scan_log; }
    std::string app_log() const { return read_text_file(paths().app_log); }
    TempDir dir;
};

TEST_F(ScanLogFile, AppendsLinesAndReadsThemBack)
{
    for (int i = 0; i < 3; ++i) {
        ScanLogInput in = sample_input();
        // The running number marks each entry, so the loop below can prove that reading keeps the
        // order of writing.
        in.found = i;
        append_scan_log_entry(log(), make_scan_log_entry(in));
    }
    const std::string text = read_text_file(log());
    // Three newlines with one at the very end mean that each entry closes its own line and no
    // blank lines come between.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.back(), '\n');
    const std::vector<Json> entries = load_scan_log_entries(log());
    ASSERT_EQ(entries.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[std::size_t(i)]["found"], i);
    // A log that does not exist yet reads as empty and does not throw.
    EXPECT_TRUE(load_scan_log_entries(dir / "missing.jsonl").empty());
}

TEST_F(ScanLogFile, ADamagedLineIsSkippedAndLoggedLaterScansStillCount)
{
    const std::string good = scan_log_line(make_scan_log_entry(sample_input()));
    // The lines of the file are: 1 and 2 good, 3 cut off, 4 empty, 5 blanks, 6 a list, 7 good, 8
    // with an invalid byte, 9 good. That leaves the four entries expected below.
    write_text_file(log(), good + "\n" + good + "\n{\"time\": \"cut off\n\n  \n[1, 2]\n" + good + "\n" +
                               std::string("{\"x\": \"\xff\"}\n") + good + "\n");
    const std::vector<Json> entries = load_scan_log_entries(log());
    EXPECT_EQ(entries.size(), 4u); // the list is no object and is left out quietly
    const std::string logged = app_log();
    EXPECT_NE(logged.find("Suchlauf-Protokoll lesen fehlgeschlagen: "), std::string::npos);
    EXPECT_NE(logged.find(":3: "), std::string::npos) << logged;
    // Blank lines count towards the number, so the second damaged line is reported as 8, its real
    // place in the file.
    EXPECT_NE(logged.find(":8: "), std::string::npos) << logged; // not UTF-8
}

TEST_F(ScanLogFile, ALineCutOffByACrashDoesNotSwallowTheNextEntry)
{
    // The fragment has no newline. An entry written straight after it would join the same line,
    // and both would be unreadable; the append has to begin a new line first, leaving only the
    // fragment to be skipped.
    write_text_file(log(), "{\"time\": \"2024-01-01 00:00:00\", \"stop");
    append_scan_log_entry(log(), make_scan_log_entry(sample_input()));
    const std::vector<Json> entries = load_scan_log_entries(log());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["time"], "2024-05-06 07:08:09");
}

TEST_F(ScanLogFile, NeverWritesThroughALink)
{
    write_text_file(dir / "elsewhere.txt", "keep");
    // The log path itself becomes a link to a file outside the log. The append must throw, and
    // must do so before it has changed the target.
    fs::create_symlink(dir / "elsewhere.txt", log());
    EXPECT_THROW(append_scan_log_entry(log(), make_scan_log_entry(sample_input())), std::runtime_error);
    EXPECT_EQ(read_text_file(dir / "elsewhere.txt"), "keep");
}

TEST(ScanLogCells, TextsOfEveryKind)
{
    Json entry = make_scan_log_entry(sample_input());
    // A whole number of seconds keeps its decimal, unlike the integer counts, which are shown as
    // plain digits.
    entry["seconds"] = 2.0;
    // A missing member gives an empty cell, just as the null seconds do further down.
    entry.erase("found");
    EXPECT_EQ(scan_log_cell(entry, "stopped"), "True");
    EXPECT_EQ(scan_log_cell(entry, "exclude_system"), "False");
    EXPECT_EQ(scan_log_cell(entry, "roots"), "/media/Musik, alt; /home/ä");
    EXPECT_EQ(scan_log_cell(entry, "seconds"), "2.0");
    EXPECT_EQ(scan_log_cell(entry, "processed"), "12");
    EXPECT_EQ(scan_log_cell(entry, "found"), "");
    entry["seconds"] = nullptr;
    EXPECT_EQ(scan_log_cell(entry, "seconds"), "");
}

TEST(ScanLogCsv, QuotedOnlyWhereNeededFormulasDefused)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Commas, quotes and line breaks cause quoting, and inner quotes are doubled. A leading =, +,
    // -, @, tab or carriage return gets an apostrophe so a spreadsheet takes the cell as text. The
    // \rx case needs both: the apostrophe goes in first and ends up inside the quotes.
    const Case cases[] = {{"plain", "plain"},          {"a,b", "\"a,b\""},      {"say \"hi\"", "\"say \"\"hi\"\"\""},
                          {"two\nlines", "\"two\nlines\""}, {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},
                          {"-2", "'-2"},               {"@x", "'@x"},            {"\tx", "'\tx"},
                          {"\rx", "\"'\rx\""},         {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;

    ScanLogInput in = sample_input();
    in.sample = {ODD_PATH};
    Json second = make_scan_log_entry(in);
    second["seconds"] = nullptr;
    const std::string csv = scan_log_csv({make_scan_log_entry(sample_input()), second});
    const std::string header = "time,stopped,roots,recursive,exclude_system,processed,skipped_system,found,seconds,sample\r\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    // Rows end in \r\n, while the newline within the odd path stays a bare \n inside its quotes.
    // The null seconds of the second row leave nothing between two commas.
    EXPECT_EQ(csv.substr(header.size()),
              "2024-05-06 07:08:09,True,\"/media/Musik, alt; /home/ä\",True,False,12,2,3,1.23,"
              "\"/media/Musik, alt/a.mp3\"\r\n"
              "2024-05-06 07:08:09,True,\"/media/Musik, alt; /home/ä\",True,False,12,2,3,,"
              "\"/m/<b>'q\"\"&,x\nnext.mp3\"\r\n");
    EXPECT_NE(csv.substr(0, 3), "\xef\xbb\xbf");
}

TEST(ScanLogHtml, OneLineEverythingEscaped)
{
    ScanLogInput in = sample_input();
    in.sample = {ODD_PATH};
    const std::string page = scan_log_html({make_scan_log_entry(in)}, "Scans <'\">");
    // The sample path contains a newline, so a page of one line is only possible if that newline
    // is written as &#10;.
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"));
    EXPECT_NE(page.find("<title>Scans &lt;&#x27;&quot;&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Scans &lt;&#x27;&quot;&gt;</h1><p>1 Suchlaeufe / scan runs</p>"), std::string::npos);
    EXPECT_NE(page.find("<th title=\"skipped_system; click to sort\">skipped_system</th>"), std::string::npos);
    EXPECT_NE(page.find("<td>/m/&lt;b&gt;&#x27;q&quot;&amp;,x&#10;next.mp3</td>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(scan_log_html({}).find("<title>Velmora Scan Logs</title>"), std::string::npos);
}

// Returns the document as it stands after its scripts have run. If the browser does not start or
// hangs, the result is whatever it printed, possibly nothing, and the caller's searches then fail.
std::string run_chromium_dump(const QString& chromium, const fs::path& page, const fs::path& profile)
{
    QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--virtual-time-budget=5000"),
                        QStringLiteral("--user-data-dir=") + QString::fromStdString(profile.native()),
                        QStringLiteral("--dump-dom"), QString::fromStdString("file://" + page.native())};
    // Chromium refuses to start as root with its sandbox on, which is the usual case in
    // containers.
    if (::geteuid() == 0) args.prepend(QStringLiteral("--no-sandbox"));
    QProcess p;
    p.start(chromium, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to end, so that QProcess is not destroyed while it still
        // runs.
        p.waitForFinished();
    }
    return p.readAllStandardOutput().toStdString();
}

TEST(ScanLogHtml, ABrowserShowsTheValuesAndSortsNumericallyBothWays)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) GTEST_SKIP() << "chromium not installed";
    TempDir dir;
    std::vector<Json> entries;
    // Chosen to tell number order from text order: sorted as text these would come out as 10, 100,
    // 9.
    for (const long long found : {10, 9, 100}) {
        ScanLogInput in = sample_input();
        in.found = found;
        in.sample = {ODD_PATH};
        entries.push_back(make_scan_log_entry(in));
    }
    write_scan_log_html(entries, dir / "page.html");
    // The page's own script sorts; this one only clicks and notes the order.
    std::string page = read_text_file(dir / "page.html");
    // Index 7 is the found column, counted from time at 0. The first click should sort upwards and
    // the second downwards. The results are stored in body attributes and a pre element because
    // the dumped DOM is all that comes back from the browser.
    const std::string probe =
        "<script>window.addEventListener('load',function(){var th=document.querySelectorAll('th')[7];"
        "var col=function(){return Array.prototype.map.call(document.querySelectorAll('tbody tr'),"
        "function(r){return r.cells[7].textContent;}).join(',');};"
        "th.click();document.body.dataset.asc=col();th.click();document.body.dataset.desc=col();"
        "var pre=document.createElement('pre');pre.id='probe';"
        "pre.textContent=document.querySelector('tbody td:last-child').textContent;document.body.appendChild(pre);});"
        "</script>";
    page.insert(page.rfind("</body>"), probe);
    write_text_file(dir / "probe.html", page);
    const std::string dom = run_chromium_dump(chromium, dir / "probe.html", dir / "profile");
    EXPECT_NE(dom.find("data-asc=\"9,10,100\""), std::string::npos) << dom.substr(0, 3000);
    EXPECT_NE(dom.find("data-desc=\"100,10,9\""), std::string::npos);
    // The value came through the parser as it was written.
    EXPECT_NE(dom.find("<pre id=\"probe\">/m/&lt;b&gt;'q\"&amp;,x\nnext.mp3</pre>"), std::string::npos)
        << dom.substr(0, 3000);
}

} // namespace
} // namespace vel
