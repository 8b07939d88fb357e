// Two writers on one folder: a run that fails never takes away the files of
// a run that succeeded, and two runs at once leave one consistent library.
#include "generator_process.h"

#include <QLockFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace gentest;

TEST(ConcurrentRuns, FailedDemoNeverRemovesFilesThatAnotherRunCommitted)
{
    Folder f;
    // Run A starts while "run B" (this test) holds the catalog lock ...
    QLockFile lock(QString::fromStdString(f.catalog.string() + ".lock"));
    ASSERT_TRUE(lock.tryLock(0));
    QProcess a;
    a.start(generator_binary(), f.demo(2));
    ASSERT_TRUE(a.waitForStarted(10000));
    // ... and commits tracks of the same names while A waits for the lock.
    fs::create_directories(f.tracks);
    const std::vector<std::string> names = {"demo_01_calm_sine.flac", "demo_02_major_chord.flac"};
    vel::Json records = vel::Json::array();
    for (const auto& name : names) {
        std::ofstream(f.tracks / name, std::ios::binary) << "committed by B";
        records.push_back({{"track_id", "b-" + name}, {"title", name}, {"local_path", "assets/music_cache/tracks/" + name}});
    }
    f.write_catalog(vel::dump_json(vel::Json{{"records", records}, {"tracks", records.size()}}));
    ASSERT_TRUE(a.waitForFinished(60000));
    EXPECT_NE(a.exitCode(), 0) << "A cannot get the lock and fails";
    lock.unlock();
    for (const auto& name : names) {
        EXPECT_TRUE(fs::exists(f.tracks / name)) << name << " was removed";
        EXPECT_TRUE(slurp(f.tracks / name) == "committed by B") << name << " was replaced";
    }
    EXPECT_EQ(leftovers(f), std::vector<std::string>{});
}

TEST(ConcurrentRuns, TwoDemosAtOnceLeaveOneConsistentLibrary)
{
    Folder f;
    QProcess first, second;
    first.start(generator_binary(), f.demo(3));
    second.start(generator_binary(), f.demo(3));
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const vel::CatalogRead read = vel::CatalogFile(f.catalog).read();
    ASSERT_TRUE(read.document) << read.error;
    EXPECT_EQ(vel::field(*read.document, "records").size(), 3u) << "the same tracks are not added twice";
    EXPECT_TRUE(records_without_file(f, *read.document).empty());
    EXPECT_EQ(leftovers(f), std::vector<std::string>{});
    // Both put in place a set of their own, one after the other: never a
    // mix; a set that shows the first run's catalog is mended by the next run.
    const auto state = gen::output_set_state(f.cache, read.bytes_sha1);
    EXPECT_NE(state, gen::OutputSetState::mixed);
    if (state != gen::OutputSetState::consistent) {
        ASSERT_EQ(run_generator(f.rebuild()).code, 0);
    }
    EXPECT_EQ(output_set_problem(f), "");
}
