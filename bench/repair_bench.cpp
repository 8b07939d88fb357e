// Repair and recovery on synthetic catalogs of 50,000 records.
//
//   repair_bench --benchmark_counters_tabular=true
//
// BM_RepairDryRun: what the dry-run window waits for - the catalog read anew
// and every record's file looked at (analyze_catalog_file_repair), with 0 %,
// 10 % or 50 % of the files missing (half of those with a compressed variant
// beside them) in a tracks folder of up to 50,000 files (target: at most
// 1 s). BM_RepairDryRunWholeRead gives the same rows the older way: the
// whole catalog read, then analysed and the missing records copied.
// BM_RecoveryScan: the recovery check's worker alone over 20 snapshots of the
// 50,000-record catalog, with the index cold (every archive read) or kept
// from an earlier run (a program start after the first), and with nothing
// or 100 records lost from the catalog.
// BM_StartupCheck: the quiet check after start-up in the main window
// (offscreen): how long the GUI thread went without turning its event loop
// at worst (`max_stall_ms`, target: at most 100) from the check's start
// until it is done (with 100 lost records: until the review window is up).
//
// VELMORA_BENCH_DIR keeps the catalogs, the archives and the track files.
//
// Figures, 2026-12-21, shared build machine (15 vCPU at 2.6 GHz, load 4-18),
// RelWithDebInfo, warm page cache (dry run: medians of 5; the others single
// runs, each several seconds):
//   dry run of 50,000 records, 0 / 10 / 50 % missing: 246 / 288 / 368 ms
//     (an earlier run at load 4-7: 343 / 376 / 430 ms). The file is read
//     (70-100 ms) and its records built on eight threads, each looked at as
//     it is built; only the missing ones are kept, with the copy the run
//     changes, so there is no whole catalog to hold or free. The folder of
//     the missing files is listed once (about 35 ms for 50,000 names) and
//     the rows are made on eight threads. Target <= 1 s: met.
//     The same run of the bench built from the code before (whole read, rows
//     one by one, copies on the calling thread; its figure counts freeing
//     the copies): 684 / 658 / 1185 ms (earlier run 767 / 804 / 1593 ms).
//   recovery check, 20 archives of 50,000 records: first check 20.8 s on the
//     worker (every archive read once), later checks 60 ms from the index
//     files; with 100 records lost 1.05 s (one archive read again for the
//     records it offers; 38 of the 100 are offered, the others share title
//     and creator with a kept record).
//   quiet check after start-up in the window: longest stall of the GUI
//     thread 13 ms during a first check (25 s), 2.5 ms later, 20 ms with 38
//     records offered (the review window built), 6.4 ms with the whole
//     catalog lost (26,172 offered); the call itself 0.04-0.07 ms.
//     Target <= 100 ms: met.

#include "core/atomic_file.h"
#include "core/catalog_file.h"
#include "core/catalog_recovery.h"
#include "core/catalog_repair.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "safety/recovery_window.h"
#include "support/gui_session.h"
#include "support/main_window.h"
#include "support/synthetic_catalog.h"

#include "app/app_context.h"
#include "app/music_library_app.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>

