#pragma once
// Playback control on the app: play/pause/seek/volume, navigation along the
// table, autoplay, the 250 ms player tick, opening the local file, closing.

#include "audio/band_analysis.h"
#include "core/json.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace vel {

class MusicLibraryApp;
class FfplayAudioPlayer;
class AudioTools;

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

    // Position scale and volume scale (0..100) events. Position scale values
    // are in steps of POSITION_SCALE_STEPS per second.
    void on_position_press();
    void on_position_drag(double scale_value);
    void on_position_release(double scale_value);
    void on_volume_change(double volume);

    // Re-arming 250 ms tick: position label/scale, bands, autoplay advance.
    void player_tick();
    void start_tick();

    // Column state and volume saved, playback stopped (window closing).
    void shutdown();

    bool is_playing() const;
    RecordPtr playing_record() const;

    // ---- the operations behind the events above ----
    void set_volume(double value);
    // Pointer press with an optional target in seconds (a click jumps there).
    void _start_seek(std::optional<double> target);
    void _position_dragged(std::optional<double> seconds);
    // Button or key release: to `target`, or to the scale's value without one.
    void seek_audio(std::optional<double> target, bool keep_seeking = false);
    void play_relative_track(int direction, const char* message_key);
    void stop_autoplay(bool status);
    void play_next_autoplay();
    void _draw_tone_animation(double position);

    // The record's file, relinking a moved or compressed one.
    fs::path resolve_record_local_path(const RecordPtr& record);

    // The engine (nullptr before the first track).
    FfplayAudioPlayer* player() const { return player_.get(); }
    FfplayAudioPlayer& ensure_player();
    AudioTools& audio_tools() const { return *audio_tools_; }

    const BandFrames& band_frames() const { return band_frames_; }
    double position_var() const;
    // Frame results arrive for the track started last only.
    int band_generation() const { return band_generation_; }

    static std::string _fmt_time(double seconds);
    static constexpr int POSITION_SCALE_STEPS = 10;

    // Target seconds for a pointer at x on a scale of `width` pixels whose
    // upper end is `upper` seconds.
    static double pointer_target(int x, int width, double upper);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach_widgets();
    void set_position_scale(double seconds);
    double position_scale_upper() const;
    void set_position_label(double position, double duration);
    void on_band_frames(int generation, BandFrames frames);
    RecordList playable_visible_records();

    MusicLibraryApp& app_;
    std::unique_ptr<FfplayAudioPlayer> player_;
    std::unique_ptr<AudioTools> audio_tools_;
    RecordPtr playing_record_;
    BandFrames band_frames_;
    int band_generation_ = 0;
    QTimer* tick_timer_ = nullptr;
    bool attached_ = false;
};

} // namespace vel
