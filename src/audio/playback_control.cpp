#include "audio/playback_control.h"

#include "app/music_library_app.h"
#include "audio/audio_tools.h"
#include "audio/ffplay_player.h"
#include "audio/mini_player.h"
#include "audio/popups.h"
#include "audio/record_path.h"
#include "audio/tone_canvas.h"
#include "audio/waveform_window.h"
#include "core/ffmpeg_tools.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <QDateTime>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vel {

namespace {
constexpr int TICK_MS = 250;
constexpr int AUTOPLAY_ADVANCE_MS = 250;
constexpr double AUTOPLAY_MIN_PLAYED_S = 1.0;

double monotonic_now()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::duration<double>>(now).count();
}

double wall_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The record's duration as a number; 0 when absent, empty, non-numeric or 0.
double record_duration(const Json& record)
{
    const auto d = numeric_value(record, "duration");
    return (d && std::isfinite(*d) && *d > 0) ? *d : 0.0;
}

std::optional<double> optional_duration(const Json& record)
{
    const double d = record_duration(record);
    return d > 0 ? std::optional(d) : std::nullopt;
}

std::string record_title(const Json& record) { return record_value(record, "title"); }
} // namespace

PlaybackControl::PlaybackControl(MusicLibraryApp& app)
    : app_(app), audio_tools_(std::make_unique<AudioTools>(app)), tick_timer_(new QTimer(this))
{
    tick_timer_->setSingleShot(true);
    connect(tick_timer_, &QTimer::timeout, this, [this] { app_.guarded("player_tick", [this] { player_tick(); }); });

    app_.register_operation("show_mini_player", [this] { audio_tools_->show_mini_player(); });
    app_.register_operation("check_audio_dependency", [this] { audio_tools_->check_audio_dependency(); });
    app_.register_operation("clean_music_cache", [this] { audio_tools_->clean_music_cache(); });
    app_.register_operation("show_waveform_preview", [this] { show_waveform_preview(app_); });
}

PlaybackControl::~PlaybackControl() = default;

// ---- widgets ----

void PlaybackControl::attach_widgets()
{
    if (attached_ || !app_.position_scale)
        return;
    attached_ = true;
    // Seconds in tenths; the scale starts at 0..100 seconds like the frame's.
    app_.position_scale->setRange(0, 100 * POSITION_SCALE_STEPS);
    app_.position_scale->setSingleStep(POSITION_SCALE_STEPS);
    app_.position_scale->setPageStep(10 * POSITION_SCALE_STEPS);
    // Pointer and key handling of the scale are done here: a click jumps to
    // the clicked point instead of stepping, and a release seeks.
    app_.position_scale->installEventFilter(this);
}

double PlaybackControl::position_scale_upper() const
{
    return app_.position_scale ? double(app_.position_scale->maximum()) / POSITION_SCALE_STEPS : 100.0;
}

double PlaybackControl::position_var() const
{
    return app_.position_scale ? double(app_.position_scale->value()) / POSITION_SCALE_STEPS : 0.0;
}

void PlaybackControl::set_position_scale(double seconds)
{
    if (!app_.position_scale)
        return;
    const double steps = std::isfinite(seconds) ? std::max(0.0, seconds) * POSITION_SCALE_STEPS : 0.0;
    app_.position_scale->setValue(static_cast<int>(std::lround(std::min(steps, double(app_.position_scale->maximum())))));
}

void PlaybackControl::set_position_label(double position, double duration)
{
    if (!app_.position_label)
        return;
    app_.position_label->setText(app_.qtext("position") + QStringLiteral(": ") + qs(_fmt_time(position)) +
                                 QStringLiteral(" / ") + qs(_fmt_time(duration)));
}

double PlaybackControl::pointer_target(int x, int width, double upper)
{
    const double fraction = std::clamp(double(x) / double(std::max(1, width)), 0.0, 1.0);
    return fraction * upper;
}

bool PlaybackControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != app_.position_scale)
        return QObject::eventFilter(watched, event);
    QSlider* scale = app_.position_scale;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        const double target = pointer_target(int(e->position().x()), scale->width(), position_scale_upper());
        app_.guarded("_start_seek", [&] { _start_seek(target); });
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!(e->buttons() & Qt::LeftButton) || !app_.seeking)
            return false;
        const double value = pointer_target(int(e->position().x()), scale->width(), position_scale_upper());
        set_position_scale(value);
        app_.guarded("_position_dragged", [&] { _position_dragged(value); });
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        const double target = pointer_target(int(e->position().x()), scale->width(), position_scale_upper());
        app_.guarded("seek_audio", [&] { seek_audio(target); });
        return true;
    }
    case QEvent::Wheel:
        return true; // a wheel turn would move the scale without seeking
    case QEvent::KeyRelease:
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            app_.guarded("seek_audio", [&] { seek_audio(std::nullopt); });
        return false;
    default:
        return false;
    }
}

