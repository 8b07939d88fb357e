// The search form of the real velmora-catalog binary against the local fake
// archive: records and output lines, licences, limits, known tracks,
// profiles and Commons continuation.

#include "search_fixture.h"

#include "core/catalog_file.h"
#include "core/paths.h"
#include "sources/download.h"

#include <algorithm>
#include <regex>
#include <set>

using namespace searchtest;

namespace {

// Builds n archive items numbered from first. The licence follows i % 3, so tune1 gets CC0, tune2
// PDM and tune3 CC_BY_SA, and any three in a row cover all three. Each item offers an MP3 plus an
// Ogg marked as a derivative, which lets a test prove that the original is the file chosen. The
// tone's second argument changes with i, so the items do not share the same audio.
Json archive_items(int n, int first = 1)
{
    Json items = Json::array();
    const char* licences[] = {CC_BY_SA, CC0, PDM};
    for (int i = first; i < first + n; ++i) {
        const std::string id = "tune" + std::to_string(i);
        items.push_back(ia_item(id, "Archive Tune " + std::to_string(i), "Band " + std::to_string(i), licences[i % 3],
                                Json::array({ia_file(id + ".mp3", tone(12, 300 + 20 * i, "mp3")),
                                             ia_file(id + ".ogg", tone(12, 300 + 20 * i, "ogg"), "Ogg Vorbis", "derivative")})));
    }
    return items;
}

// The Commons counterpart of archive_items, with page ids from 1000 + first. Here i = 1 gives CC0,
// i = 2 a public domain page with an empty licence URL and i = 3 CC BY 4.0, so one of the three
// must be accepted on its licence name alone. Tones start at 720 against 320 for the archive,
// which keeps the two sources apart for the small counts used here.
Json commons_pages_list(int n, int first = 1)
{
    Json pages = Json::array();
    const std::pair<const char*, const char*> licences[] = {{"CC BY 4.0", CC_BY}, {"CC0", CC0}, {"Public domain", ""}};
    for (int i = first; i < first + n; ++i) {
        const auto& [name, url] = licences[i % 3];
        pages.push_back(commons_page(1000 + i, "File:Commons Piece " + std::to_string(i) + ".ogg",
                                     tone(12, 700 + 20 * i, "ogg"), name, url));
    }
    return pages;
}

// Joins both lists into the configuration FakeArchive takes. The default page_size of 50 is larger
// than any list in these tests, so Commons answers in one page unless a test passes a smaller
// value to force continuation.
Json config(Json items, Json pages, int page_size = 50)
{
    return Json{{"archive", {{"items", std::move(items)}}},
                {"commons", {{"page_size", page_size}, {"pages", std::move(pages)}}}};
}

// Returns the whole output lines, prefix included, so callers can still search them for the source
// and title.
std::vector<std::string> accepted(const RunResult& r) { return r.starting("accepted new track: "); }

// No temporary download is ever left behind.
void expect_clean_tracks(const fs::path& root)
{
    // Looks for .part anywhere in the name, not just at the end. An empty folder passes too, so
    // the callers also check how many tracks were accepted or stored.
    for (const auto& f : track_files(root)) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own working
// folder and an empty catalog unless it writes one itself. dir must stay declared before root,
// because members are initialised in declaration order and root is made inside dir.
class SearchRun : public ::testing::Test {
protected:
    vel::test::TempDir dir;
    fs::path root = vel::test::make_working_folder(dir / "root");
};

TEST_F(SearchRun, BothSourcesContributeCompleteRecords)
{
    // Three candidates per source with four tracks wanted: both sources have more than enough, so
    // the expected split of two and two shows that the search shares the quota instead of filling
    // it from one archive first.
    FakeArchive fake(config(archive_items(3), commons_pages_list(3)));
    const RunResult r = run_catalog(root, fake, search_args(4), {{"VELMORA_CONTACT", "ops@example.org"}});
    ASSERT_EQ(r.exit_code, 0) << r.dump();

    const auto acc = accepted(r);
    ASSERT_EQ(acc.size(), 4u) << r.dump();
    const auto ia = std::count_if(acc.begin(), acc.end(), [](const std::string& l) { return l.find(": Internet Archive - Archive Tune ") != std::string::npos; });
    const auto wc = std::count_if(acc.begin(), acc.end(), [](const std::string& l) { return l.find(": Wikimedia Commons - Commons Piece ") != std::string::npos; });
    EXPECT_EQ(ia, 2);
    EXPECT_EQ(wc, 2);
    // All six candidates are listed even though only four are needed; the limit applies to the
    // downloads and not to the metadata rows.
    EXPECT_EQ(r.count("candidate metadata rows: "), 6);
    EXPECT_EQ(r.count("cached usable tracks: "), 4);
    EXPECT_EQ(r.count("final tracks: "), 4);
    EXPECT_EQ(r.count("new tracks: "), 4);
    EXPECT_EQ(r.count("known tracks: "), 0);
    // The summary comes last, in this order.
    ASSERT_GE(r.lines.size(), 3u);
    // The size check above must come first, since size() - 3 would wrap around on a shorter
    // output.
    EXPECT_EQ(r.lines[r.lines.size() - 3].rfind("final tracks: ", 0), 0u);
    EXPECT_EQ(r.lines.back().rfind("known tracks: ", 0), 0u);
    EXPECT_TRUE(r.has_line_containing("search source Internet Archive"));

    const Json cat = read_catalog(root);
    ASSERT_EQ(vel::field(cat, "records").size(), 4u);
    EXPECT_EQ(vel::field(cat, "tracks"), 4);
    const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
    std::set<std::string> files;
    for (const auto& rec : cat["records"]) {
        const std::string id = vel::string_field(rec, "track_id");
        SCOPED_TRACE(id);
        // The id prefix tells the source, and the fields checked below depend on it:
        // ia:tune1/tune1.mp3 for the archive, commons: for Wikimedia.
        const bool from_ia = id.rfind("ia:", 0) == 0;
        EXPECT_TRUE(from_ia || id.rfind("commons:", 0) == 0);
        EXPECT_EQ(vel::string_field(rec, "source"), from_ia ? "Internet Archive" : "Wikimedia Commons");
        const std::string title = vel::string_field(rec, "title");
        EXPECT_FALSE(title.empty());
        EXPECT_FALSE(vel::string_field(rec, "creator").empty());
        EXPECT_FALSE(vel::string_field(rec, "license").empty());
        EXPECT_NE(vel::string_field(rec, "license_notice").find("\"" + title + "\""), std::string::npos);
        EXPECT_NE(vel::string_field(rec, "license_notice").find(vel::string_field(rec, "license")), std::string::npos);
        EXPECT_FALSE(vel::field(rec, "keywords").empty());
        EXPECT_EQ(vel::field(rec, "is_new"), true);
        EXPECT_TRUE(std::regex_match(vel::string_field(rec, "added_at"), stamp));
        const std::string page = vel::string_field(rec, "page_url");
        const std::string url = vel::string_field(rec, "download_url");
        if (from_ia) {
            // Cuts the item name out of the id. For ia:tune1/tune1.mp3 the slash is at index 8, so
            // substr(3, 5) gives tune1.
            const std::string ident = id.substr(3, id.find('/') - 3);
            EXPECT_EQ(page, fake.archive_url() + "/details/" + ident);
            EXPECT_EQ(url, fake.archive_url() + "/download/" + ident + "/" + ident + ".mp3"); // the original, not the derivative
            EXPECT_EQ(id, "ia:" + ident + "/" + ident + ".mp3");
        } else {
            // Ten is the length of /w/api.php, the path of the Commons API requests; cutting it
            // off leaves the server's base address, under which the files are served.
            EXPECT_EQ(url.rfind(fake.commons_url().substr(0, fake.commons_url().size() - 10) + "/files/", 0), 0u) << url;
            // %3A is the encoded colon of the File: prefix, so the page title must be escaped in
            // the stored link.
            EXPECT_NE(page.find("/wiki/File%3ACommons"), std::string::npos) << page;
        }
        const std::string local = vel::string_field(rec, "local_path");
        EXPECT_EQ(local.rfind("assets/music_cache/tracks/", 0), 0u) << local;
        EXPECT_TRUE(fs::is_regular_file(root / local)) << local;
        // 26 is the length of assets/music_cache/tracks/, which the prefix check above has just
        // confirmed. What remains is the bare file name, comparable with track_files below.
        files.insert(local.substr(26));
        // Analysis fields come from the real analysis of the downloaded file.
        EXPECT_NEAR(vel::field(rec, "duration").get<double>(), 12.0, 0.3);
        EXPECT_GT(vel::field(rec, "size_mb").get<double>(), 0.0);
        // Only the presence of these keys is checked, because their values depend on the analysis
        // and are not fixed by this test.
        for (const char* key : {"bit_rate", "quality_score", "rms_db", "spectral_flatness", "repeatability_score",
                                "playback_fit", "analysis_status", "audio_fingerprint"})
            EXPECT_TRUE(rec.contains(key)) << key;
        EXPECT_NE(vel::string_field(rec, "analysis_status"), "failed");
    }
    std::vector<std::string> on_disk = track_files(root);
    // Comparing whole sets works both ways: a stored file without a record fails, and so does a
    // record whose file is not in the folder.
    EXPECT_EQ(std::set<std::string>(on_disk.begin(), on_disk.end()), files);
    expect_clean_tracks(root);
    EXPECT_TRUE(fs::exists(root / "assets/music_cache/music_library.html"));

    // A descriptive User-Agent with our contact on every request.
    const auto requests = fake.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& req : requests) {
        // The log mixes HTTP requests with event entries such as download. Events are not requests
        // and are left out of the User-Agent check.
        if (req.contains("event")) continue;
        const std::string agent = vel::string_field(req, "agent");
        EXPECT_EQ(agent.rfind("Velmora/", 0), 0u) << agent;
        EXPECT_NE(agent.find("ops@example.org"), std::string::npos) << agent;
    }
    // Only as many downloads as tracks were wanted.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const Json& q) { return vel::string_field(q, "event") == "download"; }), 4);
}

TEST_F(SearchRun, SecondRunSkipsKnownTracksAndKeepsEdits)
{
    // Eight candidates in all: the first run takes four, which leaves four unknown ones for the
    // second run to pick its three from.
    FakeArchive fake(config(archive_items(4), commons_pages_list(4)));
    const RunResult first = run_catalog(root, fake, search_args(4));
    ASSERT_EQ(first.exit_code, 0) << first.dump();
    // The application marks a track meanwhile.
    const std::string marked = vel::string_field(read_catalog(root)["records"][0], "track_id");
    // Changes two fields through the catalog class between the runs. The second run has to carry
    // both over when it adds its own records.
    vel::CatalogFile(root / "assets/music_cache/music_library.json").modify([&](Json& doc) {
        doc["records"][0]["curation_status"] = "favorite";
        doc["records"][0]["is_new"] = false;
        return true;
    });
    // The fake's log keeps growing across runs, so this counts every download so far, and the
    // second run's share is the difference from the value taken before it.
    const auto count_downloads = [&] {
        int n = 0;
        for (const auto& q : fake.requests()) n += vel::string_field(q, "event") == "download";
        return n;
    };
    const int before = count_downloads();

    // The argument is the wanted size of the catalog, not the number of additions: 7 wanted minus
    // 4 held gives 3 new tracks.
    const RunResult second = run_catalog(root, fake, search_args(7));
    ASSERT_EQ(second.exit_code, 0) << second.dump();
    EXPECT_EQ(accepted(second).size(), 3u) << second.dump();
    EXPECT_EQ(second.count("final tracks: "), 7);
    EXPECT_EQ(second.count("new tracks: "), 3);
    EXPECT_EQ(second.count("known tracks: "), 4);
    EXPECT_EQ(second.starting("skipped known track: ").size(), 4u) << second.dump();
    EXPECT_EQ(count_downloads() - before, 3); // known tracks are never fetched again

    const Json cat = read_catalog(root);
    ASSERT_EQ(cat["records"].size(), 7u);
    std::set<std::string> ids;
    for (const auto& rec : cat["records"]) ids.insert(vel::string_field(rec, "track_id"));
    // Seven records with seven distinct ids means that no track was added twice.
    EXPECT_EQ(ids.size(), 7u);
    // Looked up by id, so the check holds even if the second run stores the records in another
    // order.
    const Json* kept = record_by_id(cat, marked);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(vel::string_field(*kept, "curation_status"), "favorite");
    EXPECT_EQ(vel::field(*kept, "is_new"), false);

    // Asking for no more than the catalog holds searches nothing.
    const int requests_before = static_cast<int>(fake.requests().size());
    // With 7 wanted and 7 held nothing is missing. The run must still succeed and print its
    // summary, and the unchanged log length shows that not even a metadata search was sent.
    const RunResult third = run_catalog(root, fake, search_args(7));
    EXPECT_EQ(third.exit_code, 0) << third.dump();
    EXPECT_EQ(third.count("new tracks: "), 0);
    EXPECT_EQ(third.count("final tracks: "), 7);
    EXPECT_EQ(static_cast<int>(fake.requests().size()), requests_before);
}

TEST_F(SearchRun, KeepsOnlyLicencesWithAtMostAttributionAndShareAlike)
{
    // The same bytes serve every archive item, and one Ogg serves every Commons page. Both
    // permitted items of each source must still be accepted, so only the licence can explain a
    // refusal here.
    const std::string mp3 = tone(12, 410, "mp3");
    const std::string ogg = tone(12, 810, "ogg");
    Json items = Json::array({
        ia_item("nc", "NC Tune", "A", CC_BY_NC, Json::array({ia_file("nc.mp3", mp3)})),
        ia_item("nd", "ND Tune", "B", CC_BY_ND, Json::array({ia_file("nd.mp3", mp3)})),
        ia_item("zero", "Zero Tune", "C", CC0, Json::array({ia_file("zero.mp3", mp3)})),
        ia_item("sa", "SA Tune", "D", CC_BY_SA, Json::array({ia_file("sa.mp3", mp3)})),
    });
    // Pages 1, 3 and 5 have no licence URL, so they must be judged by the licence name. GFDL is
    // neither a non-commercial nor a no-derivatives licence, yet it is refused as well: the rule
    // is a list of what is allowed.
    Json pages = Json::array({
        commons_page(1, "File:NC piece.ogg", ogg, "CC BY-NC-SA 4.0", ""),
        commons_page(2, "File:ND piece.ogg", ogg, "CC BY-ND 4.0", "https://creativecommons.org/licenses/by-nd/4.0"),
        commons_page(3, "File:Zero piece.ogg", ogg, "CC0", ""),
        commons_page(4, "File:SA piece.ogg", ogg, "CC BY-SA 4.0", "https://creativecommons.org/licenses/by-sa/4.0"),
        commons_page(5, "File:GFDL piece.ogg", ogg, "GFDL", ""),
    });
    FakeArchive fake(config(items, pages));
    // Twenty is more than the nine candidates on offer, so the run cannot stop early and each one
    // gets a verdict: 4 accepted and 5 rejected.
    const RunResult r = run_catalog(root, fake, search_args(20));
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    EXPECT_EQ(accepted(r).size(), 4u) << r.dump();
    // The short prefix catches a refusal whatever reason follows it.
    const auto rejected = r.starting("rejected ");
    EXPECT_EQ(rejected.size(), 5u) << r.dump();
    for (const char* t : {"NC Tune", "ND Tune", "NC piece", "ND piece", "GFDL piece"})
        EXPECT_TRUE(std::any_of(rejected.begin(), rejected.end(), [&](const std::string& l) { return l.find(t) != std::string::npos; })) << t;

    const Json cat = read_catalog(root);
    std::map<std::string, std::string> licence_of;
    for (const auto& rec : cat["records"]) licence_of[vel::string_field(rec, "title")] = vel::string_field(rec, "license");
    // The stored names are normalised: a Commons CC0 becomes CC0 1.0, the same text as for the
    // archive item. Comparing the whole map also rules out any extra title.
    EXPECT_EQ(licence_of, (std::map<std::string, std::string>{
                              {"Zero Tune", "CC0 1.0"}, {"SA Tune", "CC BY-SA 3.0"}, {"Zero piece", "CC0 1.0"}, {"SA piece", "CC BY-SA 4.0"}}));
    // Refused items cost neither a metadata request nor a download.
    EXPECT_EQ(fake.count_path_prefix("/metadata/nc"), 0);
    EXPECT_EQ(fake.count_path_prefix("/metadata/nd"), 0);
    // The closing slash matters in these prefixes, as /files/1 would also match page 10 and above.
    EXPECT_EQ(fake.count_path_prefix("/files/1/"), 0);
    EXPECT_EQ(fake.count_path_prefix("/files/2/"), 0);
    EXPECT_EQ(r.count("final tracks: "), 4);
}

TEST_F(SearchRun, HonoursSizeAndDurationLimits)
{
    const std::string mp3 = tone(12, 420, "mp3");
    const std::string short_ogg = tone(5, 820, "ogg");
    Json big = ia_file("big.mp3", mp3);
    // Only the advertised size is raised, to 2097152 bytes or 2.0 MB; the audio itself stays
    // small. A refusal therefore has to come from the metadata, before any download. The archive
    // gives the size as a string, while the Commons page below uses a number.
    big["size"] = std::to_string(2 * 1024 * 1024); // advertised over --max-mb 1.0
    // Quick Tune advertises 00:05 although its audio lasts 12 seconds, so its refusal as too short
    // can only rest on the advertised length.
    Json items = Json::array({
        ia_item("big", "Big Tune", "A", CC0, Json::array({big})),
        ia_item("quick", "Quick Tune", "B", CC0, Json::array({ia_file("quick.mp3", mp3, "VBR MP3", "original", "00:05")})),
        ia_item("fine", "Fine Tune", "C", CC0, Json::array({ia_file("fine.mp3", mp3)})),
    });
    Json large_page = commons_page(11, "File:Large piece.ogg", tone(12, 830, "ogg"), "CC0", "");
    large_page["size"] = 5 * 1024 * 1024;
    // Both short pages carry the same 5 second file. Page 12 says so and can be refused at once;
    // page 13 gives 0, which counts as unknown and not as too short, so it has to be downloaded
    // and measured.
    Json pages = Json::array({
        large_page,
        commons_page(12, "File:Short piece.ogg", short_ogg, "CC0", "", "Ann", 5.0),
        commons_page(13, "File:Unlabelled short.ogg", short_ogg, "CC0", "", "Ann", 0), // no advertised length
        commons_page(14, "File:Good piece.ogg", tone(12, 840, "ogg"), "CC0", ""),
    });
    FakeArchive fake(config(items, pages));
    // Asks for 10 tracks of at most 1.0 MB and at least 10 seconds. Seven candidates are offered,
    // so the limits decide the result and not the quota: 2 accepted, 5 rejected.
    const RunResult r = run_catalog(root, fake, search_args(10, 1.0, 10));
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    const auto acc = accepted(r);
    ASSERT_EQ(acc.size(), 2u) << r.dump();
    EXPECT_TRUE(r.has_line_containing("rejected too large (2.0 MB > 1.0 MB): Internet Archive - Big Tune")) << r.dump();
    EXPECT_TRUE(r.has_line_containing("rejected too short (5.0 s < 10.0 s): Internet Archive - Quick Tune")) << r.dump();
    EXPECT_TRUE(r.has_line_containing("rejected too large (5.0 MB > 1.0 MB): Wikimedia Commons - Large piece")) << r.dump();
    EXPECT_TRUE(r.has_line_containing("rejected too short (5.0 s < 10.0 s): Wikimedia Commons - Short piece")) << r.dump();
    // Without an advertised length the analysis decides, and the file goes again.
    EXPECT_TRUE(r.has_line_containing("rejected too short (5.0 s < 10.0 s): Wikimedia Commons - Unlabelled short")) << r.dump();
    // Exactly one fetch: the file is needed to learn its length, and the refusal must not lead to
    // another attempt.
    EXPECT_EQ(fake.count_path_prefix("/files/13/"), 1);
    EXPECT_EQ(fake.count_path_prefix("/download/big/"), 0);
    EXPECT_EQ(fake.count_path_prefix("/files/11/"), 0);
    // Two files for two accepted tracks shows that the download of page 13 was removed after its
    // analysis.
    EXPECT_EQ(track_files(root).size(), 2u);
    expect_clean_tracks(root);
}

TEST_F(SearchRun, ProfilesChooseArchivesAndTerms)
{
    FakeArchive fake(config(archive_items(2), commons_pages_list(2)));
    auto args = search_args(2);
    // The extra query is added to the profile's own words, so the search text checked below ends
    // in rain, with spaces sent as %20.
    args.insert(args.end(), {"--search-profile", "archive", "--extra-query", "rain"});
    const RunResult r = run_catalog(root, fake, args);
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    EXPECT_EQ(accepted(r).size(), 2u);
    for (const auto& l : accepted(r)) EXPECT_NE(l.find("Internet Archive - "), std::string::npos) << l;
    EXPECT_EQ(fake.count_path_prefix("/w/api.php"), 0);
    // One matching search request is enough, since the run may send others with different terms.
    bool terms = false;
    for (const auto& q : fake.requests())
        if (vel::string_field(q, "path") == "/advancedsearch.php")
            terms = terms || vel::string_field(q, "query").find("Internet%20Archive%20public%20domain%20music%20rain") != std::string::npos;
    EXPECT_TRUE(terms);

    vel::test::TempDir other;
    // A second working folder gives the next run an empty catalog, so the tracks just stored do
    // not count towards its two. The fake is shared, which is why the counts below are compared
    // with values taken beforehand.
    const fs::path root2 = vel::test::make_working_folder(other / "root");
    auto wargs = search_args(2);
    // As the search window sends it: the profile's query in the search term too.
    wargs.insert(wargs.end(), {"--search-profile", "wikimedia", "--extra-query", "Wikimedia Commons music",
                               "--contact", "cli@example.org"});
    const int ia_before = fake.count_path_prefix("/advancedsearch.php");
    const std::size_t requests_before = fake.requests().size();
    const RunResult w = run_catalog(root2, fake, wargs, {{"VELMORA_CONTACT", "env@example.org"}});
    ASSERT_EQ(w.exit_code, 0) << w.dump();
    for (const auto& l : accepted(w)) EXPECT_NE(l.find("Wikimedia Commons - "), std::string::npos) << l;
    EXPECT_EQ(accepted(w).size(), 2u);
    EXPECT_EQ(fake.count_path_prefix("/advancedsearch.php"), ia_before);
    const auto requests = fake.requests();
    int searches = 0;
    // The position in the log tells the runs apart: entries before requests_before belong to the
    // first run, which had no contact set, and later ones to the second.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Json& q = requests[i];
        if (q.contains("event")) continue;
        // Without --contact the placeholder is sent; --contact wins over the environment.
        EXPECT_NE(vel::string_field(q, "agent").find(i < requests_before ? "contact@velmora.invalid" : "(velmora-catalog; cli@example.org)"),
                  std::string::npos)
            << vel::string_field(q, "agent");
        if (i < requests_before || vel::string_field(q, "path") != "/w/api.php") continue;
        ++searches;
        const std::string query = vel::string_field(q, "query");
        // Wikimedia must occur exactly once. The profile's query and the extra query are the same
        // text here, so a plain concatenation would contain it twice.
        const auto first = query.find("Wikimedia");
        EXPECT_NE(first, std::string::npos) << query;
        EXPECT_EQ(query.find("Wikimedia", first + 1), std::string::npos) << "query sent twice: " << query;
    }
    // Without this the loop above would also pass if no Commons search had been sent at all.
    EXPECT_GT(searches, 0);

