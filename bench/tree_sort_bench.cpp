// A heading click in a plain report table at 1,000, 10,000 and 50,000 rows:
// the table window (its model permutes the rows) and every tree sorted with
// sort_treeview (the items are taken out at once, sorted and put back).

#include "widgets/table_window.h"
#include "widgets/tree_helpers.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Builds the same rows on each call, so runs compare. 7919 shares no factor with 1,000, 10,000 or
// 50,000, so key takes each value below count once: names are unique, while the second column
// repeats values. With count 1000, i = 1 gives key 919 and the row "Track 919", "573". The product
// i * 7919 must fit an int, which holds up to about 271,000 rows.
std::vector<vel::TableWindowRow> report_rows(int count)
{
    std::vector<vel::TableWindowRow> rows;
    rows.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // Unsorted on purpose: a spread of names and numbers.
        const int key = (i * 7919) % count;
        rows.push_back({"Track " + std::to_string(key), std::to_string((key * 31) % 997)});
    }
    return rows;
}

void BM_TableWindowHeadingClick(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // Built ahead of the loop, so filling the table stays out of the timing.
    QWidget* window = vel::show_table_window(nullptr, "en", "Report", {{"name", "Name", 200}, {"count", "Count", 80}},
                                             report_rows(count));
    QTreeView* view = vel::table_window_view(window);
    int column = 0;
    for (auto _ : state) {
        // Raises the header's signal directly, without a mouse event; the column then flips
        // between 0 and 1, so no click repeats the one before it.
        emit view->header()->sectionClicked(column);
        column = 1 - column;
        benchmark::DoNotOptimize(view->model()->index(0, 0).data());
    }
    delete window;
}
BENCHMARK(BM_TableWindowHeadingClick)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returns false so that the event still reaches the widget and it really paints.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The same click as felt: until the table has painted its new order once.
void BM_TableWindowHeadingClickPainted(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QWidget* window = vel::show_table_window(nullptr, "en", "Report", {{"name", "Name", 200}, {"count", "Count", 80}},
                                             report_rows(count));
    QTreeView* view = vel::table_window_view(window);
    QApplication::processEvents();
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    int column = 0;
    for (auto _ : state) {
        // Handles paints left over from the last click before the counter is zeroed; one of them
        // would otherwise end the wait below too early.
        QApplication::processEvents();
        counter.paints = 0;
        const auto start = std::chrono::steady_clock::now();
        emit view->header()->sectionClicked(column);
        // Gives up after 10 s without a paint; that wait is then recorded as the iteration's time.
        while (counter.paints == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        column = 1 - column;
    }
    view->viewport()->removeEventFilter(&counter);
    delete window;
}
BENCHMARK(BM_TableWindowHeadingClickPainted)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SortTreeview(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QTreeWidget tree;
    tree.setColumnCount(2);
    QList<QTreeWidgetItem*> items;
    for (const vel::TableWindowRow& row : report_rows(count))
        items.append(new QTreeWidgetItem(QStringList{QString::fromStdString(row[0]), QString::fromStdString(row[1])}));
    tree.addTopLevelItems(items);
    bool reverse = false;
    for (auto _ : state) {
        // Flipping the direction each pass keeps the sort from being handed rows already in the
        // requested order.
        vel::sort_treeview(&tree, 0, reverse);
        reverse = !reverse;
        benchmark::DoNotOptimize(tree.topLevelItem(0));
    }
}
BENCHMARK(BM_SortTreeview)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform; the
    // run then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