// ---- files ----

fs::path PlaybackControl::resolve_record_local_path(const RecordPtr& record)
{
    if (!record)
        return {};
    return vel::resolve_record_local_path(*record);
}

FfplayAudioPlayer& PlaybackControl::ensure_player()
{
    if (!player_) {
        player_ = std::make_unique<FfplayAudioPlayer>();
        player_->settings.set_volume(app_.volume_scale ? app_.volume_scale->value() : 80);
    }
    return *player_;
}

// ---- starting tracks ----

void PlaybackControl::play_record(const RecordPtr& record, double start_seconds)
{
    if (!record)
        return;
    attach_widgets();
    const fs::path path = resolve_record_local_path(record);
    if (!is_playable_file(path)) {
        app_.dialogs().error(&app_, app_.qtext("audio"),
                             app_.qtext("missing_audio") + QStringLiteral(":\n") + qs(path_to_utf8(path)));
        return;
    }
    const bool available = audio_tools_->ensure_audio_dependency([this, record, start_seconds] {
        app_.guarded("play_record", [&] { play_record(record, start_seconds); });
    });
    if (!available)
        return;

    QPointer<BusyPopup> popup = show_loading_popup(app_);
    app_.set_status(app_.qtext("loading"));
    if (app_.status_label)
        app_.status_label->repaint();
    try {
        FfplayAudioPlayer& engine = ensure_player();
        const double duration = record_duration(*record);
        engine.duration_hint = duration;
        engine.set_URL(qs(path_to_utf8(path)));
        if (start_seconds > 0)
            engine.controls.set_currentPosition(start_seconds);
        engine.controls.play();

        playing_record_ = record;
        app_.play_started_at = monotonic_now();
        app_.is_paused = false;
        app_.autoplay_advance_pending = false;
        app_.table().select_record_in_tree(record);
        app_.table().update_current_file(record, path_to_utf8(path));
        if (app_.pause_button)
            app_.pause_button->setText(app_.qtext("pause"));
        band_frames_.clear();
        const std::string title = record->contains("title") ? record_title(*record) : path_to_utf8(path.filename());
        app_.set_status(app_.qtext("playing", {{"title", title}}));

        const int generation = ++band_generation_;
        start_band_analysis(this, path, optional_duration(*record),
                            [this, generation](BandFrames frames) { on_band_frames(generation, std::move(frames)); });
    } catch (const std::exception& e) {
        app_.dialogs().error(&app_, app_.qtext("audio"), QString::fromUtf8(e.what()));
    }
    if (popup)
        popup->close();
}

void PlaybackControl::on_band_frames(int generation, BandFrames frames)
{
    // A late result of an earlier track would show another track's bands.
    if (generation != band_generation_)
        return;
    band_frames_ = std::move(frames);
}

void PlaybackControl::play_selected()
{
    RecordPtr record = app_.table().selected_record();
    if (!record && !app_.visible_records.empty())
        record = app_.visible_records.front();
    if (record)
        play_record(record);
}

void PlaybackControl::play_relative_track(int direction, const char* message_key)
{
    const int count = static_cast<int>(app_.visible_records.size());
    if (count == 0)
        return;
    int reference = playing_record_ ? app_.table().visible_index_for_record(playing_record_) : -1;
    if (reference < 0)
        reference = app_.table().visible_index_for_record(app_.table().selected_record());
    // Neither the playing nor a selected track in view: Next begins at the
    // first row, Previous at the last, and each still tries every row once.
    if (reference < 0)
        reference = direction > 0 ? -1 : count;
    for (int step = 1; step <= count; ++step) {
        if (int(app_.visible_records.size()) != count)
            return; // the table changed under us (a reload from a dialog)
        const int row = (((reference + direction * step) % count) + count) % count;
        const RecordPtr record = app_.visible_records[std::size_t(row)];
        if (!is_playable_file(resolve_record_local_path(record)))
            continue;
        play_record(record);
        app_.set_status(app_.qtext(message_key, {{"title", record_title(*record)}}));
        return;
    }
}

void PlaybackControl::play_next_track() { play_relative_track(+1, "next_played"); }
void PlaybackControl::play_previous_track() { play_relative_track(-1, "previous_played"); }

