// Placeholder so the frame links before playback lands; replaced by
// playback_control.cpp.
#include "audio/playback_control.h"

namespace vel {
PlaybackControl::PlaybackControl(MusicLibraryApp& app) : app_(app) {}
PlaybackControl::~PlaybackControl() = default;
void PlaybackControl::play_selected() {}
// Both arguments are dropped and no state changes, so playing_record() stays empty after this
// call.
void PlaybackControl::play_record(const RecordPtr&, double) {}
void PlaybackControl::toggle_autoplay() {}
void PlaybackControl::play_previous_track() {}
void PlaybackControl::play_next_track() {}
void PlaybackControl::play_middle_track() {}
void PlaybackControl::pause_resume_audio() {}
void PlaybackControl::stop_audio() {}
void PlaybackControl::open_selected_file() {}
void PlaybackControl::on_position_press() {}
void PlaybackControl::on_position_drag(double) {}
void PlaybackControl::on_position_release(double) {}
void PlaybackControl::on_volume_change(double) {}
void PlaybackControl::player_tick() {}
// Arms no timer, so player_tick() is never scheduled from here.
void PlaybackControl::start_tick() {}
void PlaybackControl::shutdown() {}
// Constant, to agree with play_record() starting nothing.
bool PlaybackControl::is_playing() const { return false; }
// Empty pointer means no track; callers must test it before dereferencing, whatever they passed to
// play_record().
RecordPtr PlaybackControl::playing_record() const { return {}; }
} // namespace vel
