// The licence source check against the local web server of the tests
// (tests/support/fake_web.py), and the licence audit of a large catalog.
//
//   licences_bench --benchmark_counters_tabular=true
//
// BM_SourceCheck160: 160 track pages checked through the main window
// (offscreen) as the Tools menu starts it: from the operation until the
// result table is up (target: at most 5 s).
// BM_SourceCheckCancel: a check over 160 pages that each take 2 s; the
// cancel button is clicked while the first request waits, and the time runs
// until the check has ended and the window is gone (target: at most 1 s).
// BM_SourceCheckCore: the same 160 pages through check_license_source alone.
// BM_AuditExport/<records>: the audit of a synthetic catalog through the
// window: `gui_ms` is what the GUI thread spends before the worker takes
// over (copying the licence fields), the time until the file is written.
//
// Figures, 2026-12-21, shared build machine (15 vCPU at 2.6 GHz, load 2.5-8),
// RelWithDebInfo, medians of 3 repetitions:
//   160 pages 134 ms (target <= 5 s); core loop alone 100 ms
//   cancel: check ended 0.25 ms after the click (target <= 1 s); the worker
//     left its request 902 ms after it (curl's once-a-second progress call)
//   audit 10k 73 ms (GUI thread 15 ms), 50k 372 ms (GUI thread 64 ms)

#include "core/atomic_file.h"
#include "core/license_review.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "support/main_window.h"
#include "support/synthetic_catalog.h"
#include "tools/licences/licences_feature.h"
#include "tools/licences/source_check_window.h"

#include "../tests/support/fake_web.h"

#include <QPushButton>

#include <benchmark/benchmark.h>

namespace vel::bench {
namespace {

vel::test::FakeWeb& web()
{
    static vel::test::FakeWeb server;
    return server;
}

Json page_catalog(int count, const std::string& path)
{
    Json records = Json::array();
    for (int i = 0; i < count; ++i)
        records.push_back({{"track_id", "p-" + std::to_string(i)},
                           {"title", "Track " + std::to_string(i)},
                           {"creator", "Creator " + std::to_string(i)},
                           {"license", "CC BY 4.0"},
                           {"page_url", web().url(path + std::to_string(i))}});
    return {{"records", records}, {"tracks", count}};
}

// A main window on its own working folder with `catalog`.
class LicenceSession {
public:
    explicit LicenceSession(const Json& catalog)
    {
        root_ = path_from_utf8(ss(temp_.path())) / "root";
        fs::create_directories(root_ / "assets" / "music_cache");
        write_file_atomic(root_ / "assets" / "music_cache" / "music_library.json", dump_json(catalog));
        configure_paths(root_);
        app = std::make_unique<MusicLibraryApp>(quiet_seams(&dialog_calls));
        app->set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    }
    explicit LicenceSession(const fs::path& catalog_file)
    {
        root_ = path_from_utf8(ss(temp_.path())) / "root";
        fs::create_directories(root_ / "assets" / "music_cache");
        fs::copy_file(catalog_file, root_ / "assets" / "music_cache" / "music_library.json");
        configure_paths(root_);
        app = std::make_unique<MusicLibraryApp>(quiet_seams(&dialog_calls));
        app->set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    }
    ~LicenceSession() { app.reset(); }

    LicenceTools& tools() { return *app->ctx().findChild<LicenceTools*>(); }

