// The generator runner with real child processes: a switchable stand-in for
// the generator (tests/support/fake_builder.cpp) for the edge cases, and the
// real velmora-catalog against the fake archive for a whole search.

#include "frame_fixture.h"

#include "app/menu_bar.h"
#include "core/app_log.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "generator/search_fixture.h"
#include "library/library.h"
#include "search/builder_runner.h"
#include "search/search_run.h"

#include <QAction>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QSignalSpy>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

using namespace vel;
using namespace vel::test;

namespace {

using Strings = std::vector<std::string>;

// A process that no longer runs: gone, or a zombie nobody reaped yet.
bool process_gone(long long pid)
{
    // Signal 0 delivers nothing and only asks whether the pid can be signalled, so a failed call
    // counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    // A zombie still answers signal 0, so its state letter is read from /proc. If the process
    // vanishes in between, the text is empty and the answer is false; a caller that polls gets
    // true from the kill check next time.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself hold a ")", so the last one is taken.
    // In "123 (sleep) Z 1" it is at index 10 and the state letter at 12.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Tests set the fake's variables with set_env before run_builder, because a child takes its
// environment when it starts. The runner pointer is null until start_runner has been called.
class BuilderRunnerTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        keep_builder_runner = true;
        use_program(bin_dir() / "velmora_fake_builder");
        set_env("VELMORA_FAKE_BUILDER_LOG", path_to_utf8(fake_log_file));
    }

    void TearDown() override
    {
        // The base class comes down while the variables still hold the test's values; only then
        // are they given back.
        FrameTest::TearDown();
        // Newest first, so each variable gets back what it had before.
        while (!envs.empty())
            envs.pop_back();
    }

    static fs::path bin_dir()
    {
        const char* d = std::getenv("VELMORA_BIN_DIR");
        return d ? fs::path(d) : fs::path();
    }

    // What sits beside "the program" as velmora-catalog.
    void use_program(const fs::path& target)
    {
        // The link is replaced, not added: create_symlink throws when the name is taken. The
        // removal takes an error code, so a missing link does no harm on the first call.
        const fs::path link = dir / "program" / "velmora-catalog";
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(target, link);
    }

    // The same name may be set several times in one test. Each call stacks another guard, and
    // TearDown unwinds them in reverse.
    void set_env(const char* name, const std::optional<std::string>& value)
    {
        envs.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    MusicLibraryApp& start_runner(const Json& catalog = small_catalog())
    {
        // The root with its catalog has to be on disk before the window starts.
        make_root(dir / "root", catalog);
        MusicLibraryApp& app = start();
        // The runner is found by its object name among the context's children. A function that
        // returns a value cannot use ASSERT, hence the EXPECT.
        runner = app.ctx().findChild<BuilderRunner*>(QStringLiteral("builder_runner"));
        EXPECT_NE(runner, nullptr);
        // Shortened so that a run over its limit ends in under a second: the limit floor is 0.3 s,
        // and the grace between the two signals is 500 ms.
        BuilderRunner::Timings fast;
        fast.min_limit_seconds = 0.3;
        fast.kill_grace_ms = 500;
        runner->set_timings(fast);
        app.library().writer().set_gather_delay(5);
        return app;
    }

    // The output file of the fake: pieces split at "|" are written 40 ms apart.
    void fake_output(const std::string& pieces)
    {
        // The separator in the file is a NUL byte, which is awkward in a string literal, so tests
        // write "|" instead. The text itself can therefore hold no "|".
        std::string bytes = pieces;
        for (char& c : bytes)
            if (c == '|')
                c = '\0';
        // The counter gives each call a file of its own, so a later call does not overwrite one
        // that an earlier run may still be reading.
        const fs::path file = dir / ("output" + std::to_string(++outputs) + ".bin");
        write_text_file(file, bytes);
        set_env("VELMORA_FAKE_BUILDER_OUTPUT", path_to_utf8(file));
    }

    // Read afresh on each call, so tests can poll it while children are still writing.
    Strings fake_log() const { return split_lines(read_text_file(fake_log_file)); }
    // Each child that came up wrote one "start " line, so the size of this list is the number of
    // runs.
    Strings fake_starts() const
    {
        Strings starts;
        for (const std::string& line : fake_log())
            if (line.starts_with("start "))
                starts.push_back(line);
        return starts;
    }
    // The arguments follow the word that begins with "stdin-" and are joined by 0x1F. A line
    // ending in "stdin-null --reuse-json", 0x1F, "--verbose" gives "--reuse-json --verbose". An
    // index without a start throws from at().
    std::string fake_args(std::size_t start_index) const
    {
        const std::string line = fake_starts().at(start_index);
        std::string args = line.substr(line.find(' ', line.find("stdin-")) + 1);
        for (char& c : args)
            if (c == '\x1f')
                c = ' ';
        return args;
    }

    // Each answer appends one entry, so the length of outcomes shows whether a request was
    // answered once, twice or not at all. Both pointers are kept in the callbacks and must outlive
    // the request.
    AppContext::BuilderRequest request(Strings args, std::vector<bool>* outcomes, std::string* log = nullptr)
    {
        AppContext::BuilderRequest r;
        r.args = std::move(args);
        r.on_done = [outcomes](bool ok) { outcomes->push_back(ok); };
        if (log)
            r.on_log = [log](const std::string& text) { *log += text; };
        return r;
    }

    // Both halves are needed: between two runs nothing may be running although a request still
    // waits.
    bool wait_idle(int ms = 15000)
    {
        return wait_until([&] { return !runner->running() && runner->waiting() == 0; }, ms);
    }

    // This can use dir because the base class is constructed before the members here.
    fs::path fake_log_file = dir / "fake.log";
    std::vector<std::unique_ptr<ScopedEnv>> envs;
    BuilderRunner* runner = nullptr;
    int outputs = 0;
    // The tests for merging count on this being the same argument list in each rebuild request.
    const Strings rebuild = {"--reuse-json", "--verbose"};
};

} // namespace

