// Catalog snapshots on synthetic catalogs of 1k, 10k and 50k records: the
// time the calling (GUI) thread spends in create_catalog_snapshot and the time
// until the archive is on the disk. With exports:1 the cache folder also holds
// a database, HTML and text exports made from the catalog's bytes (sizes like
// the generator's: the HTML about 0.6 of the catalog, the database 0.5, each
// text export 0.2-0.3), so the call reads and the worker compresses about
// 2.5 times the catalog. VELMORA_BENCH_DIR keeps the files for the next run.

#include "core/json_reader.h"
#include "core/paths.h"
#include "core/record_fields.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "support/synthetic_catalog.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;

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

void write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The working folder of `count` records, with or without the exports.
void prepare(std::size_t count, bool exports)
{
    const fs::path catalog = bench::write_synthetic_catalog(bench_folder(), count);
    const fs::path cache = catalog.parent_path();
    configure_paths(cache.parent_path().parent_path());
    const struct {
        const char* name;
        double share;
    } files[] = {{"music_library.sqlite", 0.5}, {"music_library.html", 0.6}, {"music_library.csv", 0.3},
                 {"music_library.txt", 0.2},    {"music_library.xml", 0.3}};
    const auto size = static_cast<std::size_t>(fs::file_size(catalog));
    std::string bytes;
    for (const auto& f : files) {
        const fs::path path = cache / f.name;
        const auto wanted = static_cast<std::size_t>(static_cast<double>(size) * f.share);
        std::error_code ec;
        if (!exports) {
            fs::remove(path, ec);
            continue;
        }
        if (fs::file_size(path, ec) == wanted && !ec) continue;
        if (bytes.empty()) bytes = *read_file_bytes(catalog);
        write_bytes(path, std::string_view(bytes).substr(size - wanted));
    }
}

void clear_snapshots()
{
    std::error_code ec;
    fs::remove_all(paths().snapshots_dir, ec);
}

// Wall time of the call alone (the GUI thread's share) as the measured time;
// the time until the archive is written as a counter.
void BM_SnapshotCall(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    prepare(count, state.range(1) != 0);
    clear_snapshots();
    double total_ms = 0;
    std::uintmax_t archive_bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto path = create_catalog_snapshot("builder");
        const auto returned = Clock::now();
        wait_for_archive_writes();
        const auto written = Clock::now();
        if (!path) {
            state.SkipWithError("snapshot failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
        total_ms += std::chrono::duration<double, std::milli>(written - start).count();
        archive_bytes = fs::file_size(*path);
        clear_snapshots();
    }
    state.counters["total_ms"] = benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
    state.counters["archive_MB"] = static_cast<double>(archive_bytes) / 1e6;
}

// Two snapshots right after another (a restore's "before" snapshot and the
// generator's own): the second call must not wait for the first write.
void BM_TwoSnapshotsInARow(benchmark::State& state)
{
    prepare(static_cast<std::size_t>(state.range(0)), true);
    clear_snapshots();
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto a = create_catalog_snapshot("before_snapshot_restore");
        const auto b = create_catalog_snapshot("builder");
        const auto returned = Clock::now();
        wait_for_archive_writes();
        if (!a || !b) {
            state.SkipWithError("snapshot failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
        clear_snapshots();
    }
}

// Ways of reading the catalog's bytes on the calling thread.
void BM_ReadCatalogBytes(benchmark::State& state)
{
    prepare(static_cast<std::size_t>(state.range(0)), false);
    const fs::path file = paths().catalog;
    for (auto _ : state) {
        switch (state.range(1)) {
        case 0: {
            auto bytes = read_file_bytes(file);
            benchmark::DoNotOptimize(bytes->data());
            break;
        }
        case 1: {
            auto bytes = detail::read_whole_file(file);
            benchmark::DoNotOptimize(bytes->data());
            break;
        }
        default: {
            auto padded = PaddedFile::read(file);
            benchmark::DoNotOptimize(padded->bytes().data());
            break;
        }
        }
    }
}

// Reading a snapshot's records back (delta report, recovery).
void BM_LoadSnapshotRecords(benchmark::State& state)
{
    prepare(static_cast<std::size_t>(state.range(0)), false);
    clear_snapshots();
    const auto path = create_catalog_snapshot("builder");
    wait_for_archive_writes();
    for (auto _ : state) {
        auto records = load_snapshot_records(*path);
        benchmark::DoNotOptimize(records.data());
    }
    clear_snapshots();
}

} // namespace
} // namespace vel

BENCHMARK(vel::BM_SnapshotCall)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->ArgNames({"records", "exports"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_TwoSnapshotsInARow)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_ReadCatalogBytes)
    ->ArgsProduct({{50000}, {0, 1, 2}})
    ->ArgNames({"records", "how"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(vel::BM_LoadSnapshotRecords)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
