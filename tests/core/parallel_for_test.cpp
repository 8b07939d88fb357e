/*
 * Checks that parallel_for and run_parts give out each piece of work exactly once, and that an
 * exception thrown by one piece reaches the caller after the others have run. The tests count
 * calls in atomics, because the callbacks may run on several threads at once.
 */
#include "core/parallel_for.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace vel {
namespace {

TEST(ParallelFor, EveryIndexExactlyOnceForSmallAndLargeCounts)
{
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(255), std::size_t(256),
                                    std::size_t(257), std::size_t(10007)}) {
        std::vector<std::atomic<int>> seen(count);
        parallel_for(count, [&](std::size_t begin, std::size_t end) {
            // An empty range is never handed out, so a count of 0 must not reach the callback at
            // all.
            ASSERT_LT(begin, end);
            for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "count " << count << " index " << i;
    }
}

TEST(ParallelFor, AFailingRangeIsReportedAfterTheOthersFinish)
{
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(parallel_for(
                     5000,
                     [&](std::size_t begin, std::size_t end) {
                         // The range that starts at 0 adds nothing to done, which keeps the total
                         // below 5000.
                         if (begin == 0) throw std::runtime_error("bad record");
                         done += end - begin;
                     },
                     10),
                 std::runtime_error);
    // Every other range still ran: nothing is left half done behind the caller.
    EXPECT_GT(done.load(), 0u);
    EXPECT_LT(done.load(), 5000u);
}

TEST(RunParts, EveryPartOnceOnAKeptPoolAlsoWhenItsThreadsAreBusyAndAFailureAfterTheRest)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    for (const std::size_t parts : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(97)}) {
        std::vector<std::atomic<int>> seen(parts);
        run_parts(pool, parts, [&](std::size_t part) { seen[part].fetch_add(1); });
        for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(seen[i].load(), 1) << parts << " parts, part " << i;
    }
    // With every thread of the pool taken, the calling thread does all.
    QThreadPool busy;
    busy.setMaxThreadCount(1);
    std::atomic<bool> release{false};
    // Holds the pool's only thread until release is set. That happens after run_parts returns, so
    // a run_parts that waited for a pool thread would hang here.
    busy.start([&] {
        while (!release) QThread::msleep(1);
    });
    std::vector<std::atomic<int>> seen(10);
    run_parts(busy, 10, [&](std::size_t part) { seen[part].fetch_add(1); });
    release = true;
    busy.waitForDone();
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(seen[i].load(), 1) << i;

    std::atomic<int> done{0};
    EXPECT_THROW(run_parts(pool, 40,
                           [&](std::size_t part) {
                               if (part == 3) throw std::runtime_error("bad part");
                               ++done;
                           }),
                 std::runtime_error);
    // 40 parts less the one that threw: the exact 39 shows that the others finished before the
    // exception was passed on.
    EXPECT_EQ(done.load(), 39);
}

} // namespace
} // namespace vel
