#pragma once
// Playback control on the app: play/pause/seek/volume, navigation along the
// table, autoplay, the 250 ms player tick, opening the local file, closing.

#include "core/json.h"

#include <QObject>

namespace vel {

class MusicLibraryApp;

class PlaybackControl : public QObject {
    Q_OBJECT
public:
    explicit PlaybackControl(MusicLibraryApp& app);
    ~PlaybackControl() override;

    void play_selected();
    void play_record(const RecordPtr& record, double start_seconds = 0.0);
    void toggle_autoplay();
    void play_previous_track();
    void play_next_track();
    void play_middle_track();
    void pause_resume_audio();
    void stop_audio();
    void open_selected_file();

    // Position scale (0..100) and volume scale (0..100) events.
    void on_position_press();
    void on_position_drag(double percent);
    void on_position_release(double percent);
    void on_volume_change(double volume);

    // Re-arming 250 ms tick: position label/scale, bands, autoplay advance.
    void player_tick();
    void start_tick();

    // Column state and volume saved, playback stopped (window closing).
    void shutdown();

    bool is_playing() const;
    RecordPtr playing_record() const;

private:
    MusicLibraryApp& app_;
};

} // namespace vel