// Feeds output cut at awkward places and compares the complete log, so a lost, doubled or split
// line shows up wherever it happens.
TEST_F(BuilderRunnerTest, OutputReachesLogAndStatusWhole)
{
    MusicLibraryApp& app = start_runner();
    // A CR LF and a character split between reads, a lone CR, bytes that are
    // no UTF-8, and a last line without an end.
    fake_output("candidate metadata rows: 3\r|\nprogress 50%\rprogress 60%\r|\naccepted new track: IA - Stra\xC3|"
                "\x9F" "e\r\nbad \xFF byte\nno end");
    QStringList statuses;
    // Connected before the run, because the messages with "neu 0" and "neu 1" are soon replaced by
    // later ones and can only be found in a collected list.
    QObject::connect(&app.ctx(), &AppContext::status_changed, [&](const QString& text) { statuses << text; });

    std::vector<bool> outcomes;
    std::string log;
    app.ctx().run_builder(request(rebuild, &outcomes, &log));
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 15000));
    // Handles what was still queued when the outcome came, before log and status are compared.
    QApplication::processEvents();

    EXPECT_EQ(outcomes, std::vector<bool>{true});
    const std::string command = "> " + path_to_utf8(dir / "program" / "velmora-catalog") + " --reuse-json --verbose";
    // CR LF cut in two gives one line end, a lone CR gives one as well, the two halves of the
    // sharp s join again, the stray FF becomes U+FFFD (EF BF BD), and the last line gets an end.
    // The literal is split after \x9F because the "e" would otherwise be read as a hex digit.
    EXPECT_EQ(log, command + "\n\n"
                       "candidate metadata rows: 3\nprogress 50%\nprogress 60%\n"
                       "accepted new track: IA - Stra\xC3\x9F" "e\nbad \xEF\xBF\xBD byte\nno end\n");
    EXPECT_NE(read_text_file(paths().app_log).find(" | " + command + "\n"), std::string::npos);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Internet-Suche laeuft: Profil Eigen, Suche -, Ziel ?, neu 0. Startet...")))
        << ss(statuses.join(QStringLiteral("\n")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Internet-Suche laeuft: Profil Eigen, Suche -, Ziel ?, neu 1. Gefunden: Stra\u00dfe")));
    EXPECT_EQ(app.status_text(), QStringLiteral("Generator fertig; Bibliothek neu geladen."));

    // The child had its own process group and nothing to read on stdin.
    const Strings starts = fake_starts();
    // Must hold before starts[0] is read.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find(" own-group stdin-null "), std::string::npos) << starts[0];
}

// A reload is due after success or when the catalog changed. Exit code 5 with an added record
// therefore reloads and still answers false, while exit code 3 without a change leaves the library
// alone.
TEST_F(BuilderRunnerTest, ReloadFollowsTheCatalogWhateverTheExitCode)
{
    MusicLibraryApp& app = start_runner();
    QSignalSpy reloads(&app.library(), &Library::records_replaced);
    struct Case {
        const char* name;
        const char* exit_code;
        bool adds;
        bool ok;
        bool reloaded;
        const char* status;
    };
    const Case cases[] = {
        {"success reloads", "0", false, true, true, "Generator fertig; Bibliothek neu geladen."},
        {"catalog written, outputs not", "5", true, false, true, "Generatorfehler"},
        {"failure without a change", "3", false, false, false, "Generatorfehler"},
        {"failure with a change", "1", true, false, true, "Generatorfehler"},
    };
    // Grows only in the cases that add, so the four expected sizes are the start size plus 0, 1, 1
    // and 2.
    std::size_t expected_size = app.library().size();
    for (const Case& c : cases) {
        set_env("VELMORA_FAKE_BUILDER_EXIT", std::string(c.exit_code));
        // Passing nullopt matters for the third case, which would otherwise inherit the "x" set
        // for the second one.
        set_env("VELMORA_FAKE_BUILDER_ADD", c.adds ? std::optional<std::string>("x") : std::nullopt);
        // Cleared for each case, so the count below belongs to this run alone.
        reloads.clear();
        std::vector<bool> outcomes;
        std::string log;
        app.ctx().run_builder(request(rebuild, &outcomes, &log));
        ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 15000)) << c.name;
        QApplication::processEvents();
        EXPECT_EQ(outcomes, std::vector<bool>{c.ok}) << c.name;
        EXPECT_EQ(reloads.size(), c.reloaded ? 1 : 0) << c.name;
        if (c.adds)
            ++expected_size;
        EXPECT_EQ(app.library().size(), expected_size) << c.name;
        EXPECT_EQ(app.status_text(), QString::fromUtf8(c.status)) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(log.ends_with("\nGeneratorfehler\n")) << c.name << "\n" << log;
        }
    }
    EXPECT_NE(read_text_file(paths().app_log).find("Generator beendet mit Exitcode 5"), std::string::npos);
}

