// A compression run killed at every step of its work (VELMORA_KILL_AT), and
// once with kill -9 from outside while tracks are encoded in parallel: the
// catalog must still name, for every record, a file that exists and holds
// the whole track, and a second run must finish the work.
//
// The run is this test program itself, started again as a child that only
// runs CompressionKillChild.Run.

#include "compression_fixture.h"

#include "core/compression_run.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <thread>

namespace vel::test {
namespace {

constexpr const char* CHILD_ROOT = "VELMORA_COMPRESSION_CHILD_ROOT";
constexpr const char* CHILD_PARALLEL = "VELMORA_COMPRESSION_CHILD_PARALLEL";

TEST(CompressionKillChild, Run)
{
    const char* root = std::getenv(CHILD_ROOT);
    if (!root) GTEST_SKIP() << "only as the child of the kill tests";
    configure_paths(path_from_utf8(root));
    CompressionRunOptions options;
    const char* parallel = std::getenv(CHILD_PARALLEL);
    options.parallel = parallel ? std::atoi(parallel) : 1;
    const CompressionRunResult result =
        compress_records_by_keys(identities_of(stored_records()), std::nullopt, {}, false, options);
    EXPECT_TRUE(result.error.empty()) << result.error;
}

struct Track {
    std::string id;
    std::string name;
    double seconds;
};

class CompressionKill : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!find_ffmpeg() || !find_ffprobe()) return;
        // The sources are made once and copied for every trial.
        for (const Track& t : tracks())
            ASSERT_TRUE(make_source(templates().path() / t.name, t.seconds)) << t.name;
    }
    static TempDir& templates()
    {
        static TempDir dir;
        return dir;
    }
    static const std::vector<Track>& tracks()
    {
        static const std::vector<Track> list = {{"w", "w.wav", 1.5}, {"m", "m.mp3", 1}, {"f", "f.flac", 1}};
        return list;
    }

    void SetUp() override
    {
        if (!find_ffmpeg() || !find_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    // A fresh working folder with the tracks and their records.
    void fresh(std::size_t count)
    {
        ++trial_;
        root_ = make_working_folder(dir_ / ("trial" + std::to_string(trial_)), catalog_of({}));
        std::vector<Json> records;
        for (std::size_t i = 0; i < count; ++i) {
            const Track& t = tracks()[i];
            fs::create_directories(paths().tracks_dir);
            fs::copy_file(templates().path() / t.name, paths().tracks_dir / t.name);
            records.push_back(track_record(t.id, "Title " + t.id, paths().tracks_dir / t.name, t.seconds));
        }
        write_text_file(paths().catalog, dump_json(catalog_of(records)));
    }

    QProcess* start_child(const std::vector<std::pair<const char*, std::string>>& env)
    {
        auto* process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(CHILD_ROOT), path_qs(root_));
        for (const auto& [name, value] : env) environment.insert(QString::fromLatin1(name), qs(value));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=CompressionKillChild.Run")});
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Every record names a file that exists and holds its whole track.
    void expect_nothing_lost(std::size_t count, const std::string& when)
    {
        SCOPED_TRACE(when);
        const CatalogRead read = CatalogFile(paths().catalog).read();
        ASSERT_TRUE(read.document) << read.error;
        const std::vector<Json> records = stored_records();
        ASSERT_EQ(records.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const Track& t = tracks()[i];
            const Json& record = records[i];
            EXPECT_EQ(string_field(record, "track_id"), t.id);
            const fs::path file = local_track_path(record);
            ASSERT_TRUE(fs::is_regular_file(file)) << path_to_utf8(file);
            EXPECT_FALSE(contains(path_to_utf8(file.filename()), ".part")) << path_to_utf8(file);
            EXPECT_NEAR(probe_file(file).duration, t.seconds, 0.1) << path_to_utf8(file);
        }
    }

    TempDir dir_;
    fs::path root_;
    int trial_ = 0;
};

TEST_F(CompressionKill, AKillAtAnyStepLosesNothing)
{
    constexpr std::size_t count = 2;
    bool finished = false;
    for (int step = 1; step < 60 && !finished; ++step) {
        fresh(count);
        std::unique_ptr<QProcess> child(start_child({{"VELMORA_KILL_AT", std::to_string(step)}}));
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
    std::unique_ptr<QProcess> child(start_child({{CHILD_PARALLEL, "3"}}));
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
