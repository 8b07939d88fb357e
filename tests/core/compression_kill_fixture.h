#pragma once
// Kill trials of a compression run: a fresh working folder with short
// tracks, the run started as a child (the test program itself, filtered to
// one child test that reads its working folder from the environment), and
// the check that the catalog names, for every record, a file that exists and
// holds the whole track.

#include "compression_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vel::test {

inline constexpr const char* KILL_CHILD_ROOT = "VELMORA_COMPRESSION_CHILD_ROOT";

struct KillTrack {
    std::string id;
    std::string name;
    double seconds;
};

class CompressionKillTrials : public ::testing::Test {
protected:
    static const std::vector<KillTrack>& tracks()
    {
        static const std::vector<KillTrack> list = {{"w", "w.wav", 1.5}, {"m", "m.mp3", 1}, {"f", "f.flac", 1}};
        return list;
    }
    // The sources are made once per program and copied for every trial.
    static TempDir& templates()
    {
        static TempDir dir;
        static const bool made = [] {
            for (const KillTrack& t : tracks())
                if (!make_source(dir.path() / t.name, t.seconds)) return false;
            return true;
        }();
        EXPECT_TRUE(made) << "sources";
        return dir;
    }

    void SetUp() override
    {
        if (!find_ffmpeg() || !find_ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        templates();
    }

    // A fresh working folder with the first `count` tracks and their records.
    void fresh(std::size_t count)
    {
        ++trial_;
        root_ = make_working_folder(dir_ / ("trial" + std::to_string(trial_)), catalog_of({}));
        std::vector<Json> records;
        for (std::size_t i = 0; i < count; ++i) {
            const KillTrack& t = tracks()[i];
            fs::create_directories(paths().tracks_dir);
            fs::copy_file(templates().path() / t.name, paths().tracks_dir / t.name);
            records.push_back(track_record(t.id, "Title " + t.id, paths().tracks_dir / t.name, t.seconds));
        }
        write_text_file(paths().catalog, dump_json(catalog_of(records)));
    }

    std::unique_ptr<QProcess> start_child(const std::string& child_test,
                                          const std::vector<std::pair<const char*, std::string>>& env)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(KILL_CHILD_ROOT), path_qs(root_));
        for (const auto& [name, value] : env) environment.insert(QString::fromLatin1(name), qs(value));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QCoreApplication::applicationFilePath(), {qs("--gtest_filter=" + child_test)});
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
            const KillTrack& t = tracks()[i];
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

} // namespace vel::test
