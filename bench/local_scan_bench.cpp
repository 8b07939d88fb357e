// The local scan, the import preview and the import's copies, against the
// tools a user would compare them with.
//
//   local_scan_bench --benchmark_counters_tabular=true
//
// BM_ScanVsFind: a tree of 100,000 files, 50,000 of them music files, walked
// by walk_music_files and by `find -P <tree> -type f ( -iname '*.mp3' -o ... )`
// in the same run, alternately; `ratio` = scan / find (target: at most 3).
// BM_ScanWindow: the same tree scanned through the scan window of the main
// window (offscreen): how long the GUI thread went without turning its event
// loop at worst (`max_stall_ms`, target: at most 100) while the rows came in.
// BM_PreviewOpen: 10,000 found files selected and the import button clicked,
// until the preview is shown (target: at most 1 s), over a catalog of 10,000
// records.
// BM_CopyVsCp: 8 files of 32 MB copied into the track folder by
// copy_file_via_part and by `cp`, alternately; `ratio` = our throughput / cp's
// (target: at least 0.8). `import_mb_s` is the whole import of the same
// files (identification, copies, records and the one sync at the end).
//
// BM_PreviewCore: the preview's work alone, split into the catalog read and
// the sorting of the files.
//
// VELMORA_BENCH_DIR keeps the tree and the files for the next run.
//
// Figures, 2026-12-21, shared build machine (15 vCPU at 2.6 GHz, load 10-16),
// RelWithDebInfo, warm page cache, medians of 3 repetitions:
//   scan 218 ms, find 462 ms: ratio 0.48 (target <= 3)
//   scan window, 50,000 rows: longest stall 11 ms (25 ms in a single run;
//     target <= 100), 262 ms to the finish
//   preview of 10,000 files: 608 ms to the shown window (target <= 1 s);
//     catalog read 244 ms, sorting 213 ms
//   copies: 2.0 GB/s against cp's 1.87 GB/s: ratio 1.12 (target >= 0.8);
//     the whole import with its sync 1.0 GB/s

