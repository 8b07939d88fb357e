// The track table on a synthetic catalog (50k records unless
// VELMORA_TABLE_RECORDS says otherwise), shown on the offscreen platform with
// the event loop running: typing into the filter and clicking column
// headings, each timed from the input to the last screen change (see
// support/gui_session.h), with the paints it caused counted.
//
//   table_bench --benchmark_counters_tabular=true
//
// BM_KeystrokeFresh types words into the empty filter, one key at a time;
// only keys whose resulting query was never typed before in this process
// count, so no answer comes from the cache of recent queries.
// BM_KeystrokeCached then takes back and retypes the last letter of a word,
// so both queries are among the most recent ones.
// BM_HeadingClick/section:N clicks one heading: the first click (its sort
// keys not prepared yet unless it is the start-up order) and four more
// (direction flips, keys warm).

#include "support/gui_session.h"
#include "support/main_window.h"

#include "core/text.h"
#include "table/record_cache.h"
#include "table/track_table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>

namespace vel::bench {
namespace {

std::unique_ptr<GuiSession> g_session;

std::size_t table_records()
{
    const QByteArray env = qgetenv("VELMORA_TABLE_RECORDS");
    return env.isEmpty() ? 50000 : static_cast<std::size_t>(std::strtoul(env.constData(), nullptr, 10));
}

GuiSession* session(benchmark::State& state)
{
    static bool filled = false;
    if (!g_session) {
        g_session = std::make_unique<GuiSession>(table_records());
        filled = g_session->rows() == static_cast<int>(table_records());
    }
    if (!g_session->ready() || !filled || g_session->dialog_calls) {
        state.SkipWithError("window not shown, table not filled or a dialog was shown");
        return nullptr;
    }
    return g_session.get();
}

// Words of the synthetic titles, creators and keywords, plus a few that match
// nothing; their first letters differ as far as possible so that many first
// keys are fresh too.
const std::vector<QString>& words()
{
    static const std::vector<QString> list = [] {
        std::vector<QString> out;
        for (const char* w : {"morning", "nocturne", "weg", "straße", "überfahrt", "élan", "café", "fjäll", "río",
                              "σκιά", "ветер", "lichtung", "drift", "echo", "ostinato", "zwielicht", "brücke",
                              "kværn", "jürgen", "piano", "ambient", "guitar", "hintergrund", "tokyo", "xylophon",
                              "quartz", "yodel", "vivid", "sonata", "meadow", "reverie", "canción", "lumière",
                              "kevin macleod", "echo drift", "morning no. 3"})
            out.push_back(QString::fromUtf8(w));
        return out;
    }();
    return list;
}

void type_char(GuiSession& s, QChar c)
{
    const int key = c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(Qt::Key_unknown);
    send_key(s.filter, key, QString(c));
}

struct KeySamples {
    std::vector<double> screen, table, handled, paints;
    double rows = 0;
    int not_quiet = 0;

    void add(const Felt& f, int rows_after)
    {
        screen.push_back(f.screen_ms);
        table.push_back(f.table_paint_ms);
        handled.push_back(f.handled_ms);
        paints.push_back(static_cast<double>(f.paints));
        rows += rows_after;
        if (!f.quiet) ++not_quiet;
    }

