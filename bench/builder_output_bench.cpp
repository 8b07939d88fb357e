// The generator runner's share of a run: turning output bytes into lines
// and status details, and the event loop of the window while the generator
// prints 10,000 lines a second into the status line and a log view.
//
//   cmake --build build --target builder_output_bench velmora_fake_builder
//   build/bin/builder_output_bench
//
// BM_RunnerEventLoopStall needs velmora_fake_builder beside the benchmark (it
// is built with the tests).

#include "app/music_library_app.h"
#include "core/builder_output.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/search_args.h"
#include "core/text.h"
#include "search/builder_runner.h"
#include "support/quiet_seams.h"
#include "support/synthetic_catalog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sys/resource.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

// CPU seconds the calling thread has used.
double thread_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Output in the generator's shapes: most lines are progress, some accepted
// tracks with non-ASCII titles, a few counts, chatter, progress with CR.
std::string synthetic_output(int lines, const char* line_end)
{
    const char* titles[] = {"Morning Rain", "Stra\xC3\x9F" "enmusik im Regen", "\xE2\x99\xAB Night Drive",
                            "Caf\xC3\xA9 Ambience (Loop)", "\xE6\x9D\xB1\xE4\xBA\xAC Field Recording"};
    std::string out;
    out.reserve(static_cast<std::size_t>(lines) * 70);
    for (int i = 0; i < lines; ++i) {
        switch (i % 10) {
        case 0:
            out += "candidate metadata rows: " + std::to_string(i);
            break;
        case 1:
            out += std::string("accepted new track: Internet Archive - ") + titles[i % 5] + " " + std::to_string(i);
            break;
        case 2:
            out += "rejected: too short (" + std::to_string(i % 9) + " s) " + titles[(i + 1) % 5];
            break;
        case 3:
            out += "analysing " + std::to_string(i) + " of many, spectrum and loudness";
            break;
        case 4:
            out += "cached usable tracks: " + std::to_string(i / 10);
            break;
        default:
            out += "download " + std::to_string(i) + ": https://archive.example.org/download/item" +
                   std::to_string(i) + "/file.mp3 (3.2 MB)";
        }
        out += line_end;
    }
    return out;
}

