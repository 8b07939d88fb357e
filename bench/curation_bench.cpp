// A curation mark as the user gives it, at 50k records (VELMORA_CURATION_RECORDS
// to change): a row selected, a click on the favourite or reject button in the
// toolbar, the event loop running. The click is timed whole: store written,
// catalog change made or queued, table refiltered, row reselected, painted.
//
//   curation_bench --benchmark_counters_tabular=true
//
// The catalog and store files are watched with inotify: a rename onto (or a
// write of) music_library.json is one catalog rewrite, of
// music_library_curation.json one store write.
//
// BM_CurationClick: single clicks, each on another row, alternating between
// favourite and reject so that every click changes a mark; before the next
// click the catalog write of the previous one is waited for (at most 10 s),
// so each click meets an idle writer.
// BM_CurationBurst: 20 clicks, one every 100 ms (or as soon as the previous
// one returned, if later), then the writes are waited for: how many catalog
// rewrites they caused, whether the store was written by the time each click
// returned and before the next click, how long after the last click the catalog held every mark, and a
// check of both files' contents at the end.

#include "core/curation_store.h"
#include "core/json_reader.h"
#include "core/record.h"
#include "support/gui_session.h"
#include "support/main_window.h"

#include <QSocketNotifier>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <sys/inotify.h>
#include <unistd.h>

namespace vel::bench {
namespace {

constexpr const char* CATALOG = "music_library.json";
constexpr const char* STORE = "music_library_curation.json";

// Writes of the catalog and the store, with the time they were seen.
class FileWatch {
public:
    long catalog_writes = 0, store_writes = 0;
    Clock::time_point last_catalog{}, last_store{};
    std::vector<Clock::time_point> store_times; // every store write seen

    // The first store write seen at or after `t` (t itself when none).
    Clock::time_point first_store_after(Clock::time_point t) const
    {
        for (const auto& seen : store_times)
            if (seen >= t) return seen;
        return t;
    }