// The child starts a process that ignores SIGTERM. Ending the child alone would leave that one
// running, so its pid is taken from the log and watched to the end.
TEST_F(BuilderRunnerTest, TimeLimitEndsTheWholeProcessGroup)
{
    MusicLibraryApp& app = start_runner();
    set_env("VELMORA_FAKE_BUILDER_MODE", std::string("grandchild"));
    fake_output("accepted new track: A - Early\n");
    std::vector<bool> outcomes;
    std::string log;
    AppContext::BuilderRequest r = request({"--max-tracks", "9"}, &outcomes, &log);
    r.timeout_seconds = 0.1; // raised to the 0.3 s floor of this test
    QElapsedTimer clock;
    // Started before the request, so the elapsed time covers the whole limit and the whole grace.
    clock.start();
    app.ctx().run_builder(std::move(r));

    // The grandchild that ignores SIGTERM is up before the limit.
    ASSERT_TRUE(wait_until([&] {
        for (const auto& line : fake_log())
            if (line.starts_with("grandchild ")) return true;
        return false;
    }, 10000));
    // "grandchild " has 11 characters and the pid follows: "grandchild 4711" gives 4711.
    long long grandchild = 0;
    for (const auto& line : fake_log())
        if (line.starts_with("grandchild "))
            grandchild = std::stoll(line.substr(11));
    // A time-limited run shows its output only when it ends.
    EXPECT_EQ(log.find("Early"), std::string::npos);

    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 15000));
    // The lower bound checked below is (300 + 500) * 95 / 100 = 760 ms. An end before that would
    // mean that the grace was cut short.
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    // SIGTERM at the limit, SIGKILL after the grace for what ignored it
    // (Qt's coarse timers may fire 5 % early).
    EXPECT_GE(elapsed, (300 + 500) * 95 / 100);
    // Polled, because a killed process can take a moment to disappear. Whether it has been reaped
    // or is still a zombie makes no difference to process_gone.
    EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, 3000)) << grandchild;
    // The held-back output has to come out before the note about the limit, so the log reads in
    // the order in which things happened. Both positions are asserted first, since npos would make
    // the comparison meaningless.
    const auto early = log.find("accepted new track: A - Early\n");
    const auto limit = log.find("\nZeitlimit erreicht.\n");
    ASSERT_NE(early, std::string::npos) << log;
    ASSERT_NE(limit, std::string::npos) << log;
    EXPECT_LT(early, limit);
    EXPECT_TRUE(log.ends_with("\nZeitlimit erreicht.\n\nGeneratorfehler\n")) << log;
    EXPECT_NE(read_text_file(paths().app_log).find(" | Generator-Zeitlimit erreicht.\n"), std::string::npos);
    // The time-limited run passed its lines through the status line at the end.
    EXPECT_EQ(runner->status().found, 1);
    QApplication::processEvents();
    EXPECT_EQ(app.status_text(), QStringLiteral("Generatorfehler"));
}

