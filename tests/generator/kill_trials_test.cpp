// The real binary killed at every step of its writes (VELMORA_KILL_AT), then
// run again: the catalog stays readable and never names a missing file, and
// the next run leaves no temporary file and one consistent output set.
#include "generator_process.h"

#include <gtest/gtest.h>

#include <regex>

using namespace gentest;

namespace {

// The steps of one uninterrupted run, in order, as the binary reports them.
std::vector<std::string> fault_points(const QStringList& args)
{
    const RunResult r = run_generator(args, {{"VELMORA_FAULT_TRACE", "1"}});
    std::vector<std::string> steps;
    if (r.code != 0)
        return steps;
    const std::regex line("fault point ([0-9]+): ([^\n]*)");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line); it != std::sregex_iterator(); ++it)
        steps.push_back((*it)[2].str());
    return steps;
}

int count_fault_points(const QStringList& args) { return static_cast<int>(fault_points(args).size()); }

// What must hold right after a kill, before anything repairs.
void expect_catalog_usable(const Folder& f, const std::string& where)
{
    const vel::CatalogRead read = vel::CatalogFile(f.catalog).read();
    ASSERT_TRUE(read.document) << where << ": " << read.error;
    EXPECT_TRUE(records_without_file(f, *read.document).empty()) << where;
}

void expect_clean_after_next_run(const Folder& f, const QStringList& next, const std::string& where)
{
    const RunResult again = run_generator(next);
    ASSERT_EQ(again.code, 0) << where << ": " << again.err;
    EXPECT_EQ(leftovers(f), std::vector<std::string>{}) << where;
    EXPECT_EQ(output_set_problem(f), "") << where;
    const vel::CatalogRead read = vel::CatalogFile(f.catalog).read();
    ASSERT_TRUE(read.document) << where;
    EXPECT_TRUE(records_without_file(f, *read.document).empty()) << where;
}

} // namespace

TEST(KillTrials, RebuildKilledAtEveryStep)
{
    Folder f;
    ASSERT_EQ(run_generator(f.demo(2)).code, 0);
    const int steps = count_fault_points(f.rebuild());
    ASSERT_GT(steps, 20) << "every write reports its steps";
    for (int k = 1; k <= steps; ++k) {
        const std::string where = "rebuild killed at step " + std::to_string(k) + " of " + std::to_string(steps);
        const RunResult killed = run_generator(f.rebuild(), {{"VELMORA_KILL_AT", std::to_string(k)}});
        ASSERT_TRUE(killed.killed()) << where << ": " << killed.err;
        expect_catalog_usable(f, where);
        expect_clean_after_next_run(f, f.rebuild(), where);
    }
}

TEST(KillTrials, DemoKilledAtEveryStep)
{
    Folder f;
    ASSERT_EQ(run_generator(f.demo(1)).code, 0);
    // Each killed run adds a second track to a library of one.
    const int steps = count_fault_points(f.demo(2));
    ASSERT_GT(steps, 20);
    for (int k = 1; k <= steps; ++k) {
        const std::string where = "demo killed at step " + std::to_string(k) + " of " + std::to_string(steps);
        const RunResult killed = run_generator(f.demo(2), {{"VELMORA_KILL_AT", std::to_string(k)}});
        ASSERT_TRUE(killed.killed()) << where << ": " << killed.err;
        expect_catalog_usable(f, where);
        // The next run is mostly the application's rebuild, now and then a demo.
        expect_clean_after_next_run(f, k % 4 == 1 ? f.demo(2) : f.rebuild(), where);
    }
}

TEST(KillTrials, AMixedOutputSetIsRepairedEvenByARunThatFails)
{
    Folder f;
    ASSERT_EQ(run_generator(f.demo(2)).code, 0);
    // A rebuild killed half way through putting its outputs in place: after
    // the third of nine renames.
    const auto steps = fault_points(f.rebuild());
    int renamed = 0, kill_at = 0;
    for (std::size_t i = 0; i < steps.size() && !kill_at; ++i)
        if (steps[i] == "renamed over the target" && ++renamed == 3)
            kill_at = static_cast<int>(i) + 2;
    ASSERT_GT(kill_at, 0);
    // The application changed a title meanwhile, so old and new outputs differ.
    vel::CatalogFile(f.catalog).modify([](vel::Json& document) {
        document["records"][0]["title"] = "Renamed by the application";
        return true;
    });
    ASSERT_TRUE(run_generator(f.rebuild(), {{"VELMORA_KILL_AT", std::to_string(kill_at)}}).killed());
    ASSERT_EQ(output_set_problem(f), "output set is mixed");
    // A search that reaches no archive changes no record, but mends the outputs.
    const RunResult r = run_generator({QStringLiteral("--max-tracks"), QStringLiteral("5"), QStringLiteral("--append-existing"),
                                       QStringLiteral("--verbose"), QStringLiteral("--root"), f.root_arg()},
                                      {{"VELMORA_ARCHIVE_URL", "http://127.0.0.1:9/ia"},
                                       {"VELMORA_COMMONS_URL", "http://127.0.0.1:9/commons"},
                                       {"VELMORA_HTTP_TIMEOUT", "1"}});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("writing them again"), std::string::npos) << r.out;
    EXPECT_EQ(output_set_problem(f), "");
    EXPECT_EQ(leftovers(f), std::vector<std::string>{});
}
