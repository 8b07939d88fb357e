#pragma once
// The internet search feature: the generator runner behind run_builder.

namespace vel {

class AppContext;

void install_search(AppContext& ctx);

} // namespace vel