    // An unknown profile name must fail the run instead of falling back to a default.
    const RunResult bad = run_catalog(root2, fake, {"--max-tracks", "5", "--search-profile", "nonsense"});
    EXPECT_NE(bad.exit_code, 0);
}

TEST_F(SearchRun, FollowsCommonsContinuation)
{
    // Five pages at two per answer need three requests, at offsets 0, 2 and 4. The last answer
    // holds a single page and ends the continuation.
    FakeArchive fake(config(Json::array(), commons_pages_list(5), 2));
    auto args = search_args(5);
    args.insert(args.end(), {"--search-profile", "wikimedia"});
    const RunResult r = run_catalog(root, fake, args);
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    EXPECT_EQ(accepted(r).size(), 5u) << r.dump();
    std::vector<std::string> queries;
    for (const auto& q : fake.requests())
        if (vel::string_field(q, "path") == "/w/api.php") queries.push_back(vel::string_field(q, "query"));
    // This has to stop the test on a mismatch, because queries[1] and queries[2] are read next.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_NE(queries[1].find("gsroffset=2"), std::string::npos);
    EXPECT_NE(queries[2].find("gsroffset=4"), std::string::npos);
    // The row count is a running total printed after each answer, 2, 4 and then 5, not the size of
    // each page.
    EXPECT_EQ(r.starting("candidate metadata rows: "),
              (std::vector<std::string>{"candidate metadata rows: 2", "candidate metadata rows: 4", "candidate metadata rows: 5"}));
}

