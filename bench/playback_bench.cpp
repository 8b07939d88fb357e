// How long a pause, resume, seek or volume change takes until the new ffplay
// runs, next to the bare start of an ffplay process and to ffplay's own
// start-up until its first audio reaches the (disk) audio device.

#include "audio/ffplay_player.h"
#include "core/ffmpeg_tools.h"
#include "core/paths.h"
#include "platform/process_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using vel::FfplayAudioPlayer;

// Both paths are filled in by main before the first benchmark runs; the folder is a temporary one
// that goes when main returns.
fs::path g_wav;
fs::path g_dir;

QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// Has ffmpeg synthesise a mono 440 Hz tone of 600 seconds, so no sample file is needed. False when
// ffmpeg does not start, takes longer than 120 seconds or exits with an error.
bool make_wav(const fs::path& target)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                       QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=600"),
                                       QStringLiteral("-ac"), QStringLiteral("1"), qpath(target)});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// A playing engine on a ten-minute file.
struct Playing {
    FfplayAudioPlayer engine;
    Playing()
    {
        // Matches the duration=600 that make_wav asks for; change the two together.
        engine.duration_hint = 600;
        engine.open(g_wav);
        engine.play();
    }
};

// Fork and exec of ffplay with the engine's own command line, nothing else.
void BM_BareFfplayStart(benchmark::State& state)
{
    // Dereferenced below without a check: main returns before running any benchmark when
    // find_ffplay finds nothing.
    const auto program = vel::find_ffplay();
    // Never played; it only supplies the command line for a start at 12.5 seconds.
    FfplayAudioPlayer args_source;
    args_source.open(g_wav);
    const QStringList args = args_source.ffplay_arguments(12.5);
    for (auto _ : state) {
        QProcess proc;
        proc.setProgram(qpath(*program));
        proc.setArguments(args);
        proc.setStandardInputFile(QProcess::nullDevice());
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start();
        proc.waitForStarted(-1);
        // Ending and reaping the process stays out of the measured time, and the destructor of
        // proc then has nothing left to wait for.
        state.PauseTiming();
        proc.kill();
        proc.waitForFinished(-1);
        state.ResumeTiming();
    }
}

void BM_Seek(benchmark::State& state)
{
    Playing p;
    double to = 10;
    for (auto _ : state) {
        p.engine.seek(to);
        // Each seek goes to a new position well inside the 600 seconds: 10, 17.25, 24.5 and so on,
        // 292.75 at the 40th iteration.
        to = to > 500 ? 10 : to + 7.25;
        state.PauseTiming();
        QThread::msleep(150); // let ffplay open its device, as it would while playing
        state.ResumeTiming();
    }
}

void BM_VolumeChange(benchmark::State& state)
{
    Playing p;
    int volume = 40;
    for (auto _ : state) {
        p.engine.settings.set_volume(volume);
        // Steps by one so that no change repeats the volume before it; 40 iterations run from 40
        // to 79.
        volume = volume >= 90 ? 40 : volume + 1;
        state.PauseTiming();
        QThread::msleep(150);
        state.ResumeTiming();
    }
}

void BM_Pause(benchmark::State& state)
{
    Playing p;
    for (auto _ : state) {
        p.engine.pause();
        state.PauseTiming();
        // Playing again and waiting are untimed, so the next pause meets an ffplay that has had
        // 150 ms to start.
        p.engine.play();
        QThread::msleep(150);
        state.ResumeTiming();
    }
}

void BM_Resume(benchmark::State& state)
{
    Playing p;
    for (auto _ : state) {
        state.PauseTiming();
        QThread::msleep(150);
        // The reverse of BM_Pause: the pause is preparation and only the play after it is timed.
        p.engine.pause();
        state.ResumeTiming();
        p.engine.play();
    }
}

// A volume drag: 30 changes in a row without a pause, as a scale sends them.
void BM_VolumeDrag30(benchmark::State& state)
{
    Playing p;
    std::size_t most = 0;
    for (auto _ : state) {
        for (int v = 50; v < 80; ++v) {
            p.engine.settings.set_volume(v);
            // Sampled after every change, so the peak shows whether replaced ffplay processes pile
            // up during the drag. The lookup is part of the measured time.
            most = std::max(most, vel::live_children_named("ffplay").size());
        }
    }
    state.counters["max_ffplay_children"] = double(most);
}

// ffplay's own start-up: from the start call until the disk audio device has
// received its first bytes.
void BM_FfplayStartupToFirstAudio(benchmark::State& state)
{
    const fs::path out = g_dir / "first_audio.raw";
    // Set before the engine starts ffplay, because a child process takes its environment at its
    // start. SDL's disk driver writes the samples to the named file instead of a sound card.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QByteArray(out.string().c_str()));
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        // A file left by the previous iteration would already have a size and end the wait below
        // at once.
        fs::remove(out, ec);
        FfplayAudioPlayer engine;
        engine.duration_hint = 600;
        engine.open(g_wav);
        state.ResumeTiming();
        engine.seek(12.5);
        engine.play();
        QElapsedTimer limit;
        limit.start();
        // A missing file sets ec and an empty one has size 0, so both keep the loop waiting. It
        // polls every 0.2 ms, and after 5 seconds gives up and the iteration counts with that
        // time.
        while ((fs::file_size(out, ec) == 0 || ec) && limit.elapsed() < 5000)
            QThread::usleep(200);
        state.PauseTiming();
        engine.stop();
        state.ResumeTiming();
    }
    // Back to the driver main chose, so that later ffplay starts do not write to the file.
    qputenv("SDL_AUDIODRIVER", "dummy");
}

} // namespace

// Real time, since the work is done in child processes that this process's CPU time leaves out.
// The iteration count is fixed because the untimed sleeps add up: 40 times 150 ms is already 6
// seconds in the benchmarks that have them.
BENCHMARK(BM_BareFfplayStart)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_Seek)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_VolumeChange)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_Pause)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_Resume)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_VolumeDrag30)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FfplayStartupToFirstAudio)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Inherited by the ffplay processes, so the runs need no sound device and stay silent.
    qputenv("SDL_AUDIODRIVER", "dummy");
    QTemporaryDir dir;
    g_dir = fs::path(dir.path().toStdU16String());
    vel::configure_paths(g_dir);
    g_wav = g_dir / "tone.wav";
    if (!vel::find_ffplay() || !make_wav(g_wav)) {
        std::fprintf(stderr, "ffplay/ffmpeg missing: nothing to measure\n");
        // Missing tools end the run with success, so a machine without ffmpeg does not report a
        // failure.
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
