// Compression: the engine against ffmpeg alone on the same files, one track
// at a time and several at once, and the data of the database size window
// at 10,000 tracks.
//
//   compress_bench --benchmark_counters_tabular=true
//
// BM_EngineAgainstFfmpeg/tracks_at_once:N/catalog:C/window:W runs, in each
// iteration, three passes over the same eight sources: the encoder command
// lines as they are (ffmpeg -v error -y -i src -vn -c:a ... out, N at a
// time: "ffmpeg_s"), the same followed by the decode check of each result
// ("with_checks_s"), and compress_records_by_keys on a fresh copy with a
// catalog of the tracks plus C synthetic records, its probes, checks and
// commits included ("engine_s", the time reported). W 0 writes the catalog
// file directly (the command line); W 1 goes through a loaded library and its
// catalog writer, as the window does (the run on a worker, this thread
// running the event loop). The catalog's share is counted inside the run:
// "read_s" (the records at the start), "commits", "commit_s" (their
// durations added up), "commit_waited_s" (the part after the last track
// ended, which the run waits for) and "engine_less_catalog_s" (engine_s less
// read_s and commit_waited_s). Ratios and times are medians over the
// iterations. BM_DatabaseSizeWindow measures the six parts of a cache folder
// holding 10,000 track files and fills and shows the window.

#include "compress/compress_windows.h"
#include "core/catalog_file.h"
#include "core/compression.h"
#include "core/compression_media.h"
#include "core/compression_run.h"
#include "core/database_size.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "app/app_context.h"
#include "compress/library_catalog.h"
#include "library/library.h"
#include "support/quiet_seams.h"
#include "support/synthetic_catalog.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <unordered_set>

namespace vel::bench {
namespace {

// Tracks as a library holds them, three minutes each: MP3s at 320k (to
// Opus) and WAVs (to FLAC).
struct Source {
    std::string name;
    double seconds;
};
const std::vector<Source>& sources()
{
    static const std::vector<Source> list = {{"a.mp3", 180}, {"b.mp3", 180}, {"c.mp3", 180}, {"d.mp3", 180},
                                             {"e.mp3", 180}, {"f.wav", 180}, {"g.wav", 180}, {"h.wav", 180}};
    return list;
}

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}
fs::path scratch_path() { return path_from_utf8(ss(scratch().path())); }

void write_small_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool make_sources()
{
    static const bool made = [] {
        const auto ffmpeg = find_ffmpeg();
        if (!ffmpeg) return false;
        const fs::path dir = scratch_path() / "sources";
        fs::create_directories(dir);
        for (const Source& s : sources()) {
            std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "anoisesrc=c=pink:a=0.1:r=44100:seed=3:d=" + format_fixed(s.seconds, 0),
                                             "-ac", "2"};
            if (ends_with(s.name, ".mp3")) args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "320k"});
            args.push_back(path_to_utf8(dir / s.name));
            if (!run_tool(*ffmpeg, args, {120000, {}, {}, {}}).ok()) return false;
        }
        return true;
    }();
    return made;
}

// Runs `job(i)` for every source, `at_once` at a time.
void for_each_source(int at_once, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < at_once; ++t)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < sources().size(); i = next++) job(i);
        });
}

std::vector<std::string> plain_encode(const fs::path& source, const fs::path& out)
{
    const CompressionTarget target = compression_target_for(source, "balanced");
    std::vector<std::string> args = {"-v", "error", "-y", "-i", path_to_utf8(source), "-vn"};
    if (target.codec == CompressionCodec::flac)
        args.insert(args.end(), {"-c:a", "flac", "-compression_level", "12"});
    else
        args.insert(args.end(), {"-c:a", "libopus", "-b:a", "192k", "-vbr", "on", "-application", "audio"});
    args.push_back(path_to_utf8(out));
    return args;
}

