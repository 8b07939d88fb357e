// Wall time of a whole internet search (velmora-catalog --max-tracks N)
// against the local fake archive: half the candidates from each archive, all
// of them accepted, so the time covers search, metadata, downloads, analysis
// and the catalog and output writing. The server answers without delay,
// unless the "latency" variants add a fixed delay to every audio download to
// show how far parallel downloads hide it.
//
//   search_bench --benchmark_counters_tabular=true

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using vel::Json;

// __FILE__ is fixed when the bench is compiled; taking the parent twice drops the file name and
// then bench/. The source tree must therefore still be at that place when the bench runs.
fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path(); }
// Needs a live QCoreApplication, which main creates before the benchmarks run; velmora-catalog is
// looked for beside the bench's own executable.
fs::path bin_dir() { return vel::path_from_utf8(vel::ss(QCoreApplication::applicationDirPath())); }

// Writes a 12 s mono sine tone, replacing an existing file (-y); ffmpeg picks the format from the
// extension of `out`. False when ffmpeg can't be started, takes longer than 60 s or exits with an
// error.
bool run_ffmpeg(const fs::path& out, int freq)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                        QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("sine=frequency=%1:duration=12:sample_rate=22050").arg(freq),
                                        QStringLiteral("-ac"), QStringLiteral("1"), vel::qs(vel::path_to_utf8(out))});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Audio and config for n candidates, made once per size.
struct Fixture {
    // Deletes the audio and the config with the Fixture, so it has to outlive every server started
    // on `config`.
    QTemporaryDir dir;
    fs::path config;
};

// Keyed by candidate count and download delay. The map is static, so the temporary folders stay
// until the program exits, and the pointers keep each Fixture at one address.
std::map<std::pair<int, int>, std::unique_ptr<Fixture>>& fixtures()
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> all;
    return all;
}

Fixture& fixture(int n, int download_delay_ms)
{
    // operator[] puts a null pointer in for a new key, so null means "not made yet" and ffmpeg
    // runs only on the first call for a key.
    auto& slot = fixtures()[{n, download_delay_ms}];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    const fs::path d = vel::path_from_utf8(vel::ss(slot->dir.path()));
    Json items = Json::array(), pages = Json::array();
    for (int i = 0; i < n; ++i) {
        // Even numbers become archive items with mp3, odd ones commons pages with ogg: n = 10
        // gives five of each.
        const bool ia = i % 2 == 0;
        const std::string name = "t" + std::to_string(i) + (ia ? ".mp3" : ".ogg");
        // Each candidate gets its own pitch, 200 Hz for the first and 200 + 17 * 49 = 1033 Hz for
        // the fiftieth, so no two files hold the same tone.
        run_ffmpeg(d / name, 200 + 17 * i);
        if (ia) {
            items.push_back(Json{{"identifier", "item" + std::to_string(i)},
                                 {"title", "Bench tune " + std::to_string(i)},
                                 {"creator", "Bench"},
                                 {"licenseurl", "http://creativecommons.org/publicdomain/zero/1.0/"},
                                 {"subject", "bench"},
                                 {"files", Json::array({Json{{"name", name}, {"source", "original"}, {"format", "VBR MP3"},
                                                             {"audio", name}, {"size", "auto"}, {"length", "12.0"}}})}});
        } else {
            pages.push_back(Json{{"pageid", 100 + i},
                                 {"title", "File:Bench piece " + std::to_string(i) + ".ogg"},
                                 {"audio", name},
                                 {"mime", "audio/ogg"},
                                 {"duration", 12.0},
                                 {"meta", {{"LicenseShortName", "CC0"}, {"Artist", "Bench"}}}});
        }
    }
    Json cfg{{"audio_dir", vel::path_to_utf8(d)},
             {"download_delay_ms", download_delay_ms},
             {"archive", {{"items", items}}},
             {"commons", {{"pages", pages}}}};
    slot->config = d / "config.json";
    // The temporary stream is closed at the end of this statement, so the config is fully written
    // before a server is given its path.
    std::ofstream(slot->config) << cfg.dump();
    return *slot;
}

