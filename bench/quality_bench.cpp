// Duplicate reports, curation-aid reports and shortlists on a synthetic
// catalog (50k records unless VELMORA_QUALITY_RECORDS says otherwise).
//
//   quality_bench --benchmark_counters_tabular=true
//
// BM_Report/<name>: the rows of one report built in core from the loaded
// records (what the operation does before it opens the window).
// BM_Shortlists: the five lists made (automatic_shortlists) and written
// (write_shortlists: five atomic replacements with fsync); the counters
// split the two.
// BM_ReportWindow/<operation>: the Tools-menu operation in the main window
// on the offscreen platform, timed from the call until the report window's
// table has painted once (rows built, window filled, shown). The counter
// `rows` says how many rows the window holds.

#include "core/curation_aids.h"
#include "core/duplicates.h"
#include "support/gui_session.h"
#include "library/library.h"
#include "support/main_window.h"

#include <QTreeView>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace vel::bench {
namespace {

std::size_t record_count()
{
    const QByteArray env = qgetenv("VELMORA_QUALITY_RECORDS");
    return env.isEmpty() ? 50000 : static_cast<std::size_t>(std::strtoul(env.constData(), nullptr, 10));
}

// The synthetic fingerprints are all different: every 50th record gets the
// one of the record before, so that the acoustic report has groups.
void copy_some_fingerprints(const RecordList& list)
{
    for (std::size_t i = 50; i < list.size(); i += 50) (*list[i])["audio_fingerprint"] = (*list[i - 1])["audio_fingerprint"];
}

const RecordList& records()
{
    static const RecordList list = [] {
        Json catalog = synthetic_catalog(record_count());
        RecordList out;
        for (Json& record : catalog["records"]) out.push_back(std::make_shared<Json>(std::move(record)));
        copy_some_fingerprints(out);
        return out;
    }();
    return list;
}

DeriveContext context()
{
    DeriveContext ctx;
    ctx.lang = "de";
    // The reports here never ask for files; a heuristic light would.
    ctx.local_file_exists = [](const Json&) { return true; };
    return ctx;
}

using ReportFn = std::function<std::size_t(const RecordList&, const DeriveContext&)>;

void run_report(benchmark::State& state, const ReportFn& fn)
{
    const RecordList& list = records();
    const DeriveContext ctx = context();
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = fn(list, ctx);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["records"] = static_cast<double>(list.size());
    state.counters["rows"] = static_cast<double>(rows);
}

void register_reports()
{
    const std::pair<const char*, ReportFn> reports[] = {
        {"duplicates", [](const RecordList& r, const DeriveContext& c) { return duplicate_report(r, c.lang).rows.size(); }},
        {"fingerprint_duplicates",
         [](const RecordList& r, const DeriveContext& c) { return fingerprint_duplicate_report(r, c).rows.size(); }},
        {"fingerprint_clusters",
         [](const RecordList& r, const DeriveContext& c) { return fingerprint_cluster_report(r, c).rows.size(); }},
        {"candidate_groups", [](const RecordList& r, const DeriveContext&) { return duplicate_candidate_groups(r).size(); }},
        {"best_version", [](const RecordList& r, const DeriveContext& c) { return best_version_report(r, c).rows.size(); }},
        {"track_structure", [](const RecordList& r, const DeriveContext& c) { return track_structure_report(r, c).rows.size(); }},
        {"loudness", [](const RecordList& r, const DeriveContext& c) { return loudness_report(r, c).rows.size(); }},
        {"source_rating", [](const RecordList& r, const DeriveContext& c) { return source_rating_report(r, c).rows.size(); }},
        {"quarantine", [](const RecordList& r, const DeriveContext& c) {
             return quarantine_report(quarantine_candidates(r), c).rows.size();
         }},
    };
    for (const auto& [name, fn] : reports)
        benchmark::RegisterBenchmark((std::string("BM_Report/") + name).c_str(),
                                     [fn](benchmark::State& state) { run_report(state, fn); })
            ->Unit(benchmark::kMillisecond);
}

void BM_Shortlists(benchmark::State& state)
{
    const RecordList& list = records();
    const DeriveContext ctx = context();
    QTemporaryDir dir;
    const fs::path folder = path_from_utf8(ss(dir.path())) / "shortlists";
    std::vector<double> make_ms, write_ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::vector<ShortlistFile> files = automatic_shortlists(list, ctx);
        const auto made = Clock::now();
        const ShortlistWrite written = write_shortlists(folder, files);
        const auto end = Clock::now();
        if (!written.ok()) state.SkipWithError(written.error.c_str());
        make_ms.push_back(ms_between(start, made));
        write_ms.push_back(ms_between(made, end));
    }
    state.counters["make_median_ms"] = stats_of(make_ms).median;
    state.counters["write_median_ms"] = stats_of(write_ms).median;
}
BENCHMARK(BM_Shortlists)->Unit(benchmark::kMillisecond);

// ---- the operations in the window ----

std::unique_ptr<GuiSession> g_session;

GuiSession* session(benchmark::State& state)
{
    if (!g_session) {
        g_session = std::make_unique<GuiSession>(record_count());
        if (auto* app = dynamic_cast<MusicLibraryApp*>(g_session->window.get()))
            copy_some_fingerprints(app->library().records());
    }
    if (!g_session->ready() || g_session->rows() != static_cast<int>(record_count())) {
        state.SkipWithError("window not shown or table not filled");
        return nullptr;
    }
    return g_session.get();
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_ReportWindow(benchmark::State& state, const char* operation)
{
    GuiSession* s = session(state);
    if (!s) return;
    auto* app = dynamic_cast<MusicLibraryApp*>(s->window.get());
    std::vector<double> times;
    int rows = 0;
    for (auto _ : state) {
        const int dialogs_before = s->dialog_calls;
        const auto start = Clock::now();
        app->run_operation(operation);
        QTreeView* tree = nullptr;
        for (QWidget* window : app->findChildren<QWidget*>(QString::fromLatin1(operation)))
            if (window->isVisible()) tree = window->findChild<QTreeView*>();
        if (!tree) {
            state.SkipWithError(s->dialog_calls != dialogs_before ? "the report was empty" : "no report window");
            return;
        }
        PaintCounter counter;
        tree->viewport()->installEventFilter(&counter);
        while (counter.paints == 0 && ms_between(start, Clock::now()) < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        times.push_back(ms_between(start, Clock::now()));
        state.SetIterationTime(times.back() / 1000.0);
        tree->viewport()->removeEventFilter(&counter);
        rows = tree->model() ? tree->model()->rowCount() : 0;
        // The replaced window goes before the next round.
        run_loop_for(100);
    }
    const Stats t = stats_of(times);
    state.counters["median_ms"] = t.median;
    state.counters["max_ms"] = t.max;
    state.counters["rows"] = rows;
}
BENCHMARK_CAPTURE(BM_ReportWindow, show_duplicates, "show_duplicates")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportWindow, show_fingerprint_duplicates, "show_fingerprint_duplicates")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportWindow, show_fingerprint_clusters, "show_fingerprint_clusters")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportWindow, show_best_version_assistant, "show_best_version_assistant")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportWindow, show_source_rating, "show_source_rating")
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vel::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vel::bench::BenchApplication qt(argc, argv);
    vel::bench::register_reports();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes before QApplication does.
    vel::bench::g_session.reset();
    return 0;
}
