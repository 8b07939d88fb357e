#pragma once
// The GUI self-test: the writable files and the main helpers exercised once,
// each check guarded (an error inside one gives a failure row and the next
// check runs). The checks of the window's own state run on the GUI thread
// and take milliseconds; the music roots and the website's feed (up to six
// seconds) follow on a worker. It never changes the catalog: the temporary
// curation entry is taken out again even when a check fails.

#include "core/diagnostics.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace vel {

class AppContext;
class TrackTable;

using SelfTestDone = std::function<void(std::vector<CheckRow> rows)>;

// Runs every check; `done` gets the rows in order on the GUI thread, unless
// `receiver` is gone by then.
void run_gui_self_test(AppContext& ctx, TrackTable& table, QObject* receiver, SelfTestDone done);

// The checks of the window's state, in order (GUI thread).
std::vector<CheckRow> gui_self_test_window_checks(AppContext& ctx, TrackTable& table);
// The checks that may take seconds, in order (any thread).
std::vector<CheckRow> gui_self_test_slow_checks(const std::string& feed_url);

} // namespace vel