void BM_SearchRun(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int delay = static_cast<int>(state.range(1));
    Fixture& fx = fixture(n, delay);
    // One server serves all rounds and starts outside the measured time. On an early return the
    // QProcess destructor kills it.
    QProcess server;
    server.start(QStringLiteral("python3"), {vel::qs(vel::path_to_utf8(source_root() / "tests/generator/fake_archive.py")),
                                              vel::qs(vel::path_to_utf8(fx.config))});
    std::string archive, commons;
    // Waits until both addresses are known. A wait that fails, after 5 s of silence or because the
    // server ended, leaves the loop; canReadLine leaves a half-received line in the buffer for the
    // next turn.
    while ((archive.empty() || commons.empty()) && server.waitForReadyRead(5000)) {
        while (server.canReadLine()) {
            const std::string line = vel::trim(server.readLine().toStdString());
            // Both prefixes are eight characters long, so substr(8) leaves just the address.
            if (line.rfind("ARCHIVE ", 0) == 0) archive = line.substr(8);
            if (line.rfind("COMMONS ", 0) == 0) commons = line.substr(8);
        }
    }
    if (archive.empty() || commons.empty()) {
        state.SkipWithError("fake archive did not start");
        return;
    }
    double total_s = 0;
    int accepted = 0;
    for (auto _ : state) {
        // A new root each round, so no round finds the tracks of the one before, even with
        // --append-existing.
        QTemporaryDir root;
        fs::create_directories(vel::path_from_utf8(vel::ss(root.path())) / "assets/music_cache");
        QProcess gen;
        gen.setProgram(vel::qs(vel::path_to_utf8(bin_dir() / "velmora-catalog")));
        // The minimum durations of 10 s lie below the 12 s of the tones, and the track limit
        // equals the number of candidates, so neither turns one away.
        gen.setArguments({QStringLiteral("--max-tracks"), QString::number(n), QStringLiteral("--max-mb"), QStringLiteral("25.0"),
                          QStringLiteral("--append-existing"), QStringLiteral("--min-duration"), QStringLiteral("10"),
                          QStringLiteral("--loopable-min-duration"), QStringLiteral("10")});
        gen.setWorkingDirectory(root.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("VELMORA_ARCHIVE_URL"), vel::qs(archive));
        env.insert(QStringLiteral("VELMORA_COMMONS_URL"), vel::qs(commons));
        gen.setProcessEnvironment(env);
        // Started after the folder and environment are ready: the time covers the child process
        // from launch to exit, and nothing of the setup.
        QElapsedTimer t;
        t.start();
        gen.start();
        gen.waitForFinished(600000);
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(s);
        total_s += s;
        if (gen.exitCode() != 0) {
            state.SkipWithError("velmora-catalog failed");
            // SkipWithError doesn't leave the loop by itself; without the break the failed run's
            // output would still be counted.
            break;
        }
        int a = 0;
        // Each line that starts with the prefix adds 1, any other 0.
        for (const auto& line : vel::split_lines(gen.readAllStandardOutput().toStdString()))
            a += line.rfind("accepted new track: ", 0) == 0;
        accepted += a;
    }
    // Closes the server's standard input and gives it 3 s to end; one still running is killed when
    // `server` is destroyed.
    server.closeWriteChannel();
    server.waitForFinished(3000);
    // Divided by the rounds: 20 tracks accepted over two rounds show as 10.
    state.counters["accepted"] = benchmark::Counter(accepted, benchmark::Counter::kAvgIterations);
    // Total time over total tracks: two rounds of 4 s with 10 tracks each give 8 / 20 = 0.4 s.
    // Zero when nothing was accepted, which avoids dividing by zero.
    state.counters["s_per_track"] = accepted ? total_s / accepted : 0;
    state.counters["download_delay_ms"] = delay;
}

// Downloaded one after another, a 200 ms delay would add 2 s for 10 candidates and 10 s for 50; a
// smaller gap to the rows without delay shows the overlap.
BENCHMARK(BM_SearchRun)
    ->ArgNames({"candidates", "delay_ms"})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Args({10, 200})
    ->Args({50, 200})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the benchmarks run, since bin_dir() asks it for the executable's folder.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
