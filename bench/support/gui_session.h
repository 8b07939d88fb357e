#pragma once
// The main window on a synthetic catalog, shown on the offscreen platform and
// driven as a user would: real key and mouse events, the event loop running,
// and every paint of the window's widgets timed. A figure "as felt" runs from
// sending the input until the end of the last window update (paint and
// flush) before the window goes quiet.
//
// Header-only so that benchmarks which never build a window (startup_bench)
// do not link the GUI. Widgets are found by object name and type, so the
// benchmarks depend on the window's classes only in make_main_window().

#include "core/paths.h"
#include "core/text.h"
#include "support/synthetic_catalog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace vel::bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Times the paints of one window's widgets as they pass through notify().
class PaintClock {
public:
    QPointer<QWidget> window;
    QPointer<QWidget> table_viewport;
    long paints = 0;                       // paint events of any widget of the window
    long table_paints = 0;                 // of the track table's viewport
    Clock::time_point last_paint{};        // end of the newest paint
    Clock::time_point last_table_paint{};  // end of the newest table paint
    Clock::time_point last_update{};       // end of the newest window update that painted
    bool trace = qEnvironmentVariableIsSet("VELMORA_BENCH_TRACE_PAINTS"); // print every paint

    // Widgets that repaint on their own while nobody touches the window (an
    // animation): their paints say nothing about an input and are not counted.
    std::set<QObject*> ambient;
    std::map<QObject*, int> learned; // paints per widget while learning
    bool learning = false;

    bool belongs(QObject* receiver) const
    {
        if (!window || learning || ambient.count(receiver)) return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        return widget && (widget == window || window->isAncestorOf(widget));
    }
};

inline PaintClock& paint_clock()
{
    static PaintClock clock;
    return clock;
}

class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        PaintClock& clock = paint_clock();
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && clock.learning && clock.window) {
            ++clock.learned[receiver];
            return QApplication::notify(receiver, event);
        }
        if (type == QEvent::Paint && clock.belongs(receiver)) {
            const bool table = receiver == clock.table_viewport;
            const QRect painted = static_cast<QPaintEvent*>(event)->rect();
            const bool result = QApplication::notify(receiver, event);
            clock.last_paint = Clock::now();
            ++clock.paints;
            if (clock.trace)
                std::fprintf(stderr, "paint %.3f %s %s in %s/%s (%d,%d %dx%d)\n",
                             std::chrono::duration<double, std::milli>(clock.last_paint.time_since_epoch()).count(),
                             receiver->metaObject()->className(), qPrintable(receiver->objectName()),
                             receiver->parent() ? receiver->parent()->metaObject()->className() : "-",
                             receiver->parent() ? qPrintable(receiver->parent()->objectName()) : "-", painted.x(),
                             painted.y(), painted.width(), painted.height());
            if (table) {
                clock.last_table_paint = clock.last_paint;
                ++clock.table_paints;
            }
            return result;
        }
        if (type == QEvent::UpdateRequest && clock.window &&
            (receiver == clock.window || receiver == clock.window->windowHandle())) {
            const long before = clock.paints;
            const bool result = QApplication::notify(receiver, event);
            if (clock.paints != before) clock.last_update = Clock::now();
            if (clock.trace && clock.paints != before)
                std::fprintf(stderr, "update %.3f\n",
                             std::chrono::duration<double, std::milli>(clock.last_update.time_since_epoch()).count());
            return result;
        }
        return QApplication::notify(receiver, event);
    }
};

// Runs the event loop until nothing was painted for `quiet_ms` (counted from
// `since` at the earliest) or `limit_ms` passed. Returns false at the limit.
inline bool settle(Clock::time_point since, int quiet_ms = 300, int limit_ms = 10000)
{
    QEventLoop loop;
    QTimer tick;
    bool quiet = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        const auto last = std::max({since, paint_clock().last_paint, paint_clock().last_update});
        if (ms_between(last, now) >= quiet_ms) {
            quiet = true;
            loop.quit();
        } else if (ms_between(since, now) >= limit_ms) {
            loop.quit();
        }
    });
    tick.start(2);
    loop.exec();
    return quiet;
}
inline bool settle(int quiet_ms = 300) { return settle(Clock::now(), quiet_ms); }

inline void run_loop_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What one input did, in ms from sending it.
struct Felt {
    double handled_ms = 0;      // the handler returned (back in the event loop)
    double table_paint_ms = -1; // end of the first table paint after the input
    double screen_ms = -1;      // end of the last window update before quiet
    long paints = 0;
    long table_paints = 0;
    bool quiet = false;
};

