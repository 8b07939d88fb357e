// The statistics window on a synthetic catalog (50k records unless
// VELMORA_STATS_RECORDS says otherwise), on the offscreen platform with the
// event loop running.
//
//   stats_bench --benchmark_counters_tabular=true
//
// BM_StatsOpen: from running show_stats:all until the window shows its
// figures and charts (handled_ms: how long the GUI thread was held: the
// copy of the records and the empty window; ready_ms: the figures arrived;
// felt_ms: the last paint after that).
// BM_StatsResize: the Charts tab shown, the window resized back and forth,
// timed from the resize to the last paint.
// BM_ComputeStats: the figures alone on a copy of the records (the worker's
// part), one thread calling: the table's texts of the five display fields,
// then the counting.
// BM_ExportCharts/60: 60 charts drawn, encoded and written as PNG files.
//
// Figures, 50k records (47 charts), RelWithDebInfo on the shared build
// machine (15 vCPU, load average 14-16 from other builds), two runs:
//   BM_StatsOpen      770-997 ms to figures and charts shown (target 1.5 s);
//                     the GUI thread held 71-96 ms of it (copying the records)
//   BM_StatsResize    3.1 ms median, 4.2 ms max per resize (target 50 ms);
//                     3 of 47 canvases ever drawn
//   BM_ComputeStats   456-571 ms (cell texts 36-50 ms, counting 412-523 ms)
//   BM_ExportCharts   220-400 ms for 60 files (target 3 s)

#include "core/stats.h"
#include "library/library.h"
#include "support/gui_session.h"
#include "support/main_window.h"
#include "tools/charts/chart_canvas.h"
#include "tools/charts/chart_export.h"
#include "tools/charts/charts_tab.h"
#include "tools/stats/stats_window.h"

#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace vel::bench {
namespace {

std::unique_ptr<GuiSession> g_session;

std::size_t stats_records()
{
    const QByteArray env = qgetenv("VELMORA_STATS_RECORDS");
    return env.isEmpty() ? 50000 : static_cast<std::size_t>(std::strtoul(env.constData(), nullptr, 10));
}

GuiSession* session(benchmark::State& state)
{
    if (!g_session) g_session = std::make_unique<GuiSession>(stats_records());
    if (!g_session->ready() || g_session->rows() != static_cast<int>(stats_records()) || g_session->dialog_calls) {
        state.SkipWithError("window not shown, table not filled or a dialog was shown");
        return nullptr;
    }
    return g_session.get();
}

MusicLibraryApp& app_of(GuiSession& s) { return static_cast<MusicLibraryApp&>(*s.window); }

StatsWindow* newest_stats_window(GuiSession& s)
{
    const auto windows = s.window->findChildren<StatsWindow*>();
    return windows.isEmpty() ? nullptr : windows.back();
}

void close_window(StatsWindow* window)
{
    QPointer<StatsWindow> guard(window);
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    while (guard) QApplication::processEvents();
}

// Runs the event loop until the window has its figures (false after 30 s).
bool wait_ready(StatsWindow* window)
{
    const auto start = Clock::now();
    while (!window->is_ready() && ms_between(start, Clock::now()) < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return window->is_ready();
}

void BM_StatsOpen(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    std::vector<double> handled, ready, felt_ms;
    std::size_t charts = 0;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            app_of(*s).run_operation("show_stats:all");
            const auto back = Clock::now();
            StatsWindow* window = newest_stats_window(*s);
            if (!window) {
                state.SkipWithError("no window opened");
                return;
            }
            paint_clock().window = window;
            if (!wait_ready(window)) {
                state.SkipWithError("figures never arrived");
                return;
            }
            const auto arrived = Clock::now();
            settle(arrived, 300);
            const auto last = std::max(paint_clock().last_paint, arrived);
            handled.push_back(ms_between(start, back));
            ready.push_back(ms_between(start, arrived));
            felt_ms.push_back(ms_between(start, last));
            charts = window->chart_plans().size();
            paint_clock().window = s->window.get();
            close_window(window);
        }
    }
    state.SetIterationTime(stats_of(felt_ms).median / 1000.0);
    state.counters["handled_median_ms"] = stats_of(handled).median;
    state.counters["ready_median_ms"] = stats_of(ready).median;
    state.counters["felt_median_ms"] = stats_of(felt_ms).median;
    state.counters["felt_max_ms"] = stats_of(felt_ms).max;
    state.counters["charts"] = static_cast<double>(charts);
}
BENCHMARK(BM_StatsOpen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StatsResize(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    app_of(*s).run_operation("show_stats:all");
    StatsWindow* window = newest_stats_window(*s);
    if (!window || !wait_ready(window)) {
        state.SkipWithError("no window with figures");
        return;
    }
    window->notebook()->setCurrentWidget(window->charts_tab());
    paint_clock().window = window;
    paint_clock().table_viewport = window->charts_tab()->canvases().front();
    settle(300);
    std::vector<double> screen, paints;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const QSize size = i % 2 ? QSize(1040, 700) : QSize(900 + 7 * i, 640);
            const Felt f = felt([&] { window->resize(size); }, 150);
            screen.push_back(f.screen_ms);
            paints.push_back(static_cast<double>(f.paints));
        }
    }
    int drawn = 0;
    for (const ChartCanvas* canvas : window->charts_tab()->canvases()) drawn += canvas->paint_count() > 0;
    state.SetIterationTime(stats_of(screen).median / 1000.0);
    state.counters["felt_median_ms"] = stats_of(screen).median;
    state.counters["felt_max_ms"] = stats_of(screen).max;
    state.counters["paints_median"] = stats_of(paints).median;
    state.counters["canvases"] = static_cast<double>(window->charts_tab()->canvases().size());
    state.counters["canvases_ever_drawn"] = drawn;
    paint_clock().window = s->window.get();
    paint_clock().table_viewport = s->table->viewport();
    close_window(window);
}
BENCHMARK(BM_StatsResize)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The records as the window copies them.
std::vector<Json> record_copies(GuiSession& s)
{
    std::vector<Json> copies;
    for (const auto& record : app_of(s).ctx().library().records()) copies.push_back(*record);
    return copies;
}

