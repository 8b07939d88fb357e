// The generator's speed: the rebuild form on synthetic catalogs, the outputs
// alone, fingerprint grouping, and the analysis of a three-minute track.
// VELMORA_BENCH_DIR keeps the files; otherwise they live in a temporary folder.

#include "analysis/fingerprint.h"
#include "analyze_track.h"
#include "options.h"
#include "rebuild.h"
#include "writers/outputs.h"

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/synthetic_catalog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chromaprint.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

namespace fs = std::filesystem;

// The folder is settled on the first call and kept, so every benchmark shares it and the variable
// is read only once. The QTemporaryDir is static too: as an ordinary local it would delete its
// folder as soon as the lambda returned. As it stands, the folder lasts until the program exits.
fs::path bench_folder()
{
    static const fs::path folder = [] {
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_DIR"))
            return vel::path_from_utf8(vel::ss(qEnvironmentVariable("VELMORA_BENCH_DIR")));
        static QTemporaryDir temp;
        return vel::path_from_utf8(vel::ss(temp.path()));
    }();
    return folder;
}

// --reuse-json as the binary runs it: lock, read, every output, stamp, atomic replace.
void BM_ReuseJson(benchmark::State& state)
{
    const fs::path catalog = vel::bench::write_synthetic_catalog(bench_folder(), static_cast<std::size_t>(state.range(0)));
    gen::GeneratorOptions options;
    // The catalog lies two folders below the root, so the first parent_path drops the file name
    // and the other two climb to the root.
    options.root = catalog.parent_path().parent_path().parent_path();
    options.reuse_json = true;
    vel::configure_paths(options.root);
    for (auto _ : state) {
        if (gen::run_rebuild(options) != 0)
            state.SkipWithError("rebuild failed");
    }
    state.counters["records"] = static_cast<double>(state.range(0));
}

// The outputs alone, from a parsed catalog.
void BM_WriteOutputs(benchmark::State& state)
{
    const fs::path catalog = vel::bench::write_synthetic_catalog(bench_folder(), static_cast<std::size_t>(state.range(0)));
    const fs::path root = catalog.parent_path().parent_path().parent_path();
    vel::configure_paths(root);
    // Parsed before the loop, so reading the JSON is not part of the measured time.
    const auto document = vel::read_json_file(catalog);
    for (auto _ : state)
        gen::write_all_outputs(*document, catalog.parent_path(), root);
}

// Records whose fingerprints are real Chromaprint encodings: one record in
// twenty is a noisy copy of another.
vel::Json fingerprinted_records(std::size_t n, unsigned seed = 42)
{
    // A fixed seed gives the same records on every run, which keeps timings comparable; another
    // seed gives an unrelated set.
    std::mt19937 rng(seed);
    std::vector<std::vector<std::uint32_t>> raw(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Records 19, 39, 59 and so on copy records 12, 32, 52. The source index always leaves 12
        // when divided by 20, so a copy is never made from another copy.
        if (i % 20 == 19 && i >= 7) {
            raw[i] = raw[i - 7];
            // In a 600-word fingerprint this changes words 0, 10, up to 590: 60 damaged, 540 still
            // equal to the source.
            for (std::size_t k = 0; k < raw[i].size(); k += 10)
                raw[i][k] ^= rng(); // bursts of damage, most words intact
        } else {
            // 600 to 999 words, so lengths differ between records as well as contents.
            raw[i].resize(600 + rng() % 400);
            for (auto& w : raw[i])
                w = rng();
        }
    }
    vel::Json records = vel::Json::array();
    for (const auto& words : raw) {
        char* text = nullptr;
        int size = 0;
        // The last argument asks for base64 text, which can be stored as a JSON string.
        // Chromaprint allocates the buffer, so it is copied into the record before
        // chromaprint_dealloc releases it.
        chromaprint_encode_fingerprint(words.data(), static_cast<int>(words.size()), CHROMAPRINT_ALGORITHM_DEFAULT, &text, &size, 1);
        records.push_back({{"audio_fingerprint", std::string(text, static_cast<std::size_t>(size))}});
        chromaprint_dealloc(text);
    }
    return records;
}

// Groups for a whole catalog that has none yet.
void BM_FingerprintGroups(benchmark::State& state)
{
    const vel::Json records = fingerprinted_records(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Grouping writes into the records it is given, so each iteration needs an ungrouped copy;
        // otherwise the second one would meet finished groups. The copying is inside the measured
        // time.
        vel::Json copy = records;
        gen::assign_fingerprint_groups(copy);
        benchmark::DoNotOptimize(copy);
    }
}

