// Catalog repair in the window: moved, compressed and missing files, the
// dry run, the download question, real downloads from a local HTTP server
// (200 and 404), and the catalog diff after each step. A file outside the
// cache and a link pointing out of it survive every step.

#include "frame_fixture.h"

#include "core/catalog_file.h"
#include "core/ffmpeg_tools.h"
#include "core/record.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "library/library.h"
#include "safety/repair_window.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>

namespace vel::test {
namespace {

// Serves /audio.mp3 from the folder given; everything else is 404.
constexpr const char* SERVER = R"PY(
import http.server, os, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/audio.mp3":
            body = open(os.path.join(root, "audio.mp3"), "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
        else:
            body = b"not here"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Builds on make_record and overrides only what a case needs. A null local_path leaves whatever
// make_record put there, while an empty string is stored as such, which is how r-6 gets its empty
// path. An empty url adds no download_url at all.
Json track(const std::string& id, const std::string& title, const Json& local_path, const std::string& url = {})
{
    Json record = make_record(id, title, "Rita");
    if (!local_path.is_null()) record["local_path"] = local_path;
    if (!url.empty()) record["download_url"] = url;
    return record;
}

// Indexes copies of the records by track_id so that two catalog states can be compared record by
// record, whatever their order. Of two records with the same id the later one wins, and at() on
// the result throws if a record has disappeared.
std::map<std::string, Json> by_id(const Json& catalog)
{
    std::map<std::string, Json> out;
    for (const Json& record : catalog["records"]) out[string_field(record, "track_id")] = record;
    return out;
}

// SetUp lays out the files but not the damaged catalog, because its download URLs need the port
// that serve() learns at run time. A test therefore writes its catalog first, then calls start(),
// then open_dry_run(). The tracks folder and the server process are shared by the helpers.
class RepairWindowTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // Skipping here leaves SetUp before any file is made. The test body does not run, but
        // TearDown still does, so it has to cope with a server that was not started.
        if (!find_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed";
        make_root(dir / "root", small_catalog());
        tracks = paths().tracks_dir;
        ASSERT_TRUE(make_test_audio(tracks / "present.mp3", 0.5));
        // The file that r-2 can be relinked to: its record names moved.mp3, but on disk there is
        // only this name with a suffix and another extension.
        ASSERT_TRUE(make_test_audio(tracks / "moved_vel1.opus", 0.5));
        // Served from beside the root, not inside it, so a copy in the cache can only have come
        // through the download.
        ASSERT_TRUE(make_test_audio(dir / "served" / "audio.mp3", 0.5));
        // These two hold plain text rather than audio. Their exact content is the marker that
        // expect_outside_files_intact compares, so a repair that rewrote either file would show
        // up.
        write_text_file(dir / "music" / "outside.mp3", "outside");
        write_text_file(dir / "music" / "linked.mp3", "linked");
        fs::create_symlink(dir / "music" / "linked.mp3", tracks / "link_out.mp3");
    }
    void TearDown() override
    {
        // The script serves forever and does not end by itself, so it is killed. Waiting up to
        // 3000 ms lets the process go before the QProcess member is destroyed. Tests that skip
        // serve() find it not running.
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(3000);
        }
        // Snapshots are still being written after the repair has reported, so this waits for them
        // before the base class tears down. It is an EXPECT so that a timeout does not skip
        // FrameTest::TearDown.
        EXPECT_TRUE(wait_for_archive_writes(20000));
        FrameTest::TearDown();
    }
    // Binding to port 0 lets the system pick a free port, which the script prints as its first
    // line. "PORT 40123" gives a base URL ending in ":40123", without a trailing slash, so callers
    // append "/audio.mp3". Failures are EXPECTs because ASSERT cannot be used in a function that
    // returns a value.
    std::string serve()
    {
        write_text_file(dir / "server.py", SERVER);
        server.start(QStringLiteral("python3"), {path_qs(dir / "server.py"), path_qs(dir / "served")});
        EXPECT_TRUE(server.waitForStarted(10000));
        // The whole line: a read may see only part of it.
        while (!server.canReadLine() && server.waitForReadyRead(10000)) {
        }
        // If the script exits or stays silent for 10 seconds, the loop above ends without a line.
        // The text read is then not a PORT line and the next check reports it.
        const std::string line = trim(server.readLine().toStdString());
        EXPECT_TRUE(starts_with(line, "PORT ")) << line;
        return "http://127.0.0.1:" + line.substr(5);
    }
    // A library with one track of each kind.
    void start_with_damage()
    {
        // The server must be up before the catalog is written, since r-3 and r-4 carry its port in
        // their URLs, and the catalog must be written before start(). Of the eight records r-2 to
        // r-6 need repair; r-1, r-7 and r-8 have files that can be reached.
        const std::string base = serve();
        write_text_file(paths().catalog,
                        dump_json(catalog_of({track("r-1", "Present", "assets/music_cache/tracks/present.mp3"),
                                              track("r-2", "Moved", "assets/music_cache/tracks/moved.mp3"),
                                              track("r-3", "Fetched", "assets/music_cache/tracks/fetched.mp3",
                                                    base + "/audio.mp3"),
                                              track("r-4", "Not served", "assets/music_cache/tracks/nope.mp3",
                                                    base + "/nope.mp3"),
                                              track("r-5", "Lost", "assets/music_cache/tracks/lost.mp3"),
                                              track("r-6", "No file", ""),
                                              track("r-7", "Outside", path_to_utf8(dir / "music" / "outside.mp3")),
                                              track("r-8", "Linked", "assets/music_cache/tracks/link_out.mp3")})));
        start();
    }
    // Searches anew on each call, so it turns null once the window has been destroyed. The tests
    // use that to see that the window has closed.
    RepairDryRunWindow* dry_run() const { return main_window->findChild<RepairDryRunWindow*>(); }
    // Waits until the window both exists and is visible, because it appears some time after
    // run_operation returns. The EXPECTs let the function return null on failure, so callers must
    // check the pointer before using it.
    RepairDryRunWindow* open_dry_run()
    {
        EXPECT_TRUE(main_window->run_operation("repair_catalog"));
        EXPECT_TRUE(wait_until([&] { return dry_run() && dry_run()->isVisible(); }, 20000)) << dialogs->transcript();
        return dry_run();
    }
    // Waits for exactly this many info dialogs, so an unexpected extra one fails too. The long
    // limit leaves room for downloads. ASSERT_TRUE returns from this helper only, not from the
    // test that called it.
    void wait_for_done(int infos = 1)
    {
        ASSERT_TRUE(wait_until([&] { return dialogs->count("info") == infos; }, 60000)) << dialogs->transcript();
    }
    void expect_outside_files_intact()
    {
        EXPECT_EQ(read_text_file(dir / "music" / "outside.mp3"), "outside");
        EXPECT_EQ(read_text_file(dir / "music" / "linked.mp3"), "linked");
        // Reading through the link would also succeed if it had been replaced by a copy of its
        // target. is_symlink does not follow the link, so it tells the two apart.
        EXPECT_TRUE(fs::is_symlink(tracks / "link_out.mp3"));
    }