#include "core/local_import.h"
#include "core/local_scan.h"
#include "core/paths.h"
#include "core/text.h"
#include "local/found_files_model.h"
#include "local/import_preview.h"
#include "local/local_music.h"
#include "local/scan_window.h"
#include "support/gui_session.h"
#include "support/main_window.h"
#include "support/synthetic_catalog.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace vel::bench {
namespace {

constexpr int TOP = 200, SUB = 10, PER_FOLDER = 50; // 2,000 leaf folders of 50 files
constexpr const char* MUSIC[] = {".mp3", ".flac", ".ogg", ".wav", ".M4A"};
constexpr const char* OTHER[] = {".txt", ".jpg", ".cue", ".nfo", ".pdf"};

fs::path bench_dir()
{
    static QTemporaryDir temp;
    const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
    const fs::path dir = kept.isEmpty() ? fs::path(temp.path().toStdString()) : fs::path(kept.toStdString());
    fs::create_directories(dir);
    return dir;
}

void make_empty(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// The tree, made once (a stamp file says it is complete).
fs::path scan_tree()
{
    const fs::path root = bench_dir() / "scan_tree_100k";
    if (fs::exists(root / ".complete")) return root;
    fs::remove_all(root);
    for (int a = 0; a < TOP; ++a)
        for (int b = 0; b < SUB; ++b) {
            const fs::path folder = root / ("artist" + std::to_string(1000 + a)) / ("album" + std::to_string(b));
            fs::create_directories(folder);
            for (int f = 0; f < PER_FOLDER; ++f) {
                const char* ext = (f % 2 == 0) ? MUSIC[(f / 2) % 5] : OTHER[(f / 2) % 5];
                make_empty(folder / ("track" + std::to_string(100 + f) + ext));
            }
        }
    make_empty(root / ".complete");
    return root;
}

double run_find(const fs::path& root)
{
    QStringList args{QString::fromStdString(root.native()), QStringLiteral("-type"), QStringLiteral("f"),
                     QStringLiteral("(")};
    bool first = true;
    for (const std::string_view ext : MUSIC_SCAN_EXTENSIONS) {
        if (!first) args << QStringLiteral("-o");
        first = false;
        args << QStringLiteral("-iname") << QStringLiteral("*") + QString::fromUtf8(ext.data(), qsizetype(ext.size()));
    }
    args << QStringLiteral(")") << QStringLiteral("-print");
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    const auto start = Clock::now();
    find.start(QStringLiteral("find"), args);
    find.waitForFinished(-1);
    return ms_between(start, Clock::now());
}

void BM_ScanVsFind(benchmark::State& state)
{
    const fs::path root = scan_tree();
    run_find(root); // the same warm cache for both
    double find_total = 0, scan_total = 0;
    long long found = 0;
    for (auto _ : state) {
        find_total += run_find(root);
        ScanOptions options;
        options.roots = {root};
        ScanFlags flags;
        std::vector<FoundFile> files;
        ScanCallbacks callbacks;
        callbacks.found = [&](std::vector<FoundFile>&& batch) {
            files.insert(files.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        };
        const auto start = Clock::now();
        const ScanOutcome outcome = walk_music_files(options, flags, callbacks);
        const double ms = ms_between(start, Clock::now());
        scan_total += ms;
        found = outcome.found;
        state.SetIterationTime(ms / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scan_ms"] = scan_total / n;
    state.counters["find_ms"] = find_total / n;
    state.counters["ratio"] = scan_total / find_total;
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanVsFind)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One main window for the window benchmarks, on a catalog of 10,000 records.
struct Session {
    int dialogs = 0;
    std::unique_ptr<QMainWindow> window;
    LocalMusic* local = nullptr;
};
std::unique_ptr<Session> g_session;

Session& session()
{
    if (!g_session) {
        g_session = std::make_unique<Session>();
        const fs::path catalog = write_synthetic_catalog(bench_dir(), 10000);
        configure_paths(catalog.parent_path().parent_path().parent_path());
        g_session->window = make_main_window(&g_session->dialogs);
        g_session->window->show();
        settle(Clock::now(), 300);
        auto* app = static_cast<MusicLibraryApp*>(g_session->window.get());
        g_session->local = app->ctx().findChild<LocalMusic*>();
    }
    return *g_session;
}

// The longest time between two turns of a 2 ms timer while `done` is false.
template <class Done>
double longest_stall(Done done, int limit_ms)
{
    QEventLoop loop;
    QTimer tick;
    auto last = Clock::now();
    const auto start = last;
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        worst = std::max(worst, ms_between(last, now));
        last = now;
        if (done() || ms_between(start, now) > limit_ms) loop.quit();
    });
    tick.start(2);
    loop.exec();
    return worst;
}

void BM_ScanWindow(benchmark::State& state)
{
    const fs::path root = scan_tree();
    Session& s = session();
    auto* app = static_cast<MusicLibraryApp*>(s.window.get());
    for (auto _ : state) {
        app->run_operation("show_local_music_scan");
        LocalMusicScanWindow* w = s.local->scan_window();
        w->select_scope("folder");
        w->path_entry()->setText(QString::fromStdString(root.native()));
        bool finished = false;
        const auto connection = QObject::connect(s.local, &LocalMusic::scan_finished, [&] { finished = true; });
        const auto start = Clock::now();
        w->start_button()->click();
        const double stall = longest_stall([&] { return finished; }, 60000);
        const double ms = ms_between(start, Clock::now());
        QObject::disconnect(connection);
        state.SetIterationTime(ms / 1000.0);
        state.counters["max_stall_ms"] = stall;
        state.counters["rows"] = w->model()->rowCount();
    }
}
BENCHMARK(BM_ScanWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PreviewOpen(benchmark::State& state)
{
    const fs::path root = scan_tree();
    Session& s = session();
    auto* app = static_cast<MusicLibraryApp*>(s.window.get());
    app->run_operation("show_local_music_scan");
    LocalMusicScanWindow* w = s.local->scan_window();
    if (w->model()->rowCount() < 10000) {
        w->select_scope("folder");
        w->path_entry()->setText(QString::fromStdString(root.native()));
        bool finished = false;
        QObject::connect(s.local, &LocalMusic::scan_finished, [&] { finished = true; });
        w->start_button()->click();
        longest_stall([&] { return finished; }, 60000);
    }
    for (auto _ : state) {
        w->table()->selectionModel()->select(
            QItemSelection(w->model()->index(0, 0), w->model()->index(9999, 2)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const auto start = Clock::now();
        w->import_button()->click();
        QPointer<ImportPreviewDialog> dialog;
        const auto shown = [&] {
            for (ImportPreviewDialog* d : w->findChildren<ImportPreviewDialog*>())
                if (d->isVisible()) dialog = d;
            return !dialog.isNull();
        };
        const double stall = longest_stall(shown, 20000);
        QCoreApplication::processEvents(); // its first paint
        const double ms = ms_between(start, Clock::now());
        state.SetIterationTime(ms / 1000.0);
        state.counters["rows"] = dialog ? dialog->model()->rowCount() : 0;
        state.counters["max_stall_ms"] = stall;
        if (dialog) dialog->close_button()->click();
        longest_stall([&] { return !w->importing(); }, 5000);
    }
}
BENCHMARK(BM_PreviewOpen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The preview's work alone (no window): the catalog read afresh and the
// 10,000 files sorted against it.
void BM_PreviewCore(benchmark::State& state)
{
    const fs::path root = scan_tree();
    Session& s = session();
    (void)s;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && is_music_file_name(entry.path().filename().native())) files.push_back(entry.path());
        if (files.size() == 10000) break;
    }
    double read_ms = 0, sort_ms = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const Json records = read_catalog_records(paths().catalog);
        const auto read = Clock::now();
        const LocalPreview preview = preview_local_music(files, records);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(preview.rows.data());
        read_ms += ms_between(start, read);
        sort_ms += ms_between(read, end);
        state.SetIterationTime(ms_between(start, end) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = read_ms / n;
    state.counters["sort_ms"] = sort_ms / n;
}
BENCHMARK(BM_PreviewCore)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::vector<fs::path> copy_sources()
{
    const fs::path dir = bench_dir() / "copy_sources";
    std::vector<fs::path> files;
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 8; ++i) {
        const fs::path file = dir / ("big" + std::to_string(i) + ".flac");
        files.push_back(file);
        if (fs::exists(file) && fs::file_size(file) == 32u << 20) continue;
        fs::create_directories(dir);
        std::ofstream out(file, std::ios::binary);
        for (int mb = 0; mb < 32; ++mb) {
            for (std::size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(i * 31 + mb + k);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    return files;
}

void BM_CopyVsCp(benchmark::State& state)
{
    const std::vector<fs::path> sources = copy_sources();
    const fs::path target = bench_dir() / "copy_target";
    const double mb = 8 * 32;
    double ours = 0, theirs = 0, import = 0;
    for (auto _ : state) {
        fs::remove_all(target);
        fs::create_directories(target);
        QStringList args{QStringLiteral("--preserve=timestamps")};
        for (const fs::path& f : sources) args << QString::fromStdString(f.native());
        args << QString::fromStdString(target.native());
        auto start = Clock::now();
        QProcess::execute(QStringLiteral("cp"), args);
        theirs += ms_between(start, Clock::now());

        fs::remove_all(target);
        fs::create_directories(target);
        start = Clock::now();
        for (const fs::path& f : sources) copy_file_via_part(f, target / f.filename());
        const double ms = ms_between(start, Clock::now());
        ours += ms;
        state.SetIterationTime(ms / 1000.0);

        fs::remove_all(target);
        fs::create_directories(target);
        start = Clock::now();
        import_local_files(sources, Json::array(), target, "en");
        import += ms_between(start, Clock::now());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_mb_s"] = mb / (ours / n / 1000.0);
    state.counters["cp_mb_s"] = mb / (theirs / n / 1000.0);
    state.counters["ratio"] = theirs / ours;
    state.counters["import_mb_s"] = mb / (import / n / 1000.0);
    fs::remove_all(target);
}
BENCHMARK(BM_CopyVsCp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
