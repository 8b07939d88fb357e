#pragma once
// Catalog recovery and catalog repair from the tools menu (and the quiet
// recovery check after start-up).

namespace vel {

class AppContext;

void install_repair_tools(AppContext& ctx);

} // namespace vel
