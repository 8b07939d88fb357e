#pragma once
// The quality profile and the traffic-light thresholds: the Tools menu's
// two dialogs that set how the table's quality light is computed.

namespace vel {

class AppContext;
class TrackTable;

void install_quality_tools(AppContext& ctx, TrackTable& table);

} // namespace vel
