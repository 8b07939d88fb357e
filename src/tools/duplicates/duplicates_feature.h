#pragma once
// The four duplicate reports of the Tools menu: shared addresses and
// titles, acoustic duplicates, fingerprint clusters and the best-version
// assistant. They read the whole catalog and change nothing.

namespace vel {

class AppContext;

void install_duplicate_tools(AppContext& ctx);

} // namespace vel