namespace vel::bench {
namespace {

constexpr std::size_t RECORDS = 50000;
constexpr int SNAPSHOTS = 20;
constexpr std::size_t LOST = 100;

fs::path bench_dir()
{
    static const fs::path folder = [] {
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_DIR"))
            return path_from_utf8(ss(qEnvironmentVariable("VELMORA_BENCH_DIR")));
        static QTemporaryDir temp;
        return path_from_utf8(ss(temp.path()));
    }();
    return folder;
}

void touch(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
}

// ---- repair ----

// <bench>/repair/50000 with `missing_pct` % of the track files absent.
fs::path repair_folder(int missing_pct)
{
    const fs::path catalog = write_synthetic_catalog(bench_dir() / "repair", RECORDS);
    const fs::path root = catalog.parent_path().parent_path().parent_path();
    configure_paths(root);
    const fs::path tracks = paths().tracks_dir;
    fs::create_directories(tracks);
    const std::size_t missing_every = missing_pct == 0 ? 0 : static_cast<std::size_t>(100 / missing_pct);
    for (std::size_t i = 0; i < RECORDS; ++i) {
        const std::string stem = "ia_" + std::to_string(100000 + i) + "_track";
        const bool missing = missing_every && i % missing_every == 0;
        std::error_code ec;
        const fs::path file = tracks / (stem + ".mp3");
        const fs::path variant = tracks / (stem + "_vel1.opus");
        if (missing) {
            fs::remove(file, ec);
            if (i / missing_every % 2 == 0) {
                if (!fs::exists(variant)) touch(variant);
            } else {
                fs::remove(variant, ec);
            }
        } else {
            if (!fs::exists(file)) touch(file);
            fs::remove(variant, ec);
        }
    }
    return root;
}

void BM_RepairDryRun(benchmark::State& state)
{
    repair_folder(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        // What the window's job does; the work is kept (the window holds
        // it), so freeing it is not part of the wait.
        state.PauseTiming();
        RepairDryRun run;
        state.ResumeTiming();
        run = analyze_catalog_file_repair(paths().catalog);
        rows = run.work.rows.size();
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        run = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RepairDryRun)->Arg(0)->Arg(10)->Arg(50)->ArgName("missing_pct")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows from the catalog read whole and analysed record by record
// (the way the dry run went before it read and looked at once).
void BM_RepairDryRunWholeRead(benchmark::State& state)
{
    repair_folder(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    double read_ms = 0, analyse_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto read = std::make_unique<CatalogRead>(CatalogFile(paths().catalog).read(false));
        const Json::array_t& records = (*read->document)["records"].get_ref<const Json::array_t&>();
        const auto parsed = Clock::now();
        auto work = std::make_unique<RepairWork>(make_repair_work(records, analyze_catalog_repair(records)));
        rows = work->rows.size();
        benchmark::DoNotOptimize(rows);
        const auto analysed = Clock::now();
        state.PauseTiming();
        read.reset();
        work.reset();
        state.ResumeTiming();
        read_ms += ms_between(start, parsed);
        analyse_ms += ms_between(parsed, analysed);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["read_ms"] = benchmark::Counter(read_ms, benchmark::Counter::kAvgIterations);
    state.counters["analyse_ms"] = benchmark::Counter(analyse_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RepairDryRunWholeRead)->Arg(0)->Arg(10)->Arg(50)->ArgName("missing_pct")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- recovery ----

// <bench>/recovery/50000 with 20 snapshots of the whole catalog (an hour
// apart) and the current catalog lacking its last `lost` records.
void recovery_folder(std::size_t lost)
{
    const fs::path full = write_synthetic_catalog(bench_dir() / "recovery_source", RECORDS);
    const fs::path root = bench_dir() / "recovery" / "root";
    fs::create_directories(root / "assets" / "music_cache");
    configure_paths(root);
    const fs::path snapshots = paths().snapshots_dir;
    fs::create_directories(snapshots);
    for (int i = 0; i < SNAPSHOTS; ++i) {
        const fs::path zip = snapshots / ("catalog_202601" + std::to_string(10 + i) + "_120000_builder.zip");
        if (!fs::exists(zip)) write_zip_archive(zip, {ZipEntry::from_file(CATALOG_MEMBER, full, 1)});
        fs::last_write_time(zip, fs::file_time_type::clock::now() - std::chrono::hours(SNAPSHOTS - i));
    }
    // The current catalog: the whole one, or without its last records.
    const fs::path lacking = bench_dir() / "recovery" / ("lacking_" + std::to_string(lost) + ".json");
    if (!fs::exists(lacking)) {
        Json document = *read_json_file(full);
        Json& records = document["records"];
        records.erase(records.end() - static_cast<std::ptrdiff_t>(lost), records.end());
        document["tracks"] = records.size();
        write_file_atomic(lacking, dump_json(document));
    }
    std::error_code ec;
    if (fs::file_size(paths().catalog, ec) != fs::file_size(lacking))
        fs::copy_file(lacking, paths().catalog, fs::copy_options::overwrite_existing);
}

void BM_RecoveryScan(benchmark::State& state)
{
    const bool warm = state.range(0) != 0;
    const std::size_t lost = static_cast<std::size_t>(state.range(1));
    recovery_folder(lost);
    const fs::path store = bench_dir() / "recovery" / "index";
    if (warm) {
        RecoveryIndex first(store);
        scan_catalog_recovery(first);
    }
    std::size_t candidates = 0;
    int parses = 0;
    for (auto _ : state) {
        RecoveryIndex index(warm ? store : fs::path());
        const RecoveryScan scan = scan_catalog_recovery(index);
        candidates = scan.candidates.size();
        parses = index.parses();
    }
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["files_read"] = parses;
}
BENCHMARK(BM_RecoveryScan)
    ->ArgsProduct({{0, 1}, {0, static_cast<long>(LOST)}})
    ->ArgNames({"warm", "lost"})
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::unique_ptr<QMainWindow> g_window;
int g_dialogs = 0;

// The longest time between two turns of a 2 ms timer until `done` holds.
template <class Done>
double longest_stall(Done done, int limit_ms)
{
    QEventLoop loop;
    QTimer tick;
    auto last = Clock::now();
    const auto start = last;
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        worst = std::max(worst, ms_between(last, now));
        last = now;
        if (done() || ms_between(start, now) > limit_ms) loop.quit();
    });
    tick.start(2);
    loop.exec();
    return worst;
}

void BM_StartupCheck(benchmark::State& state)
{
    const bool warm = state.range(0) != 0;
    const std::size_t lost = static_cast<std::size_t>(state.range(1));
    recovery_folder(lost);
    // A fresh window each time: its own check after start-up is let run
    // first, so the measured check is alone.
    g_window.reset();
    g_window = make_main_window(&g_dialogs);
    g_window->show();
    auto* app = static_cast<MusicLibraryApp*>(g_window.get());
    CatalogRecovery* recovery = app->ctx().findChild<CatalogRecovery*>();
    run_loop_for(2500);
    longest_stall([&] { return !recovery->busy(); }, 600000);
    settle(Clock::now(), 300);
    for (auto _ : state) {
        delete recovery->review_window();
        if (!warm) working_folder_recovery_index().clear();
        const auto start = Clock::now();
        app->run_operation("check_catalog_recovery_sources_on_start");
        const double call_ms = ms_between(start, Clock::now());
        const double stall = longest_stall(
            [&] { return !recovery->busy() && (lost == 0 || (recovery->review_window() && recovery->review_window()->isVisible())); },
            600000);
        state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
        state.counters["max_stall_ms"] = stall;
        state.counters["call_ms"] = call_ms;
        state.counters["offered"] =
            recovery->review_window() ? static_cast<double>(recovery->review_window()->scan().candidates.size()) : 0.0;
    }
    delete recovery->review_window();
    g_window.reset();
}
BENCHMARK(BM_StartupCheck)
    ->ArgsProduct({{0, 1}, {0, static_cast<long>(LOST), static_cast<long>(RECORDS)}})
    ->ArgNames({"warm", "lost"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vel::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vel::bench::BenchApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vel::bench::g_window.reset();
    return 0;
}
