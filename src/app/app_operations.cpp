// The operations the frame and its controllers offer from the start; other
// subsystems register theirs when they are created.

#include "app/music_library_app.h"

#include "audio/playback_control.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "table/curation_control.h"
#include "table/track_table.h"
#include "tools/html_window.h"
#include "tools/playlist_export.h"

namespace vel {

// An operation is a name tied to a lambda that holds only the window pointer, so playback(),
// table() and curation_control() are asked for when the operation runs, not when it is registered.
// The names are a contract: operation_cascades and MenuBar::bind_keys repeat them as plain strings
// that the compiler cannot check, so a renamed operation needs the same change there.
void MusicLibraryApp::register_frame_operations()
{
    register_operation("load_records", [this] { load_records(); });
    register_operation("choose_working_folder", [this] { choose_working_folder(); });
    register_operation("close_app", [this] { close_app(); });

    register_operation("play_selected", [this] { playback().play_selected(); });
    register_operation("toggle_autoplay", [this] { playback().toggle_autoplay(); });
    register_operation("play_previous_track", [this] { playback().play_previous_track(); });
    register_operation("play_next_track", [this] { playback().play_next_track(); });
    register_operation("play_middle_track", [this] { playback().play_middle_track(); });
    register_operation("pause_resume_audio", [this] { playback().pause_resume_audio(); });
    register_operation("stop_audio", [this] { playback().stop_audio(); });
    register_operation("open_selected_file", [this] { playback().open_selected_file(); });

    register_operation("undo_curation", [this] { curation_control().undo_curation(); });
    register_operation("redo_curation", [this] { curation_control().redo_curation(); });

    register_operation("show_row_color_legend", [this] { table().show_row_color_legend(); });
    register_operation("rebuild_search_index_action", [this] { table().rebuild_search_index_action(); });
    // Has no entry in the menu table; Ctrl+A and Ctrl+Shift+A in MenuBar::bind_keys reach it by
    // this name.
    register_operation("select_all_visible", [this] { table().select_all_visible(); });

    // These two take the window as their argument, where the groups above go through a controller.
    register_operation("open_html_window", [this] { open_html_window(*this); });
    register_operation("export_playlist_dialog", [this] { export_playlist_dialog(*this); });

    register_operation("open_website", [this] { open_website(); });
    register_operation("show_about", [this] { show_about(); });
}

void MusicLibraryApp::open_website() { desktop().open_url(qs(APP_WEBSITE)); }

} // namespace vel