// One pass of the plain encoder command lines over every source, `at_once`
// at a time, with the decode check of each result when `check`; seconds.
double ffmpeg_pass(int at_once, bool check)
{
    const fs::path ffmpeg = *find_ffmpeg();
    const fs::path out = scratch_path() / "alone";
    fs::remove_all(out);
    fs::create_directories(out);
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    for_each_source(at_once, [&](std::size_t i) {
        const fs::path source = scratch_path() / "sources" / sources()[i].name;
        const fs::path result = out / (source.stem().string() + compression_target_for(source, "balanced").extension);
        if (!run_tool(ffmpeg, plain_encode(source, result), {900000, {}, {}, {}}).ok()) ++failed;
        if (check
            && !run_tool(ffmpeg, {"-v", "error", "-xerror", "-i", path_to_utf8(result), "-map", "0:a", "-f", "null", "-"},
                         {900000, {}, {}, {}})
                    .ok())
            ++failed;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed ? -1 : seconds;
}

// A working folder holding copies of the sources and a catalog of their
// records and `extra` synthetic ones; returns the identities of the tracks.
std::vector<std::string> engine_folder(const fs::path& root, const Json& synthetic)
{
    fs::remove_all(root);
    fs::create_directories(root / "assets" / "music_cache" / "tracks");
    configure_paths(root);
    Json catalog = synthetic;
    if (!catalog.contains("records")) catalog["records"] = Json::array();
    std::vector<std::string> keys;
    for (const Source& s : sources()) {
        const fs::path file = paths().tracks_dir / s.name;
        fs::copy_file(scratch_path() / "sources" / s.name, file);
        Json record = {{"track_id", "bench-" + s.name}, {"title", s.name}, {"local_path", relative_to_root(file)},
                       {"duration", s.seconds}};
        keys.push_back(record_identity(record));
        catalog["records"].push_back(std::move(record));
    }
    catalog["tracks"] = catalog["records"].size();
    CatalogFile(paths().catalog).replace(catalog);
    return keys;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The records of these identities as a window hands them to the run, where
// the engine takes them (it reads the catalog itself otherwise).
template <typename Options>
void hand_over_records(Options& options, const Library& library, const std::vector<std::string>& keys)
{
    if constexpr (requires { options.records = std::vector<Json>(); }) {
        // One pass over the loaded records, as the window makes it.
        const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
        std::vector<Json> records;
        for (const RecordPtr& record : library.records())
            if (record && wanted.count(record_identity(*record))) records.push_back(compression_record_view(*record));
        options.records = std::move(records);
    }
}

// A run as the window starts it: on a worker, writing through the loaded
// library's catalog writer while this thread runs the event loop.
CompressionRunResult run_through_library(Library& library, const std::vector<std::string>& keys,
                                         CompressionRunOptions options, double& seconds)
{
    LibraryCommits commits(library);
    const auto start = std::chrono::steady_clock::now();
    hand_over_records(options, library, keys);
    CompressionRunResult result;
    QEventLoop loop;
    std::jthread worker([&] {
        LibraryCompressionCatalog catalog(QPointer<LibraryCommits>(&commits), [] { return false; });
        options.catalog = &catalog;
        result = compress_records_by_keys(keys, std::nullopt, {}, false, options);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

// Each iteration runs ffmpeg alone, ffmpeg with the checks and the engine
// on the same files one after the other (in turning order, so that a change
// of the machine's load falls on all three), and times the engine.
void BM_EngineAgainstFfmpeg(benchmark::State& state)
{
    if (!make_sources()) {
        state.SkipWithError("ffmpeg missing");
        return;
    }
    const int at_once = static_cast<int>(state.range(0));
    const Json synthetic = synthetic_catalog(static_cast<std::size_t>(state.range(1)));
    const bool window = state.range(2) != 0;
    BackgroundJobs jobs;
    Library library(jobs);
    std::map<std::string, std::vector<double>> seen;
    CompressionRunResult last;
    int round = 0;
    for (auto _ : state) {
        const fs::path root = scratch_path() / "engine";
        const std::vector<std::string> keys = engine_folder(root, synthetic);
        const int rewrites_before = library.writer().rewrites();
        if (window) {
            const auto loading = std::chrono::steady_clock::now();
            library.load();
            seen["library_load_s"].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - loading).count());
        }
        auto run_engine = [&] {
            CompressionRunOptions options;
            options.parallel = at_once;
            double seconds = 0;
            if (window) {
                last = run_through_library(library, keys, options, seconds);
                library.flush_writes(30000);
                return seconds;
            }
            const auto start = std::chrono::steady_clock::now();
            last = compress_records_by_keys(keys, std::nullopt, {}, false, options);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double a = 0, c = 0, e = 0;
        if (round++ % 2 == 0) {
            a = ffmpeg_pass(at_once, false);
            c = ffmpeg_pass(at_once, true);
            e = run_engine();
        } else {
            e = run_engine();
            c = ffmpeg_pass(at_once, true);
            a = ffmpeg_pass(at_once, false);
        }
        if (a <= 0 || c <= 0 || !last.error.empty() || last.changed != static_cast<int>(sources().size())) {
            state.SkipWithError(("a pass failed: " + last.error).c_str());
            return;
        }
        const CompressionRunTimes& t = last.times;
        const double less_catalog = e - t.catalog_read - t.commit_waited;
        seen["ffmpeg_s"].push_back(a);
        seen["with_checks_s"].push_back(c);
        seen["engine_s"].push_back(e);
        seen["engine_vs_ffmpeg"].push_back(e / a);
        seen["engine_vs_checked"].push_back(e / c);
        seen["read_s"].push_back(t.catalog_read);
        seen["commits"].push_back(t.commits);
        seen["commit_s"].push_back(t.commit_sum);
        seen["commit_longest_s"].push_back(t.commit_longest);
        seen["commit_waited_s"].push_back(t.commit_waited);
        seen["tail_s"].push_back(t.tail);
        seen["engine_less_catalog_s"].push_back(less_catalog);
        seen["less_catalog_vs_ffmpeg"].push_back(less_catalog / a);
        if (window) seen["rewrites"].push_back(library.writer().rewrites() - rewrites_before);
        state.SetIterationTime(e);
    }
    for (const auto& [name, values] : seen) state.counters[name] = median(values);
    state.counters["tracks"] = static_cast<double>(sources().size());
}

void BM_DatabaseSizeWindow(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const fs::path folder = scratch_path() / "size";
    const fs::path catalog = write_synthetic_catalog(folder, count);
    const fs::path root = catalog.parent_path().parent_path().parent_path();
    configure_paths(root);
    fs::create_directories(paths().tracks_dir);
    const std::string bytes(4096, 'x');
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path file = paths().tracks_dir / ("track_" + std::to_string(i) + ".opus");
        if (!fs::exists(file)) write_small_file(file, bytes);
    }
    int dialogs = 0;
    AppContext ctx(std::make_unique<QuietDialogs>(&dialogs), std::make_unique<QuietDesktop>());
    QWidget parent;
    ctx.set_window(&parent);
    for (auto _ : state) {
        const DatabaseSizeParts parts = measure_database_size();
        QDialog* window = show_database_size_window(ctx, parts);
        QApplication::processEvents();
        benchmark::DoNotOptimize(parts.total());
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(count);
}

} // namespace

BENCHMARK(BM_EngineAgainstFfmpeg)
    ->ArgNames({"tracks_at_once", "catalog", "window"})
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({4, 10000, 0})
    ->Args({4, 10000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseSizeWindow)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace vel::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