// The search is requested while a rebuild that adds a record is running. Its target and its idea
// of what is known must come from the catalog after that rebuild.
TEST_F(BuilderRunnerTest, AWaitingSearchTakesItsArgumentsAndIdentitiesWhenItStarts)
{
    MusicLibraryApp& app = start_runner();
    // Every run adds records: a rebuild one, a search up to --max-tracks.
    set_env("VELMORA_FAKE_BUILDER_ADD", std::string("r"));
    // Keeps the rebuild running long enough for the search to be queued behind it.
    set_env("VELMORA_FAKE_BUILDER_SLEEP_MS", std::string("300"));
    std::vector<bool> outcomes;
    app.ctx().run_builder(request(rebuild, &outcomes));

    std::vector<std::pair<bool, SearchCounts>> searches;
    SearchValues values;
    values.new_tracks = 2;
    values.profile = "ambient";
    values.query = "rain";
    run_search(app.ctx(), values, {}, [&](bool ok, const SearchCounts& counts) { searches.emplace_back(ok, counts); });
    // Waiting for the search is enough: the rebuild was asked for first and is over by then.
    ASSERT_TRUE(wait_until([&] { return !searches.empty(); }, 15000));

    EXPECT_EQ(outcomes, std::vector<bool>{true});
    ASSERT_TRUE(searches[0].first);
    // Asked for when it started: the three records, one from the rebuild,
    // plus two; and only its own two count as new.
    EXPECT_EQ(fake_args(1), "--max-tracks 6 --max-mb 25.0 --append-existing --verbose --min-duration 10 "
                            "--loopable-min-duration 10 --search-profile ambient --extra-query rain");
    // Worked out at request time, the target would have been 3 + 2 = 5, leaving room for one new
    // record after the rebuild. Worked out at the start it is 4 + 2 = 6, which gives 2 new, 4
    // known and 6 in total.
    EXPECT_EQ(searches[0].second.new_tracks, 2);
    EXPECT_EQ(searches[0].second.known, 4);
    EXPECT_EQ(searches[0].second.total, 6);
    ASSERT_EQ(dialogs->count("info"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("info")->title, QStringLiteral("Internet-Suche"));
    EXPECT_TRUE(dialogs->last("info")->text.contains(QStringLiteral("Neue Titel: 2\n")));
    EXPECT_EQ(app.status_text(), QStringLiteral("Suche abgeschlossen."));

    // Each run began with a snapshot of the catalog as it was then: the
    // search's holds the record the rebuild added.
    ASSERT_TRUE(wait_for_archive_writes(20000));
    // Only names containing "builder" are taken, so snapshots made for other reasons do not
    // disturb the count.
    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(paths().snapshots_dir))
        if (entry.path().filename().string().find("builder") != std::string::npos)
            snapshots.push_back(entry.path());
    std::sort(snapshots.begin(), snapshots.end());
    ASSERT_EQ(snapshots.size(), 2u);
    std::vector<std::size_t> sizes = {load_snapshot_records(snapshots[0]).size(),
                                      load_snapshot_records(snapshots[1]).size()};
    // Sorted by size because the order of the names need not be the order of the runs. The pair 3
    // and 4 is proof enough; 3 and 3 would mean that the search's snapshot was taken too early.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 4}));

    // One after the other: the second started after the first ended.
    const Strings events = fake_log();
    // Checked before the four entries are indexed. Overlapping runs would show as start, start,
    // end, end.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].starts_with("start ") && events[1].starts_with("end ") && events[2].starts_with("start ")
                && events[3].starts_with("end "))
        << join(events, "\n");
}

