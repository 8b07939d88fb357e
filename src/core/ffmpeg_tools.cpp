/*
 * Finds the FFmpeg programs, ends running ffplay processes and asks ffmpeg which hardware
 * acceleration methods it offers. The three finders share one search that returns the first match
 * or an empty optional. Ending players goes through a replaceable function kept under a mutex,
 * with the platform's own kill command as the default. Child processes are waited for on the
 * calling thread, so a caller can be blocked up to the time limits set here.
 */
#include "core/ffmpeg_tools.h"

#include "core/paths.h"
#include "core/text.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vel {

namespace {

// Guards g_killer, which one thread may replace while another is about to call it.
std::mutex g_killer_mutex;
std::function<void()> g_killer;

// The working folder first (a bundled copy wins), then the usual Windows
// install places, then the search path. Asked anew at every call.
std::optional<fs::path> find_tool(const char* name)
{
#ifdef _WIN32
    const std::string file = std::string(name) + ".exe";
#else
    const std::string file = name;
#endif
    std::vector<fs::path> places;
    if (!paths().root.empty()) places.push_back(paths().root / file);
#ifdef _WIN32
    places.push_back(fs::path(L"C:\\Tools\\ffmpeg\\bin") / file);
    places.push_back(fs::path(L"C:\\ffmpeg\\bin") / file);
#endif
    for (const fs::path& place : places) {
        // With an error_code a missing or unreadable place simply counts as no match, where the
        // other overload could throw and end the search early.
        std::error_code ec;
        if (fs::is_regular_file(place, ec)) return place;
    }
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty()) return std::nullopt;
    return path_from_utf8(ss(found));
}

void real_ffplay_killer()
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef _WIN32
    process.start(QStringLiteral("taskkill.exe"), {QStringLiteral("/IM"), QStringLiteral("ffplay.exe"), QStringLiteral("/F")});
#else
    // Only this user's processes, matched by their exact name, forced like
    // taskkill /F: a player that ignores a polite request must still go.
    process.start(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), QString::number(::getuid()),
                                            QStringLiteral("-x"), QStringLiteral("ffplay")});
#endif
    // One time limit of 5 s for the whole call.
    QDeadlineTimer deadline(5000);
    // If the kill command cannot be started, nothing is reported; the caller treats the whole step
    // as best effort.
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime()))) return;
    // Starting and finishing share the deadline: if the start took 1 s, 4 s remain here. The value
    // is held at 0 or more because QProcess reads a negative wait as no limit.
    if (!process.waitForFinished(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) {
        process.kill();
        process.waitForFinished(1000);
    }
}

} // namespace

std::optional<fs::path> find_ffplay() { return find_tool("ffplay"); }
std::optional<fs::path> find_ffmpeg() { return find_tool("ffmpeg"); }
std::optional<fs::path> find_ffprobe() { return find_tool("ffprobe"); }

void kill_ffplay_processes()
{
    // The function is copied under the lock and called after it is released, so a slow killer does
    // not block set_ffplay_killer, and a killer that calls it does not deadlock.
    std::function<void()> killer;
    {
        std::lock_guard lock(g_killer_mutex);
        killer = g_killer;
    }
    try {
        if (killer)
            killer();
        else
            real_ffplay_killer();
    } catch (...) {
        // Ending the player is best effort.
    }
}

void set_ffplay_killer(std::function<void()> killer)
{
    std::lock_guard lock(g_killer_mutex);
    g_killer = std::move(killer);
}

std::vector<std::string> ffmpeg_hwaccels()
{
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return {};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!paths().root.empty()) process.setWorkingDirectory(qs(path_to_utf8(paths().root)));
    process.start(qs(path_to_utf8(*ffmpeg)), {QStringLiteral("-hide_banner"), QStringLiteral("-hwaccels")});
    // Start and finish have separate limits of 20 s, so a hanging ffmpeg can hold the caller for
    // about 40 s.
    if (!process.waitForStarted(20000)) return {};
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    // A crashed ffmpeg may have printed only part of the list, so its output is dropped.
    if (process.exitStatus() != QProcess::NormalExit) return {};
    const QByteArray output = process.readAll();
    std::vector<std::string> methods;
    for (const std::string& raw : split_lines(sanitize_utf8(std::string_view(output.constData(), output.size())))) {
        const std::string line = trim(raw);
        // Skips blank lines and ffmpeg's heading: "Hardware acceleration methods:" followed by
        // "cuda" yields just "cuda".
        if (line.empty() || to_lower(line).starts_with("hardware")) continue;
        methods.push_back(line);
    }
    return methods;
}

} // namespace vel
