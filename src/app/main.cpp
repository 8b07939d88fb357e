// Entry point: --help prints the usage and ends; otherwise the working folder
// is chosen, the main window built and the event loop run until it closes.

#include "app/music_library_app.h"
#include "core/paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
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

    return application.exec();
}