    int dialog_calls = 0;
    std::unique_ptr<MusicLibraryApp> app;

private:
    QTemporaryDir temp_;
    fs::path root_;
};

// What the source check's end reported.
struct CheckEnd {
    int count = 0;
    int rows = 0;
    bool stopped = false;
};

// Runs the event loop until `done` or `limit_ms`.
bool loop_until(const std::function<bool()>& done, int limit_ms)
{
    const auto start = Clock::now();
    while (!done()) {
        if (ms_between(start, Clock::now()) > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_SourceCheck160(benchmark::State& state)
{
    if (!web().ok()) return state.SkipWithError("the local web server did not start");
    LicenceSession session(page_catalog(160, "/p/"));
    for (auto _ : state) {
        CheckEnd end;
        const auto connection = QObject::connect(&session.tools(), &LicenceTools::source_check_finished,
                                                 [&end](int rows, bool stopped) { end = {end.count + 1, rows, stopped}; });
        const auto start = Clock::now();
        session.app->run_operation("check_license_sources");
        const bool ended = loop_until([&] { return end.count == 1; }, 60000);
        state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
        QObject::disconnect(connection);
        if (!ended) return state.SkipWithError("no end");
        if (end.rows != 160) return state.SkipWithError("not every page was checked");
        for (QWidget* window : session.app->findChildren<QWidget*>(QStringLiteral("license_source_check_results")))
            delete window;
    }
}
BENCHMARK(BM_SourceCheck160)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SourceCheckCancel(benchmark::State& state)
{
    if (!web().ok()) return state.SkipWithError("the local web server did not start");
    LicenceSession session(page_catalog(160, "/page/slow?ms=2000&n="));
    double request_end = 0;
    loop_until([&] { return session.app->ctx().jobs().active() == 0; }, 10000);
    for (auto _ : state) {
        CheckEnd end;
        const auto connection = QObject::connect(&session.tools(), &LicenceTools::source_check_finished,
                                                 [&end](int rows, bool stopped) { end = {end.count + 1, rows, stopped}; });
        session.app->run_operation("check_license_sources");
        SourceCheckWindow* window = session.tools().check_window();
        if (!window) return state.SkipWithError("no progress window");
        // Inside the first request.
        loop_until([] { return false; }, 300);
        const auto start = Clock::now();
        window->cancel_button()->click();
        const bool ended = loop_until([&] { return end.count == 1 && !session.tools().check_window(); }, 10000);
        state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
        QObject::disconnect(connection);
        if (!ended) return state.SkipWithError("the check did not stop");
        if (!end.stopped) return state.SkipWithError("not stopped");
        // The worker leaves the request it was in at curl's next progress call.
        loop_until([&] { return session.app->ctx().jobs().active() == 0; }, 10000);
        request_end += ms_between(start, Clock::now());
        for (QWidget* shown : session.app->findChildren<QWidget*>(QStringLiteral("license_source_check_results")))
            delete shown;
    }
    state.counters["request_end_ms"] = request_end / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SourceCheckCancel)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SourceCheckCore(benchmark::State& state)
{
    if (!web().ok()) return state.SkipWithError("the local web server did not start");
    std::vector<LicenseSourceItem> items;
    for (int i = 0; i < 160; ++i)
        items.push_back({"Track " + std::to_string(i), "Creator " + std::to_string(i), "CC BY 4.0",
                         web().url("/p/" + std::to_string(i))});
    for (auto _ : state) {
        int ok = 0;
        for (const LicenseSourceItem& item : items) ok += check_license_source(item, "en").status == "OK";
        if (ok != 160) return state.SkipWithError("a page was not OK");
    }
}
BENCHMARK(BM_SourceCheckCore)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AuditExport(benchmark::State& state)
{
    const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
    QTemporaryDir temp;
    const fs::path catalogs = kept.isEmpty() ? path_from_utf8(ss(temp.path())) : path_from_utf8(ss(kept)) / "gui";
    const fs::path catalog = write_synthetic_catalog(catalogs, static_cast<std::size_t>(state.range(0)));
    LicenceSession session(catalog);
    double gui = 0;
    for (auto _ : state) {
        QString path;
        int written = 0;
        const auto connection = QObject::connect(&session.tools(), &LicenceTools::file_written, [&](const QString& file) {
            path = file;
            ++written;
        });
        const auto start = Clock::now();
        session.app->run_operation("export_license_audit");
        gui += ms_between(start, Clock::now());
        const bool ended = loop_until([&] { return written == 1; }, 60000);
        state.SetIterationTime(ms_between(start, Clock::now()) / 1000.0);
        QObject::disconnect(connection);
        if (!ended) return state.SkipWithError("no file");
        if (path.isEmpty()) return state.SkipWithError("the audit failed");
    }
    state.counters["gui_ms"] = gui / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AuditExport)->Arg(10000)->Arg(50000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vel::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The quiet update check of every start stays on this machine.
    qputenv("VELMORA_UPDATE_URL", "http://127.0.0.1:9/version.json");
    vel::bench::BenchApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
