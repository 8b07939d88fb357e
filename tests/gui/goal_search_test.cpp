// The goal search: what each run asks for, why it ends (enough tracks,
// growth, time, a time limit, a failure, a run that found nothing), with a
// scripted generator; and with the real velmora-catalog against the fake
// archive, a run stopped by its time limit that keeps what it found, and a
// search that ends once the archive has nothing new.

#include "search_fixture_gui.h"

#include "core/text.h"
#include "generator/search_fixture.h"
#include "search/builder_runner.h"
#include "search/goal_search.h"

#include <memory>

using namespace vel;
using namespace vel::test;

namespace {

// Scripted goal searches run in steps: run() starts the search, next_run() waits for a request and
// starts it, add_records() and finish() play the generator's part, and wait_finished() waits for
// the result. The order matters: records have to be added before finish(), because the search
// judges a run by what it finds once that run is over.
class GoalSearchTest : public SearchTest {
protected:
    // Starts a goal search and collects its result in `results`. With `elapsed` the test supplies
    // the minutes gone by; without it the search keeps its own clock. The connection on the
    // feature is not removed, so call this once per feature.
    GoalSearch* run(GoalSearchRequest request, std::function<double()> elapsed = {})
    {
        // Has to be connected before run_goal_search(): the first run's time limit is worked out
        // from the clock, so a clock set after that call returns would come too late for it.
        QObject::connect(&feature(), &SearchFeature::goal_search_started, &feature(), [elapsed](GoalSearch* search) {
            if (elapsed)
                search->set_elapsed_minutes(elapsed);
        });
        GoalSearch* search = feature().run_goal_search(request);
        // Connected after the search was created, so this relies on goal_finished coming later,
        // from the event loop, and not from within run_goal_search().
        QObject::connect(search, &GoalSearch::goal_finished, [this](const GoalSearchResult& r) { results.push_back(r); });
        return search;
    }

    // Waits for search request number `n` (1-based) and starts it.
    std::vector<std::string> next_run(std::size_t n)
    {
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. The check below therefore has to stop the out-of-range access itself.
        EXPECT_TRUE(wait_until([&] { return searches().size() >= n; }, 3000)) << "run " << n << " never came";
        if (searches().size() < n)
            return {};
        // `n` counts from 1 and the list from 0. The arguments returned are those of the run just
        // started, for the caller to inspect.
        return begin(searches()[n - 1]);
    }

    // True as soon as one result is there. A test that runs several searches has to clear
    // `results` in between, or this returns at once with the old one.
    bool wait_finished() { return wait_until([&] { return !results.empty(); }, 3000); }

    // The library is counted at the moment of the call, so use it while the library still holds
    // what the run started with. With 3 tracks loaded and 25 wanted it gives 28.
    long long loaded_plus(long long n) const { return static_cast<long long>(main_window->library().size()) + n; }

