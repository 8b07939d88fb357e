#pragma once
// Building the main window for a GUI test with the scripted seams:
//
//   TempDir dir;
//   make_working_folder(dir / "root", catalog);
//   auto fakes = make_fake_seams();
//   MusicLibraryApp app(std::move(fakes.seams));
//   fakes.dialogs->...; fakes.desktop->...;   // still valid: the app owns them
//
// Header-only on purpose: velmora_test_support links QtCore only, the GUI
// test programs that include this link the window library.

#include "app/music_library_app.h"
#include "audio/playback_control.h"
#include "curation/curation_control.h"
#include "library/library.h"
#include "table/column_layout.h"
#include "table/track_table.h"
#include "widgets/look.h"
#include "support/fake_seams.h"

#include <QPushButton>

#include <memory>

namespace vel::test {

struct FakeSeams {
    FakeDialogs* dialogs = nullptr; // owned by the app once seams are moved in
    FakeDesktop* desktop = nullptr;
    AppSeams seams;
};

inline FakeSeams make_fake_seams()
{
    FakeSeams fakes;
    auto dialogs = std::make_unique<FakeDialogs>();
    auto desktop = std::make_unique<FakeDesktop>();
    fakes.dialogs = dialogs.get();
    fakes.desktop = desktop.get();
    fakes.seams.dialogs = std::move(dialogs);
    fakes.seams.desktop = std::move(desktop);
    return fakes;
}

// A toolbar button of the main window by object name.
inline QPushButton* find_button(const MusicLibraryApp& app, const char* name)
{
    return app.findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace vel::test
