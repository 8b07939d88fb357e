#pragma once
// The local web server of fake_web.py (track pages and the update feed) for
// a test or benchmark: started on 127.0.0.1 with an ephemeral port, ended
// with the object.
//
//   vel::test::FakeWeb web;
//   ASSERT_TRUE(web.ok());
//   const std::string page = web.url("/page/match");
//
// Header-only with QtCore and the standard library, so core tests, GUI
// tests and benchmarks can all use it. The script is found through
// VELMORA_SOURCE_DIR (set by ctest), else above the running program.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vel::test {

class FakeWeb {
public:
    FakeWeb()
    {
        const std::filesystem::path script = script_path();
        if (script.empty())
            return;
        proc_.setProgram(QStringLiteral("python3"));
        proc_.setArguments({QString::fromStdString(script.string())});
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        if (!proc_.waitForStarted(10000))
            return;
        QElapsedTimer timer;
        timer.start();
        while (base_.empty() && timer.elapsed() < 10000 && proc_.state() == QProcess::Running) {
            if (!proc_.canReadLine())
                proc_.waitForReadyRead(200);
            while (proc_.canReadLine()) {
                const std::string line = proc_.readLine().trimmed().toStdString();
                if (line.rfind("WEB ", 0) == 0)
                    base_ = line.substr(4);
            }
        }
    }
    ~FakeWeb()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    FakeWeb(const FakeWeb&) = delete;
    FakeWeb& operator=(const FakeWeb&) = delete;

    bool ok() const { return !base_.empty(); }
    // "http://127.0.0.1:<port>"
    const std::string& base() const { return base_; }
    std::string url(const std::string& path) const { return base_ + path; }

    static std::filesystem::path script_path()
    {
        namespace fs = std::filesystem;
        const fs::path relative = fs::path("tests") / "support" / "fake_web.py";
        std::error_code ec;
        if (const char* dir = std::getenv("VELMORA_SOURCE_DIR"); dir && *dir) {
            if (fs::exists(fs::path(dir) / relative, ec))
                return fs::path(dir) / relative;
        }
        fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
        for (int up = 0; up < 5 && !here.empty(); ++up, here = here.parent_path()) {
            if (fs::exists(here / relative, ec))
                return here / relative;
            if (here == here.parent_path())
                break;
        }
        return {};
    }

private:
    QProcess proc_;
    std::string base_;
};

} // namespace vel::test
