// The search queue and the new-tracks wizard at size, in the main window on
// a synthetic catalog of 10,000 records (offscreen).
//
//   search_queue_bench --benchmark_counters_tabular=true
//
// BM_QueueAdd: one search added to a queue of 1,000 items (read, duplicate
// check, atomic write with its sync, the window's refresh when it is open),
// target at most 50 ms.
// BM_QueueWindowRefresh: the queue window lists 1,000 items again (file read
// and rows), `refresh_ms` the call, `felt_ms` until the window has painted;
// target at most 100 ms.
// BM_WizardClick: one click of a wizard button over 10,000 records, 2,000 of
// them new, until the click returns to the event loop (`click_ms`, target at
// most 50 ms); `stall_ms` the longest the GUI thread then went without
// turning its loop while the catalog write was delivered.
//
// Figures, 2026-12-21, shared build machine (15 vCPU, load 10), RelWithDebInfo,
// medians (max) of the iterations:
//   add to 1,000: 20.9 ms (33.5), with the window open 25.9 ms (32.7);
//     target <= 50. About half is the write's sync (CPU 10 ms).
//   window refresh of 1,000: 12.5 ms the call, 26.9 ms (43.2) until painted;
//     target <= 100.
//   wizard clicks at 10,000 records: next 1.3 ms, licence checked 1.3 ms,
//     favourite 2.9 ms, no longer new 1.7 ms (10.0); target <= 50. The
//     longest stall while the write was delivered: 35 ms. Written through
//     Library::update_json_records_fields the licence and seen clicks took
//     33 ms (73 ms at worst): it walks every record's aliases.

#include "app/music_library_app.h"
#include "core/formats.h"
#include "core/search_queue.h"
#include "library/library.h"
#include "search/new_tracks_wizard.h"
#include "search/search_feature.h"
#include "search/search_queue_control.h"
#include "search/search_queue_window.h"
#include "support/gui_session.h"
#include "support/main_window.h"

#include <QPushButton>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace vel::bench {
namespace {

std::unique_ptr<GuiSession> g_session;

GuiSession& session()
{
    if (!g_session)
        g_session = std::make_unique<GuiSession>(10000);
    return *g_session;
}

MusicLibraryApp& app() { return *static_cast<MusicLibraryApp*>(session().window.get()); }
SearchFeature& feature() { return *search_feature(app().ctx()); }

// A queue of `count` items as a user's might look after a while.
Json queue_of(int count)
{
    Json items = Json::array();
    const char* statuses[] = {"done", "done", "failed", "pending"};
    for (int i = 0; i < count; ++i) {
        Json item = make_search_queue_item("Klänge " + std::to_string(i), i % 3 ? "ambient" : "custom", 5 + i % 20,
                                           25.0, 10.0, "de", "2026-12-01 10:00:00", "q" + std::to_string(i));
        item["status"] = statuses[i % 4];
        items.push_back(std::move(item));
    }
    return items;
}

// The longest time between two turns of a 2 ms timer over `ms`.
double longest_stall(int ms)
{
    QEventLoop loop;
    QTimer tick;
    auto last = Clock::now();
    const auto end = last + std::chrono::milliseconds(ms);
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        worst = std::max(worst, ms_between(last, now));
        last = now;
        if (now >= end)
            loop.quit();
    });
    tick.start(2);
    loop.exec();
    return worst;
}

void BM_QueueAdd(benchmark::State& state)
{
    GuiSession& s = session();
    const bool window_open = state.range(0) != 0;
    SearchQueueWindow* window = window_open ? feature().show_search_queue() : nullptr;
    std::vector<double> times;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        save_search_queue(paths().search_queue, queue_of(1000));
        if (window)
            window->refresh();
        settle(50);
        state.ResumeTiming();
        const auto start = Clock::now();
        const bool added = feature().queue().add_search_queue_item("neu " + std::to_string(++n), 7, 25.0);
        times.push_back(ms_between(start, Clock::now()));
        if (!added)
            state.SkipWithError("not added");
    }
    if (window)
        window->close();
    const Stats st = stats_of(times);
    state.counters["add_ms"] = st.median;
    state.counters["add_max_ms"] = st.max;
    state.counters["dialogs"] = s.dialog_calls;
}
BENCHMARK(BM_QueueAdd)->Arg(0)->Arg(1)->ArgName("window")->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueueWindowRefresh(benchmark::State& state)
{
    session();
    save_search_queue(paths().search_queue, queue_of(1000));
    SearchQueueWindow* window = feature().show_search_queue();
    window->resize(940, 500);
    settle(200);
    paint_clock().window = window;
    std::vector<double> calls, felt;
    for (auto _ : state) {
        const auto start = Clock::now();
        window->refresh();
        calls.push_back(ms_between(start, Clock::now()));
        state.PauseTiming();
        settle(start, 100);
        felt.push_back(ms_between(start, std::max(paint_clock().last_paint, paint_clock().last_update)));
        state.ResumeTiming();
    }
    if (window->tree()->topLevelItemCount() != 1000)
        state.SkipWithError("the window does not list 1,000 items");
    paint_clock().window = session().window.get();
    window->close();
    state.counters["refresh_ms"] = stats_of(calls).median;
    state.counters["felt_ms"] = stats_of(felt).median;
    state.counters["felt_max_ms"] = stats_of(felt).max;
}
BENCHMARK(BM_QueueWindowRefresh)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WizardClick(benchmark::State& state)
{
    static const char* BUTTONS[] = {"wizard_next", "wizard_license_checked", "wizard_favorite", "wizard_mark_seen"};
    const char* name = BUTTONS[state.range(0)];
    session();
    Library& library = app().library();
    int marked = 0;
    for (const RecordPtr& record : library.records())
        if (marked < 2000 && (*record)["is_new"] != true && ++marked)
            (*record)["is_new"] = true;
    NewTracksWizard* wizard = feature().show_new_tracks_wizard();
    if (!wizard) {
        state.SkipWithError("no wizard");
        return;
    }
    settle(100);
    std::vector<double> clicks, stalls;
    for (auto _ : state) {
        QPushButton* button = wizard->button(name);
        const auto start = Clock::now();
        button->click();
        clicks.push_back(ms_between(start, Clock::now()));
        state.PauseTiming();
        stalls.push_back(longest_stall(150));
        library.flush_writes(10000);
        state.ResumeTiming();
    }
    wizard->close();
    state.counters["click_ms"] = stats_of(clicks).median;
    state.counters["click_max_ms"] = stats_of(clicks).max;
    state.counters["stall_ms"] = stats_of(stalls).max;
}
BENCHMARK(BM_WizardClick)->DenseRange(0, 3)->ArgName("button")->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vel::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vel::bench::BenchApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes before QApplication does.
    vel::bench::g_session.reset();
    return 0;
}
