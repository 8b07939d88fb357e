#pragma once
// The update check: the quiet one after start and the one with messages
// from the help menu or the command line. The feed is fetched on a worker;
// the settings, the question and the status line follow on the GUI thread.
// Nothing is downloaded or installed.

#include "core/json.h"

#include <QObject>

#include <set>
#include <string>

namespace vel {

class AppContext;

class UpdateCheck : public QObject {
    Q_OBJECT
public:
    explicit UpdateCheck(AppContext& ctx);

    void check_for_updates(bool manual);
    void check_for_updates_on_start() { check_for_updates(false); }
    void handle_update_result(const Json& feed, bool manual);
    void handle_update_failure(const std::string& error, bool manual);

    // Checks whose answer has not arrived yet.
    int running() const { return running_; }

signals:
    // A check has been handled (after its messages).
    void check_finished(bool manual, bool ok);

private:
    AppContext& ctx_;
    int running_ = 0;
    int manual_running_ = 0;
    // Versions the user was asked about in this session: a quiet check and
    // one with messages that run together (--update-check) ask once.
    std::set<std::string> asked_;
};

// Registers check_for_updates:manual and check_for_updates_on_start.
UpdateCheck* install_update_check(AppContext& ctx);

} // namespace vel
