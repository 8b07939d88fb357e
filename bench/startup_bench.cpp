// Start-up of the main window on synthetic catalogs: from starting the program
// until its track table holds every record, and the peak resident memory of
// such a process.
//
// BM_StartupProcess runs this program again as a child for every repetition
// (`--startup-child <working folder>`), so each figure is a fresh process:
// dynamic loading, QApplication, window, catalog load and table, then the
// first paint of the table. The parent times the child until it reports the
// filled table; the child reports its own phases and its memory. The
// catalog file is copied into a fresh working folder before every start,
// so `start:first` has no settings or curation store yet; `start:next` is
// the start after that, with the files the first start left behind.
//
// BM_ConstructApp times only the constructor of MusicLibraryApp inside this
// process (Qt warmed up), which is the place to profile the load.
//
//   startup_bench --benchmark_counters_tabular=true
//   VELMORA_BENCH_DIR=/tmp/velmora_bench startup_bench   # keeps the catalogs

#include "app/music_library_app.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/quiet_seams.h"
#include "support/synthetic_catalog.h"
#include "table/track_model.h"
#include "table/track_table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB (VmHWM, VmRSS); 0 where there is none.
long status_kb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return 0;
}

long maxrss_kb()
{
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kB on Linux
#else
    return 0;
#endif
}

// Counts paint events of one widget.
class PaintWatch final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// ---- child: one start of the window ----

int run_child(int argc, char** argv, const fs::path& root)
{
    const auto start = Clock::now();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    const double qapp_ms = ms_since(start);
    const long qapp_hwm = status_kb("VmHWM");

    configure_paths(root);
    int dialog_calls = 0;
    const auto before_window = Clock::now();
    auto app = std::make_unique<MusicLibraryApp>(bench::quiet_seams(&dialog_calls));
    const double construct_ms = ms_since(before_window);
    const int rows = app->table().model()->rowCount();
    std::printf("FILLED %d\n", rows);
    std::fflush(stdout);
    const long filled_hwm = status_kb("VmHWM");
    const long filled_rss = status_kb("VmRSS");

    // Until the table's viewport has painted once (at most 10 s).
    PaintWatch watch;
    app->tree->viewport()->installEventFilter(&watch);
    const auto before_show = Clock::now();
    app->show();
    QElapsedTimer limit;
    limit.start();
    while (watch.paints == 0 && limit.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double show_ms = ms_since(before_show);

    Json result{{"rows", rows},
                {"dialog_calls", dialog_calls},
                {"painted", watch.paints > 0},
                {"qapp_ms", qapp_ms},
                {"construct_ms", construct_ms},
                {"show_paint_ms", show_ms},
                {"main_to_painted_ms", ms_since(start)},
                {"qapp_hwm_kb", qapp_hwm},
                {"filled_hwm_kb", filled_hwm},
                {"filled_rss_kb", filled_rss},
                {"painted_hwm_kb", status_kb("VmHWM")},
                {"painted_maxrss_kb", maxrss_kb()}};
    std::printf("RESULT %s\n", result.dump().c_str());
    std::fflush(stdout);
    // Tearing the window down is not part of a start.
    std::_Exit(0);
}

// ---- parent ----

fs::path g_self;

// Catalogs live in VELMORA_BENCH_DIR/startup (kept) or in a temporary folder.
fs::path catalog_folder()
{
    static QTemporaryDir temp;
    static const fs::path folder = [] {
        const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
        return kept.isEmpty() ? path_from_utf8(ss(temp.path())) : path_from_utf8(ss(kept)) / "startup";
    }();
    return folder;
}

fs::path catalog_for(std::size_t count) { return bench::write_synthetic_catalog(catalog_folder(), count); }

// A working folder holding only a copy of the catalog.
void fresh_working_folder(const fs::path& root, std::size_t count)
{
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path cache = root / "assets" / "music_cache";
    fs::create_directories(cache);
    fs::copy_file(catalog_for(count), cache / "music_library.json");
}

struct ChildRun {
    bool ok = false;
    std::string error;
    double wall_to_filled_ms = 0; // measured by the parent
    Json result;
};

ChildRun start_child(const fs::path& root)
{
    ChildRun run;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    static QTemporaryDir runtime; // Qt warns on every start without one
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR"))) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer wall;
    wall.start();
    child.start(qs(path_to_utf8(g_self)), {QStringLiteral("--startup-child"), qs(path_to_utf8(root))});
    std::string pending;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
        if (!child.bytesAvailable() && !child.waitForReadyRead(120000)) break;
        pending += child.readAll().toStdString();
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("FILLED ", 0) == 0)
                run.wall_to_filled_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
            else if (line.rfind("RESULT ", 0) == 0)
                run.result = Json::parse(line.substr(7), nullptr, false);
        }
    }
    child.waitForFinished(30000);
    if (!run.result.is_object() || run.wall_to_filled_ms <= 0) {
        run.error = "child reported nothing (exit " + std::to_string(child.exitCode()) + ")";
        return run;
    }
    run.ok = true;
    return run;
}