    fs::path tracks;
    QProcess server;
};

TEST_F(RepairWindowTest, TheDryRunListsAndTheRunRelinksDownloadsAndWritesOnlyItsFields)
{
    start_with_damage();
    // Serves twice: to show that the dry run left the catalog byte for byte the same, and later as
    // the base of the diff.
    const std::string before = read_text_file(paths().catalog);
    RepairDryRunWindow* window = open_dry_run();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Reparatur-Trockenlauf"));
    EXPECT_EQ(window->size(), QSize(980, 520));
    // Five is one relink, two downloads and two missing files. Files without any remedy are
    // counted as actions too.
    EXPECT_EQ(window->summary()->text(), QStringLiteral("5 moegliche Reparaturaktionen gefunden."));
    EXPECT_TRUE(window->execute_button()->isEnabled());
    EXPECT_FALSE(window->empty_label()->isVisible());
    QAbstractItemModel* model = window->table()->model();
    std::vector<std::vector<QString>> rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows.push_back({model->index(r, 0).data().toString(), model->index(r, 1).data().toString(),
                        model->index(r, 2).data().toString()});
    const std::vector<std::vector<QString>> expected = {
        {QStringLiteral("relink"), QStringLiteral("Moved"), path_qs(tracks / "moved.mp3")},
        {QStringLiteral("download"), QStringLiteral("Fetched"), path_qs(tracks / "fetched.mp3")},
        {QStringLiteral("download"), QStringLiteral("Not served"), path_qs(tracks / "nope.mp3")},
        {QStringLiteral("missing"), QStringLiteral("Lost"), path_qs(tracks / "lost.mp3")},
        // Without a local_path the missing "file" is not the working folder.
        {QStringLiteral("missing"), QStringLiteral("No file"), QString()},
    };
    // Compares the order as well: the rows follow the catalog from r-2 to r-6, without gaps for
    // the intact records.
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(model->index(0, 3).data().toString(), path_qs(tracks / "moved_vel1.opus"));
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Ziel"));
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Reparatur-Trockenlauf: 5 Aktionen"));
    EXPECT_EQ(read_text_file(paths().catalog), before) << "the dry run writes nothing";

    // An edit made after the dry run read the catalog (the downloads can
    // take long) must survive the repair's write.
    CatalogFile(paths().catalog).modify([](Json& document) {
        // Index 0 is r-1, which the repair has no reason to touch; index 4 is r-5, which it lists
        // as missing. Both edits have to be there after the run.
        document["records"][0]["comment"] = "edited meanwhile";
        document["records"][4]["title"] = "Lost, renamed";
        return true;
    });
    // The answer is queued before the click because the download question comes up during the run
    // and takes it from this list.
    dialogs->yes_no_answers.push_back(true);
    window->execute_button()->click();
    // Executing closes the dry run window, so the window pointer must not be used from here on.
    EXPECT_TRUE(wait_until([&] { return dry_run() == nullptr; }, 5000));
    wait_for_done();
    const DialogCall* question = dialogs->last("yes_no");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title, QStringLiteral("Katalog reparieren..."));
    // The numbers are taken after the relink: of five actions r-2 is solved, leaving r-3 to r-6,
    // and of those r-3 and r-4 have a URL.
    EXPECT_EQ(question->text, QStringLiteral("4 Dateien fehlen weiterhin, 2 davon haben eine Download-URL.\n\n"
                                             "Fehlende Originaldateien herunterladen?"));
    // Only r-3 is downloaded. r-4 gets a 404 and stays missing together with r-5 and r-6, so 4 - 1
    // = 3.
    const QString done = QStringLiteral("Katalogreparatur: 1 neu verknüpft, 1 heruntergeladen, 3 fehlen weiter.");
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Katalog reparieren..."));
    EXPECT_EQ(dialogs->last("info")->text, done);
    EXPECT_EQ(main_window->status_text(), done);
    EXPECT_TRUE(contains(read_text_file(paths().app_log), done.toStdString()));

