// The ffplay engine against the real ffplay: command lines, positions, the
// transport's mapping onto processes, sound really produced, bad input.

#include "audio/ffplay_player.h"
#include "audio_fixtures.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <csignal>
#include <cmath>
#include <limits>

using namespace vel;
using namespace vel::testing;

namespace {

class FfplayPlayerTest : public ::testing::Test {
protected:
    // The tones are only read, so one pair serves the whole suite.
    static void SetUpTestSuite()
    {
        tones_ = new QTemporaryDir;
        const fs::path dir(tones_->path().toStdU16String());
        make_sine(dir / "tone.wav", 3.0);
        // Long enough never to end by itself while a test looks at it, however
        // slow the machine is.
        make_sine(dir / "long.wav", LONG_SECONDS);
    }
    static void TearDownTestSuite()
    {
        delete tones_;
        tones_ = nullptr;
    }
    void SetUp() override
    {
        const fs::path dir(tones_->path().toStdU16String());
        wav = dir / "tone.wav";
        long_wav = dir / "long.wav";
        ASSERT_TRUE(fs::exists(wav) && fs::exists(long_wav)) << "the suite's tones are missing";
    }
    void TearDown() override { EXPECT_TRUE(ffplay_children().empty()) << "an ffplay outlived the test"; }

    // The running child's "-ss" value, or "" without one.
    static std::string ss_of(const FfplayAudioPlayer& p)
    {
        const auto cmd = process_cmdline(p.process_id());
        for (std::size_t i = 0; i + 1 < cmd.size(); ++i)
            if (cmd[i] == "-ss")
                return cmd[i + 1];
        return {};
    }

    // A program that ignores the polite request to end.
    fs::path stubborn_program()
    {
        const fs::path stubborn = folder.root() / "stubborn";
        write_bytes(stubborn, "#!/bin/sh\ntrap '' TERM\nexec sleep 30\n");
        fs::permissions(stubborn, fs::perms::owner_all);
        return stubborn;
    }
    // Starts it in `p`; returns its pid once it has become `sleep`, so the trap is set.
    long long start_stubborn(FfplayAudioPlayer& p)
    {
        const fs::path stubborn = stubborn_program();
        p.set_program_finder([stubborn] { return std::optional<fs::path>(stubborn); });
        p.open(wav);
        p.play();
        EXPECT_TRUE(p.is_running());
        const long long pid = p.process_id();
        const fs::path cmdline = fs::path("/proc") / std::to_string(pid) / "cmdline";
        EXPECT_TRUE(wait_until([&] { return read_bytes(cmdline).starts_with(std::string("sleep\0", 6)); }, 10000));
        return pid;
    }