// Requests with the same rebuild arguments share one waiting run, but each still gets its own
// answer.
TEST_F(BuilderRunnerTest, RebuildRequestsDuringARunGiveAtMostOneMoreRun)
{
    MusicLibraryApp& app = start_runner();
    // The first run must last until all the requests below have been made, or they would not meet
    // in the queue.
    set_env("VELMORA_FAKE_BUILDER_SLEEP_MS", std::string("400"));
    // The menu entry is on with the runner, and is the first request.
    QAction* entry = app.menu_bar().action("refresh");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    ASSERT_TRUE(wait_until([&] { return runner->running(); }, 5000));
    std::vector<bool> outcomes;
    for (int i = 0; i < 10; ++i)
        app.ctx().run_builder(request(rebuild, &outcomes));
    // A search in between waits too, and rebuilds behind it still merge.
    app.ctx().run_builder(request({"--max-tracks", "9"}, &outcomes));
    app.ctx().run_builder(request(rebuild, &outcomes));
    // Eleven rebuild requests count as one entry and the search as the other. The last rebuild
    // joined the entry ahead of the search and did not open a third.
    EXPECT_EQ(runner->waiting(), 2u);
    ASSERT_TRUE(wait_idle());
    // The runs are the menu's rebuild, the merged rebuild and the search. The menu's request has
    // no entry in outcomes, so that list ends at 10 + 1 + 1 = 12.
    EXPECT_EQ(fake_starts().size(), 3u) << join(fake_log(), "\n");
    EXPECT_EQ(outcomes.size(), 12u);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), true), 12);
    EXPECT_EQ(fake_args(1), "--reuse-json --verbose");
    EXPECT_TRUE(fake_args(2).starts_with("--max-tracks 9")) << fake_args(2);
}

// Here the rebuild requests come indirectly, from catalog writes that finish while a run is under
// way.
TEST_F(BuilderRunnerTest, TenCurationClicksDuringARunQueueOneRebuild)
{
    MusicLibraryApp& app = start_runner();
    set_env("VELMORA_FAKE_BUILDER_SLEEP_MS", std::string("800"));
    std::vector<bool> outcomes;
    app.ctx().run_builder(request(rebuild, &outcomes));
    ASSERT_TRUE(wait_until([&] { return runner->running(); }, 5000));
    // Ten quick curation clicks, each one a catalog change asking for a rebuild.
    const RecordPtr record = app.library().records().at(0);
    // Taken in turn, so two clicks in a row never set the same mark and each one is a real change.
    const char* marks[] = {"favorite", "reject", "neutral"};
    for (int i = 0; i < 10; ++i) {
        app.curation_control().set_curation_records({record}, marks[i % 3]);
        // Lets the event loop turn between clicks, so they do not all arrive in one burst.
        QTest::qWait(5);
    }
    // Gets the pending writes onto the disk. The event processing after it delivers what they
    // trigger, before the queue is looked at.
    ASSERT_TRUE(app.library().writer().flush(5000));
    QApplication::processEvents();
    // Had the first run ended already, the number of starts below would say nothing about merging.
    ASSERT_TRUE(runner->running()) << "the first run ended before the writes were through";
    EXPECT_LE(runner->waiting(), 1u);
    ASSERT_TRUE(wait_idle());
    // One for the run that was under way and one for all ten clicks together.
    EXPECT_EQ(fake_starts().size(), 2u) << join(fake_log(), "\n");
}

