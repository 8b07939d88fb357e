#pragma once
// Playback: the transport buttons and the player bar, play/pause/seek/volume,
// navigation along the table, autoplay, the 250 ms player tick, the
// now-playing line, opening the local file, closing. Owns the player state
// and tells of its changes by signals.

#include "audio/band_analysis.h"
#include "core/json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace vel {

class AppContext;
class TrackTable;
class ToneCanvas;
class FfplayAudioPlayer;
class AudioTools;

class PlaybackControl : public QObject {
    Q_OBJECT
public:
    // Builds the transport buttons and the player bar into the frame.
    PlaybackControl(AppContext& ctx, TrackTable& table);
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

    // ---- player state ----
    bool is_paused() const { return is_paused_; }
    bool autoplay_enabled() const { return autoplay_enabled_; }
    bool autoplay_advance_pending() const { return autoplay_advance_pending_; }
    bool seeking() const { return seeking_; }
    // Monotonic seconds when the current track started (0: none).
    double play_started_at() const { return play_started_at_; }
    // The monotonic clock (seconds) behind the start time and autoplay's
    // "played for more than a second"; tests hand in one they move by hand.
    void set_clock(std::function<double()> monotonic_seconds);
    // "Now playing: <title>" or the text for none.
    QString now_playing_text() const { return now_playing_; }

    // Sets the paused and autoplay flags without touching a player (tests
    // of labels that must not follow them).
    void set_state_for_tests(bool paused, bool autoplay)
    {
        is_paused_ = paused;
        autoplay_enabled_ = autoplay;
    }

    // ---- widgets ----
    QPushButton* play_button() const { return play_button_; }
    QPushButton* autoplay_button() const { return autoplay_button_; }
    QPushButton* pause_button() const { return pause_button_; }
    QLabel* position_label() const { return position_label_; }
    QSlider* position_scale() const { return position_scale_; }
    QLabel* volume_label() const { return volume_label_; }
    QSlider* volume_scale() const { return volume_scale_; }
    ToneCanvas* tone_canvas() const { return tone_canvas_; }
    // The now-playing line and window title for `record` (nullptr: none);
    // `path` names an untitled track.
    void update_current_file(const RecordPtr& record, const std::string& path = {});
    // Pause/Resume and Autoplay keep the width of their longer text.
    void hold_toggle_button_widths();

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

signals:
    // Paused, autoplay, seeking or the playing track changed.
    void state_changed();
    void now_playing_changed(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_widgets();
    void attach_widgets();
    void apply_language_text();
    void set_paused(bool paused);
    void set_position_scale(double seconds);
    double position_scale_upper() const;
    void set_position_label(double position, double duration);
    void on_band_frames(int generation, BandFrames frames);
    RecordList playable_visible_records();

    AppContext& ctx_;
    TrackTable& table_;
    bool is_paused_ = false;
    bool autoplay_enabled_ = false;
    bool autoplay_advance_pending_ = false;
    bool seeking_ = false;
    double play_started_at_ = 0.0;
    std::function<double()> clock_;
    QString now_playing_;
    QPushButton* play_button_ = nullptr;
    QPushButton* autoplay_button_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QLabel* position_label_ = nullptr;
    QSlider* position_scale_ = nullptr;
    QLabel* volume_label_ = nullptr;
    QSlider* volume_scale_ = nullptr;
    ToneCanvas* tone_canvas_ = nullptr;
    std::unique_ptr<FfplayAudioPlayer> player_;
    std::unique_ptr<AudioTools> audio_tools_;
    RecordPtr playing_record_;
    BandFrames band_frames_;
    int band_generation_ = 0;
    QTimer* tick_timer_ = nullptr;
    bool attached_ = false;
};

} // namespace vel
