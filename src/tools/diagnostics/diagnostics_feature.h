#pragma once
// The tools menu's first three entries: the log window, the start
// diagnostics and the GUI self-test (also run from the command line with
// --self-test, which prints one line per check and ends the program with a
// non-zero code when a check failed).

#include "core/diagnostics.h"
#include "widgets/table_window.h"

#include <QPointer>

#include <string>
#include <vector>

namespace vel {

class AppContext;
class LogWindow;
class TrackTable;

void install_diagnostics(AppContext& ctx, TrackTable& table);

// Table rows of check rows: name, status text in `lang`, value.
std::vector<TableWindowRow> check_table_rows(const std::vector<CheckRow>& rows, const std::string& lang);

} // namespace vel
