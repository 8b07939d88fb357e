#pragma once
// The one place where benchmarks build the application's main window: the
// quiet seams (nothing blocks, dialogs counted) and a generator runner that
// only records requests, so a mark never starts a rebuild.

#include "support/gui_session.h"
#include "support/quiet_seams.h"

namespace vel::bench {

inline std::unique_ptr<QMainWindow> make_main_window(int* dialog_calls)
{
    auto app = std::make_unique<MusicLibraryApp>(quiet_seams(dialog_calls));
    app->set_builder_runner([](const std::vector<std::string>&, MusicLibraryApp::BuilderCallback) {});
    return app;
}

} // namespace vel::bench