TEST_F(SearchRun, MergesIntoACatalogChangedDuringTheRun)
{
    // One existing record, edited by the application while the search downloads.
    vel::test::write_text_file(root / "assets/music_cache/music_library.json",
                               R"({"records": [{"track_id": "local-1", "title": "Mine", "creator": "Me"}], "tracks": 1, "custom_key": 7})");
    Json cfg = config(archive_items(2), commons_pages_list(2));
    // Slows each download down so that the edit made by the callback falls inside the run, after
    // the program has started from the old catalog.
    cfg["download_delay_ms"] = 800;
    FakeArchive fake(cfg);
    // Three wanted with one record held means two new tracks. The record added during the run does
    // not lower that number, so the catalog ends with four.
    const RunResult r = run_catalog(root, fake, search_args(3), {}, 240000, [&] {
        vel::CatalogFile(root / "assets/music_cache/music_library.json").modify([](Json& doc) {
            // Changes an existing record and appends a new one, the two kinds of edit that would
            // be lost if the run wrote back the catalog it had read at the start.
            doc["records"][0]["curation_status"] = "reject";
            doc["records"].push_back(Json{{"track_id", "local-2"}, {"title", "Imported meanwhile"}});
            return true;
        });
    });
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    const Json cat = read_catalog(root);
    ASSERT_EQ(cat["records"].size(), 4u) << cat.dump(1);
    EXPECT_EQ(vel::string_field(cat["records"][0], "curation_status"), "reject");
    // The imported record keeps its place right after the first, so the run's own tracks are
    // appended to the catalog as it is at saving time.
    EXPECT_EQ(vel::string_field(cat["records"][1], "track_id"), "local-2");
    // A top-level key that the search does not use must survive the rewrite, while tracks is
    // updated from 1 to 4.
    EXPECT_EQ(vel::field(cat, "custom_key"), 7);
    EXPECT_EQ(vel::field(cat, "tracks"), 4);
    EXPECT_EQ(r.count("final tracks: "), 4);
    EXPECT_EQ(r.count("new tracks: "), 2);
    // Known counts both local records, including the one that was added during the run.
    EXPECT_EQ(r.count("known tracks: "), 2);
}