// Records each colour change with its time. Correct alternation together with full gaps shows that
// only one timer is blinking.
TEST_F(BuilderRunnerTest, StatusLineBlinksOnOneTimerAndEndsInNormalColours)
{
    MusicLibraryApp& app = start_runner();
    // Replaces all the timings from start_runner, not just these two. This run has no time limit,
    // so the others play no part.
    BuilderRunner::Timings timings;
    timings.blink_first_ms = 60;
    timings.blink_ms = 80;
    runner->set_timings(timings);
    // Leaves room for about (700 - 60) / 80 = 8 changes, well above the four demanded below even
    // on a slow machine.
    set_env("VELMORA_FAKE_BUILDER_SLEEP_MS", std::string("700"));
    std::vector<std::pair<QString, QString>> colours;
    std::vector<qint64> at;
    QElapsedTimer clock;
    // Timed from the running message the start shows.
    QObject::connect(&app.ctx(), &AppContext::status_changed, [&](const QString& text) {
        // An invalid clock is one not yet started, so only the first matching message sets the
        // zero point.
        if (!clock.isValid() && text.endsWith(QStringLiteral("Startet...")))
            clock.start();
    });
    QObject::connect(&app.ctx(), &AppContext::status_colors_changed, [&](const QString& bg, const QString& fg) {
        colours.emplace_back(bg, fg);
        // A colour change ahead of the message is stored as -1 and so fails the check of at[0].
        at.push_back(clock.isValid() ? clock.elapsed() : -1);
    });
    std::vector<bool> outcomes;
    app.ctx().run_builder(request(rebuild, &outcomes));
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 15000));
    // More than two blink periods, so a timer left running after the end would add colours behind
    // the normal pair.
    QTest::qWait(200);

    ASSERT_GE(colours.size(), 4u);
    const std::pair<QString, QString> yellow{QStringLiteral("#ffe45c"), QStringLiteral("#111827")};
    const std::pair<QString, QString> dark{QStringLiteral("#111827"), QStringLiteral("#fff4a3")};
    const std::pair<QString, QString> normal{QStringLiteral("#ece9d8"), QStringLiteral("#111827")};
    EXPECT_EQ(colours[0], yellow);
    EXPECT_GE(at[0], 50);
    // Odd entries are dark and even ones yellow. The loop stops at the normal pair, which ends the
    // blinking and may come at any moment, so its gap is not checked.
    for (std::size_t i = 1; i + 1 < colours.size(); ++i) {
        if (colours[i] == normal)
            break;
        EXPECT_EQ(colours[i], i % 2 ? dark : yellow) << i;
        // The period is 80 ms, less some slack for coarse timers. A second timer would show up as
        // shorter gaps.
        EXPECT_GE(at[i] - at[i - 1], 70) << i;
    }
    EXPECT_EQ(colours.back(), normal);
    EXPECT_FALSE(runner->status().active);
}

TEST_F(BuilderRunnerTest, ContactSettingGoesToEveryRun)
{
    MusicLibraryApp& app = start_runner();
    std::vector<bool> outcomes;
    app.ctx().run_builder(request(rebuild, &outcomes));
    ASSERT_TRUE(wait_idle());
    // Changed between two runs of the same runner, so it must be read when a run starts. The
    // blanks around it check that the value is trimmed.
    app.ctx().settings()["generator_contact"] = "  ops@example.org ";
    app.ctx().run_builder(request({"--max-tracks", "4"}, &outcomes));
    ASSERT_TRUE(wait_idle());
    // The first run was over before the setting was made, so its arguments are just those of the
    // request.
    EXPECT_EQ(fake_args(0), "--reuse-json --verbose");
    EXPECT_EQ(fake_args(1), "--max-tracks 4 --contact ops@example.org");
    EXPECT_EQ(setting_text(Json::object(), "generator_contact", setting_defaults::generator_contact), "");
}

