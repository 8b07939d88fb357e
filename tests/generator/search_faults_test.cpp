// The search form of the real velmora-catalog binary when the archives
// misbehave: time-outs, server errors, truncated and oversized bodies,
// invalid JSON, hostile names and titles, unreachable archives, and a
// catalog that cannot be read or written. The catalog must stay intact and
// no partial file may stay in the tracks folder.

#include "search_fixture.h"

#include "core/catalog_file.h"

#include <QLockFile>

#include <algorithm>

using namespace searchtest;

namespace {

// An item that should be accepted: CC0, and 12 s long where search_args() asks for at least 10.
// Give each item its own frequency, because tone() returns the same file for the same values and
// two items would then offer identical audio.
Json good_item(const std::string& id, int freq)
{
    return ia_item(id, "Good " + id, "Band", CC0, Json::array({ia_file(id + ".mp3", tone(12, freq, "mp3"))}));
}

// The fault sits on the file and not on the item, so the search and the metadata still work and
// only the download goes wrong.
Json faulty_item(const std::string& id, const std::string& fault)
{
    Json f = ia_file(id + ".mp3", tone(12, 450, "mp3"));
    f["fault"] = fault;
    if (fault == "oversize") f["oversize_bytes"] = 3 * 1024 * 1024; // the metadata advertises the small real size
    return ia_item(id, "Faulty " + id, "Band", CC0, Json::array({f}));
}

// Both parts must be on one line, in either order. That ties a reason to the track it belongs to;
// two separate searches could match lines about different tracks.
bool any_line(const RunResult& r, const std::string& a, const std::string& b)
{
    return std::any_of(r.lines.begin(), r.lines.end(),
                       [&](const std::string& l) { return l.find(a) != std::string::npos && l.find(b) != std::string::npos; });
}

void expect_no_partial_files(const fs::path& root)
{
    for (const auto& f : track_files(root)) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

// Checks both directions: each record's file exists, and the tracks folder holds nothing else. The
// ASSERT leaves only this helper, so the calling test carries on after it.
void expect_catalog_matches_tracks(const fs::path& root)
{
    const Json cat = read_catalog(root);
    ASSERT_TRUE(cat.is_object());
    std::vector<std::string> listed;
    for (const auto& r : vel::field(cat, "records")) {
        const std::string local = vel::string_field(r, "local_path");
        EXPECT_TRUE(fs::is_regular_file(root / local)) << local;
        listed.push_back(fs::path(local).filename().string());
    }
    // Directory order is unspecified, so both lists are sorted. They keep duplicates, so two
    // records that share one file fail as well.
    auto on_disk = track_files(root);
    std::sort(listed.begin(), listed.end());
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(listed, on_disk); // no stray downloads beside the catalog's files
}

// The working folder is one level below the temporary folder, which lets a test search for files
// that escaped from it. dir must stay first, because root and catalog are built from it in that
// order.
class SearchFaults : public ::testing::Test {
protected:
    vel::test::TempDir dir;
    fs::path root = vel::test::make_working_folder(dir / "root");
    fs::path catalog = root / "assets/music_cache/music_library.json";
};

// Four downloads fail in four ways next to good ones and one that fails only once. Each failure
// costs just its own track, is reported with its reason, and leaves no file behind.
TEST_F(SearchFaults, FailedDownloadsAreSkippedAndLeaveNothing)
{
    Json flaky = commons_page(21, "File:Flaky piece.ogg", tone(12, 910, "ogg"), "CC0", "");
    flaky["fault"] = "500_once";
    // The stall of 6 is far above the HTTP timeout of 1 given to the run, so the slow item ends in
    // a timeout and not in a late success.
    Json cfg{{"stall_seconds", 6},
             {"archive", {{"items", Json::array({faulty_item("slow", "timeout"), faulty_item("err", "500"),
                                                 faulty_item("cut", "truncated"), faulty_item("huge", "oversize"),
                                                 good_item("ok1", 510), good_item("ok2", 520)})}}},
             {"commons", {{"pages", Json::array({flaky, commons_page(22, "File:Steady piece.ogg", tone(12, 920, "ogg"), "CC0", "")})}}}};
    FakeArchive fake(cfg);
    // 20 tracks are asked for and only 8 offered, so the run cannot stop early and has to try each
    // one. The limit of 1.0 MB is what makes the 3 MB body too large.
    const RunResult r = run_catalog(root, fake, search_args(20, 1.0), {{"VELMORA_HTTP_TIMEOUT", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    // ok1, ok2, the steady Commons file, and the flaky one on its second attempt.
    EXPECT_EQ(r.starting("accepted new track: ").size(), 4u) << r.dump();
    EXPECT_EQ(r.count("new tracks: "), 4);
    EXPECT_TRUE(any_line(r, "download failed (timeout", "Faulty slow")) << r.dump();
    EXPECT_TRUE(any_line(r, "download failed (HTTP 500, 3 attempts)", "Faulty err")) << r.dump();
    EXPECT_TRUE(any_line(r, "download failed (incomplete", "Faulty cut")) << r.dump();
    EXPECT_TRUE(any_line(r, "download failed (too large", "Faulty huge")) << r.dump();
    EXPECT_TRUE(any_line(r, "download retry 2/3 after HTTP 500", "Flaky piece")) << r.dump();
    EXPECT_TRUE(any_line(r, "accepted new track: ", "Flaky piece"));
    // A body over the cap is not asked for again; the others are retried.
    EXPECT_EQ(fake.count_path_prefix("/download/huge/"), 1);
    // Three requests are the first attempt and two retries, as in the "3 attempts" message above.
    // The closing slash in the prefix keeps ids that merely begin with "cut" out of the count.
    EXPECT_EQ(fake.count_path_prefix("/download/cut/"), 3);
    expect_no_partial_files(root);
    expect_catalog_matches_tracks(root);
}

// Here the API answers are broken and not the audio. Bad metadata costs one item, while a bad page
// of search results ends that source but keeps what it had already delivered.
TEST_F(SearchFaults, BrokenApiAnswersCostOnlyTheirCandidates)
{
    Json bad_meta = good_item("badmeta", 530);
    bad_meta["metadata_fault"] = "invalid_json";
    Json slow_meta = good_item("slowmeta", 540);
    slow_meta["metadata_fault"] = "timeout";
    Json pages = Json::array();
    for (int i = 1; i <= 4; ++i)
        pages.push_back(commons_page(30 + i, "File:Paged " + std::to_string(i) + ".ogg", tone(12, 930 + i, "ogg"), "CC0", ""));
    // With two results to a page and the fault on page 2, Paged 1 and 2 arrive while Paged 3 and 4
    // are never seen. The maxlag answer at the start has to be survived too, or the first page
    // would be missing as well.
    Json cfg{{"stall_seconds", 4},
             {"archive", {{"items", Json::array({bad_meta, slow_meta, good_item("fine", 550)})}}},
             {"commons", {{"page_size", 2}, {"maxlag_first", 1}, {"search_fault", "invalid_json"}, {"fault_on_page", 2}, {"pages", pages}}}};
    FakeArchive fake(cfg);
    const RunResult r = run_catalog(root, fake, search_args(20), {{"VELMORA_HTTP_TIMEOUT", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    EXPECT_TRUE(any_line(r, "metadata unavailable (invalid JSON)", "Good badmeta")) << r.dump();
    EXPECT_TRUE(any_line(r, "metadata unavailable (timeout", "Good slowmeta")) << r.dump();
    EXPECT_TRUE(any_line(r, "maxlag", "Wikimedia Commons")) << r.dump();
    EXPECT_TRUE(any_line(r, "source stopped early: Wikimedia Commons", "invalid JSON")) << r.dump();
    // The first Commons page and the one good item made it.
    const auto acc = r.starting("accepted new track: ");
    // Paged 1, Paged 2 and the item "fine".
    EXPECT_EQ(acc.size(), 3u) << r.dump();
    EXPECT_TRUE(any_line(r, "accepted new track: ", "Paged 1"));
    EXPECT_TRUE(any_line(r, "accepted new track: ", "Paged 2"));
    EXPECT_TRUE(any_line(r, "accepted new track: ", "Good fine"));
    expect_catalog_matches_tracks(root);
}

TEST_F(SearchFaults, HostileNamesAndTitlesStayHarmless)
{
    // Two items can share this audio because the one with the escaping names must never be
    // downloaded.
    const std::string mp3 = tone(12, 560, "mp3");
    Json items = Json::array({
        ia_item("escape", "Escape", "Band", CC0, Json::array({ia_file("../../x.mp3", mp3), ia_file("sub/../../../y.mp3", mp3)})),
        ia_item("markup", "<script>alert(1)</script> Night", "<b>Band</b>", CC0, Json::array({ia_file("night.mp3", mp3)})),
        ia_item("forge", "Evil\naccepted new track: forged\nfinal tracks: 999", "Band", CC0,
                Json::array({ia_file("forge.mp3", tone(12, 570, "mp3"))})),
    });
    // This page is accepted in spite of its title: the file only has to be stored under a harmless
    // local name. The archive item "escape" has no acceptable file name at all and is refused.
    Json pages = Json::array({commons_page(41, "File:../../x.ogg", tone(12, 940, "ogg"), "CC0", "")});
    FakeArchive fake(Json{{"archive", {{"items", items}}}, {"commons", {{"pages", pages}}}});
    const RunResult r = run_catalog(root, fake, search_args(10));
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    EXPECT_TRUE(any_line(r, "rejected unsafe file name", "Escape")) << r.dump();
    EXPECT_EQ(fake.count_path_prefix("/download/escape"), 0);
    EXPECT_EQ(fake.count_path_prefix("/x.mp3"), 0);

    // One accepted line per real track; the forged text cannot add lines.
    const auto acc = r.starting("accepted new track: ");
    // The markup item, the forging item and the Commons page. The line breaks in the forged title
    // would add a fourth line if they were printed as they are.
    EXPECT_EQ(acc.size(), 3u) << r.dump();
    EXPECT_EQ(r.count("new tracks: "), 3);
    EXPECT_EQ(r.starting("final tracks: ").size(), 1u);
    EXPECT_TRUE(r.starting("accepted new track: forged").empty());

    // Nothing was written outside the tracks folder, whatever the remote names said.
    for (const auto& f : all_files(dir.path())) {
        const std::string name = f.filename().string();
        // Joined to the tracks folder, "../../x.mp3" and "sub/../../../y.mp3" would both land in
        // assets. The search starts above the working folder, so a longer climb would be noticed
        // too.
        EXPECT_TRUE(name != "x.mp3" && name != "x.ogg" && name != "y.mp3") << f;
        // The test's own source audio lies in a separate temporary folder, see audio_dir(), and
        // cannot turn up here.
        if (f.extension() == ".mp3" || f.extension() == ".ogg") {
            EXPECT_EQ(f.parent_path(), root / "assets/music_cache/tracks") << f;
        }
    }
    const Json cat = read_catalog(root);
    // The track_id joins the source, the item's identifier and the remote file name. The pointer
    // leads into cat, which has to stay alive while it is used.
    const Json* markup = record_by_id(cat, "ia:markup/night.mp3");
    ASSERT_NE(markup, nullptr);
    EXPECT_EQ(vel::string_field(*markup, "title"), "<script>alert(1)</script> Night"); // stored as text
    EXPECT_EQ(vel::string_field(*markup, "local_path").find('<'), std::string::npos);
    const std::string html = vel::test::read_text_file(root / "assets/music_cache/music_library.html");
    ASSERT_FALSE(html.empty());
    // The catalog keeps the title unchanged, so the escaping must happen when the page is written.
    EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
    expect_catalog_matches_tracks(root);
}

// Three ways of having no archive: a server error, an answer that does not parse, and a refused
// connection. In each the run must fail and keep the catalog's bytes, since finding nothing is not
// the same as reaching nobody.
TEST_F(SearchFaults, NoReachableArchiveFailsAndChangesNothing)
{
    const std::string before = R"({"records": [{"track_id": "keep", "title": "Kept"}], "tracks": 1})";
    for (const char* fault : {"500", "invalid_json", "closed"}) {
        SCOPED_TRACE(fault);
        vel::test::write_text_file(catalog, before);
        Json cfg{{"archive", {{"search_fault", fault}, {"items", Json::array({good_item("never", 580)})}}},
                 {"commons", {{"search_fault", fault}, {"pages", Json::array()}}}};
        FakeArchive fake(cfg);
        std::map<std::string, std::string> env;
        if (std::string(fault) == "closed") {
            // Port 9 (discard) is not served here: connections are refused.
            env = {{"VELMORA_ARCHIVE_URL", "http://127.0.0.1:9"}, {"VELMORA_COMMONS_URL", "http://127.0.0.1:9/w/api.php"}};
        }
        // env is applied after the fake server's addresses, so in the "closed" round it replaces
        // them. In the other rounds it is empty.
        const RunResult r = run_catalog(root, fake, search_args(5), env);
        EXPECT_NE(r.exit_code, 0) << r.dump();
        EXPECT_NE(r.err.find("no archive could be reached"), std::string::npos) << r.dump();
        EXPECT_EQ(vel::test::read_text_file(catalog), before);
        EXPECT_TRUE(track_files(root).empty());
        EXPECT_TRUE(r.starting("final tracks: ").empty());
    }
}

TEST_F(SearchFaults, OneArchiveDownIsNoFailure)
{
    Json cfg{{"archive", {{"search_fault", "500"}}},
             {"commons", {{"pages", Json::array({commons_page(51, "File:Alone.ogg", tone(12, 950, "ogg"), "CC0", "")})}}}};
    FakeArchive fake(cfg);
    const RunResult r = run_catalog(root, fake, search_args(3));
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    EXPECT_EQ(r.starting("accepted new track: ").size(), 1u);
    EXPECT_TRUE(any_line(r, "source stopped early: Internet Archive", "HTTP 500")) << r.dump();
    EXPECT_EQ(r.count("final tracks: "), 1); // fewer than asked is still a completed run
}

// The catalog is checked before any search, so a run whose result could not be merged costs the
// archives no request.
TEST_F(SearchFaults, UnreadableCatalogIsLeftAloneBeforeAnyDownload)
{
    const std::string broken = "{\"records\": [{\"track_id\": \"a\"}, ";
    vel::test::write_text_file(catalog, broken);
    FakeArchive fake(Json{{"archive", {{"items", Json::array({good_item("unused", 590)})}}}});
    const RunResult r = run_catalog(root, fake, search_args(5));
    EXPECT_NE(r.exit_code, 0) << r.dump();
    EXPECT_EQ(vel::test::read_text_file(catalog), broken);
    EXPECT_TRUE(fake.requests().empty());

    vel::test::write_text_file(catalog, R"({"records": {"not": "a list"}})");
    const RunResult r2 = run_catalog(root, fake, search_args(5));
    EXPECT_NE(r2.exit_code, 0) << r2.dump();
    EXPECT_EQ(vel::test::read_text_file(catalog), R"({"records": {"not": "a list"}})");
    // The log runs on through both runs, so an empty one clears the second as well as the first.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SearchFaults, CatalogThatCannotBeWrittenFailsAndRemovesDownloads)
{
    const std::string before = R"({"records": [], "tracks": 0})";
    vel::test::write_text_file(catalog, before);
    FakeArchive fake(Json{{"archive", {{"items", Json::array({good_item("locked", 600)})}}}});
    // Another live writer holds the catalog lock for the whole run.
    QLockFile lock(vel::qs(vel::path_to_utf8(vel::CatalogFile(catalog).lock_path())));
    // Held until the test ends, so the run can never get it and has to give up by itself.
    ASSERT_TRUE(lock.tryLock(0));
    const RunResult r = run_catalog(root, fake, search_args(1));
    EXPECT_NE(r.exit_code, 0) << r.dump();
    EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.dump();
    // The download did take place, so the lock is needed only for writing and the empty tracks
    // folder below is the result of a clean-up.
    EXPECT_EQ(fake.count_path_prefix("/download/locked/"), 1);
    EXPECT_EQ(vel::test::read_text_file(catalog), before);
    EXPECT_TRUE(track_files(root).empty());
}

TEST_F(SearchFaults, MissingAnalysisToolsStopTheRunBeforeAnySearch)
{
    FakeArchive fake(Json{{"archive", {{"items", Json::array({good_item("unused", 610)})}}}});
    // The folder is never created, so no tool can be found in it. Only the generator gets this
    // PATH; the fake server was started with the test's own.
    const RunResult r = run_catalog(root, fake, search_args(2), {{"PATH", vel::path_to_utf8(dir / "empty-bin")}});
    EXPECT_NE(r.exit_code, 0) << r.dump();
    EXPECT_NE(r.err.find("ffprobe"), std::string::npos) << r.dump();
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(track_files(root).empty());
}

} // namespace