    explicit FileWatch(const fs::path& folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        if (fd_ >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
        }
    }
    ~FileWatch()
    {
        notifier_.reset();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Reads what the kernel has queued (also called right after a click
    // returns, when the event loop has not run yet).
    void drain()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            const auto now = Clock::now();
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = e->len ? std::string(e->name) : std::string();
                if (name == CATALOG) ++catalog_writes, last_catalog = now;
                if (name == STORE) ++store_writes, last_store = now, store_times.push_back(now);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    // Runs the event loop until no catalog write came for `quiet_ms` after
    // at least `expected` writes beyond `base`, or `limit_ms` passed.
    void wait_catalog(long base, long expected, int quiet_ms, int limit_ms)
    {
        const auto start = Clock::now();
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            drain();
            const auto now = Clock::now();
            const bool enough = catalog_writes - base >= expected;
            if ((enough && ms_between(std::max(start, last_catalog), now) >= quiet_ms) || ms_between(start, now) >= limit_ms)
                loop.quit();
        });
        tick.start(5);
        loop.exec();
    }

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

std::size_t curation_records()
{
    const QByteArray env = qgetenv("VELMORA_CURATION_RECORDS");
    return env.isEmpty() ? 50000 : static_cast<std::size_t>(std::strtoul(env.constData(), nullptr, 10));
}

std::unique_ptr<GuiSession> g_session;

GuiSession* session(benchmark::State& state)
{
    static bool filled = false;
    if (!g_session) {
        g_session = std::make_unique<GuiSession>(curation_records());
        filled = g_session->rows() == static_cast<int>(curation_records());
    }
    if (!g_session->ready() || !filled || g_session->dialog_calls) {
        state.SkipWithError("window not shown, table not filled or a dialog was shown");
        return nullptr;
    }
    return g_session.get();
}

QPushButton* mark_button(GuiSession& s, bool favorite)
{
    return s.window->findChild<QPushButton*>(favorite ? QStringLiteral("curate_favorite_button")
                                                      : QStringLiteral("curate_reject_button"));
}

// alias -> mark of the store file as it is now.
std::map<std::string, std::string> store_marks(const fs::path& file)
{
    std::map<std::string, std::string> out;
    const Json store = load_curation_data(file);
    const Json& tracks = field(store, "tracks");
    if (!tracks.is_object()) return out;
    for (const auto& [alias, entry] : tracks.items()) out[alias] = string_field(entry, "status");
    return out;
}

std::map<std::string, std::string> changed_marks(const std::map<std::string, std::string>& before,
                                                 const std::map<std::string, std::string>& after)
{
    std::map<std::string, std::string> out;
    for (const auto& [alias, mark] : after) {
        const auto old = before.find(alias);
        if (old == before.end() || old->second != mark) out[alias] = mark;
    }
    return out;
}

// Records of the catalog file whose identity (first alias: the track id)
// is among the `changed` aliases, and how many of them carry as
// curation_status what the store says for them. Titles repeat in the
// synthetic catalog, so a record's other aliases may be shared with records
// nobody clicked; the store's own lookup decides.
std::pair<int, int> mirrored(const fs::path& catalog, const std::map<std::string, std::string>& changed,
                             const Json& store)
{
    const auto bytes = read_file_bytes(catalog);
    if (!bytes) return {0, 0};
    const auto document = parse_json_large(*bytes);
    if (!document) return {0, 0};
    const Json& records = field(*document, "records");
    int found = 0, right = 0;
    if (!records.is_array()) return {0, 0};
    for (const Json& record : records) {
        const auto hit = changed.find(record_identity(record));
        if (hit == changed.end()) continue;
        ++found;
        const std::string expected = curation_status(store, record);
        if (string_field(record, "curation_status", "neutral") == (expected.empty() ? "neutral" : expected)) ++right;
    }
    return {found, right};
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM"); -1 when unknown.
double status_mib(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    }
    return -1;
}

// Starts VmHWM over at the resident size now (Linux 4.0 and later).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_CurationClick(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    // What the clicks and the writes they cause add to the loaded window,
    // once the jobs after start-up (the recovery check at 1.8 s) are done.
    for (const auto until = Clock::now() + std::chrono::seconds(4); Clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double rss_before = status_mib("VmRSS");
    reset_peak_memory();
    FileWatch watch(s->cache_dir());
    if (!watch.ok()) {
        state.SkipWithError("inotify not available");
        return;
    }
    std::vector<double> handled, row, screen, catalog, rewrites, store;
    int row_index = 2, not_quiet = 0, store_late = 0;
    bool favorite = true;
    for (auto _ : state) {
        s->select_row(row_index);
        QPushButton* button = mark_button(*s, favorite);
        if (!button) {
            state.SkipWithError("no curation button");
            return;
        }
        watch.drain();
        const long catalog_base = watch.catalog_writes, store_base = watch.store_writes;
        const auto start = Clock::now();
        long store_at_return = 0;
        const Felt f = felt([&] {
            click_widget(button);
            watch.drain();
            store_at_return = watch.store_writes - store_base;
        });
        watch.wait_catalog(catalog_base, 1, 500, 10000);
        handled.push_back(f.handled_ms);
        row.push_back(f.table_paint_ms);
        screen.push_back(f.screen_ms);
        catalog.push_back(watch.catalog_writes > catalog_base ? ms_between(start, watch.last_catalog) : -1);
        rewrites.push_back(static_cast<double>(watch.catalog_writes - catalog_base));
        store.push_back(watch.store_writes > store_base ? ms_between(start, watch.first_store_after(start)) : -1);
        if (!f.quiet) ++not_quiet;
        if (store_at_return == 0) ++store_late;
        state.SetIterationTime(f.handled_ms / 1000.0);
        row_index += 3;
        favorite = !favorite;
    }
    const Stats h = stats_of(handled), r = stats_of(row), sc = stats_of(screen), c = stats_of(catalog);
    state.counters["return_median_ms"] = h.median;
    state.counters["return_max_ms"] = h.max;
    state.counters["row_paint_median_ms"] = r.median;
    state.counters["row_paint_max_ms"] = r.max;
    state.counters["felt_median_ms"] = sc.median;
    state.counters["catalog_written_median_ms"] = c.median;
    state.counters["rewrites_per_click"] = stats_of(rewrites).mean;
    state.counters["store_late"] = store_late;
    state.counters["store_written_median_ms"] = stats_of(store).median;
    state.counters["store_written_max_ms"] = stats_of(store).max;
    state.counters["not_quiet"] = not_quiet;
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["peak_during_MiB"] = status_mib("VmHWM");
    state.counters["rss_after_MiB"] = status_mib("VmRSS");
}
BENCHMARK(BM_CurationClick)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_CurationBurst(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    FileWatch watch(s->cache_dir());
    const fs::path store_file = s->cache_dir() / STORE;
    const fs::path catalog_file = s->cache_dir() / CATALOG;
    constexpr int CLICKS = 20;
    for (auto _ : state) {
        // Start from a quiet writer.
        watch.wait_catalog(watch.catalog_writes, 0, 1000, 15000);
        const auto before = store_marks(store_file);
        watch.drain();
        const long catalog_base = watch.catalog_writes;
        int store_at_return = 0, store_before_next = 0;
        std::vector<double> returns;
        const auto start = Clock::now();
        Clock::time_point last_click{};
        for (int i = 0; i < CLICKS; ++i) {
            // Rows far from those of BM_CurationClick, every click another one.
            const int row = 200 + 2 * i;
            const QModelIndex index = s->table->model()->index(row, 0);
            s->table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
            QPushButton* button = mark_button(*s, i % 2 == 0);
            const long store_base = watch.store_writes;
            const auto click = Clock::now();
            click_widget(button);
            last_click = Clock::now();
            returns.push_back(ms_between(click, last_click));
            watch.drain();
            if (watch.store_writes > store_base) ++store_at_return;
            // The next click 100 ms after this one started, the loop running meanwhile.
            const double wait = 100.0 - ms_between(click, Clock::now());
            if (wait > 0) run_loop_for(static_cast<int>(wait));
            watch.drain();
            if (watch.store_writes > store_base) ++store_before_next;
        }
        const double span = ms_between(start, last_click);
        watch.wait_catalog(catalog_base, 1, 3000, 60000);
        const long rewrites = watch.catalog_writes - catalog_base;
        const double catalog_done = watch.catalog_writes > catalog_base ? ms_between(last_click, watch.last_catalog) : -1;
        const auto changed = changed_marks(before, store_marks(store_file));
        const auto [found, right] = mirrored(catalog_file, changed, load_curation_data(store_file));
        state.SetIterationTime(span / 1000.0);
        state.counters["clicks"] = CLICKS;
        state.counters["span_ms"] = span;
        state.counters["return_median_ms"] = stats_of(returns).median;
        state.counters["catalog_rewrites"] = static_cast<double>(rewrites);
        state.counters["store_written_at_return"] = store_at_return;
        state.counters["store_written_before_next"] = store_before_next;
        state.counters["catalog_done_after_last_ms"] = catalog_done;
        state.counters["records_marked_in_store"] = found;
        state.counters["records_mirrored"] = right;
    }
}
BENCHMARK(BM_CurationBurst)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