// Sends `input` and follows the window until it is quiet again.
template <class Input>
Felt felt(Input&& input, int quiet_ms = 300)
{
    PaintClock& clock = paint_clock();
    const long paints = clock.paints;
    const long table_paints = clock.table_paints;
    const auto start = Clock::now();
    if (clock.trace)
        std::fprintf(stderr, "input %.3f\n", std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
    input();
    Felt result;
    const auto handled = Clock::now();
    if (clock.trace)
        std::fprintf(stderr, "handled %.3f\n", std::chrono::duration<double, std::milli>(handled.time_since_epoch()).count());
    result.handled_ms = ms_between(start, handled);
    // The first table paint after the input is taken on its own, so that a
    // later paint does not hide when the rows came back.
    Clock::time_point first_table{};
    if (clock.table_paints == table_paints) {
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (clock.table_paints != table_paints || ms_between(start, Clock::now()) > 5000) loop.quit();
        });
        tick.start(0);
        loop.exec();
    }
    if (clock.table_paints != table_paints) {
        // last_table_paint is the first one when the loop above stopped at it;
        // when the handler itself painted, the first paint's end is unknown
        // and the newest stands for it.
        first_table = clock.last_table_paint;
    }
    result.quiet = settle(handled, quiet_ms);
    if (first_table != Clock::time_point{}) result.table_paint_ms = ms_between(start, first_table);
    const auto last = std::max(clock.last_update, clock.last_paint);
    if (clock.paints != paints && last > start) result.screen_ms = ms_between(start, last);
    result.paints = clock.paints - paints;
    result.table_paints = clock.table_paints - table_paints;
    return result;
}

inline void send_key(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

inline void click_widget(QWidget* target, QPoint at = {-1, -1})
{
    if (at.x() < 0) at = target->rect().center();
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

struct Stats {
    double median = 0, p90 = 0, max = 0, mean = 0;
    std::size_t count = 0;
};

inline Stats stats_of(std::vector<double> values)
{
    Stats s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p90 = values[std::min(n - 1, static_cast<std::size_t>(0.9 * static_cast<double>(n)))];
    s.max = values.back();
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(n);
    return s;
}

// The window's classes are used only here (support/main_window.h).
inline std::unique_ptr<QMainWindow> make_main_window(int* dialog_calls);

// One main window on a synthetic catalog of `records`, in a working folder of
// its own (a copy, so marks never reach the kept catalog), shown at
// 1320 x 780 and exposed. Destroy it before the QApplication.
class GuiSession {
public:
    int dialog_calls = 0;
    fs::path root;
    std::unique_ptr<QMainWindow> window;
    QTableView* table = nullptr;
    QLineEdit* filter = nullptr;

    explicit GuiSession(std::size_t records)
    {
        const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
        const fs::path catalogs =
            kept.isEmpty() ? path_from_utf8(ss(temp_.path())) / "catalogs" : path_from_utf8(ss(kept)) / "gui";
        const fs::path catalog = write_synthetic_catalog(catalogs, records);
        root = path_from_utf8(ss(temp_.path())) / "root";
        fs::create_directories(root / "assets" / "music_cache");
        fs::copy_file(catalog, root / "assets" / "music_cache" / "music_library.json");
        configure_paths(root);
        // A blinking cursor would repaint the filter field forever.
        QApplication::setCursorFlashTime(0);
        window = make_main_window(&dialog_calls);
        table = window->findChild<QTableView*>();
        filter = window->findChild<QLineEdit*>(QStringLiteral("filter_entry"));
        paint_clock().window = window.get();
        paint_clock().table_viewport = table ? table->viewport() : nullptr;
        window->resize(1320, 780);
        window->show();
        window->activateWindow();
        const auto start = Clock::now();
        while ((!window->windowHandle() || !window->windowHandle()->isExposed()) &&
               ms_between(start, Clock::now()) < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Let the first paints and queued start-up work pass, then learn for
        // a second which widgets keep painting by themselves.
        run_loop_for(1500);
        paint_clock().learning = true;
        run_loop_for(1000);
        paint_clock().learning = false;
        for (const auto& [widget, paints] : paint_clock().learned)
            if (paints >= 2) paint_clock().ambient.insert(widget);
        settle(start, 500, 30000);
    }

    ~GuiSession()
    {
        paint_clock().window = nullptr;
        paint_clock().table_viewport = nullptr;
        window.reset();
    }

    bool ready() const
    {
        return table && filter && table->model() && window->windowHandle() && window->windowHandle()->isExposed();
    }
    int rows() const { return table && table->model() ? table->model()->rowCount() : -1; }
    fs::path cache_dir() const { return root / "assets" / "music_cache"; }

    // Selects one row only, as a click on it would (untimed).
    void select_row(int row)
    {
        const QModelIndex index = table->model()->index(row, 0);
        table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->scrollTo(index);
        settle(100);
    }

    // Replaces the filter text without timing it.
    void set_filter(const QString& text)
    {
        filter->setFocus();
        filter->setText(text);
        settle(150);
    }

private:
    QTemporaryDir temp_;
};

} // namespace vel::bench
