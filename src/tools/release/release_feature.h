#pragma once
// The release tools: the release health window and the code-signing notes
// (help menu), the installation check and the error package (tools menu).

#include "core/error_package.h"
#include "core/release_health.h"
#include "widgets/table_window.h"

#include <string>
#include <vector>

namespace vel {

class AppContext;

void install_release_tools(AppContext& ctx);

// Table rows of the installation check (status OK or WARN in every language).
std::vector<TableWindowRow> install_check_table_rows(const std::vector<InstallCheckRow>& rows);

} // namespace vel
