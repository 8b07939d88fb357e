// The track table on a synthetic catalog of 50k records: one filter keystroke
// (query change, visible rows, view repainted) and sorting by a column, cold
// (sort keys not prepared yet) and warm.

#include "app/music_library_app.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "support/synthetic_catalog.h"
#include "table/record_cache.h"
#include "table/track_table.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace vel {
namespace {

class QuietDialogs final : public Dialogs {
public:
    void info(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    YesNoCancel ask_yes_no_cancel(QWidget*, const QString&, const QString&) override { return YesNoCancel::Cancel; }
    std::optional<QString> ask_text(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<double> ask_number(QWidget*, const QString&, const QString&, double, double, double, int) override
    {
        return {};
    }
    std::optional<QString> open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
};

class QuietDesktop final : public Desktop {
public:
    bool open_url(const QString&) override { return false; }
    bool open_file(const QString&) override { return false; }
    std::optional<QString> find_app_browser() override { return {}; }
    bool start_detached(const QString&, const QStringList&, const QString& = {}) override { return false; }
};

constexpr std::size_t RECORDS = 50000;

// One main window on the synthetic catalog, shown on the offscreen platform.
MusicLibraryApp& bench_app()
{
    static QTemporaryDir temp;
    static std::unique_ptr<MusicLibraryApp> app = [] {
        const fs::path catalog = bench::write_synthetic_catalog(path_from_utf8(ss(temp.path())), RECORDS);
        configure_paths(catalog.parent_path().parent_path().parent_path());
        AppSeams seams;
        seams.dialogs = std::make_unique<QuietDialogs>();
        seams.desktop = std::make_unique<QuietDesktop>();
        auto made = std::make_unique<MusicLibraryApp>(std::move(seams));
        made->set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
        made->resize(1320, 780);
        made->show();
        return made;
    }();
    return *app;
}

void repaint_table(MusicLibraryApp& app) { app.tree->viewport()->repaint(); }

// Typing "lichtung" and taking it back again: one key per repetition, so the
// median aggregate is the median keystroke. With `scan_all`, every keystroke
// searches all index texts (no narrowing of the previous result).
void filter_keystroke(benchmark::State& state, bool scan_all)
{
    static std::size_t next = 0;
    MusicLibraryApp& app = bench_app();
    const std::string word = "lichtung";
    std::vector<QString> queries;
    for (std::size_t n = 1; n <= word.size(); ++n) queries.push_back(qs(word.substr(0, n)));
    for (std::size_t n = word.size() - 1; n >= 1; --n) queries.push_back(qs(word.substr(0, n)));
    queries.push_back(QString());
    if (app.sort_key != "title" || app.sort_reverse) {
        app.sort_key = "title";
        app.sort_reverse = false;
        app.table().apply_filter();
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        if (scan_all) {
            state.PauseTiming();
            app.table().cache().forget_recent_queries();
            state.ResumeTiming();
        }
        app.filter_entry->setText(queries[next++ % queries.size()]);
        app.table().on_search_filter_changed();
        repaint_table(app);
        rows += app.visible_records.size();
    }
    state.counters["visible_rows"] = benchmark::Counter(double(rows));
}
void BM_FilterKeystroke(benchmark::State& state) { filter_keystroke(state, false); }
void BM_FilterKeystrokeFullScan(benchmark::State& state) { filter_keystroke(state, true); }
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(45)->ReportAggregatesOnly(true);
BENCHMARK(BM_FilterKeystrokeFullScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(45)->ReportAggregatesOnly(true);

// A query matching a few hundred rows, each time scanning all index texts.
void BM_FilterNarrowQuery(benchmark::State& state)
{
    MusicLibraryApp& app = bench_app();
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        app.table().cache().forget_recent_queries();
        state.ResumeTiming();
        app.filter_entry->setText(flip ? QStringLiteral("lichtung no. 7") : QStringLiteral("lichtung no. 1"));
        flip = !flip;
        app.table().on_search_filter_changed();
        repaint_table(app);
    }
    app.filter_entry->clear();
    app.table().on_search_filter_changed();
}
BENCHMARK(BM_FilterNarrowQuery)->Unit(benchmark::kMillisecond)->Iterations(32);

// Gathering the index texts for the search, done once after each load.
void BM_PrepareSearch(benchmark::State& state)
{
    MusicLibraryApp& app = bench_app();
    for (auto _ : state) {
        state.PauseTiming();
        app.table().cache().drop_search_texts();
        state.ResumeTiming();
        app.table().cache().prepare_search();
    }
}
BENCHMARK(BM_PrepareSearch)->Unit(benchmark::kMillisecond)->Iterations(5);

void sort_bench(benchmark::State& state, const char* key, bool cold)
{
    MusicLibraryApp& app = bench_app();
    app.filter_entry->clear();
    app.table().on_search_filter_changed();
    app.table().sort_by("creator");
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            app.table().invalidate_cell_cache();
            app.table().sort_by("creator");
            state.ResumeTiming();
        }
        app.table().sort_by(key);
        repaint_table(app);
    }
}

void BM_SortCold(benchmark::State& state, const char* key) { sort_bench(state, key, true); }
void BM_SortWarm(benchmark::State& state, const char* key) { sort_bench(state, key, false); }
BENCHMARK_CAPTURE(BM_SortCold, title, "title")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SortCold, duration, "duration")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SortCold, quality_score, "quality_score")->Unit(benchmark::kMillisecond)->Iterations(5);
// The traffic light's keys are computed afresh on every heading click.
BENCHMARK_CAPTURE(BM_SortWarm, quality_signal, "quality_signal")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_SortWarm, title, "title")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_SortWarm, duration, "duration")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_SortWarm, quality_score, "quality_score")->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace vel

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
