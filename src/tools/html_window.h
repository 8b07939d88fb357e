#pragma once
// Opens the catalog's HTML rendering in a browser window in app mode, else
// in the default browser.

#include <QString>

namespace vel {

class MusicLibraryApp;

// A Chromium-family browser that understands --app=, or empty.
QString find_edge(MusicLibraryApp& app);
void open_html_window(MusicLibraryApp& app);

} // namespace vel
