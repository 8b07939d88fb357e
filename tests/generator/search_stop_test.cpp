// A search that is stopped or killed half-way against the local fake
// archive: what it accepted is in the catalog, a download it finished is not
// fetched again, and what killed runs left behind is cleaned up.

#include "search_fixture.h"

#include "core/catalog_file.h"

#include <algorithm>
#include <csignal>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace searchtest;

namespace {

Json archive_only(int n, int delay_ms)
{
    Json items = Json::array();
    for (int i = 1; i <= n; ++i) {
        const std::string id = "tune" + std::to_string(i);
        items.push_back(ia_item(id, "Archive Tune " + std::to_string(i), "Band " + std::to_string(i), CC0,
                                Json::array({ia_file(id + ".mp3", tone(12, 300 + 20 * i, "mp3"))})));
    }
    return Json{{"download_delay_ms", delay_ms}, {"archive", {{"items", items}}}, {"commons", {{"pages", Json::array()}}}};
}

std::vector<std::string> archive_search(int max_tracks)
{
    auto args = search_args(max_tracks);
    args.insert(args.end(), {"--search-profile", "archive"});
    return args;
}

std::size_t record_count(const fs::path& root) { return vel::field(read_catalog(root), "records").size(); }

std::vector<std::string> accepted_titles(const std::string& out)
{
    std::vector<std::string> titles;
    for (const auto& line : vel::split_lines(out)) {
        const std::string prefix = "accepted new track: Internet Archive - ";
        if (line.rfind(prefix, 0) == 0) titles.push_back(line.substr(prefix.size()));
    }
    return titles;
}

int downloads(const FakeArchive& fake)
{
    int n = 0;
    for (const auto& q : fake.requests()) n += vel::string_field(q, "event") == "download";
    return n;
}

// The id of a process that has ended.
long long ended_pid()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid < 0) return 0;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class SearchStop : public ::testing::Test {
protected:
    vel::test::TempDir dir;
    fs::path root = vel::test::make_working_folder(dir / "root");
    fs::path cache = root / "assets/music_cache";
    fs::path tracks = cache / "tracks";
};

TEST_F(SearchStop, TermSignalKeepsEveryAcceptedTrackAndEndsTheSearch)
{
    // Sixteen downloads two at a time take at least 4.8 s, so the first
    // batch reaches the catalog long before the last download could start,
    // also on a busy machine.
    constexpr int TRACKS = 16;
    FakeArchive fake(archive_only(TRACKS, 600));
    CatalogProcess run(root, fake, archive_search(TRACKS));
    // Tracks reach the catalog in batches while the search goes on.
    ASSERT_TRUE(run.wait_until([&] { return record_count(root) >= 1; })) << run.out();
    ASSERT_TRUE(run.running()) << "the search ended before it could be stopped:\n" << run.out();
    const int downloads_at_signal = downloads(fake);
    ::kill(static_cast<pid_t>(run.pid()), SIGTERM);
    const RunResult r = run.finish();

    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.dump();
    EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.dump();
    const auto titles = accepted_titles(r.out);
    EXPECT_LT(titles.size(), std::size_t(TRACKS)) << "the search went on after the signal:\n" << r.dump();
    // No download starts after the signal; the two a host may have under
    // way can still be on their way to the server.
    EXPECT_LE(downloads(fake), downloads_at_signal + 2) << r.dump();
    EXPECT_LT(downloads(fake), TRACKS);
    // Every track it reported as accepted is in the catalog, with its file;
    // the summary counts them.
    const Json cat = read_catalog(root);
    std::set<std::string> stored;
    for (const auto& rec : vel::field(cat, "records")) {
        stored.insert(vel::string_field(rec, "title"));
        EXPECT_TRUE(fs::is_regular_file(root / vel::string_field(rec, "local_path"))) << rec.dump();
        EXPECT_FALSE(vel::string_field(rec, "fingerprint_group").empty()) << rec.dump();
    }
    EXPECT_EQ(stored, std::set<std::string>(titles.begin(), titles.end())) << r.dump();
    EXPECT_EQ(r.count("new tracks: "), static_cast<long>(titles.size())) << r.dump();
    EXPECT_EQ(vel::field(cat, "tracks"), titles.size());
    for (const auto& f : all_files(tracks)) EXPECT_NE(f.extension(), ".part") << f;
}

TEST_F(SearchStop, KilledSearchReusesItsFinishedDownloadAndLeftoversGo)
{
    FakeArchive fake(archive_only(3, 250));
    {
        CatalogProcess run(root, fake, archive_search(3));
        // Killed while its first accepted track waits for the next merge.
        ASSERT_TRUE(run.wait_until([&] { return !accepted_titles(run.out()).empty(); })) << run.out();
        ::kill(static_cast<pid_t>(run.pid()), SIGKILL);
        run.finish();
        ASSERT_EQ(record_count(root), 0u) << "merged before the kill; nothing left to reuse";
    }
    const int downloads_before = downloads(fake);

    // What killed runs of any kind leave behind, and what must stay.
    const long long gone = ended_pid();
    ASSERT_GT(gone, 0);
    const std::string live = std::to_string(static_cast<long long>(::getpid()));
    struct Planted {
        fs::path path;
        bool stays;
    };
    const std::vector<Planted> planted = {
        {tracks / ("song.mp3." + std::to_string(gone) + "-0.part"), false},
        {tracks / ("song.mp3." + live + "-3.part"), true},        // a live writer's download
        {tracks / "older-version.mp3.part", true},                // no writer named, and fresh
        {cache / ("music_library.html.tmp-" + std::to_string(gone) + "-0badf00d0badf00d"), false},
        {tracks / ("track.mp3.tmp-" + std::to_string(gone) + "-0badf00d0badf00d"), false},
        {tracks / (".staging-" + std::to_string(gone) + "-0badf00d") / "demo_01.flac", false},
        {tracks / (".downloads-" + std::to_string(gone) + "-0badf00d") / ("half.mp3." + std::to_string(gone) + "-1.part"), false},
    };
    for (const auto& p : planted) vel::test::write_text_file(p.path, "left behind");

    const RunResult again = run_catalog(root, fake, archive_search(3));
    ASSERT_EQ(again.exit_code, 0) << again.dump();
    EXPECT_EQ(record_count(root), 3u) << again.dump();
    // At least the accepted track's download was complete at the kill; what
    // was complete is analysed again, not fetched again.
    const std::string reuse_line = "download reused (complete from an earlier run): Internet Archive - Archive Tune ";
    const auto reused = again.starting(reuse_line);
    EXPECT_GE(reused.size(), 1u) << again.dump();
    EXPECT_EQ(downloads(fake) - downloads_before, 3 - static_cast<int>(reused.size())) << again.dump();
    for (const auto& line : reused)
        EXPECT_EQ(fake.count_path_prefix("/download/tune" + line.substr(reuse_line.size()) + "/"), 1) << line;
    for (const auto& p : planted) EXPECT_EQ(fs::exists(p.path), p.stays) << p.path;
    // A search that ended normally leaves no download folder.
    for (const auto& e : fs::directory_iterator(tracks))
        EXPECT_NE(e.path().filename().string().rfind(".downloads-", 0), 0u) << e.path();
}

} // namespace
