#pragma once
// Shared helpers of the audio tests: a temporary working folder, audio files
// made with `ffmpeg -f lavfi`, environment switches and process checks.

#include "core/paths.h"
#include "platform/process_list.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vel::testing {

namespace fs = std::filesystem;

inline QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        if (had_)
            old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Runs ffmpeg with a lavfi source; fails the test when it does not work.
inline void make_audio(const fs::path& target, const QString& source, const QStringList& extra = {})
{
    QProcess p;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"),           QStringLiteral("-f"),        QStringLiteral("lavfi"),
                     QStringLiteral("-i"),           source};
    args << extra << qpath(target);
    p.start(QStringLiteral("ffmpeg"), args);
    ASSERT_TRUE(p.waitForFinished(60000)) << "ffmpeg did not finish";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    ASSERT_TRUE(fs::exists(target));
}

inline void make_sine(const fs::path& target, double seconds, int frequency = 440, int rate = 44100)
{
    make_audio(target, QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(frequency).arg(rate).arg(seconds),
               {QStringLiteral("-ac"), QStringLiteral("1")});
}

inline void write_bytes(const fs::path& target, const std::string& bytes)
{
    std::ofstream out(target, std::ios::binary);
    out << bytes;
}

inline std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root mean square of s16le samples, 0..1.
inline double rms_s16(const std::string& bytes)
{
    const std::size_t n = bytes.size() / 2;
    if (n == 0)
        return 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                 (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        sum += double(s) * s;
    }
    return std::sqrt(sum / n) / 32768.0;
}

inline std::vector<ProcessEntry> ffplay_children() { return live_children_named("ffplay"); }

// Command line of a running process (/proc/<pid>/cmdline), one entry per argument.
inline std::vector<std::string> process_cmdline(long long pid)
{
    // Right after the start the child may not have exec'd yet and still shows
    // our own command line; give it a moment under load.
    const fs::path file = fs::path("/proc") / std::to_string(pid) / "cmdline";
    std::string raw = read_bytes(file);
    for (int i = 0; i < 300 && raw.find("ffplay") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        raw = read_bytes(file);
    }
    std::vector<std::string> out;
    std::string cur;
    for (char c : raw) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// True while the process exists and has not exited (a zombie has).
inline bool process_alive(long long pid)
{
    const std::string stat = read_bytes(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

inline fs::path process_cwd(long long pid)
{
    std::error_code ec;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", ec);
}

using vel::test::wait_until;

// True once none of our ffplay processes is left. One that was asked to end
// has its grace (1.5 s) before it is killed; the rest is room for a loaded machine.
inline bool ffplay_gone(int timeout_ms = 10000)
{
    return wait_until([] { return ffplay_children().empty(); }, timeout_ms);
}

// A working folder for one test, configured as the program's root.
class WorkingFolder {
public:
    WorkingFolder()
    {
        root_ = fs::path(dir_.path().toStdU16String());
        fs::create_directories(root_ / "assets" / "music_cache");
        configure_paths(root_);
        root_ = paths().root;
    }
    const fs::path& root() const { return root_; }
    fs::path cache() const { return paths().cache_dir; }

private:
    QTemporaryDir dir_;
    fs::path root_;
};

} // namespace vel::testing