TEST_F(SearchRun, NeverReplacesAFileTheCatalogUses)
{
    // A record of the catalog already owns the name the new track would get.
    const std::string name = gen::local_track_name("Archive Tune 1", "ia:tune1/tune1.mp3", ".mp3");
    // The name comes from the program's own naming function, so the clash is certain and does not
    // depend on a copied file name.
    const std::string used = "assets/music_cache/tracks/" + name;
    vel::test::write_text_file(root / used, "precious");
    // The record owns the path under another track_id, so the archive tune is not skipped as known
    // and really has to be stored.
    vel::test::write_text_file(root / "assets/music_cache/music_library.json",
                               Json{{"records", Json::array({Json{{"track_id", "local-x"}, {"title", "Other"}, {"local_path", used}}})}}.dump());
    FakeArchive fake(config(archive_items(1), Json::array()));
    // Two wanted, one held: there is room for exactly one new track.
    auto args = search_args(2);
    args.insert(args.end(), {"--search-profile", "archive"});
    const RunResult r = run_catalog(root, fake, args);
    ASSERT_EQ(r.exit_code, 0) << r.dump();
    ASSERT_EQ(r.starting("accepted new track: ").size(), 1u) << r.dump();
    // The old content proves that the file was not overwritten; the checks below show that the new
    // track got a different name and a file of its own.
    EXPECT_EQ(vel::test::read_text_file(root / used), "precious");
    const Json cat = read_catalog(root);
    const Json* added = record_by_id(cat, "ia:tune1/tune1.mp3");
    ASSERT_NE(added, nullptr);
    const std::string local = vel::string_field(*added, "local_path");
    EXPECT_NE(local, used);
    EXPECT_TRUE(fs::is_regular_file(root / local)) << local;
}

} // namespace
