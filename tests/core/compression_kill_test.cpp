// A compression run killed at every step of its work (VELMORA_KILL_AT), and
// once with kill -9 from outside while tracks are encoded in parallel: the
// catalog must still name, for every record, a file that exists and holds
// the whole track, and a second run must finish the work.
//
// The run is this test program itself, started again as a child that only
// runs CompressionKillChild.Run.

#include "compression_kill_fixture.h"

#include "core/compression_run.h"

#include <map>
#include <thread>

namespace vel::test {
namespace {

constexpr const char* CHILD_PARALLEL = "VELMORA_COMPRESSION_CHILD_PARALLEL";
constexpr const char* CHILD_TEST = "CompressionKillChild.Run";

TEST(CompressionKillChild, Run)
{
    const char* root = std::getenv(KILL_CHILD_ROOT);
    if (!root) GTEST_SKIP() << "only as the child of the kill tests";
    configure_paths(path_from_utf8(root));
    CompressionRunOptions options;
    const char* parallel = std::getenv(CHILD_PARALLEL);
    options.parallel = parallel ? std::atoi(parallel) : 1;
    const CompressionRunResult result =
        compress_records_by_keys(identities_of(stored_records()), std::nullopt, {}, false, options);
    EXPECT_TRUE(result.error.empty()) << result.error;
}

using CompressionKill = CompressionKillTrials;

TEST_F(CompressionKill, AKillAtAnyStepLosesNothing)
{
    constexpr std::size_t count = 2;
    bool finished = false;
    for (int step = 1; step < 60 && !finished; ++step) {
        fresh(count);
        std::unique_ptr<QProcess> child = start_child(CHILD_TEST, {{"VELMORA_KILL_AT", std::to_string(step)}});
        ASSERT_TRUE(child->waitForFinished(60000));
        finished = child->exitStatus() == QProcess::NormalExit;
        if (finished) {
            EXPECT_EQ(child->exitCode(), 0) << child->readAll().toStdString();
            EXPECT_GT(step, 10) << "a whole run passes the steps of two tracks";
        }
        expect_nothing_lost(count, "killed at step " + std::to_string(step));
        // What the kill left is finished by the next run.
        const CompressionRunResult again =
            compress_records_by_keys(identities_of(stored_records()), std::nullopt, {}, false, {});
        EXPECT_TRUE(again.error.empty()) << again.error;
        expect_nothing_lost(count, "run again after step " + std::to_string(step));
        for (const Json& record : stored_records())
            EXPECT_EQ(record["compression_status"], "compressed") << "step " << step;
        EXPECT_TRUE(files_containing(paths().tracks_dir, ".part.").empty()) << "step " << step;
    }
    EXPECT_TRUE(finished) << "the run never got to its end";
}

TEST_F(CompressionKill, KilledFromOutsideWhileTracksAreEncoded)
{
    constexpr std::size_t count = 3;
    fresh(count);
    std::unique_ptr<QProcess> child = start_child(CHILD_TEST, {{CHILD_PARALLEL, "3"}});
    // Kill once the first result is being written.
    ASSERT_TRUE(wait_until([&] { return !files_containing(paths().tracks_dir, "_vel").empty(); }, 30000));
    child->kill();
    ASSERT_TRUE(child->waitForFinished(10000));
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
    expect_nothing_lost(count, "after kill -9");
    // The encoders died with the run: nothing goes on writing.
    const auto left = files_containing(paths().tracks_dir, ".part.");
    std::map<fs::path, std::uint64_t> sizes;
    for (const fs::path& f : left) sizes[f] = vel::file_size(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const fs::path& f : left) EXPECT_EQ(vel::file_size(f), sizes[f]) << path_to_utf8(f);

    const CompressionRunResult again =
        compress_records_by_keys(identities_of(stored_records()), std::nullopt, {}, false, {});
    EXPECT_TRUE(again.error.empty()) << again.error;
    expect_nothing_lost(count, "run again");
    EXPECT_TRUE(files_containing(paths().tracks_dir, ".part.").empty());
}

} // namespace
} // namespace vel::test
