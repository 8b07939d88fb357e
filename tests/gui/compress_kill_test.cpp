// A compression run as the window makes it, killed at every step of its work
// (VELMORA_KILL_AT): its records come from the loaded library, its commits go
// through the library's catalog writer and their outcome comes from that
// write's completion. The catalog must still name, for every record, a file
// that exists and holds the whole track, and a second run must finish the
// work.
//
// The run is this test program itself, started again as a child that only
// runs CompressWindowKillChild.Run.

#include "core/compression_kill_fixture.h"

#include "compress/library_catalog.h"
#include "core/background_jobs.h"
#include "core/compression_run.h"
#include "library/library.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

namespace vel::test {
namespace {

constexpr const char* CHILD_TEST = "CompressWindowKillChild.Run";
constexpr const char* CHILD_FFMPEG = "VELMORA_COMPRESSION_CHILD_FFMPEG";

TEST(CompressWindowKillChild, Run)
{
    const char* root = std::getenv(KILL_CHILD_ROOT);
    if (!root) GTEST_SKIP() << "only as the child of the kill tests";
    configure_paths(path_from_utf8(root));
    BackgroundJobs jobs;
    Library library(jobs);
    ASSERT_TRUE(library.load().ok);
    LibraryCommits commits(library);
    std::vector<std::string> keys;
    std::vector<Json> views;
    for (const RecordPtr& record : library.records()) {
        keys.push_back(record_identity(*record));
        views.push_back(compression_record_view(*record));
    }
    CompressionRunOptions options;
    options.parallel = 1;
    options.commit_interval_ms = 0; // a commit per track: every step of each is met
    options.records = std::move(views);
    if (const char* ffmpeg = std::getenv(CHILD_FFMPEG)) options.ffmpeg = path_from_utf8(ffmpeg);
    CompressionRunResult result;
    QEventLoop loop;
    std::jthread worker([&] {
        LibraryCompressionCatalog catalog(QPointer<LibraryCommits>(&commits), {});
        options.catalog = &catalog;
        result = compress_records_by_keys(keys, std::nullopt, {}, false, options);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.changed, static_cast<int>(keys.size()));
    EXPECT_TRUE(library.flush_writes(30000));
}

using CompressWindowKill = CompressionKillTrials;

TEST_F(CompressWindowKill, AKillAtAnyStepLosesNothing)
{
    constexpr std::size_t count = 2;
    // The second track's encoder runs while the first result is committed,
    // so the run makes two writes and deletes between them.
    const fs::path slow = dir_ / "ffmpeg";
    write_text_file(slow, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in */m.mp3) sleep 0.3 ;; esac; done\nexec '"
                              + path_to_utf8(*find_ffmpeg()) + "' \"$@\"\n");
    fs::permissions(slow, fs::perms::owner_all);
    bool finished = false;
    for (int step = 1; step < 80 && !finished; ++step) {
        fresh(count);
        std::unique_ptr<QProcess> child =
            start_child(CHILD_TEST, {{"VELMORA_KILL_AT", std::to_string(step)}, {CHILD_FFMPEG, path_to_utf8(slow)}});
        ASSERT_TRUE(child->waitForFinished(60000));
        finished = child->exitStatus() == QProcess::NormalExit;
        if (finished) {
            EXPECT_EQ(child->exitCode(), 0) << child->readAll().toStdString();
            EXPECT_GT(step, 10) << "a whole run passes the steps of two tracks";
            const Json summary = stored_top("last_compression");
            EXPECT_EQ(summary["changed"], 2) << "the summary came with the last write";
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

} // namespace
} // namespace vel::test
