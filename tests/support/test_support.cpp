/*
 * Gives tests temporary folders, catalogs, scoped environment variables, event-loop waits and
 * generated audio. make_working_folder ties several of these together: it writes a catalog through
 * write_text_file and then points paths() at the new folder, so it has to run before a test uses
 * paths(). A folder or file that cannot be made throws, while a timeout or an ffmpeg failure comes
 * back as false for the test to assert on.
 */
#include "support/test_support.h"

#include "core/paths.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vel::test {

TempDir::TempDir()
{
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
    // Resolved so comparisons with resolved working-folder paths hold (/tmp may be a link).
    path_ = fs::canonical(path_from_utf8(ss(dir_.path())));
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
{
    // Saved before the change below. An empty old_ means the variable was not set, so the
    // destructor removes it; one set to "" is restored as "".
    if (qEnvironmentVariableIsSet(name)) old_ = ss(qEnvironmentVariable(name));
    if (value)
        qputenv(name, QByteArray::fromStdString(*value));
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        qputenv(name_.c_str(), QByteArray::fromStdString(*old_));
    else
        qunsetenv(name_.c_str());
}

Json empty_catalog()
{
    Json catalog = Json::object();
    catalog["tracks"] = 0;
    catalog["records"] = Json::array();
    return catalog;
}

Json catalog_of(std::vector<Json> records)
{
    Json catalog = Json::object();
    catalog["records"] = Json::array();
    for (Json& record : records) catalog["records"].push_back(std::move(record));
    // Counted after the loop has filled the array, so three records give tracks = 3.
    catalog["tracks"] = catalog["records"].size();
    return catalog;
}

fs::path make_working_folder(const fs::path& root, const std::optional<Json>& catalog)
{
    const fs::path cache = root / "assets" / "music_cache";
    // Needed even without a catalog, when write_text_file does not run to create the parents.
    fs::create_directories(cache);
    if (catalog) write_text_file(cache / "music_library.json", dump_json(*catalog));
    configure_paths(root);
    return paths().root;
}

void write_text_file(const fs::path& path, std::string_view text)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path_to_utf8(path));
}

std::string read_text_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    // An empty file inserts nothing, so the result is "", the same as for an unreadable one.
    buffer << in.rdbuf();
    return buffer.str();
}

// `done` is tested before the deadline, so even a timeout of 0 checks it once. It runs many times
// and should have no one-time effects.
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Deferred deletes are not run by processEvents outside an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // using a full core.
        QThread::msleep(2);
    }
    return true;
}

bool make_test_audio(const fs::path& path, double seconds, int frequency_hz, int sample_rate)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) return false;
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // 440 Hz, 1.5 s and 22050 give "sine=frequency=440:duration=1.500:sample_rate=22050".
    const QString source = QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=%3")
                               .arg(frequency_hz)
                               .arg(seconds, 0, 'f', 3)
                               .arg(sample_rate);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                           QStringLiteral("-ac"), QStringLiteral("1"), qs(path_to_utf8(path))});
    // Also false when ffmpeg could not be started, not only after the minute has passed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && fs::exists(path);
}

} // namespace vel::test
