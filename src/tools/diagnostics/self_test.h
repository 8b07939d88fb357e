#pragma once
// The GUI self-test: the writable files and the main helpers exercised once,
// each check guarded (an error inside one gives a failure row and the next
// check runs). The checks of the window's own state run on the GUI thread
// and take milliseconds; the repair dry run, the recovery check (both read
// the catalog, the recovery the archives too), the music roots and the
// website's feed (up to six seconds) follow on a worker. It never writes to
// the library: the temporary curation entry is taken out again even when a
// check fails, the recovery only counts what it would add (no audio file
// copied) and learns nothing into the index the start-up check keeps.

#include "core/diagnostics.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace vel {

class AppContext;
class RecoveryIndex;
class TrackTable;

using SelfTestDone = std::function<void(std::vector<CheckRow> rows)>;

// Runs every check; `done` gets the rows in order on the GUI thread, unless
// `receiver` is gone by then.
void run_gui_self_test(AppContext& ctx, TrackTable& table, QObject* receiver, SelfTestDone done);

// The checks of the window's state, in order (GUI thread).
std::vector<CheckRow> gui_self_test_window_checks(AppContext& ctx, TrackTable& table);
// What the checks on the worker need, taken on the GUI thread.
struct SelfTestSlowInput {
    std::string feed_url;
    std::string lang = "de";       // of the message texts among the values
    fs::path catalog;
    std::size_t loaded_records = 0;
    // Looked through by the recovery check, never changed; none: every copy
    // of the catalog is read.
    RecoveryIndex* recovery_index = nullptr;
};

// The checks that may take seconds, in order (any thread).
std::vector<CheckRow> gui_self_test_slow_checks(const SelfTestSlowInput& input);

} // namespace vel