    std::vector<GoalSearchResult> results;
};

// The default growth of 1e9 percent is out of reach, so that a test ends for the reason it is
// about and not because the data folder grew.
GoalSearchRequest goal(long long wanted, double growth = 1e9, double minutes = 20)
{
    GoalSearchRequest request;
    request.desired_new = wanted;
    request.growth_percent = growth;
    request.max_minutes = minutes;
    return request;
}

TEST_F(GoalSearchTest, EachRunAsksForWhatIsStillWantedUntilTheGoalIsReached)
{
    start_search();
    run(goal(25));
    auto args = next_run(1);
    EXPECT_EQ(arg_after(args, "--max-tracks"), std::to_string(loaded_plus(25)));
    // 20 minutes are 1200 s. No clock is set here, so real time passes and a second of tolerance
    // is needed.
    EXPECT_NEAR(requests[searches()[0]].timeout_seconds, 1200.0, 1.0) << "the whole time is left";
    EXPECT_TRUE(ctx().status_text().startsWith(QStringLiteral("Zielsuche laeuft: 0/25 neu, +0.0%, Rest 20.0 min.")))
        << ss(ctx().status_text());
    // 12 of the 25 wanted tracks arrive, so 13 are still missing and a second run has to follow.
    add_records(12, "found");
    finish(searches()[0], true);

    args = next_run(2);
    EXPECT_EQ(arg_after(args, "--max-tracks"), std::to_string(loaded_plus(13)));
    // 12 + 13 = 25 reaches the goal exactly; a third run would make the run count below wrong.
    add_records(13, "more");
    finish(searches()[1], true);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(results[0].stop, GoalStop::new_tracks);
    EXPECT_EQ(results[0].runs, 2);
    ASSERT_EQ(dialogs->count("info"), 1);
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Such-Zielmodus"));
    // The 3 known tracks are those from before the search, and 3 + 25 new ones make the 28 in
    // total. The text is compared up to the growth figure, which depends on file sizes.
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral(
        "Zielsuche beendet (Ziel neue Titel erreicht).\n\nSuchlaeufe: 2\nNeue Titel: 25\nBekannte im Katalog: 3\n"
        "Gesamt im Katalog: 28\nDatenzuwachs: ")))
        << ss(dialogs->last("info")->text);
    EXPECT_EQ(ctx().status_text(), QStringLiteral("Ziel neue Titel erreicht"));
    const std::string log = read_text_file(paths().app_log);
    // The first run's target is 3 loaded + 25 wanted = 28, and its timeout is the full 1200 s.
    EXPECT_NE(log.find("Zielsuche Lauf 1: profile=custom query=- target=28 max_mb=25.0 min_duration=10.0 timeout=1200s"),
              std::string::npos)
        << log;
    // The log keeps the dialog text on one line: each line break becomes " | ", so the blank line
    // after the first sentence shows as " |  | ".
    EXPECT_NE(log.find("Zielsuche beendet (Ziel neue Titel erreicht). |  | Suchlaeufe: 2 | Neue Titel: 25"), std::string::npos)
        << log;
}

TEST_F(GoalSearchTest, AFewWantedStillAskForTenAndNoGrowthLimitMeansTheLeast)
{
    start_search();
    // Both values lie below what a search works with: 5 wanted tracks still lead to a request for
    // 10, and a growth of 0 is raised to 0.1 percent.
    GoalSearch* search = run(goal(5, 0));
    EXPECT_DOUBLE_EQ(search->limits().growth_percent, 0.1);
    // Growth 0 is 0.1 %: the first run starts at once all the same.
    const auto args = next_run(1);
    EXPECT_EQ(arg_after(args, "--max-tracks"), std::to_string(loaded_plus(10)));
    // The run puts a track file into the data folder: that is growth enough.
    write_text_file(paths().cache_dir / "tracks" / "big.mp3", std::string(200000, 'x'));
    // One track of the five wanted leaves that goal open, so growth is what has to end the search.
    add_records(1, "found");
    finish(searches()[0], true);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(results[0].stop, GoalStop::growth);
    EXPECT_GT(results[0].growth, 0.1);
    EXPECT_EQ(searches().size(), 1u);
}