    static constexpr double LONG_SECONDS = 30.0;
    static inline QTemporaryDir* tones_ = nullptr;
    WorkingFolder folder;
    fs::path wav;
    fs::path long_wav;
};

TEST_F(FfplayPlayerTest, CommandLineWritesStartOnlyAboveFiftyMilliseconds)
{
    FfplayAudioPlayer p;
    p.open(wav);
    const QString file = qpath(wav);
    const QStringList head{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-nostats"),     QStringLiteral("-nodisp"),   QStringLiteral("-autoexit"),
                           QStringLiteral("-vn"),          QStringLiteral("-volume"),   QStringLiteral("80")};
    struct Case {
        double start;
        QStringList tail;
    } cases[] = {
        {0.0, {file}},
        {0.05, {file}},
        {0.051, {QStringLiteral("-ss"), QStringLiteral("0.051"), file}},
        {12.5, {QStringLiteral("-ss"), QStringLiteral("12.500"), file}},
        {61.23456, {QStringLiteral("-ss"), QStringLiteral("61.235"), file}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.ffplay_arguments(c.start), head + c.tail) << c.start;
}

TEST_F(FfplayPlayerTest, RelativePathIsHandedOverAbsolute)
{
    FfplayAudioPlayer p;
    p.open("-tone.wav"); // would read as an option if passed as it is
    EXPECT_EQ(p.ffplay_arguments(0).last(), qpath(folder.root() / "-tone.wav"));
    EXPECT_EQ(p.URL(), QStringLiteral("-tone.wav"));
}

TEST_F(FfplayPlayerTest, BoundedPositionAndVolumeLimits)
{
    FfplayAudioPlayer p;
    p.duration_hint = 10.0;
    p.open(wav);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in, with_duration, without_duration;
    } cases[] = {{-3, 0, 0}, {5.5, 5.5, 5.5}, {15, 10, 15}, {1e9, 10, 1e9}, {nan, 0, 0}, {inf, 10, 0}, {-inf, 0, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(p._bounded_position(c.in), c.with_duration) << c.in;
    p.duration_hint = 0;
    p.open(wav);
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(p._bounded_position(c.in), c.without_duration) << c.in;

    p.duration_hint = -4; // a negative hint counts as no duration
    p.open(wav);
    EXPECT_EQ(p.currentMedia.duration(), 0.0);

    struct Vol {
        double in;
        int out;
    } volumes[] = {{150, 100}, {-5, 0}, {79.9, 79}, {40, 40}, {nan, 0}};
    for (const auto& v : volumes) {
        p.settings.set_volume(v.in);
        EXPECT_EQ(p.settings.volume(), v.out) << v.in;
        EXPECT_EQ(p.ffplay_arguments(0)[8], QString::number(v.out));
    }
}

TEST_F(FfplayPlayerTest, OneProcessAtATimeInTheWorkingFolder)
{
    FfplayAudioPlayer p;
    p.duration_hint = LONG_SECONDS;
    EXPECT_NO_THROW(p.play()); // nothing open: nothing happens
    EXPECT_FALSE(p.is_running());

    p.set_URL(qpath(long_wav));
    EXPECT_TRUE(p.is_open);
    EXPECT_FALSE(p.is_running()); // open does not start playback
    p.controls.play();
    ASSERT_TRUE(p.is_running());
    const long long pid = p.process_id();
    EXPECT_EQ(process_cwd(pid), folder.root());
    const auto cmd = process_cmdline(pid);
    ASSERT_FALSE(cmd.empty());
    EXPECT_EQ(cmd.back(), long_wav.string());
    EXPECT_EQ(ss_of(p), "");

    p.controls.play(); // already running: no second process
    EXPECT_EQ(p.process_id(), pid);
    EXPECT_EQ(ffplay_children().size(), 1u);

    p.controls.stop();
    EXPECT_FALSE(p.is_running());
    EXPECT_TRUE(ffplay_gone());
    EXPECT_EQ(p.controls.currentPosition(), 0.0);
    EXPECT_TRUE(p.is_open); // stop keeps the file

    p.controls.play(); // starts the same file from 0 again
    ASSERT_TRUE(p.is_running());
    EXPECT_EQ(ss_of(p), "");
    p.close();
    EXPECT_FALSE(p.is_running());
    EXPECT_FALSE(p.is_open);
    EXPECT_TRUE(p.URL().isEmpty());
}

TEST_F(FfplayPlayerTest, PauseFreezesThePositionAndResumeStartsThere)
{
    FfplayAudioPlayer p;
    p.duration_hint = LONG_SECONDS;
    p.open(long_wav);
    p.pause(); // nothing runs: flag only
    EXPECT_TRUE(p.is_paused);
    EXPECT_FALSE(p.is_running());
    p.play();
    EXPECT_FALSE(p.is_paused);
    EXPECT_EQ(ss_of(p), ""); // the unchanged base position 0

    ASSERT_TRUE(wait_until([&] { return p.controls.currentPosition() > 0.3; }, 10000)) << "the position stands still";
    p.controls.pause();
    EXPECT_TRUE(p.is_paused);
    EXPECT_FALSE(p.is_running());
    EXPECT_TRUE(ffplay_gone());
    const double frozen = p.controls.currentPosition();
    EXPECT_GT(frozen, 0.3);
    EXPECT_LT(frozen, 10.0); // the played time, not the duration
    // Time must pass to show that the position does not follow it.
    QThread::msleep(200);
    EXPECT_DOUBLE_EQ(p.controls.currentPosition(), frozen); // frozen while paused

    p.settings.set_volume(50); // paused: stored, no process
    EXPECT_FALSE(p.is_running());

    p.controls.play(); // resume
    ASSERT_TRUE(p.is_running());
    EXPECT_EQ(ss_of(p), QString::number(frozen, 'f', 3).toStdString());
    EXPECT_EQ(process_cmdline(p.process_id())[9], "50");
    p.stop();
}

TEST_F(FfplayPlayerTest, SeekRestartsARunningTrackAndOnlyStoresOtherwise)
{
    FfplayAudioPlayer p;
    p.duration_hint = LONG_SECONDS;
    p.open(long_wav);
    p.controls.set_currentPosition(1.25); // not running: stored for the next play
    EXPECT_FALSE(p.is_running());
    EXPECT_DOUBLE_EQ(p.controls.currentPosition(), 1.25);
    p.play();
    EXPECT_EQ(ss_of(p), "1.250");
    const long long first = p.process_id();

    p.controls.set_currentPosition(-7); // negative: from the start, no -ss
    ASSERT_TRUE(p.is_running());
    EXPECT_NE(p.process_id(), first);
    EXPECT_EQ(ss_of(p), "");
    EXPECT_EQ(ffplay_children().size(), 1u);

    p.controls.set_currentPosition(std::numeric_limits<double>::quiet_NaN()); // counts as 0
    EXPECT_EQ(ss_of(p), "");

    p.controls.set_currentPosition(99); // beyond the end: the duration, ffplay ends at once
    EXPECT_DOUBLE_EQ(p.base_position(), LONG_SECONDS);
    ASSERT_TRUE(wait_until([&] { return !p.is_running(); }, 10000));
    EXPECT_DOUBLE_EQ(p.controls.currentPosition(), LONG_SECONDS);
}

TEST_F(FfplayPlayerTest, NaturalEndReadsAsDurationOrAsLastStartOffset)
{
    const fs::path short_wav = folder.root() / "short.wav";
    make_sine(short_wav, 0.6);
    FfplayAudioPlayer p;
    p.duration_hint = 0.6;
    p.open(short_wav);
    p.play();
    ASSERT_TRUE(wait_until([&] { return !p.is_running(); }, 15000));
    EXPECT_DOUBLE_EQ(p.controls.currentPosition(), 0.6);

    p.duration_hint = 0; // no duration: the start offset of the last process
    p.open(short_wav);
    p.seek(0.3);
    p.play();
    ASSERT_TRUE(wait_until([&] { return !p.is_running(); }, 15000));
    EXPECT_DOUBLE_EQ(p.controls.currentPosition(), 0.3);
    p.play(); // a later play starts again at that offset
    EXPECT_EQ(ss_of(p), "0.300");
    p.stop();
}

TEST_F(FfplayPlayerTest, VolumeChangeRestartsARunningTrackAtItsPosition)
{
    FfplayAudioPlayer p;
    p.duration_hint = LONG_SECONDS;
    p.open(long_wav);
    p.play();
    ASSERT_TRUE(wait_until([&] { return p.controls.currentPosition() > 0.3; }, 10000)) << "the position stands still";
    const long long first = p.process_id();
    p.settings.set_volume(40);
    ASSERT_TRUE(p.is_running());
    EXPECT_NE(p.process_id(), first);
    const auto cmd = process_cmdline(p.process_id());
    EXPECT_EQ(cmd[9], "40");
    const double ss = std::stod(ss_of(p));
    EXPECT_GT(ss, 0.25);
    EXPECT_LT(ss, 10.0);
    EXPECT_EQ(ffplay_children().size(), 1u);
}

TEST_F(FfplayPlayerTest, BadFilesEndLikeANaturalEnd)
{
    const fs::path garbage = folder.root() / "garbage.wav";
    write_bytes(garbage, std::string(4096, '\x5a'));
    const fs::path missing = folder.root() / "nowhere.wav";
    for (const auto& file : {garbage, missing}) {
        FfplayAudioPlayer p;
        p.duration_hint = 42.0;
        p.open(file);
        EXPECT_NO_THROW(p.play());
        ASSERT_TRUE(wait_until([&] { return !p.is_running(); }, 15000)) << file;
        EXPECT_DOUBLE_EQ(p.controls.currentPosition(), 42.0);
    }
    // A huge offset without a duration is handed over as it is; ffplay ends.
    FfplayAudioPlayer p;
    p.open(wav);
    p.seek(1e9);
    p.play();
    EXPECT_EQ(ss_of(p), "1000000000.000");
    ASSERT_TRUE(wait_until([&] { return !p.is_running(); }, 15000));
}

TEST_F(FfplayPlayerTest, MissingFfplayRaisesAudioError)
{
    FfplayAudioPlayer p;
    p.duration_hint = LONG_SECONDS;
    p.open(long_wav);
    p.play();
    ASSERT_TRUE(p.is_running());
    {
        // ffplay gone from the working folder and the search path.
        const fs::path empty_dir = folder.root() / "empty_bin";
        fs::create_directories(empty_dir);
        ScopedEnv path("PATH", QByteArray(empty_dir.string().c_str()));
        try {
            p.seek(1.0);
            FAIL() << "no AudioError";
        } catch (const AudioError& e) {
            EXPECT_STREQ(e.what(), FFPLAY_NOT_FOUND_TEXT);
        }
        EXPECT_TRUE(p.is_running()); // the old process is not ended by the failed start
        p.stop();
        EXPECT_THROW(p.play(), AudioError);
        p.pause();
        EXPECT_NO_THROW(p.settings.set_volume(20)); // paused: no process needed
    }
    EXPECT_TRUE(ffplay_gone());
}

TEST_F(FfplayPlayerTest, StartFailureReachesTheCallerUnchanged)
{
    const fs::path not_a_program = folder.root() / "ffplay";
    write_bytes(not_a_program, "not executable");
    FfplayAudioPlayer p;
    p.set_program_finder([&] { return std::optional<fs::path>(not_a_program); });
    p.open(wav);
    try {
        p.play();
        FAIL() << "no error";
    } catch (const AudioError&) {
        FAIL() << "a start failure is not an AudioError";
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(p.is_running());
}

TEST_F(FfplayPlayerTest, ProcessIgnoringTerminateIsKilledAfterItsGrace)
{
    FfplayAudioPlayer p;
    const long long pid = start_stubborn(p);
    QElapsedTimer t;
    t.start();
    p.stop();
    const auto blocked = t.elapsed();
    EXPECT_GE(blocked, 1450); // the whole grace of 1.5 s was given
    EXPECT_LT(blocked, 4500); // then killed, not waited for on and on
    EXPECT_FALSE(p.is_running());
    EXPECT_EQ(p.process_id(), 0);
    EXPECT_FALSE(process_alive(pid)); // gone before stop returns
    EXPECT_EQ(p.ending_count(), 0);
}

TEST_F(FfplayPlayerTest, NextProcessStartsOnlyOnceTheStubbornOneIsGone)
{
    FfplayAudioPlayer p;
    const long long first = start_stubborn(p);
    p.set_program_finder({}); // the next one is ffplay again, so the test need not wait out a second grace
    QElapsedTimer t;
    t.start();
    p.seek(1.0); // ends the running process, then starts the next one
    EXPECT_GE(t.elapsed(), 1450);
    EXPECT_FALSE(process_alive(first));
    ASSERT_TRUE(p.is_running());
    EXPECT_NE(p.process_id(), first);
    // Never two of them: only the new one is a child of ours.
    EXPECT_EQ(child_processes().size(), 1u);
    EXPECT_EQ(child_processes().at(0).pid, p.process_id());
    p.stop();
    EXPECT_TRUE(child_processes().empty());
}

TEST_F(FfplayPlayerTest, PoliteEndOfFfplayIsQuick)
{
    // SDL's disk driver shows when ffplay is past its start-up and playing.
    const fs::path out = folder.root() / "out.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv target("SDL_DISKAUDIOFILE", QByteArray(out.string().c_str()));
    FfplayAudioPlayer p;
    p.duration_hint = LONG_SECONDS;
    p.open(long_wav);
    p.play();
    ASSERT_TRUE(p.is_running());
    ASSERT_TRUE(wait_until([&] { return fs::exists(out) && fs::file_size(out) > 0; }, 10000)) << "no sound written";
    QElapsedTimer t;
    t.start();
    p.pause();
    // ffplay ends on the request itself, far within the grace.
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(ffplay_children().empty());
}

TEST_F(FfplayPlayerTest, DestroyedEngineEndsAStubbornProcess)
{
    long long pid = 0;
    {
        FfplayAudioPlayer p;
        pid = start_stubborn(p);
        ASSERT_TRUE(process_alive(pid));
    }
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(FfplayPlayerTest, DestroyingTheEngineEndsItsProcess)
{
    {
        FfplayAudioPlayer p;
        p.open(long_wav);
        p.play();
        ASSERT_EQ(ffplay_children().size(), 1u);
    }
    EXPECT_TRUE(ffplay_children().empty());
}

// The helper half of the next test, run as a program of its own: plays a long
// track, reports ffplay's process id and waits to be killed.
TEST(FfplayOrphan, DISABLED_PlayAndWait)
{
    const QString report = qEnvironmentVariable("VELMORA_ORPHAN_REPORT");
    const QString track = qEnvironmentVariable("VELMORA_ORPHAN_TRACK");
    ASSERT_FALSE(report.isEmpty());
    FfplayAudioPlayer p;
    p.open(fs::path(track.toStdU16String()));
    p.play();
    ASSERT_TRUE(p.is_running());
    const fs::path file(report.toStdU16String());
    write_bytes(fs::path(file).concat(".tmp"), std::to_string(p.process_id()));
    fs::rename(fs::path(file).concat(".tmp"), file);
    QThread::sleep(120);
}

TEST_F(FfplayPlayerTest, FfplayEndsWhenTheProgramDies)
{
    const fs::path report = folder.root() / "ffplay.pid";
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_ORPHAN_REPORT"), qpath(report));
    env.insert(QStringLiteral("VELMORA_ORPHAN_TRACK"), qpath(long_wav));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=FfplayOrphan.DISABLED_PlayAndWait"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(helper.waitForStarted(30000));
    ASSERT_TRUE(wait_until([&] { return fs::exists(report) || helper.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(fs::exists(report)) << "the helper ended without playing";
    const long long pid = std::stoll(read_bytes(report));
    ASSERT_TRUE(process_alive(pid));
    const auto cmd = process_cmdline(pid);
    ASSERT_FALSE(cmd.empty());
    ASSERT_NE(cmd[0].find("ffplay"), std::string::npos);

    helper.kill(); // as a crash would end it: no chance to stop anything
    ASSERT_TRUE(helper.waitForFinished(10000));
    const bool ended = wait_until([&] { return !process_alive(pid); }, 15000);
    if (!ended && read_bytes(fs::path("/proc") / std::to_string(pid) / "cmdline").find("ffplay") != std::string::npos)
        ::kill(static_cast<pid_t>(pid), SIGKILL); // never leave it playing
    EXPECT_TRUE(ended) << "ffplay outlived the program that started it";
}

// Sound tests: SDL's disk driver writes what ffplay plays into a file.
class FfplaySoundTest : public FfplayPlayerTest {
protected:
    std::string play_to_disk(double seek_to, int volume, const fs::path& file, double duration)
    {
        const fs::path out = folder.root() / ("out_" + std::to_string(counter++) + ".raw");
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv target("SDL_DISKAUDIOFILE", QByteArray(out.string().c_str()));
        FfplayAudioPlayer p;
        p.duration_hint = duration;
        p.settings.set_volume(volume);
        p.open(file);
        if (seek_to > 0)
            p.controls.set_currentPosition(seek_to);
        p.controls.play();
        EXPECT_TRUE(wait_until([&] { return !p.is_running(); }, 15000));
        return read_bytes(out);
    }
    int counter = 0;
};

TEST_F(FfplaySoundTest, SeekToTheMiddleProducesAboutHalfTheAudio)
{
    const std::string full = play_to_disk(0, 80, wav, 3.0);
    const std::string half = play_to_disk(1.5, 80, wav, 3.0);
    ASSERT_GT(full.size(), 3.0 * 44100 * 2 * 0.5) << "ffplay produced too little sound";
    const double ratio = double(half.size()) / double(full.size());
    EXPECT_GT(ratio, 0.35);
    EXPECT_LT(ratio, 0.65);
    EXPECT_GT(rms_s16(half), 0.03); // real signal (a sine of amplitude 1/8), not silence
}

TEST_F(FfplaySoundTest, VolumeFortyIsQuieterThanEighty)
{
    const fs::path opus = folder.root() / "tone.opus";
    make_audio(opus, QStringLiteral("sine=frequency=330:duration=1.5"), {QStringLiteral("-c:a"), QStringLiteral("libopus")});
    const double loud = rms_s16(play_to_disk(0, 80, opus, 1.5));
    const double quiet = rms_s16(play_to_disk(0, 40, opus, 1.5));
    EXPECT_GT(loud, 0.05);
    EXPECT_LT(quiet, loud * 0.7);
    EXPECT_GT(quiet, loud * 0.3);
}

} // namespace
