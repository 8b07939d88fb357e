#pragma once
// The desktop's media player interface (MPRIS 2 on the session bus): media
// keys, the panel's player widget and playerctl control Velmora through the
// same operations as the player bar. Without a session bus the program runs
// as before and says nothing about it.

namespace vel {

class AppContext;
class PlaybackControl;
class TrackTable;

void install_mpris(AppContext& ctx, PlaybackControl& playback, TrackTable& table);

} // namespace vel
