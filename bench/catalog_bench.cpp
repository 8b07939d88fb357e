// Catalog load path and one curation mark, on synthetic catalogs of 1k, 10k
// and 50k records. VELMORA_BENCH_DIR keeps the catalog files (for comparing
// other tools on the same bytes); otherwise they live in a temporary folder.

#include "core/catalog_file.h"
#include "core/catalog_load.h"
#include "core/curation_store.h"
#include "core/derived.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/search_index.h"
#include "core/text.h"
#include "support/synthetic_catalog.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace vel {
namespace {

// Times the stages of loading a catalog file, one by one and chained, and also writing it back,
// freeing it and setting one mark. Each benchmark starts with catalog_for, which writes the
// synthetic file and points the global paths() at its folder, so paths().curation belongs to that
// catalog only after the call. Benchmarks of a later stage prepare records, and where needed the
// store, before the loop and repeat just their own stage inside it. main either runs the
// registered benchmarks or, with --peak-rss, does a single load in a process of its own.
fs::path bench_folder()
{
    static const fs::path folder = [] {
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_DIR")) return path_from_utf8(ss(qEnvironmentVariable("VELMORA_BENCH_DIR")));
        // Static inside the lambda because QTemporaryDir deletes its folder when destroyed; as a
        // plain local it would be gone before the returned path was first used.
        static QTemporaryDir temp;
        return path_from_utf8(ss(temp.path()));
    }();
    return folder;
}

// The catalog file of `count` records, with paths() pointing at its working folder.
fs::path catalog_for(std::size_t count)
{
    const fs::path file = bench::write_synthetic_catalog(bench_folder(), count);
    // The three parent_path calls drop the file name and two folders: root/x/y/file becomes root.
    // The paths are process-wide, so the last call wins and each benchmark has to make its own.
    configure_paths(file.parent_path().parent_path().parent_path());
    return file;
}

// Moves every record out of the document into its own shared pointer, keeping the file's order.
// The array keeps its length but its elements are spent, so callers must not read records from the
// document afterwards. get_ref throws if "records" is not an array.
RecordList records_of(Json& document)
{
    RecordList records;
    auto& list = document["records"].get_ref<Json::array_t&>();
    records.reserve(list.size());
    for (auto& record : list) records.push_back(std::make_shared<Json>(std::move(record)));
    return records;
}

// Throws with the reader's message when there is no document, so a benchmark never runs on an
// empty list by mistake. The emptied document is freed on return, while the records live on in the
// list.
RecordList load_records(const fs::path& file, bool with_digest = true)
{
    CatalogRead read = CatalogFile(file).read(with_digest);
    if (!read.document) throw std::runtime_error(read.error);
    return records_of(*read.document);
}

// What the application passes while it runs: marks from an index of the store.
DeriveContext app_context(const CurationIndex& index)
{
    DeriveContext ctx;
    ctx.lang = "de";
    // The lambda holds the index by reference, so the index must outlive every use of the returned
    // context. Callers declare it first or use the context within the same statement.
    ctx.curation_status = [&index](const Json& record) { return index.status(record); };
    return ctx;
}

// Call this after the timing loop, when the iteration count is final. Items are passes times
// records, so 10 passes over 10,000 records count as 100,000 and the rate reads as records per
// second.
void set_counters(benchmark::State& state, std::size_t records)
{
    state.counters["records"] = static_cast<double>(records);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
}

// Reading the file and parsing it are timed together; subtract BM_ReadBytes at the same size to
// see the parser's part.
void BM_ReadParse(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = read_file_bytes(file);
        auto document = parse_json_fast(*bytes);
        benchmark::DoNotOptimize(document);
        // Only the parsed document is freed off the clock. The byte buffer goes at the end of the
        // loop body, after timing has resumed, so its release is counted.
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

// The parser the catalog file and the store use (hashing for repeated keys
// in large objects).
void BM_ReadParseLarge(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = read_file_bytes(file);
        auto document = parse_json_large(*bytes);
        benchmark::DoNotOptimize(document);
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_CatalogFileRead(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    // The second argument switches the digest: 1 works it out, 0 leaves it out. The gap between
    // two rows of the same size is what the digest costs.
    const bool with_digest = state.range(1) != 0;
    for (auto _ : state) {
        CatalogRead read = CatalogFile(file).read(with_digest);
        benchmark::DoNotOptimize(read);
        state.PauseTiming();
        read.document.reset();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_EnrichRuntimeFields(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    RecordList records = load_records(file);
    const CurationIndex index;
    const DeriveContext ctx = app_context(index);
    // The first call on fresh records is made before timing, so every measured pass sees records
    // that have already been through it once, and the first pass does not differ from the rest.
    enrich_runtime_fields(records, ctx);
    for (auto _ : state) enrich_runtime_fields(records, ctx);
    set_counters(state, records.size());
}

void BM_BuildSearchIndex(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    RecordList records = load_records(file);
    Json store = load_curation_data(paths().curation);
    merge_curation_from_records(store, records, paths().curation);
    // Has to follow the merge, so that the index is made from the store with the records' marks in
    // it; the context below then answers status questions from this index.
    const CurationIndex index(store);
    const DeriveContext ctx = app_context(index);
    enrich_runtime_fields(records, ctx);
    // Uses the overload that gets neither aliases nor an index directly.
    // BM_BuildSearchIndexParallel passes both, which makes the two worth comparing.
    for (auto _ : state) {
        SearchTexts search = build_search_index(records, ctx);
        benchmark::DoNotOptimize(search);
    }
    set_counters(state, records.size());
}

// The three steps as one: read and parse with parse_json_fast, runtime
// fields, search index (marks from the records themselves).
void BM_LoadPipeline(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    DeriveContext ctx;
    ctx.lang = "de";
    for (auto _ : state) {
        // The byte buffer is a temporary released at the end of this statement, so its release is
        // part of the measured time.
        auto document = parse_json_fast(*read_file_bytes(file));
        RecordList records = records_of(*document);
        enrich_runtime_fields(records, ctx);
        SearchTexts search = build_search_index(records, ctx);
        benchmark::DoNotOptimize(search);
        state.PauseTiming();
        // Released by hand while the clock is stopped; left to the end of the loop body, the
        // destructors would run after ResumeTiming and be counted.
        records.clear();
        search = SearchTexts();
        document.reset();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_MergeCuration(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    RecordList records = load_records(file);
    for (auto _ : state) {
        // Loaded anew in each pass, so the merge does not start from the in-memory store that the
        // previous pass already merged into. This read is part of the measured time.
        Json store = load_curation_data(paths().curation);
        merge_curation_from_records(store, records, paths().curation);
        const CurationIndex index(store);
        benchmark::DoNotOptimize(index);
    }
    set_counters(state, records.size());
}

// The whole load as the application does it: read and parse (with or
// without the digest of the bytes), runtime fields, store merge, marks index
// and search index.
void BM_LoadCatalogTotal(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    const bool with_digest = state.range(1) != 0;
    for (auto _ : state) {
        RecordList records = load_records(file, with_digest);
        Json store = load_curation_data(paths().curation);
        DeriveContext plain;
        plain.lang = "de";
        // Runs with a context that has no mark lookup, because the index it would ask is only
        // built after the store merge below. The search index then gets the full context.
        enrich_runtime_fields(records, plain);
        merge_curation_from_records(store, records, paths().curation);
        const CurationIndex index(store);
        SearchTexts search = build_search_index(records, app_context(index));
        benchmark::DoNotOptimize(search);
        // Freeing this catalog belongs to the next load (measured apart).
        state.PauseTiming();
        records.clear();
        search = SearchTexts();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

// One mark set through the store and mirrored into the catalog file.
void BM_CurationMarkMirror(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    RecordList records = load_records(file);
    Json store = load_curation_data(paths().curation);
    merge_curation_from_records(store, records, paths().curation);
    RecordPtr target = records[records.size() / 2];
    bool favorite = false;
    for (auto _ : state) {
        // Flips the mark so that each pass really changes something: the first sets favorite, the
        // second reject, and so on. Setting the same mark again would leave nothing new to store
        // after the first pass.
        favorite = !favorite;
        set_record_mark(store, *target, favorite ? "favorite" : "reject");
        // The store is written first and the catalog file second, and both writes are timed. They
        // change the benchmark's own files, so each pass continues from what the one before left
        // on disk.
        save_curation_data(store, paths().curation);
        apply_curation_status_to_json(store, {target}, file);
    }
    state.counters["store_entries"] = static_cast<double>(store["tracks"].size());
    set_counters(state, records.size());
}

// Pieces of the mirror write, to see where its time goes.
void BM_ReadBytes(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(read_file_bytes(file));
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

// Freeing a loaded catalog, which a reload pays for the previous one.
void BM_FreeRecords(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The reverse of the other loops: loading is off the clock and only the clear is timed.
        // The list holds the sole reference to each record, so clearing it really frees them.
        state.PauseTiming();
        RecordList records = load_records(file);
        state.ResumeTiming();
        records.clear();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_DumpJsonFast(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    // Parsed once before the loop, so only turning the document into text, and freeing that text,
    // is measured. BM_DumpJson does the same with dump_json for comparison.
    const Json document = *parse_json_fast(*read_file_bytes(file));
    for (auto _ : state) benchmark::DoNotOptimize(dump_json_fast(document));
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_DumpJson(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    const Json document = *parse_json_fast(*read_file_bytes(file));
    for (auto _ : state) benchmark::DoNotOptimize(dump_json(document));
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_ReplaceFile(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    const Json document = *parse_json_fast(*read_file_bytes(file));
    // Each pass overwrites the input file with the document parsed from it, so the records stay
    // the same from pass to pass.
    for (auto _ : state) CatalogFile(file).replace(document);
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

void BM_Aliases(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    RecordList records = load_records(file);
    for (auto _ : state) {
        // One pass covers the whole list, so the reported time is for all records together, not
        // for one.
        for (const auto& record : records) benchmark::DoNotOptimize(record_identity_aliases(*record));
    }
    set_counters(state, records.size());
}

// The load as the application calls it: load_catalog (read, records,
// runtime fields, aliases once, store merge), then the marks index and the
// search index from the aliases at hand, on several threads.
void BM_LoadCatalog(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    DeriveContext plain;
    plain.lang = "de";
    for (auto _ : state) {
        LoadedCatalog loaded = load_catalog(file, paths().curation, plain);
        // A failed load would return early and look like a very fast one, so it ends the run
        // instead.
        if (!loaded.ok()) throw std::runtime_error(loaded.error);
        const CurationIndex index(loaded.curation);
        // The marks come from the index argument, which is why the context can stay without a mark
        // lookup here.
        SearchTexts search = build_search_index(loaded.records, plain, loaded.aliases, index);
        benchmark::DoNotOptimize(search);
        state.PauseTiming();
        loaded = LoadedCatalog();
        search = SearchTexts();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

// load_catalog alone (no search index).
void BM_LoadCatalogOnly(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    DeriveContext plain;
    plain.lang = "de";
    for (auto _ : state) {
        LoadedCatalog loaded = load_catalog(file, paths().curation, plain);
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        loaded = LoadedCatalog();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

// The search index from load_catalog's aliases, on several threads.
void BM_BuildSearchIndexParallel(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    DeriveContext plain;
    plain.lang = "de";
    const LoadedCatalog loaded = load_catalog(file, paths().curation, plain);
    const CurationIndex index(loaded.curation);
    for (auto _ : state) {
        // Everything passed in is const and reused by each pass; only the search texts are built
        // and freed anew.
        SearchTexts search = build_search_index(loaded.records, plain, loaded.aliases, index);
        benchmark::DoNotOptimize(search);
    }
    set_counters(state, loaded.records.size());
}

// The parse step of load_catalog alone: read the file and build the
// records on several threads (no runtime fields, no aliases).
void BM_ReadCatalogRecords(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        RecordList records;
        auto bytes = PaddedFile::read(file);
        // The first callback receives the record count and fills the list with null slots; the
        // second puts each record into the slot of its index. With several threads delivering
        // records, this keeps file order, and the vector never grows while they write. Appending
        // instead would race and mix up the order.
        const bool done = read_catalog_records(
            *bytes, [&](std::size_t count) { records.assign(count, nullptr); },
            [&](std::size_t index, Json&& record) { records[index] = std::make_shared<Json>(std::move(record)); });
        if (!done) throw std::runtime_error("not a plain catalog");
        benchmark::DoNotOptimize(records);
        state.PauseTiming();
        records.clear();
        state.ResumeTiming();
    }
    set_counters(state, static_cast<std::size_t>(state.range(0)));
}

// The merge step of load_catalog alone: store read, merge with the aliases
// at hand, marks index (as BM_MergeCuration, which works the aliases out).
void BM_MergeCurationAliases(benchmark::State& state)
{
    const fs::path file = catalog_for(static_cast<std::size_t>(state.range(0)));
    RecordList records = load_records(file);
    std::vector<std::vector<std::string>> aliases;
    // Worked out before the loop and in list order, so that aliases[i] belongs to records[i], as
    // the merge needs.
    for (const auto& record : records) aliases.push_back(record_identity_aliases(*record));
    for (auto _ : state) {
        Json store = load_curation_data(paths().curation);
        merge_curation_from_records(store, records, aliases, paths().curation);
        const CurationIndex index(store);
        benchmark::DoNotOptimize(index);
    }
    set_counters(state, records.size());
}

// Returns the number after the first line of /proc/self/status that begins with `field`, or -1 if
// none does. Pass the name with its colon: for "VmHWM:" and a line "VmHWM:   20480 kB", stol skips
// the blanks, stops before the unit and gives 20480, printed later as 20 MiB.
long status_kib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// `catalog_bench --peak-rss N`: one load as the application does it (see
// BM_LoadCatalog) in this fresh process, then the peak resident memory.
int peak_rss_run(std::size_t count)
{
    const fs::path file = catalog_for(count);
    DeriveContext plain;
    plain.lang = "de";
    // VmHWM is a high-water mark that never falls by itself, so whatever catalog_for needed is
    // already in it. This baseline shows whether the load raised the peak at all.
    const long before = status_kib("VmHWM:");
    const auto t0 = std::chrono::steady_clock::now();
    LoadedCatalog loaded = load_catalog(file, paths().curation, plain);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Read before the search index is built; afterwards the load's own peak could no longer be
    // told from the index's.
    const long peak_load = status_kib("VmHWM:");
    const long rss_load = status_kib("VmRSS:");
    const CurationIndex index(loaded.curation);
    SearchTexts search = build_search_index(loaded.records, plain, loaded.aliases, index);
    const auto t2 = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("records=%zu load_catalog_ms=%.0f search_index_ms=%.0f | MiB: peak_before=%.0f peak_after_load=%.0f "
                "rss_after_load=%.0f peak_after_search=%.0f rss_after_search=%.0f\n",
                loaded.records.size(), ms(t1 - t0), ms(t2 - t1), before / 1024.0, peak_load / 1024.0, rss_load / 1024.0,
                status_kib("VmHWM:") / 1024.0, status_kib("VmRSS:") / 1024.0);
    // _Exit does not flush stdio buffers, so without this the line could be lost when the output
    // goes to a pipe or file.
    std::fflush(stdout);
    // Freeing is the next load's cost, not this one's.
    std::_Exit(0);
}

} // namespace
} // namespace vel

BENCHMARK(vel::BM_ReadBytes)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_DumpJson)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_DumpJsonFast)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_FreeRecords)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_ReplaceFile)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_Aliases)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK(vel::BM_ReadParse)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_ReadParseLarge)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
// The product of both lists gives six runs, each record count with and without the digest.
BENCHMARK(vel::BM_CatalogFileRead)
    ->ArgsProduct({{1000, 10000, 50000}, {1, 0}})
    ->ArgNames({"records", "digest"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_EnrichRuntimeFields)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_BuildSearchIndex)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_LoadPipeline)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_MergeCuration)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_LoadCatalogTotal)
    ->ArgsProduct({{1000, 10000, 50000}, {1, 0}})
    ->ArgNames({"records", "digest"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(vel::BM_CurationMarkMirror)->Arg(10000)->Unit(benchmark::kMillisecond);
// Wall time is used because load_catalog works on several threads, and the default CPU time would
// count only the thread running the loop.
BENCHMARK(vel::BM_LoadCatalog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vel::BM_LoadCatalogOnly)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vel::BM_ReadCatalogRecords)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vel::BM_MergeCurationAliases)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vel::BM_BuildSearchIndexParallel)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Checked before benchmark::Initialize, since the library does not know this flag and it would
    // be rejected below as unrecognized. A successful run exits inside peak_rss_run, so only a
    // failed load returns here, with 1.
    if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return vel::peak_rss_run(std::stoul(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