double mb(const Json& result, const char* key) { return result.value(key, 0.0) / 1024.0; }

void BM_StartupProcess(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool next_start = state.range(1) != 0;
    catalog_for(count);
    QTemporaryDir work;
    const fs::path root = path_from_utf8(ss(work.path())) / "root";
    std::map<std::string, double> sums;
    int runs = 0;
    for (auto _ : state) {
        fresh_working_folder(root, count);
        if (next_start && !start_child(root).ok) {
            state.SkipWithError("first start failed");
            return;
        }
        const ChildRun run = start_child(root);
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            return;
        }
        const Json& r = run.result;
        if (r.value("rows", -1) != static_cast<int>(count) || r.value("dialog_calls", -1) != 0 || !r.value("painted", false)) {
            state.SkipWithError(("unexpected start: " + r.dump()).c_str());
            return;
        }
        state.SetIterationTime(run.wall_to_filled_ms / 1000.0);
        sums["qapp_ms"] += r.value("qapp_ms", 0.0);
        sums["construct_ms"] += r.value("construct_ms", 0.0);
        sums["show_paint_ms"] += r.value("show_paint_ms", 0.0);
        sums["main_to_painted_ms"] += r.value("main_to_painted_ms", 0.0);
        sums["qapp_peak_MB"] += mb(r, "qapp_hwm_kb");
        sums["filled_peak_MB"] += mb(r, "filled_hwm_kb");
        sums["filled_rss_MB"] += mb(r, "filled_rss_kb");
        sums["painted_peak_MB"] += mb(r, "painted_hwm_kb");
        sums["maxrss_MB"] += mb(r, "painted_maxrss_kb");
        ++runs;
    }
    for (const auto& [key, sum] : sums) state.counters[key] = sum / runs;
    std::error_code ec;
    state.counters["catalog_MB"] = static_cast<double>(fs::file_size(catalog_for(count), ec)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StartupProcess)
    ->ArgNames({"records", "next"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The constructor alone, in this process. The working folder keeps its
// settings and store between iterations (a repeated start).
void BM_ConstructApp(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    QTemporaryDir work;
    const fs::path root = path_from_utf8(ss(work.path())) / "root";
    fresh_working_folder(root, count);
    configure_paths(root);
    { // the first start writes settings and store; time the ones after it
        int calls = 0;
        MusicLibraryApp warm(bench::quiet_seams(&calls));
    }
    for (auto _ : state) {
        int calls = 0;
        const auto start = Clock::now();
        auto app = std::make_unique<MusicLibraryApp>(bench::quiet_seams(&calls));
        const double ms = ms_since(start);
        if (app->table().model()->rowCount() != static_cast<int>(count) || calls != 0) {
            state.SkipWithError("table not filled or a dialog was shown");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        app.reset();
    }
}
BENCHMARK(BM_ConstructApp)->Arg(10000)->Arg(50000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vel

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--startup-child") == 0) {
            int child_argc = 1;
            return vel::run_child(child_argc, argv, vel::path_from_utf8(argv[i + 1]));
        }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    vel::g_self = vel::path_from_utf8(vel::ss(QCoreApplication::applicationFilePath()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