void PlaybackControl::play_middle_track()
{
    RecordPtr record = app_.table().selected_record();
    if (!record)
        record = playing_record_;
    if (!record && !app_.visible_records.empty())
        record = app_.visible_records.front();
    if (!record)
        return;
    play_record(record, record_duration(*record) / 2.0);
    app_.set_status(app_.qtext("middle_started", {{"title", record_title(*record)}}));
}

// ---- autoplay ----

RecordList PlaybackControl::playable_visible_records()
{
    RecordList playable;
    const RecordList visible = app_.visible_records;
    for (const RecordPtr& record : visible)
        if (is_playable_file(resolve_record_local_path(record)))
            playable.push_back(record);
    return playable;
}

void PlaybackControl::toggle_autoplay()
{
    if (app_.autoplay_enabled) {
        stop_autoplay(true);
        return;
    }
    const RecordList playable = playable_visible_records();
    if (playable.empty())
        return;
    app_.autoplay_enabled = true;
    app_.autoplay_advance_pending = false;
    if (app_.autoplay_button)
        app_.autoplay_button->setText(app_.qtext("autoplay_stop"));
    app_.set_status(app_.qtext("autoplay_started", {{"count", playable.size()}}));

    if (playing_record_ && app_.table().visible_index_for_record(playing_record_) >= 0) {
        app_.table().select_record_in_tree(playing_record_);
        return;
    }
    const RecordPtr selected = app_.table().selected_record();
    RecordPtr start = playable.front();
    if (selected && std::find(playable.begin(), playable.end(), selected) != playable.end())
        start = selected;
    play_record(start);
}

void PlaybackControl::stop_autoplay(bool status)
{
    if (!app_.autoplay_enabled)
        return;
    app_.autoplay_enabled = false;
    app_.autoplay_advance_pending = false;
    if (app_.autoplay_button)
        app_.autoplay_button->setText(app_.qtext("autoplay"));
    if (status)
        app_.set_status(app_.qtext("autoplay_stopped"));
}

void PlaybackControl::play_next_autoplay()
{
    app_.autoplay_advance_pending = false;
    if (app_.autoplay_enabled)
        play_next_track();
}

// ---- transport ----

void PlaybackControl::pause_resume_audio()
{
    if (!player_)
        return;
    try {
        if (app_.is_paused) {
            player_->controls.play();
            app_.is_paused = false;
            if (app_.pause_button)
                app_.pause_button->setText(app_.qtext("pause"));
        } else {
            player_->controls.pause();
            app_.is_paused = true;
            if (app_.pause_button)
                app_.pause_button->setText(app_.qtext("resume"));
            app_.set_status(app_.qtext("paused"));
        }
    } catch (...) {
        // Pause and resume report nothing; a missing ffplay shows at the next play.
    }
}

void PlaybackControl::stop_audio()
{
    if (player_) {
        try {
            player_->controls.stop();
        } catch (...) {
        }
    }
    kill_ffplay_processes();
    app_.is_paused = false;
    stop_autoplay(false);
    playing_record_.reset();
    app_.play_started_at = 0.0;
    set_position_scale(0.0);
    app_.table().update_current_file(nullptr);
    if (app_.pause_button)
        app_.pause_button->setText(app_.qtext("pause"));
    app_.set_status(app_.qtext("stopped"));
}

void PlaybackControl::set_volume(double value)
{
    const int volume = static_cast<int>(std::clamp(std::isfinite(value) ? std::trunc(value) : 0.0, 0.0, 100.0));
    app_.settings["volume"] = volume;
    app_.save_settings_quietly();
    if (player_) {
        try {
            player_->settings.set_volume(volume);
        } catch (...) {
        }
    }
}

void PlaybackControl::on_volume_change(double volume) { set_volume(volume); }

// ---- seeking ----

void PlaybackControl::_start_seek(std::optional<double> target)
{
    attach_widgets();
    app_.seeking = true;
    if (target) {
        set_position_scale(*target);
        seek_audio(*target, true);
    }
}

void PlaybackControl::_position_dragged(std::optional<double> seconds)
{
    if (!app_.seeking)
        return;
    const double position = seconds.value_or(position_var());
    if (player_ && player_->currentMedia.duration() > 0)
        set_position_label(position, player_->currentMedia.duration());
}

void PlaybackControl::seek_audio(std::optional<double> target, bool keep_seeking)
{
    attach_widgets();
    double to = 0.0;
    if (target) {
        to = *target;
        set_position_scale(to);
    } else {
        to = position_var();
    }
    if (player_) {
        try {
            player_->controls.set_currentPosition(to);
            if (!app_.is_paused)
                player_->controls.play();
            app_.set_status(app_.qtext("seeked", {{"position", _fmt_time(to)}}));
        } catch (const std::exception& e) {
            app_.set_status(QString::fromUtf8(e.what()));
        }
    }
    app_.seeking = keep_seeking;
}