// Two ways to fail: the start goes wrong after the request was accepted, or no generator is found
// at all. Both must give one answer and one error dialog.
TEST_F(BuilderRunnerTest, GeneratorThatCannotRunAnswersFalseOnce)
{
    MusicLibraryApp& app = start_runner();

    // Not a program: starting fails after the request was taken.
    const fs::path text_file = dir / "not_a_program";
    write_text_file(text_file, "just some text\n");
    // With the execute bit set the file looks like a program, so the failure comes only from the
    // attempt to start it.
    fs::permissions(text_file, fs::perms::owner_all);
    use_program(text_file);
    std::vector<bool> outcomes;
    std::string log;
    app.ctx().run_builder(request(rebuild, &outcomes, &log));
    // Waits for both the answer and the dialog, since either may come first.
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty() && dialogs->count("error") > 0; }, 10000))
        << dialogs->transcript();
    // Time for a wrong second answer or dialog to arrive before they are counted.
    QTest::qWait(50);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->title, QStringLiteral("Generatorfehler"));
    EXPECT_TRUE(log.ends_with("\nGeneratorfehler\n")) << log;
    EXPECT_EQ(app.status_text(), QStringLiteral("Generatorfehler"));
    // Emptied so that the second half counts its own dialog alone.
    dialogs->clear();

    // Nothing to run at all: said before run_builder returns.
    fs::remove(dir / "program" / "velmora-catalog");
    outcomes.clear();
    app.ctx().run_builder(request(rebuild, &outcomes));
    // Read without running the event loop, so the callback must have been called inside
    // run_builder.
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    ASSERT_EQ(dialogs->count("error"), 1);
    EXPECT_EQ(dialogs->last("error")->text,
              QStringLiteral("Generator nicht gefunden:\n") + path_qs(dir / "program" / "build_music_library.py"));
    QTest::qWait(50);
    EXPECT_EQ(outcomes.size(), 1u);
}

// The fake still sits beside the program as velmora-catalog. The script in the working folder has
// to win over it.
TEST_F(BuilderRunnerTest, ScriptRunsWithPythonAndTheWorkingFoldersOwnComesFirst)
{
    MusicLibraryApp& app = start_runner();
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "no python3";
    const std::string script = "import sys\nprint('final tracks: 3 ' + ' '.join(sys.argv[1:]))\n";
    write_text_file(paths().root / "build_music_library.py", script);
    // The folder's own script is found when the folder is set.
    configure_paths(paths().root);
    std::vector<bool> outcomes;
    std::string log;
    app.ctx().run_builder(request(rebuild, &outcomes, &log));
    ASSERT_TRUE(wait_until([&] { return !outcomes.empty(); }, 15000));
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    const std::string python = ss(QStandardPaths::findExecutable(QStringLiteral("python3")));
    EXPECT_TRUE(log.starts_with("> " + python + " " + path_to_utf8(paths().root / "build_music_library.py")
                                + " --reuse-json --verbose\n\n"))
        << log;
    // The script prints its own arguments, so this line shows that they arrived and that its
    // output was logged.
    EXPECT_NE(log.find("final tracks: 3 --reuse-json --verbose\n"), std::string::npos) << log;
    // The fake writes a line for each start, so an empty list means it was passed over.
    EXPECT_TRUE(fake_starts().empty());
}