TEST_F(GoalSearchTest, WhyItEnds)
{
    // `added`, `ok` and `timed_out` describe how the scripted run ends; `stop` and `reason` are
    // what the search must make of it.
    struct Case {
        const char* name;
        int added;
        bool ok;
        bool timed_out;
        GoalStop stop;
        const char* reason;
    };
    // Both runs end with ok = false. The time-out flag alone makes the difference between a limit
    // that was reached and a generator error.
    const Case cases[] = {
        {"a time limit keeps what the run found", 2, false, true, GoalStop::time, "Zeitlimit erreicht"},
        {"a failed run", 0, false, false, GoalStop::failed, "Generatorfehler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh window and empty lists. Leftover requests would let next_run(1)
        // pick the previous case's run, and an old result would satisfy wait_finished() at once.
        main_window.reset();
        requests.clear();
        results.clear();
        start_search();
        run(goal(25));
        next_run(1);
        if (c.added > 0)
            add_records(c.added, "found");
        finish(searches()[0], c.ok, c.timed_out);
        ASSERT_TRUE(wait_finished());
        EXPECT_EQ(results[0].stop, c.stop);
        // The two tracks of the timed-out run count although the run itself did not succeed.
        EXPECT_EQ(results[0].counts.new_tracks, c.added);
        EXPECT_EQ(ctx().status_text(), QString::fromUtf8(c.reason));
        ASSERT_EQ(dialogs->count("info"), 1);
        EXPECT_TRUE(dialogs->last("info")->text.startsWith(qs(std::string("Zielsuche beendet (") + c.reason + ")")));
        EXPECT_TRUE(dialogs->last("info")->text.contains(qs("Neue Titel: " + std::to_string(c.added))));
        // At least 23 tracks are still wanted and most of the 20 minutes are left, yet neither
        // ending may lead to another run.
        EXPECT_EQ(searches().size(), 1u);
    }
}

TEST_F(GoalSearchTest, ARunThatAddsNothingEndsTheGoalSearch)
{
    start_search();
    run(goal(50));
    next_run(1);
    // 3 of 50 is progress, so the search goes on. The second run succeeds without adding a record,
    // and that ends it long before the goal or the time limit.
    add_records(3, "found");
    finish(searches()[0], true);
    next_run(2);
    finish(searches()[1], true);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(results[0].stop, GoalStop::exhausted);
    EXPECT_EQ(results[0].runs, 2);
    EXPECT_EQ(results[0].counts.new_tracks, 3);
    // Lets the event loop run for a while, so that a third request which was already on its way
    // would show up in the count below.
    QTest::qWait(50);
    EXPECT_EQ(searches().size(), 2u) << "no third run";
    EXPECT_EQ(ctx().status_text(), QStringLiteral("keine weiteren neuen Titel gefunden"));
}

TEST_F(GoalSearchTest, EachRunGetsTheTimeThatIsLeftAndNoneStartsAfterIt)
{
    start_search();
    // Shared between the test and the clock function, which the search keeps: the test moves the
    // time by writing through the pointer, and the value lives as long as either holds it.
    auto elapsed = std::make_shared<double>(19.5);
    run(goal(50, 1e9, 20), [elapsed] { return *elapsed; });
    next_run(1);
    // 20 - 19.5 = 0.5 minutes, which is 30 s.
    EXPECT_DOUBLE_EQ(requests[searches()[0]].timeout_seconds, 30.0);
    add_records(1, "found");
    *elapsed = 19.99;
    // The clock was moved on first, because finishing a run leads to the next one and its limit is
    // taken from the clock then.
    finish(searches()[0], true);
    next_run(2);
    // 20 - 19.99 = 0.01 minutes would be 0.6 s, so the lower bound of 5 s applies.
    EXPECT_DOUBLE_EQ(requests[searches()[1]].timeout_seconds, 5.0) << "at least 5 s";
    add_records(1, "more");
    *elapsed = 20.5;
    // 20.5 minutes are past the 20 allowed. This run did add a track and 48 are still missing, so
    // time is the one reason left to stop.
    finish(searches()[1], true);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(results[0].stop, GoalStop::time);
    EXPECT_EQ(searches().size(), 2u);
}

// ---- with the real generator ----------------------------------------------

class RealGoalSearchTest : public GoalSearchTest {
protected:
    // Links the real generator into the temporary program folder and keeps the app from getting
    // the scripted runner. The proxy variables are taken away so that requests to the local fake
    // archive go straight to it.
    void SetUp() override
    {
        GoalSearchTest::SetUp();
        keep_builder_runner = true;
        const fs::path link = dir / "program" / "velmora-catalog";
        fs::create_symlink(searchtest::bin_dir() / "velmora-catalog", link);
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            envs.push_back(std::make_unique<ScopedEnv>(proxy, std::nullopt));
        envs.push_back(std::make_unique<ScopedEnv>("no_proxy", std::string("127.0.0.1,localhost")));
        envs.push_back(std::make_unique<ScopedEnv>("VELMORA_HTTP_TIMEOUT", std::string("2")));
    }
    // The variables are restored after the base class has cleaned up, newest first. Popping from
    // the back fixes that order, which a vector's own destruction does not promise.
    void TearDown() override
    {
        GoalSearchTest::TearDown();
        while (!envs.empty())
            envs.pop_back();
    }

    // The addresses are set before the app starts, so the generator it launches inherits them. The
    // catalog begins empty, which makes the library size equal to the number of new tracks.
    MusicLibraryApp& start_real(const searchtest::FakeArchive& fake)
    {
        envs.push_back(std::make_unique<ScopedEnv>("VELMORA_ARCHIVE_URL", fake.archive_url()));
        envs.push_back(std::make_unique<ScopedEnv>("VELMORA_COMMONS_URL", fake.commons_url()));
        make_root(dir / "root", catalog_of({}));
        MusicLibraryApp& app = start();
        app.library().writer().set_gather_delay(5);
        return app;
    }

    // Builds `n` items that differ in id, title, creator and tone: item 1 uses 320 + 30 = 350,
    // item 20 uses 920. Without such differences they could pass for duplicates. Commons has no
    // pages, so whatever is found comes from the archive part.
    static Json archive(int n, int download_delay_ms)
    {
        using namespace searchtest;
        Json items = Json::array();
        for (int i = 1; i <= n; ++i) {
            const std::string id = "goal" + std::to_string(i);
            items.push_back(ia_item(id, "Goal Tune " + std::to_string(i), "Band " + std::to_string(i), CC0,
                                    Json::array({ia_file(id + ".mp3", tone(12, 320 + 30 * i, "mp3"))})));
        }
        return Json{{"download_delay_ms", download_delay_ms},
                    {"archive", {{"items", items}}},
                    {"commons", {{"pages", Json::array()}}}};
    }

    std::vector<std::unique_ptr<ScopedEnv>> envs;
};

TEST_F(RealGoalSearchTest, ARunStoppedByItsTimeLimitKeepsItsTracksAndSaysTheTimeEndedIt)
{
    // Two downloads at a time, 1.5 s each: 20 tracks take 15 s.
    searchtest::FakeArchive fake(archive(20, 1500));
    MusicLibraryApp& app = start_real(fake);
    // A minute's goal with only a few seconds of it left: the run gets the
    // least time limit there is, 5 s, and slow downloads outlast it.
    GoalSearchRequest request = goal(20, 1e9, 1);
    request.profile = "archive";
    // The clock stands still at 0.95 of 1 minute. It never reaches the limit by itself, so the
    // reason "time" must come from the run that was cut off.
    run(request, [] { return 0.95; });
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }, 60000)) << read_text_file(paths().app_log);

    const GoalSearchResult& result = results[0];
    EXPECT_EQ(result.stop, GoalStop::time) << read_text_file(paths().app_log);
    EXPECT_EQ(result.runs, 1);
    EXPECT_GE(result.counts.new_tracks, 1) << "the tracks accepted before the limit stay";
    // 5 s leave room for about three rounds of two downloads, far from 20.
    EXPECT_LT(result.counts.new_tracks, 20);
    // The window, the result and the file on disk have to agree on how many tracks were kept.
    EXPECT_EQ(static_cast<long long>(app.library().size()), result.counts.new_tracks);
    const Json stored = searchtest::read_catalog(paths().root);
    EXPECT_EQ(static_cast<long long>(field(stored, "records").size()), result.counts.new_tracks);
    ASSERT_EQ(dialogs->count("info"), 1) << dialogs->transcript();
    EXPECT_TRUE(dialogs->last("info")->text.startsWith(QStringLiteral("Zielsuche beendet (Zeitlimit erreicht).")))
        << ss(dialogs->last("info")->text);
    // The generator was stopped from outside, which must not be reported as an error of its own.
    EXPECT_FALSE(dialogs->last("info")->text.contains(QStringLiteral("Generatorfehler")));
    EXPECT_EQ(app.status_text(), QStringLiteral("Zeitlimit erreicht"));
    EXPECT_NE(read_text_file(paths().app_log).find("Generator-Zeitlimit erreicht."), std::string::npos);
}

TEST_F(RealGoalSearchTest, AnArchiveWithNothingNewEndsTheGoalSearch)
{
    searchtest::FakeArchive fake(archive(2, 0));
    MusicLibraryApp& app = start_real(fake);
    // Ten are wanted but the archive has two, so neither the track goal nor the 20 minutes can end
    // the search first.
    run(goal(10, 1e9, 20));
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }, 120000)) << read_text_file(paths().app_log);
    const GoalSearchResult& result = results[0];
    EXPECT_EQ(result.stop, GoalStop::exhausted) << read_text_file(paths().app_log);
    EXPECT_EQ(result.runs, 2) << "one run to find both, one to find nothing more";
    EXPECT_EQ(result.counts.new_tracks, 2);
    EXPECT_EQ(app.library().size(), 2u);
}

} // namespace