// What a search or a rebuild does: index the grouped catalog once (outside
// the catalog lock), then give 20 new tracks, a few of them copies of stored
// ones, their groups. Reported apart: index_ms, and new_ms for the 20.
void BM_FingerprintGroupsForNewTracks(benchmark::State& state)
{
    vel::Json records = fingerprinted_records(static_cast<std::size_t>(state.range(0)));
    // Done once and untimed, because add_grouped is to be measured on records that already have
    // their groups.
    gen::assign_fingerprint_groups(records);
    // Seed 7 keeps these apart from the stored records made with seed 42. Among the 20, record 19
    // is a noisy copy of record 12.
    vel::Json fresh = fingerprinted_records(20, 7);
    // Takes the fingerprints of stored records 0, 97, 194, 291 and 388 unchanged, so the catalog
    // must hold at least 389 records.
    for (std::size_t i = 0; i < 5; ++i)
        fresh[i] = {{"audio_fingerprint", records[i * 97]["audio_fingerprint"]}};
    double index_ms = 0, new_ms = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // A new index per iteration, so that nothing from the previous round of new tracks can be
        // found in it.
        gen::FingerprintIndex index;
        index.add_grouped(records);
        const auto indexed = std::chrono::steady_clock::now();
        std::size_t joined = 0;
        for (const auto& r : fresh)
            joined += index.group_for(r) != "";
        const auto done = std::chrono::steady_clock::now();
        index_ms += std::chrono::duration<double, std::milli>(indexed - started).count();
        new_ms += std::chrono::duration<double, std::milli>(done - indexed).count();
        benchmark::DoNotOptimize(joined);
    }
    // The sums cover all iterations; dividing gives the mean per iteration, while the benchmark's
    // own time holds both parts together.
    state.counters["index_ms"] = index_ms / static_cast<double>(state.iterations());
    state.counters["new_ms"] = new_ms / static_cast<double>(state.iterations());
}

fs::path three_minute_track(const char* ext, const QStringList& codec)
{
    const fs::path file = bench_folder() / (std::string("three_minutes.") + ext);
    // An existing file is reused as it is. With a kept folder, a change to the ffmpeg arguments
    // below takes effect only after the old file is deleted.
    if (fs::exists(file))
        return file;
    QProcess p;
    // Two generated inputs are mixed: stereo tones, with "|" separating left from right, and pink
    // noise widened to stereo. The left tone steps every half second: at t = 1.2, floor(2.4) is 2,
    // giving 220 + 110 = 330 Hz. The escaped commas belong to the expression; bare ones would end
    // the filter.
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("aevalsrc=exprs=0.25*sin(2*PI*t*(220+55*mod(floor(t*2)\\,5)))*exp(-3*mod(t\\,0.5))"
                                       "+0.1*sin(2*PI*110*t)|0.2*sin(2*PI*t*(330+55*mod(floor(t*3)\\,4)))+0.1*sin(2*PI*165*t):s=44100:d=180"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration=180"),
                        QStringLiteral("-filter_complex"), QStringLiteral("[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0")};
    args += codec;
    args << QString::fromStdString(file.string());
    p.start(QStringLiteral("ffmpeg"), args);
    // Waits at most five minutes. If ffmpeg cannot be started no file appears, which analyse
    // notices before its loop.
    p.waitForFinished(300000);
    return file;
}

// Analysis of a three-minute stereo track, reported as a multiple of real time.
void analyse(benchmark::State& state, const fs::path& file)
{
    if (!fs::exists(file)) {
        state.SkipWithError("could not make the test track");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const vel::Json r = gen::analyze_local_file(file);
        if (r.value("analysis_status", "") != "ok")
            state.SkipWithError("analysis failed");
        seconds = r.value("duration", 0.0);
        benchmark::DoNotOptimize(r);
    }
    state.counters["audio_s"] = seconds;
    // kIsRate divides by the elapsed time: 180 s of audio analysed 4 times in 6 s gives 120.
    state.counters["x_realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AnalyzeThreeMinutesMp3(benchmark::State& state)
{
    // The track is made while the argument is evaluated, before the timed loop starts.
    analyse(state, three_minute_track("mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}));
}

void BM_AnalyzeThreeMinutesFlac(benchmark::State& state)
{
    analyse(state, three_minute_track("flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}));
}

} // namespace

// UseRealTime measures by the wall clock; the default, the main thread's CPU time, would leave out
// waiting for files.
BENCHMARK(BM_ReuseJson)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOutputs)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FingerprintGroups)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FingerprintGroupsForNewTracks)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeThreeMinutesMp3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeThreeMinutesFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is a mistyped option and ends
    // the run before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