void BM_BuilderOutputParse(benchmark::State& state)
{
    const int lines = 100000;
    const std::string output = synthetic_output(lines, state.range(0) ? "\r\n" : "\n");
    const std::size_t chunk = 64 * 1024; // what one pipe read brings at most
    long long found = 0;
    for (auto _ : state) {
        vel::BuilderOutputLines reader;
        vel::BuilderStatus status;
        vel::start_builder_status(status, {"--max-tracks", "500"}, "de");
        std::vector<std::string> batch;
        for (std::size_t pos = 0; pos < output.size(); pos += chunk) {
            reader.feed(std::string_view(output).substr(pos, chunk), batch);
            for (const std::string& line : batch)
                vel::update_builder_status_from_line(status, line, "de");
            batch.clear();
        }
        reader.finish(batch);
        found += status.found;
        benchmark::DoNotOptimize(status.detail.data());
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * output.size()));
    state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuilderOutputParse)->ArgName("crlf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a search does on the GUI thread at its start and end at 10k and 50k
// records: the identity set from the aliases the library keeps, and the
// new/known count after the reload (aliases of the added records worked out).
void BM_SearchIdentities(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const vel::Json catalog = vel::bench::synthetic_catalog(count);
    vel::RecordList records;
    std::vector<std::vector<std::string>> aliases;
    for (const vel::Json& record : catalog["records"]) {
        records.push_back(std::make_shared<vel::Json>(record));
        aliases.push_back(vel::record_identity_aliases(record));
    }
    // 25 new records after the search, their aliases not known yet.
    vel::RecordList after = records;
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < 25; ++i)
        after.push_back(std::make_shared<vel::Json>(vel::bench::synthetic_record(count + i, rng)));
    long long found = 0;
    for (auto _ : state) {
        const vel::IdentitySet before = vel::catalog_identity_set(records, aliases);
        found += vel::search_result_counts(after, aliases, before).new_tracks;
    }
    state.counters["new"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SearchIdentities)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The main window with the real runner; the generator is the flood mode of
// the fake, printing `rate` lines a second for two seconds in 10 ms batches.
// A 2 ms timer measures how late the event loop comes back to it.
void BM_RunnerEventLoopStall(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const bool with_log_view = state.range(1) != 0;
    const std::string fake = vel::path_to_utf8(vel::app_dir() / "velmora_fake_builder");
    if (!std::ifstream(fake)) {
        state.SkipWithError("velmora_fake_builder is not built");
        return;
    }
    QTemporaryDir dir;
    const vel::fs::path root = vel::path_from_utf8(vel::ss(dir.path())) / "root";
    const vel::fs::path program = vel::path_from_utf8(vel::ss(dir.path())) / "program";
    vel::fs::create_directories(root / "assets" / "music_cache");
    vel::fs::create_directories(program);
    std::ofstream(root / "assets" / "music_cache" / "music_library.json") << "{\"records\": []}";
    vel::fs::create_symlink(fake, program / "velmora-catalog");
    vel::set_app_dir_for_tests(program);
    vel::configure_paths(root);
    qputenv("VELMORA_FAKE_BUILDER_MODE", "flood");
    qputenv("VELMORA_FAKE_BUILDER_RATE", QByteArray::number(rate));
    qputenv("VELMORA_FAKE_BUILDER_SECONDS", "2");

    int dialog_calls = 0;
    auto app = std::make_unique<vel::MusicLibraryApp>(vel::bench::quiet_seams(&dialog_calls));
    app->resize(1320, 780);
    app->show();
    // The search window's log view: every chunk appended.
    QPlainTextEdit log_view;
    log_view.resize(700, 400);
    log_view.show();
    QApplication::processEvents();

    double worst = 0;
    double p99_sum = 0;
    double cpu = 0;
    long long lines_seen = 0;
    for (auto _ : state) {
        std::vector<double> gaps;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(2);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back(static_cast<double>(now - last) / 1e6);
            last = now;
        });
        QEventLoop loop;
        bool done = false;
        long long lines = 0;
        vel::AppContext::BuilderRequest request;
        request.args = {"--max-tracks", "100000"};
        request.on_log = [&](const std::string& text) {
            lines += std::count(text.begin(), text.end(), '\n');
            if (with_log_view)
                log_view.appendPlainText(vel::qs(text));
        };
        request.on_done = [&](bool) {
            done = true;
            loop.quit();
        };
        const double cpu_before = thread_cpu_seconds();
        tick.start();
        last = clock.nsecsElapsed();
        app->ctx().run_builder(std::move(request));
        if (!done)
            loop.exec();
        tick.stop();
        cpu += thread_cpu_seconds() - cpu_before;
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        std::sort(gaps.begin(), gaps.end());
        if (!gaps.empty()) {
            worst = std::max(worst, gaps.back() - 2.0);
            p99_sum += gaps[gaps.size() * 99 / 100] - 2.0;
        }
        lines_seen += lines;
        log_view.clear();
    }
    state.counters["max_stall_ms"] = worst;
    state.counters["p99_stall_ms"] = benchmark::Counter(p99_sum, benchmark::Counter::kAvgIterations);
    state.counters["lines"] = benchmark::Counter(static_cast<double>(lines_seen), benchmark::Counter::kAvgIterations);
    state.counters["dialogs"] = dialog_calls;
    // Share of the GUI thread the run took (the 2 ms probe timer included).
    state.counters["gui_cpu_share"] = benchmark::Counter(cpu / 2.0, benchmark::Counter::kAvgIterations);
    app.reset();
    vel::set_app_dir_for_tests({});
}
BENCHMARK(BM_RunnerEventLoopStall)
    ->ArgNames({"lines_per_s", "log_view"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
