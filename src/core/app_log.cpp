#include "core/app_log.h"

#include "core/formats.h"
#include "core/paths.h"
#include "core/text.h"

#include <QFile>

#include <mutex>

namespace vel {

void append_app_log(std::string_view message)
{
    // One lock around the whole append keeps lines from several threads whole.
    static std::mutex mutex;
    const std::string line = local_now_text() + " | " + std::string(message) + "\n";
    std::lock_guard lock(mutex);
    const Paths& p = paths();
    if (p.app_log.empty()) return;
    std::error_code ec;
    fs::create_directories(p.cache_dir, ec);
    QFile file(qs(path_to_utf8(p.app_log)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    // A single write of the whole line; failures lose the line silently.
    file.write(line.data(), static_cast<qint64>(line.size()));
}

} // namespace vel
