#pragma once
// Dialog and desktop seams for benchmarks that build the main window: nothing
// blocks and nothing opens; every call is counted so a benchmark can refuse a
// run in which the window showed a message (a missing catalog, an error box).

#include "app/music_library_app.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <memory>

namespace vel::bench {

class QuietDialogs final : public Dialogs {
public:
    int* calls; // owned by the caller, outlives the app

    explicit QuietDialogs(int* counter) : calls(counter) {}

    void info(QWidget*, const QString&, const QString&) override { ++*calls; }
    void warning(QWidget*, const QString&, const QString&) override { ++*calls; }
    void error(QWidget*, const QString&, const QString&) override { ++*calls; }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return ++*calls, false; }
    YesNoCancel ask_yes_no_cancel(QWidget*, const QString&, const QString&) override
    {
        return ++*calls, YesNoCancel::Cancel;
    }
    std::optional<QString> ask_text(QWidget*, const QString&, const QString&, const QString&) override
    {
        return ++*calls, std::nullopt;
    }
    std::optional<double> ask_number(QWidget*, const QString&, const QString&, double, double, double, int) override
    {
        return ++*calls, std::nullopt;
    }
    std::optional<QString> open_file(QWidget*, const QString&, const QString&, const QString&) override
    {
        return ++*calls, std::nullopt;
    }
    std::optional<QString> save_file(QWidget*, const QString&, const QString&, const QString&) override
    {
        return ++*calls, std::nullopt;
    }
    std::optional<QString> choose_folder(QWidget*, const QString&, const QString&) override
    {
        return ++*calls, std::nullopt;
    }
};

class QuietDesktop final : public Desktop {
public:
    bool open_url(const QString&) override { return false; }
    bool open_file(const QString&) override { return false; }
    std::optional<QString> find_app_browser() override { return std::nullopt; }
    bool start_detached(const QString&, const QStringList&, const QString& = {}) override { return false; }
};

// Seams whose dialog calls are counted in *dialog_calls.
inline AppSeams quiet_seams(int* dialog_calls)
{
    AppSeams seams;
    seams.dialogs = std::make_unique<QuietDialogs>(dialog_calls);
    seams.desktop = std::make_unique<QuietDesktop>();
    return seams;
}

} // namespace vel::bench
