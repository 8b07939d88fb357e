#pragma once
// The tools of the main window that need no window of their own yet: the
// HTML window and the playlist export, and the toolbar's last group.

namespace vel {

class AppContext;
class TrackTable;

void install_tools(AppContext& ctx, TrackTable& table);

} // namespace vel
