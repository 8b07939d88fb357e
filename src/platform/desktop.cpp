/*
 * Hands addresses, files and programs over to the desktop through Qt. Addresses first pass a
 * scheme check, while local paths are checked for existence and turned into file URLs. The calls
 * report failure by a false or empty result, so the caller decides what the user sees.
 */
#include "platform/desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace vel {

bool is_openable_url(const QString& url)
{
    // open_url() repeats this trimming and tolerant parsing, and the two must stay alike, or the
    // address checked would differ from the one opened.
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return true;
    // A web address without a host opens nothing useful.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

bool SystemDesktop::open_url(const QString& url)
{
    // Links come from catalog data; anything but web pages and local files
    // (javascript:, custom handlers, ...) is refused.
    if (!is_openable_url(url))
        return false;
    return QDesktopServices::openUrl(QUrl(url.trimmed(), QUrl::TolerantMode));
}

bool SystemDesktop::open_file(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // The path is made absolute because a file URL has no working directory to resolve a relative
    // one against.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

std::optional<QString> SystemDesktop::find_app_browser()
{
    // Browsers that understand --app=<url>, in order of preference.
#ifdef Q_OS_WIN
    const QStringList names = {QStringLiteral("msedge"), QStringLiteral("chrome"), QStringLiteral("chromium")};
#else
    const QStringList names = {QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
                               QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable"),
                               QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-stable")};
#endif
    for (const QString& name : names) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return std::nullopt;
}

bool SystemDesktop::start_detached(const QString& program, const QStringList& arguments, const QString& working_dir)
{
    if (program.isEmpty())
        return false;
    // True means that the program started, not that it succeeded; it lives on after this process
    // ends.
    return QProcess::startDetached(program, arguments, working_dir);
}

} // namespace vel