// Closing meets a run that would never end by itself, a waiting search and a waiting rebuild.
TEST_F(BuilderRunnerTest, ClosingAnswersEveryRequestOnceAndRebuildsOnItsOwn)
{
    MusicLibraryApp& app = start_runner();
    set_env("VELMORA_FAKE_BUILDER_MODE", std::string("hang"));
    // Rebuilds get a mode of their own, so the one left after closing can end although the other
    // runs hang.
    set_env("VELMORA_FAKE_BUILDER_REBUILD_MODE", std::string("print"));
    std::vector<bool> outcomes;
    app.ctx().run_builder(request({"--max-tracks", "9"}, &outcomes));
    // The pid alone is not enough: the log line shows that the fake is up and already in its mode.
    ASSERT_TRUE(wait_until([&] { return runner->child_pid() > 0 && fake_starts().size() == 1; }, 5000));
    // Noted before closing, for the check that the process has gone.
    const long long child = runner->child_pid();
    app.ctx().run_builder(request({"--max-tracks", "10"}, &outcomes));
    app.ctx().run_builder(request(rebuild, &outcomes));

    app.close_app();
    // Checked with no waiting, so close_app itself must have answered all three. The rebuild
    // answers false too, although it still runs later.
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(process_gone(child));
    // Asked for after closing: answered at once, never started.
    app.ctx().run_builder(request({"--max-tracks", "11"}, &outcomes));
    EXPECT_EQ(outcomes.size(), 4u);

    // The waiting rebuild runs on its own after the end.
    ASSERT_TRUE(wait_until([&] { return fake_starts().size() == 2; }, 10000)) << join(fake_log(), "\n");
    EXPECT_EQ(fake_args(1), "--reuse-json --verbose");
    // Even with the window destroyed, neither another start nor a late answer may follow.
    main_window.reset();
    QTest::qWait(100);
    EXPECT_EQ(fake_starts().size(), 2u);
    EXPECT_EQ(outcomes.size(), 4u);
}

// Four tracks are on offer and three are asked for, so the run must stop at the target and not
// when the supply ends.
TEST_F(BuilderRunnerTest, SearchWithTheRealGeneratorAddsNTracksAndTheSummarySaysN)
{
    using namespace searchtest;
    use_program(bin_dir() / "velmora-catalog");
    Json items = Json::array();
    for (int i = 1; i <= 4; ++i) {
        const std::string id = "tune" + std::to_string(i);
        // The tone value differs for each item, from 340 to 460, so the files are not copies of
        // one another.
        items.push_back(ia_item(id, "Runner Tune " + std::to_string(i), "Band " + std::to_string(i), CC0,
                                Json::array({ia_file(id + ".mp3", tone(12, 300 + 40 * i, "mp3"))})));
    }
    FakeArchive fake(Json{{"archive", {{"items", items}}}, {"commons", {{"pages", Json::array()}}}});
    // A proxy from the surrounding environment would take the requests away from the local fake
    // archive.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        set_env(proxy, std::nullopt);
    set_env("no_proxy", std::string("127.0.0.1,localhost"));
    set_env("VELMORA_ARCHIVE_URL", fake.archive_url());
    set_env("VELMORA_COMMONS_URL", fake.commons_url());
    set_env("VELMORA_HTTP_TIMEOUT", std::string("2"));

    // Starts from an empty catalog, so the library size equals the number of new tracks.
    MusicLibraryApp& app = start_runner(catalog_of({}));
    std::string log;
    SearchOptions options;
    options.on_log = [&log](const std::string& text) { log += text; };
    SearchValues values;
    values.new_tracks = 3;
    std::vector<std::pair<bool, SearchCounts>> results;
    run_search(app.ctx(), values, options, [&](bool ok, const SearchCounts& c) { results.emplace_back(ok, c); });
    // Generous, since a real generator fetches and handles audio here.
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }, 120000)) << log;

    ASSERT_TRUE(results[0].first) << log;
    EXPECT_EQ(results[0].second.new_tracks, 3);
    EXPECT_EQ(app.library().size(), 3u);
    // Counted from the log as a check independent of the search's own figures. Log, library,
    // dialog and status must all say 3.
    std::size_t accepted = 0;
    for (const std::string& line : split_lines(log))
        accepted += line.starts_with("accepted new track: ") ? 1 : 0;
    EXPECT_EQ(accepted, 3u) << log;
    ASSERT_EQ(dialogs->count("info"), 1) << dialogs->transcript();
    EXPECT_EQ(dialogs->last("info")->text,
              QStringLiteral("Suche abgeschlossen.\n\nSoll: 3 neue Titel ab 10 s\nNeue Titel: 3\n"
                             "Bekannte im Katalog: 0\nGesamt im Katalog: 3\n\nBitte bestaetigen."));
    EXPECT_EQ(runner->status().found, 3);
}
