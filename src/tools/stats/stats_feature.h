#pragma once
// The statistics: the operations show_stats:all, :visible and :selected of
// the Statistics menu and the toolbar button.

#include <string>

namespace vel {

class AppContext;
class StatsWindow;
class TrackTable;

void install_stats(AppContext& ctx, TrackTable& table);

// Opens a statistics window for "all", "visible" or "selected" records
// (none selected: the visible ones, said in the status line). Nothing opens
// for an empty list; then nullptr.
StatsWindow* show_stats(AppContext& ctx, const TrackTable& table, const std::string& scope);

} // namespace vel
