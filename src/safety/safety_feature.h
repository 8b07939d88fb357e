#pragma once
// Backups and catalog snapshots from the tools menu: create and restore
// both, and the delta report between two snapshots.

#include "core/snapshots.h"
#include "widgets/table_window.h"

#include <string>
#include <vector>

namespace vel {

class AppContext;

void install_safety(AppContext& ctx);

// The delta report's columns and rows in `lang`.
std::vector<TableWindowColumn> snapshot_delta_columns(const AppContext& ctx);
std::vector<TableWindowRow> snapshot_delta_rows(const SnapshotDelta& delta, const std::string& lang);

} // namespace vel
