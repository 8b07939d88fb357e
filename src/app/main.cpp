// Entry point: --help prints the usage and ends; otherwise the working folder
// is chosen, the main window built and the event loop run until it closes.

#include "app/music_library_app.h"
#include "core/paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#include <filesystem>
#include <set>
#include <string>

namespace {

QElapsedTimer* main_timer()
{
    static QElapsedTimer timer;
    return &timer;
}

// Milliseconds since this process was started (Linux: from /proc).
long long process_uptime_ms()
{
    const QElapsedTimer* since_main = main_timer();
    long long since_start = -1;
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (stat.open(QIODevice::ReadOnly) && uptime.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Field 22 (start time in clock ticks) counts after the command name.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double up = uptime.readAll().split(' ').value(0).toDouble();
        const long ticks = sysconf(_SC_CLK_TCK);
        if (fields.size() > 19 && ticks > 0)
            since_start = static_cast<long long>((up - fields[19].toDouble() / double(ticks)) * 1000.0);
    }
#endif
    return since_start >= 0 ? since_start : since_main->elapsed();
}

// Saves a picture of the window after one second and closes the program:
// VELMORA_SCREENSHOT=<file.png> velmora (used to look at the window without a
// desktop, e.g. under xvfb-run).
void arm_screenshot_hook(vel::MusicLibraryApp& window)
{
    const QString target = qEnvironmentVariable("VELMORA_SCREENSHOT");
    if (target.isEmpty())
        return;
    QTimer::singleShot(1000, &window, [&window, target] {
        const bool saved = window.grab().save(target, "PNG");
        std::fprintf(stderr, "%s %s\n", saved ? "screenshot saved:" : "screenshot failed:", qPrintable(target));
        window.close_app();
    });
}

// VELMORA_EXIT_AFTER_FIRST_PAINT=1: quits right after the track table has
// painted with rows for the first time, printing the time since the process
// started (the start-up benchmark measures the whole process).
void arm_first_paint_hook(vel::MusicLibraryApp& window)
{
    if (qEnvironmentVariable("VELMORA_EXIT_AFTER_FIRST_PAINT") != QLatin1String("1"))
        return;
    QObject::connect(&window, &vel::MusicLibraryApp::first_filled_paint, &window, [] {
        std::fprintf(stderr, "velmora: first paint %lld ms\n", static_cast<long long>(process_uptime_ms()));
        std::fflush(stderr);
        QCoreApplication::exit(0);
    });
}

} // namespace

int main(int argc, char** argv)
{
    main_timer()->start();
    // Order and unknown arguments do not matter.
    std::set<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.insert(argv[i]);

    if (args.count("--help") || args.count("-h")) {
        const std::string program =
            argc > 0 && argv[0] ? std::filesystem::path(argv[0]).filename().string() : std::string();
        const std::string help = vel::help_text(program);
        std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(vel::APP_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(vel::APP_VERSION));
    // Other windows may still be open when the main window closes; closing
    // the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    vel::configure_paths(vel::project_root());

    vel::MusicLibraryApp window;
    QObject::connect(&window, &vel::MusicLibraryApp::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();

    if (args.count("--update-check"))
        QTimer::singleShot(500, &window, [&window] { window.run_operation("check_for_updates:manual"); });
    arm_screenshot_hook(window);
    arm_first_paint_hook(window);

    return application.exec();
}
