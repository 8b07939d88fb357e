/*
 * Appends each dialog call to `calls` before it is answered, so a prompt shows in the log even
 * when no answer was queued. Prompts then take their answer through take() from the queue of their
 * own kind, in the order the test pushed them, so answers must be queued before the code under
 * test asks. The query methods scan that log by exact kind string. The desktop half also records
 * first, but its replies come from fixed result fields, except open_url, which judges the address
 * itself.
 */
#include "support/fake_seams.h"

#include <QUrl>

namespace vel::test {

namespace {
// The answer goes out through `fallback`: a second local optional<QString>
// makes GCC warn about a member it cannot see initialised.
template <typename T>
T take(std::deque<T>& queue, T fallback)
{
    // With false and true queued, two calls return false, then true, and a third gets the
    // fallback. A queued nullopt is an answer like any other: it is used up and reads as a
    // cancelled prompt.
    if (!queue.empty()) {
        fallback = std::move(queue.front());
        queue.pop_front();
    }
    return fallback;
}
} // namespace

int FakeDialogs::count(const std::string& kind) const
{
    int n = 0;
    for (const auto& call : calls)
        n += call.kind == kind ? 1 : 0;
    return n;
}

// The pointer leads into `calls`, so it holds only until the next recorded call or clear(); copy
// what must outlive that.
const DialogCall* FakeDialogs::last(const std::string& kind) const
{
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->kind == kind)
            return &*it;
    return nullptr;
}

// The match is case-sensitive and ignores the title. An empty `part` matches any call of that
// kind.
bool FakeDialogs::shown(const std::string& kind, const QString& part) const
{
    for (const auto& call : calls)
        if (call.kind == kind && call.text.contains(part))
            return true;
    return false;
}

std::string FakeDialogs::transcript() const
{
    std::string out;
    for (const auto& call : calls)
        out += call.kind + ": " + call.title.toStdString() + ": " + call.text.toStdString() + "\n";
    return out;
}

void FakeDialogs::info(QWidget*, const QString& title, const QString& text)
{
    calls.push_back({"info", title, text, {}});
}

void FakeDialogs::warning(QWidget*, const QString& title, const QString& text)
{
    calls.push_back({"warning", title, text, {}});
}

void FakeDialogs::error(QWidget*, const QString& title, const QString& text)
{
    calls.push_back({"error", title, text, {}});
}

bool FakeDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text)
{
    calls.push_back({"yes_no", title, text, {}});
    return take(yes_no_answers, false);
}

YesNoCancel FakeDialogs::ask_yes_no_cancel(QWidget*, const QString& title, const QString& text)
{
    calls.push_back({"yes_no_cancel", title, text, {}});
    return take(yes_no_cancel_answers, YesNoCancel::Cancel);
}

std::optional<QString> FakeDialogs::ask_text(QWidget*, const QString& title, const QString& label, const QString&)
{
    calls.push_back({"text", title, label, {}});
    return take(text_answers, std::optional<QString>{});
}

std::optional<double> FakeDialogs::ask_number(QWidget*, const QString& title, const QString& label, double initial,
                                              double min, double max, int)
{
    // The values fill DialogCall by position, so they must follow its field order. The queued
    // answer is not checked against min and max.
    calls.push_back({"number", title, label, {}, initial, min, max});
    return take(number_answers, std::optional<double>{});
}

std::optional<QString> FakeDialogs::open_file(QWidget*, const QString& title, const QString& dir, const QString&)
{
    // Choosers leave `text` empty and record the start folder in `dir`, so shown() cannot find
    // them by folder.
    calls.push_back({"open_file", title, {}, dir});
    return take(open_file_answers, std::optional<QString>{});
}

std::optional<QString> FakeDialogs::save_file(QWidget*, const QString& title, const QString& dir, const QString&)
{
    calls.push_back({"save_file", title, {}, dir});
    return take(save_file_answers, std::optional<QString>{});
}

std::optional<QString> FakeDialogs::choose_folder(QWidget*, const QString& title, const QString& dir)
{
    calls.push_back({"choose_folder", title, {}, dir});
    return take(folder_answers, std::optional<QString>{});
}

bool FakeDesktop::open_url(const QString& url)
{
    requested_urls.push_back(url);
    // Same rule as the real desktop: only web pages and local files open.
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
    if (!parsed.isValid() || !(web || scheme == QLatin1String("file")))
        return false;
    opened_urls.push_back(url);
    return true;
}

bool FakeDesktop::open_file(const QString& path)
{
    opened_files.push_back(path);
    return open_file_result;
}

bool FakeDesktop::start_detached(const QString& program, const QStringList& arguments, const QString&)
{
    // Recorded even when start_result is false, so a test can check the attempt.
    started.push_back({program, arguments});
    return start_result;
}

} // namespace vel::test