    // The catalog diff.
    const auto old_records = by_id(*parse_json(before));
    const auto now = by_id(*read_json_file(paths().catalog));
    EXPECT_EQ(now.at("r-1")["comment"], "edited meanwhile");
    EXPECT_EQ(now.at("r-5")["title"], "Lost, renamed");
    // The expected record is the old one with a single field replaced. Comparing whole records
    // catches any other field the repair might have changed.
    Json moved = old_records.at("r-2");
    moved["local_path"] = "assets/music_cache/tracks/moved_vel1.opus";
    EXPECT_EQ(now.at("r-2"), moved);
    // The test does not fix the file name a download gets. It follows the path in the catalog,
    // relative to the root, and compares the bytes with the served file.
    const std::string fetched = now.at("r-3")["local_path"];
    EXPECT_TRUE(fs::is_regular_file(paths().root / fetched)) << fetched;
    EXPECT_EQ(read_text_file(paths().root / fetched), read_text_file(dir / "served" / "audio.mp3"));
    // r-5 is left out because its title was edited above. r-4 being unchanged shows that a failed
    // download leaves the record as it was.
    for (const char* id : {"r-4", "r-6", "r-7", "r-8"}) EXPECT_EQ(now.at(id), old_records.at(id)) << id;
    expect_outside_files_intact();
    EXPECT_EQ(main_window->ctx().builder_requests().back(), (std::vector<std::string>{"--reuse-json", "--verbose"}));
    // The snapshot is written in the background, so the folder is listed only after the writes are
    // done. With the error_code a folder that cannot be opened gives an empty listing and a plain
    // test failure instead of an exception.
    ASSERT_TRUE(wait_for_archive_writes(20000));
    std::error_code ec;
    bool snapshot = false;
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir, ec))
        snapshot = snapshot || ends_with(path_to_utf8(entry.path().filename()), "_repair.zip");
    EXPECT_TRUE(snapshot);
    // The window's records are the written ones.
    const RecordPtr relinked = main_window->library().record_by_identity("r-2");
    ASSERT_TRUE(relinked);
    EXPECT_EQ((*relinked)["local_path"], "assets/music_cache/tracks/moved_vel1.opus");
}

