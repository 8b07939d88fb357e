// The log window on logs of 10 and 50 MB and the error package of catalogs
// of 10k and 50k records.
//
//   BM_ReadLogLines      reading and splitting the log (the window's worker)
//   BM_LogWindowOpen     from the menu operation until the window shows the
//                        log's last lines: the measured time; the part spent
//                        on the GUI thread is the counter gui_ms
//   BM_ErrorPackage      plan (GUI thread: gui_ms) plus writing the archive
//                        (worker) of the working folder: catalog, a 10 MB log,
//                        settings, store and a database half the catalog's size
//
// VELMORA_BENCH_DIR keeps the synthetic catalogs for the next run.

#include "app/music_library_app.h"
#include "core/error_package.h"
#include "core/log_lines.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "support/main_window.h"
#include "support/synthetic_catalog.h"
#include "tools/diagnostics/log_window.h"

#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

fs::path bench_folder()
{
    static const fs::path folder = [] {
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_DIR"))
            return path_from_utf8(ss(qEnvironmentVariable("VELMORA_BENCH_DIR")));
        static QTemporaryDir temp;
        return path_from_utf8(ss(temp.path()));
    }();
    return folder;
}

// Log lines as the application writes them, about 110 bytes each.
void write_log(const fs::path& file, std::size_t megabytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::size_t wanted = megabytes * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t i = 0; written < wanted; ++i) {
        const std::string line = "2026-06-04 10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49)
                                 + " | Katalog-Snapshot: /home/user/Velmora/assets/music_cache/backups/snapshots/catalog_"
                                 + std::to_string(i) + ".zip\n";
        out << line;
        written += line.size();
    }
}

void BM_ReadLogLines(benchmark::State& state)
{
    const fs::path file = bench_folder() / ("log_" + std::to_string(state.range(0)) + ".log");
    write_log(file, static_cast<std::size_t>(state.range(0)));
    std::size_t lines = 0;
    for (auto _ : state) {
        const LogRead read = read_log_lines(file);
        lines = read.lines.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_LogWindowOpen(benchmark::State& state)
{
    bench::write_synthetic_catalog(bench_folder(), 1000);
    configure_paths(bench_folder() / "1000");
    write_log(paths().app_log, static_cast<std::size_t>(state.range(0)));
    int dialogs = 0;
    auto window = bench::make_main_window(&dialogs);
    auto& app = static_cast<MusicLibraryApp&>(*window);
    window->show();
    QApplication::processEvents();
    double gui_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        app.run_operation("show_log_window");
        auto* log = app.findChild<LogWindow*>(QStringLiteral("log_window"));
        gui_ms += ms_since(start);
        while (!log->loaded()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const auto delivered = Clock::now();
        // The picture the user gets: the last lines, painted.
        const QPixmap picture = log->grab();
        gui_ms += ms_since(delivered);
        benchmark::DoNotOptimize(picture.cacheKey());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (log->view()->model()->rowCount() == 0) state.SkipWithError("no lines shown");
        delete log;
        QApplication::processEvents();
    }
    state.counters["gui_ms"] = benchmark::Counter(gui_ms, benchmark::Counter::kAvgIterations);
    window.reset();
}

void BM_ErrorPackage(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const fs::path catalog = bench::write_synthetic_catalog(bench_folder(), count);
    configure_paths(catalog.parent_path().parent_path().parent_path());
    write_log(paths().app_log, 10);
    std::string bytes = *read_file_bytes(catalog);
    {
        std::ofstream db(paths().cache_dir / "music_library.sqlite", std::ios::binary | std::ios::trunc);
        db.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
        std::ofstream settings(paths().settings, std::ios::trunc);
        settings << "{\"language\": \"de\"}";
    }
    double gui_ms = 0;
    std::uintmax_t archive = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ErrorPackagePlan plan = plan_error_package(paths(), count, "/home/user");
        gui_ms += ms_since(start);
        const ErrorPackageResult result = write_error_package(plan);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        archive = fs::file_size(result.path);
        fs::remove(result.path);
    }
    state.counters["gui_ms"] = benchmark::Counter(gui_ms, benchmark::Counter::kAvgIterations);
    state.counters["input_MB"] = static_cast<double>(bytes.size() * 3 / 2 + 10 * 1024 * 1024) / 1e6;
    state.counters["archive_MB"] = static_cast<double>(archive) / 1e6;
}

} // namespace
} // namespace vel

BENCHMARK(vel::BM_ReadLogLines)->Arg(10)->Arg(50)->ArgName("MB")->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_LogWindowOpen)->Arg(10)->Arg(50)->ArgName("MB")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_ErrorPackage)->Arg(10000)->Arg(50000)->ArgName("records")->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vel::bench::BenchApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