    void report(benchmark::State& state) const
    {
        const Stats sc = stats_of(screen), tb = stats_of(table), hd = stats_of(handled), pt = stats_of(paints);
        state.SetIterationTime(sc.median / 1000.0);
        state.counters["keys"] = static_cast<double>(sc.count);
        state.counters["felt_median_ms"] = sc.median;
        state.counters["felt_p90_ms"] = sc.p90;
        state.counters["felt_max_ms"] = sc.max;
        state.counters["felt_mean_ms"] = sc.mean;
        state.counters["table_paint_median_ms"] = tb.median;
        state.counters["handled_median_ms"] = hd.median;
        state.counters["paints_median"] = pt.median;
        state.counters["rows_mean"] = sc.count ? rows / static_cast<double>(sc.count) : 0;
        state.counters["not_quiet"] = not_quiet;
    }
};

std::set<QString> g_typed; // every query the filter held, so far

void BM_KeystrokeFresh(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    KeySamples samples;
    for (auto _ : state) {
        for (const QString& word : words()) {
            s->set_filter(QString());
            s->filter->setFocus();
            g_typed.insert(QString());
            for (QChar c : word) {
                const QString next = s->filter->text() + c;
                const bool fresh = !g_typed.count(next);
                const Felt f = felt([&] { type_char(*s, c); });
                g_typed.insert(s->filter->text());
                if (s->filter->text() != next) {
                    state.SkipWithError("the filter did not take the key");
                    return;
                }
                if (fresh) samples.add(f, s->rows());
            }
        }
    }
    samples.report(state);
}
BENCHMARK(BM_KeystrokeFresh)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KeystrokeCached(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    KeySamples samples;
    for (auto _ : state) {
        for (const QString& word : {QStringLiteral("lichtung"), QStringLiteral("piano"), QStringLiteral("m")}) {
            s->set_filter(word);
            s->filter->setFocus();
            s->filter->end(false);
            const QChar last = word.back();
            // Both queries were just shown: cache hits where there is a cache.
            for (int i = 0; i < 8; ++i) {
                samples.add(felt([&] { send_key(s->filter, Qt::Key_Backspace, QString()); }), s->rows());
                samples.add(felt([&] { type_char(*s, last); }), s->rows());
            }
            if (s->filter->text() != word) {
                state.SkipWithError("the filter did not take the keys");
                return;
            }
        }
    }
    samples.report(state);
}
BENCHMARK(BM_KeystrokeCached)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The filter's search alone (no window work): every word of words() from
// scratch (the cache of recent queries emptied), its first letter and the
// whole word, and the word typed on from its first letter, each longer
// query narrowing the one before.
void BM_FilterSearch(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    RecordCache& cache = static_cast<MusicLibraryApp*>(s->window.get())->table().cache();
    cache.prepare_search();
    std::vector<double> first, whole, narrowed;
    double hits = 0;
    auto timed = [&](const std::string& query) {
        const auto start = Clock::now();
        const std::size_t found = cache.search(query, -1).size();
        hits += static_cast<double>(found);
        return ms_between(start, Clock::now());
    };
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (const QString& word : words()) {
                const std::string folded = case_fold(ss(word));
                cache.forget_recent_queries();
                whole.push_back(timed(folded));
                cache.forget_recent_queries();
                const QString letter(word.front());
                first.push_back(timed(case_fold(ss(letter))));
                for (qsizetype n = 2; n <= word.size(); ++n) narrowed.push_back(timed(case_fold(ss(word.left(n)))));
            }
        }
    }
    cache.forget_recent_queries();
    const Stats f = stats_of(first), w = stats_of(whole), n = stats_of(narrowed);
    state.SetIterationTime(w.median / 1000.0);
    state.counters["first_letter_median_ms"] = f.median;
    state.counters["first_letter_p90_ms"] = f.p90;
    state.counters["whole_word_median_ms"] = w.median;
    state.counters["whole_word_p90_ms"] = w.p90;
    state.counters["narrowed_median_ms"] = n.median;
    state.counters["narrowed_p90_ms"] = n.p90;
    state.counters["hits"] = hits;
}
BENCHMARK(BM_FilterSearch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HeadingClick(benchmark::State& state)
{
    GuiSession* s = session(state);
    if (!s) return;
    s->set_filter(QString());
    QHeaderView* header = s->table->horizontalHeader();
    const int visual = static_cast<int>(state.range(0));
    const int logical = header->logicalIndex(visual);
    const int x = logical < 0 ? -1 : header->sectionViewportPosition(logical);
    if (logical < 0 || header->isSectionHidden(logical) || x < 0 || x + header->sectionSize(logical) > header->viewport()->width()) {
        state.SkipWithError("no such heading in view");
        return;
    }
    state.SetLabel(s->table->model()->headerData(logical, Qt::Horizontal).toString().toStdString());
    const QPoint at(x + header->sectionSize(logical) / 2, header->height() / 2);
    std::vector<double> warm, warm_table;
    Felt first;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            const Felt f = felt([&] { click_widget(header->viewport(), at); });
            if (i == 0)
                first = f;
            else {
                warm.push_back(f.screen_ms);
                warm_table.push_back(f.table_paint_ms);
            }
        }
    }
    state.SetIterationTime(first.screen_ms / 1000.0);
    state.counters["first_felt_ms"] = first.screen_ms;
    state.counters["first_handled_ms"] = first.handled_ms;
    state.counters["first_paints"] = static_cast<double>(first.paints);
    state.counters["warm_felt_median_ms"] = stats_of(warm).median;
    state.counters["warm_table_paint_median_ms"] = stats_of(warm_table).median;
}
BENCHMARK(BM_HeadingClick)->ArgName("section")->DenseRange(0, 11)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