// Saying no only skips the downloads. All four files left after the relink stay missing, and r-3
// keeps its old path although nothing exists there.
TEST_F(RepairWindowTest, DecliningTheDownloadsStillWritesTheRelinksAndReports)
{
    start_with_damage();
    RepairDryRunWindow* window = open_dry_run();
    ASSERT_NE(window, nullptr);
    dialogs->yes_no_answers.push_back(false);
    window->execute_button()->click();
    wait_for_done();
    EXPECT_EQ(dialogs->last("info")->text,
              QStringLiteral("Katalogreparatur: 1 neu verknüpft, 0 heruntergeladen, 4 fehlen weiter."));
    const auto now = by_id(*read_json_file(paths().catalog));
    EXPECT_EQ(now.at("r-2")["local_path"], "assets/music_cache/tracks/moved_vel1.opus");
    EXPECT_EQ(now.at("r-3")["local_path"], "assets/music_cache/tracks/fetched.mp3");
    EXPECT_FALSE(fs::exists(tracks / "fetched.mp3"));
    expect_outside_files_intact();
}

// Both records point to existing files, one of them outside the cache, so there is no action to
// list. No server is needed here.
TEST_F(RepairWindowTest, NothingToRepairShowsTheDisabledButtonAndTheNote)
{
    write_text_file(paths().catalog,
                    dump_json(catalog_of({track("r-1", "Present", "assets/music_cache/tracks/present.mp3"),
                                          track("r-7", "Outside", path_to_utf8(dir / "music" / "outside.mp3"))})));
    start();
    RepairDryRunWindow* window = open_dry_run();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->summary()->text(), QStringLiteral("0 moegliche Reparaturaktionen gefunden."));
    EXPECT_FALSE(window->execute_button()->isEnabled());
    EXPECT_TRUE(window->empty_label()->isVisible());
    const QString empty = QStringLiteral(
        "Der Repair-Katalog ist leer: alle erreichbaren lokalen Dateien sind korrekt verknuepft.");
    EXPECT_EQ(window->empty_label()->text(), empty);
    EXPECT_EQ(main_window->status_text(), empty);
    // Beside the button, the close button at the right edge.
    EXPECT_LT(window->execute_button()->geometry().right(), window->empty_label()->geometry().left());
    // Together with the check above this fixes the order from left to right: execute button, note,
    // close button.
    EXPECT_GT(window->close_button()->geometry().left(), window->empty_label()->geometry().left());
    window->close_button()->click();
    EXPECT_TRUE(wait_until([&] { return dry_run() == nullptr; }, 5000));
}

TEST_F(RepairWindowTest, AnUnreadableCatalogIsToldInsteadOfAnEmptyDryRun)
{
    start();
    // The catalog is broken only after the app has loaded a good one. The error therefore shows
    // that the operation reads the file again instead of using the records in memory.
    write_text_file(paths().catalog, "{ not json");
    ASSERT_TRUE(main_window->run_operation("repair_catalog"));
    ASSERT_TRUE(wait_until([&] { return dialogs->count("error") == 1; }, 20000)) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Katalog reparieren..."));
    // Only the beginning is compared, since the reason for the failure follows the colon.
    EXPECT_TRUE(dialogs->last("error")->text.startsWith(QStringLiteral("Der Katalog konnte nicht gelesen werden:")));
    EXPECT_EQ(dry_run(), nullptr);
}

} // namespace
} // namespace vel::test