void PlaybackControl::on_position_press() { _start_seek(std::nullopt); }

void PlaybackControl::on_position_drag(double scale_value) { _position_dragged(scale_value / POSITION_SCALE_STEPS); }

void PlaybackControl::on_position_release(double scale_value) { seek_audio(scale_value / POSITION_SCALE_STEPS); }

// ---- tick ----

void PlaybackControl::start_tick() { tick_timer_->start(TICK_MS); }

void PlaybackControl::player_tick()
{
    attach_widgets();
    // Re-armed first, so an error in one tick never ends the ticking. One
    // timer: calling the tick by hand never starts a second chain.
    tick_timer_->start(TICK_MS);

    double position = 0.0, duration = 0.0;
    if (player_) {
        try {
            position = player_->controls.currentPosition();
            duration = player_->currentMedia.duration();
        } catch (...) {
            position = duration = 0.0;
        }
    }
    if (duration > 0) {
        if (app_.position_scale)
            app_.position_scale->setMaximum(std::max(1, int(std::lround(duration * POSITION_SCALE_STEPS))));
        if (!app_.seeking)
            set_position_scale(position);
        set_position_label(position, duration);
    } else if (app_.position_label) {
        app_.position_label->setText(app_.qtext("position") + QStringLiteral(": 00:00 / 00:00"));
    }

    _draw_tone_animation(position);

    if (app_.autoplay_enabled && playing_record_ && player_ && !player_->is_running() && !app_.is_paused &&
        !app_.autoplay_advance_pending && app_.play_started_at > 0 &&
        monotonic_now() - app_.play_started_at > AUTOPLAY_MIN_PLAYED_S) {
        app_.autoplay_advance_pending = true;
        QTimer::singleShot(AUTOPLAY_ADVANCE_MS, this,
                           [this] { app_.guarded("play_next_autoplay", [this] { play_next_autoplay(); }); });
    }
}

void PlaybackControl::_draw_tone_animation(double position)
{
    if (!app_.tone_canvas)
        return;
    const BandFrame levels =
        band_levels_at(band_frames_, position, band_substitute_input(playing_record_.get()), wall_seconds());
    app_.tone_canvas->set_labels(app_.qtext("low"), app_.qtext("mid"), app_.qtext("high"));
    app_.tone_canvas->set_levels(levels.low, levels.mid, levels.high);
}

// ---- opening and closing ----

void PlaybackControl::open_selected_file()
{
    RecordPtr record = app_.table().selected_record();
    if (!record)
        record = playing_record_;
    const QString title = app_.qtext("open_file");
    if (!record) {
        app_.dialogs().info(&app_, title, app_.qtext("open_file_no_track"));
        return;
    }
    const fs::path path = resolve_record_local_path(record);
    const std::string path_text = path_to_utf8(path);
    if (!is_playable_file(path)) {
        app_.dialogs().error(&app_, title, app_.qtext("open_file_missing", {{"path", path_text}}));
        return;
    }
    if (!app_.desktop().open_file(qs(path_text))) {
        // The desktop only says no; name the file and what was tried.
        app_.dialogs().error(&app_, title,
                             qs(pick(app_.lang, "Keine Anwendung konnte diese Datei öffnen:\n",
                                     "No application could open this file:\n"))
                                 + qs(path_text));
        return;
    }
    app_.set_status(app_.qtext("open_file_done", {{"path", path_text}}));
}

void PlaybackControl::shutdown()
{
    try {
        app_.columns().save_column_state();
        if (app_.volume_scale)
            app_.settings["volume"] = app_.volume_scale->value();
        app_.save_settings_checked();
    } catch (...) {
        // Closing goes on whatever could not be saved.
    }
    tick_timer_->stop();
    // Mini players are windows of their own; they end with the main window.
    for (MiniPlayer* mini : app_.findChildren<MiniPlayer*>(Qt::FindDirectChildrenOnly))
        mini->close();
    stop_audio();
    if (player_)
        player_->close();
}

bool PlaybackControl::is_playing() const { return player_ && player_->is_running(); }

RecordPtr PlaybackControl::playing_record() const { return playing_record_; }

std::string PlaybackControl::_fmt_time(double seconds)
{
    long long whole = (std::isfinite(seconds) && seconds > 0) ? static_cast<long long>(std::min(seconds, 9.0e15)) : 0;
    const long long minutes = whole / 60;
    const long long rest = whole % 60;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", minutes, rest);
    return buffer;
}

} // namespace vel
