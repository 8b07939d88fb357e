// Fetching a track again: where the download goes, a local HTTP server that
// answers 200, 404, an HTML page, a cut-short body and a redirect, file://
// addresses, and relinking a record to its compressed variant.

#include "compression_fixture.h"

#include "core/app_log.h"
#include "core/compression_download.h"

#include <QProcess>
#include <QUrl>

namespace vel::test {
namespace {

// Serves `dir`: /<name> as it is, /missing 404, /page.mp3 an HTML page,
// /short.mp3 half of what its length says, /moved a redirect to /audio.mp3.
constexpr const char* SERVER = R"PY(
import http.server, os, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def send_bytes(self, code, body, kind, length=None):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        with open(os.path.join(root, "agents.txt"), "a") as log:
            log.write(self.headers.get("User-Agent", "") + "\n")
        path = self.path.split("?")[0]
        audio = open(os.path.join(root, "audio.mp3"), "rb").read()
        if path == "/page.mp3":
            self.send_bytes(200, b"<!doctype html><html><body>Not found, sorry</body></html>", "text/html")
        elif path == "/short.mp3":
            self.send_bytes(200, audio[: len(audio) // 2], "audio/mpeg", len(audio))
            self.wfile.flush()
            self.connection.close()
        elif path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/audio.mp3")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path in ("/audio.mp3", "/noext"):
            self.send_bytes(200, audio, "audio/mpeg")
        else:
            self.send_bytes(404, b"no", "text/plain")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Gives each test a temporary folder of its own, with an empty working folder under root and a
// served folder holding a two-second audio.mp3. A test that needs HTTP calls serve() and builds
// its addresses from the base it returns; the others leave the server unstarted. Members are
// destroyed in reverse order, so the process object goes before the folder it reads from.
class CompressionDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
        // with a server that was not started.
        if (!find_ffmpeg() || !find_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        root = make_working_folder(dir / "root", catalog_of({}));
        served = dir / "served";
        ASSERT_TRUE(make_source(served / "audio.mp3", 2));
    }
    void TearDown() override
    {
        // The script serves forever, so it is ended by force; waiting for its end keeps it from
        // appending to agents.txt while the folder is being deleted.
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(3000);
        }
    }
    // Port 0 in the script lets the system pick a free port, so tests running side by side do not
    // collide. The script prints the port after binding, which means the address returned here
    // already accepts connections.
    std::string serve()
    {
        write_text_file(dir / "server.py", SERVER);
        server.start(QStringLiteral("python3"), {path_qs(dir / "server.py"), path_qs(served)});
        EXPECT_TRUE(server.waitForStarted(10000));
        // The port line may arrive in pieces: read it only once it is whole.
        while (!server.canReadLine() && server.waitForReadyRead(10000)) {
        }
        const std::string line = trim(server.readLine().toStdString());
        EXPECT_TRUE(starts_with(line, "PORT ")) << line;
        // Five characters are the length of "PORT ", so the line "PORT 40123" leaves "40123" for
        // the address.
        return "http://127.0.0.1:" + line.substr(5);
    }
    // A record whose file is in the cache, with a compression behind it.
    Json cached_record(const std::string& file_name, const std::string& url)
    {
        const fs::path file = paths().tracks_dir / file_name;
        EXPECT_TRUE(make_source(file, 1));
        Json record = track_record("t1", "Song", file, 1);
        record["download_url"] = url;
        // These three fields describe a compression that a new download makes untrue. A refused
        // download must leave them, a successful one must drop them, and the tests look for both.
        record["compression"] = {{"status", "compressed"}};
        record["compression_status"] = "compressed";
        record["compression_ratio"] = 0.3;
        return record;
    }
    std::vector<fs::path> leftovers() { return files_containing(paths().tracks_dir, ".tmp-"); }

    TempDir dir;
    fs::path root;
    fs::path served;
    QProcess server;
};

TEST_F(CompressionDownload, TargetIsTheCacheFileOrANamedNewOne)
{
    Json record = cached_record("song_vel.opus", "https://example.org/a/Song.MP3?x=1");
    EXPECT_EQ(cache_target_for_record(record), fs::canonical(paths().tracks_dir / "song_vel.opus"));

    // Outside the cache: redownload_<16 hex of SHA-1(title creator url)>.
    const fs::path outside = dir / "music" / "song.flac";
    write_text_file(outside, "x");
    record["local_path"] = path_to_utf8(outside);
    // The hash runs over title, creator and address joined without separators; Tester is the
    // creator track_record writes. The same record and address therefore give the same name each
    // time.
    const std::string stem = sha1_hex("SongTester" + record["download_url"].get<std::string>()).substr(0, 16);
    // The target comes back with links resolved, so the folder has to be resolved as well before
    // the two are compared.
    const fs::path tracks = fs::weakly_canonical(paths().tracks_dir);
    EXPECT_EQ(cache_target_for_record(record), tracks / ("redownload_" + stem + ".mp3"));
    // The extension is looked for in the address, then in the local path, and .audio is the last
    // resort. Here /stream has none, so song.flac supplies it; further down, gone has none either.
    record["download_url"] = "https://example.org/stream";
    EXPECT_EQ(cache_target_for_record(record).extension(), ".flac") << "the local path's extension";
    record["local_path"] = path_to_utf8(dir / "music" / "gone");
    EXPECT_EQ(cache_target_for_record(record).extension(), ".audio");
}

TEST_F(CompressionDownload, AnAudioAnswerBecomesTheRecordsFile)
{
    const std::string base = serve();
    const fs::path outside = dir / "music" / "old.wav";
    write_text_file(outside, "old");
    Json record = track_record("t1", "Song", outside, 2);
    record["download_url"] = base + "/audio.mp3";
    record["compression"] = {{"status", "failed"}};
    record["compression_status"] = "failed";
    const RedownloadResult result = download_original_for_record(record);
    ASSERT_TRUE(result.path) << result.error;
    EXPECT_EQ(result.path->parent_path(), fs::weakly_canonical(paths().tracks_dir));
    EXPECT_TRUE(starts_with(path_to_utf8(result.path->filename()), "redownload_"));
    EXPECT_EQ(read_text_file(*result.path), read_text_file(served / "audio.mp3"));
    EXPECT_EQ(record["local_path"], relative_to_root(*result.path));
    EXPECT_FALSE(record.contains("compression"));
    EXPECT_FALSE(record.contains("compression_status"));
    // Megabytes here are 1048576 bytes, rounded to two decimals: two seconds at 320 kbit/s are
    // about 80,000 bytes, stored as 0.08.
    EXPECT_EQ(record["size_mb"], round_decimals(vel::file_size(*result.path) / 1048576.0, 2));
    EXPECT_TRUE(result.superseded.empty()) << "a file outside the cache is never handed back for deletion";
    EXPECT_EQ(read_text_file(outside), "old");
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Download gespeichert: Song -> " + path_to_utf8(*result.path)));
    // The server adds one line per GET, so comparing the whole log checks the name sent and also
    // that a single request was made.
    EXPECT_EQ(read_text_file(served / "agents.txt"), "Velmora/1.0\n");
}

TEST_F(CompressionDownload, ACachedFileIsReplacedOnlyByAudioUnderTheDownloadsExtension)
{
    const std::string base = serve();
    struct Case {
        const char* path;
        const char* cached;
        const char* result; // nullptr: nothing obtained, the cached file stays
    };
    // The first three rows fail in different ways: a status of 404, a 200 whose body is not audio,
    // and a 200 that ends before its stated length. Judging by the status alone would let the last
    // two overwrite a good file.
    const Case cases[] = {
        {"/missing", "song_vel.opus", nullptr},
        {"/page.mp3", "song_vel.opus", nullptr},
        {"/short.mp3", "song_vel.opus", nullptr},
        // An MP3 gets its own extension, also when only the content tells;
        // the Opus file it replaces waits for the caller's commit.
        {"/audio.mp3", "song_vel.opus", "song_vel.mp3"},
        {"/moved", "song_vel.opus", "song_vel.mp3"},
        // The same extension: replaced in place.
        {"/audio.mp3", "song.mp3", "song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " over " + c.cached);
        // Without this the song_vel.mp3 of one row would still lie there in the next.
        // cached_record makes the folder again through make_source.
        fs::remove_all(paths().tracks_dir);
        Json record = cached_record(c.cached, base + c.path);
        const fs::path cached = paths().tracks_dir / c.cached;
        const std::string before = read_text_file(cached);
        const RedownloadResult result = download_original_for_record(record);
        EXPECT_TRUE(leftovers().empty());
        if (!c.result) {
            EXPECT_FALSE(result.path);
            EXPECT_FALSE(result.error.empty());
            EXPECT_EQ(read_text_file(cached), before);
            EXPECT_EQ(record["local_path"], "assets/music_cache/tracks/" + std::string(c.cached));
            EXPECT_EQ(record["compression_status"], "compressed");
            continue;
        }
        ASSERT_TRUE(result.path) << result.error;
        EXPECT_EQ(result.path->filename(), c.result);
        EXPECT_EQ(read_text_file(*result.path), read_text_file(served / "audio.mp3"));
        EXPECT_EQ(record["local_path"], "assets/music_cache/tracks/" + std::string(c.result));
        // Turning one side into a std::string makes this compare the text instead of two pointers.
        // Under a new name the old file is still there and is handed back in superseded, so the
        // caller can delete it once its record is saved; replaced in place, there is no old file
        // left to name.
        if (std::string(c.result) != c.cached) {
            EXPECT_EQ(result.superseded, fs::canonical(cached));
            EXPECT_EQ(read_text_file(cached), before);
        } else {
            EXPECT_TRUE(result.superseded.empty());
        }
        EXPECT_FALSE(record.contains("compression_ratio"));
    }
}

TEST_F(CompressionDownload, FileAddressesAreCopiedWithTheirTimes)
{
    const fs::path source = dir / "my music" / "Grüße.mp3";
    fs::create_directories(source.parent_path());
    fs::copy_file(served / "audio.mp3", source);
    const auto stamp = fs::last_write_time(source) - std::chrono::hours(48);
    fs::last_write_time(source, stamp);
    Json record = track_record("t1", "", dir / "elsewhere.mp3", 2);
    record["download_url"] = "FILE://" + ss(QUrl::fromLocalFile(path_qs(source)).toString(QUrl::FullyEncoded)).substr(7);
    const RedownloadResult result = download_original_for_record(record);
    ASSERT_TRUE(result.path) << result.error << " " << record["download_url"];
    EXPECT_EQ(read_text_file(*result.path), read_text_file(source));
    EXPECT_EQ(fs::last_write_time(*result.path), stamp);
    // Without a title the log names the file.
    EXPECT_TRUE(contains(read_text_file(paths().app_log), "Download gespeichert: " + path_to_utf8(result.path->filename())));

    // A file address that leads nowhere yields neither a path nor an error, unlike the failed HTTP
    // downloads above, whose error is filled. Callers have to test path, not error, to learn
    // whether anything was obtained.
    Json gone = track_record("t2", "Gone", dir / "elsewhere.mp3", 2);
    gone["download_url"] = "file://" + path_to_utf8(dir / "nothing.mp3");
    const RedownloadResult none = download_original_for_record(gone);
    EXPECT_FALSE(none.path);
    EXPECT_TRUE(none.error.empty());
    Json empty = track_record("t3", "Empty", dir / "elsewhere.mp3", 2);
    empty["download_url"] = "   ";
    EXPECT_FALSE(download_original_for_record(empty).path);
}

TEST_F(CompressionDownload, RelinkFindsTheCompressedVariantOfAMissingFile)
{
    const fs::path variant = paths().tracks_dir / "song_vel.opus";
    ASSERT_TRUE(make_source(variant, 1));
    Json record = track_record("t1", "Song", paths().tracks_dir / "song.mp3", 1);
    // The record has to be in the catalog as well, because relinking changes both the record
    // passed in and the stored one with the same id.
    write_text_file(paths().catalog, dump_json(catalog_of({record})));
    EXPECT_TRUE(relink_compressed_variant(record));
    EXPECT_EQ(record["local_path"], "assets/music_cache/tracks/song_vel.opus");
    EXPECT_EQ(stored_record("t1")["local_path"], "assets/music_cache/tracks/song_vel.opus");
    EXPECT_FALSE(relink_compressed_variant(record)) << "its file exists now";
    Json lost = track_record("t2", "Lost", paths().tracks_dir / "lost.mp3", 1);
    EXPECT_FALSE(relink_compressed_variant(lost));
}

} // namespace
} // namespace vel::test