void BM_ComputeStats(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    const std::vector<Json> copies = record_copies(*s);
    const DeriveContext derive = stats_derive_context(app_of(*s).ctx().library().derive_context());
    std::size_t charts = 0;
    std::vector<double> derive_ms, count_ms;
    for (auto _ : state) {
        StatsRecords set(copies, "de");
        const auto start = Clock::now();
        set.derive_display_values(derive);
        const auto mid = Clock::now();
        const auto tables = compute_stats(set);
        state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
        derive_ms.push_back(ms_between(start, mid));
        count_ms.push_back(ms_between(mid, Clock::now()));
        charts = tables ? tables->charts.size() : 0;
    }
    state.counters["charts"] = static_cast<double>(charts);
    state.counters["cell_texts_median_ms"] = stats_of(derive_ms).median;
    state.counters["counting_median_ms"] = stats_of(count_ms).median;
}
BENCHMARK(BM_ComputeStats)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExportCharts(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    StatsRecords set(record_copies(*s), "de");
    set.derive_display_values(stats_derive_context(app_of(*s).ctx().library().derive_context()));
    const auto tables = compute_stats(set);
    if (!tables || tables->charts.empty()) {
        state.SkipWithError("no charts");
        return;
    }
    // As many charts as asked for, taken round from the real ones.
    std::vector<ChartPlan> charts;
    for (std::size_t i = 0; charts.size() < static_cast<std::size_t>(state.range(0)); ++i) {
        ChartPlan chart = tables->charts[i % tables->charts.size()];
        if (i >= tables->charts.size()) chart.key += "_" + std::to_string(i);
        charts.push_back(std::move(chart));
    }
    QTemporaryDir dir;
    int run = 0;
    int written = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ChartExportResult result = write_chart_images(charts, path_from_utf8(ss(dir.path())), std::to_string(run++));
        state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
        if (result.failed) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        written = result.written;
    }
    state.counters["files"] = written;
}
BENCHMARK(BM_ExportCharts)->Arg(60)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
    // The window goes before QApplication does.
    vel::bench::g_session.reset();
    return 0;
}
