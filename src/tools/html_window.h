#pragma once
// Opens the catalog's HTML rendering in a browser window in app mode, else
// in the default browser.

#include <QString>

namespace vel {

class AppContext;

// A Chromium-family browser that understands --app=, or empty.
QString find_edge(AppContext& ctx);
void open_html_window(AppContext& ctx);

} // namespace vel
