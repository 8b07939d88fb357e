/*
 * Drives playback for the track table: it builds the toolbar buttons and player bar, picks tracks,
 * and passes play, pause, seek and volume to one ffplay engine created on first use. User actions
 * arrive as registered operations, slider signals or filtered events, and most run inside
 * guarded(). play_record() is the one path that starts a track; next, previous, middle and
 * autoplay all end there. A repeating tick polls the engine, moves the position scale, draws the
 * bands and notices the end of a track for autoplay. playing_record_, is_paused_, seeking_ and
 * band_generation_ tie these paths together.
 */
#include "audio/playback_control.h"

#include "app/app_context.h"
#include "audio/audio_tools.h"
#include "audio/ffplay_player.h"
#include "audio/mini_player.h"
#include "widgets/popups.h"
#include "audio/tone_canvas.h"
#include "audio/waveform_window.h"
#include "core/ffmpeg_tools.h"
#include "core/record_files.h"
#include "core/settings.h"
#include "library/library.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "table/column_layout.h"
#include "table/track_table.h"
#include "widgets/look.h"
#include "widgets/tooltip.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QFontMetrics>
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
// Until this long after a start, a process that is not running is not taken for the end of the
// track.
constexpr double AUTOPLAY_MIN_PLAYED_S = 1.0;

double steady_seconds()
{
    // Steady time does not jump when the system clock is set, which the played-time test of
    // autoplay relies on. wall_seconds() below only feeds the phase of the substitute animation.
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
    // An unknown duration is passed as nothing rather than 0, so the band analysis falls back to
    // its own limit.
    const double d = record_duration(record);
    return d > 0 ? std::optional(d) : std::nullopt;
}

std::string record_title(const Json& record) { return record_value(record, "title"); }
} // namespace

PlaybackControl::PlaybackControl(AppContext& ctx, TrackTable& table)
    : QObject(&ctx), ctx_(ctx), table_(table), clock_(steady_seconds),
      audio_tools_(std::make_unique<AudioTools>(ctx)), tick_timer_(new QTimer(this))
{
    now_playing_ = ctx_.qtext("current_file_none");
    build_widgets();
    // Single shot, because player_tick() re-arms it itself. The first tick comes from the separate
    // one-time timer at the end of this constructor.
    tick_timer_->setSingleShot(true);
    connect(tick_timer_, &QTimer::timeout, this, [this] { ctx_.guarded("player_tick", [this] { player_tick(); }); });

    // The names must match those given to add_toolbar_button() in build_widgets(), as that is how
    // a click finds its operation.
    ctx_.register_operation("show_mini_player", [this] { audio_tools_->show_mini_player(*this); });
    ctx_.register_operation("check_audio_dependency", [this] { audio_tools_->check_audio_dependency(); });
    ctx_.register_operation("clean_music_cache", [this] { audio_tools_->clean_music_cache(); });
    ctx_.register_operation("show_waveform_preview", [this] { show_waveform_preview(ctx_, table_, *this); });

    ctx_.register_operation("play_selected", [this] { play_selected(); });
    ctx_.register_operation("toggle_autoplay", [this] { toggle_autoplay(); });
    ctx_.register_operation("play_previous_track", [this] { play_previous_track(); });
    ctx_.register_operation("play_next_track", [this] { play_next_track(); });
    ctx_.register_operation("play_middle_track", [this] { play_middle_track(); });
    ctx_.register_operation("pause_resume_audio", [this] { pause_resume_audio(); });
    ctx_.register_operation("stop_audio", [this] { stop_audio(); });
    ctx_.register_operation("open_selected_file", [this] { open_selected_file(); });

    connect(&ctx_, &AppContext::language_changed, this, [this] { apply_language_text(); });
    connect(&ctx_, &AppContext::closing, this, [this] { shutdown(); });
    QTimer::singleShot(TICK_MS, this, [this] { ctx_.guarded("player_tick", [this] { player_tick(); }); });
}

namespace {

// "Next track: {title}" without its title: what the button does.
std::string action_label(const AppContext& ctx, const char* key)
{
    std::string text = ctx.text(key, {{"title", ""}});
    // "Next track: " loses the blank and then the colon, leaving "Next track".
    while (!text.empty() && (text.back() == ' ' || text.back() == ':'))
        text.pop_back();
    return text;
}

// The toolbar must not shift when a button's text toggles.
void hold_width_for_texts(QPushButton* button, const QStringList& texts)
{
    const QString shown = button->text();
    // The width is measured by really setting each text, so style and font count; the shown text
    // is put back afterwards. If the two texts need 70 and 110 pixels, the button stays at least
    // 110 wide.
    int widest = 0;
    for (const QString& text : texts) {
        button->setText(text);
        widest = std::max(widest, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(widest);
}

} // namespace

void PlaybackControl::build_widgets()
{
    // Buttons, menu entries and keys run the same registered operations.
    play_button_ = ctx_.add_toolbar_button("play_button", "play", "play_selected");
    autoplay_button_ = ctx_.add_toolbar_button("autoplay_button", "autoplay", "toggle_autoplay");
    QPushButton* previous = ctx_.add_toolbar_button("previous_button", "previous_track", "play_previous_track");
    QPushButton* next = ctx_.add_toolbar_button("next_button", "next_track", "play_next_track");
    ctx_.add_toolbar_button("middle_button", "middle_track", "play_middle_track");
    pause_button_ = ctx_.add_toolbar_button("pause_button", "pause", "pause_resume_audio");
    ctx_.add_toolbar_button("stop_button", "stop", "stop_audio");
    // In German both Next and Resume read "Weiter": the tooltips tell the
    // track step from going on with the paused one.
    attach_tooltip(previous, [this] { return qs(action_label(ctx_, "previous_played")); });
    attach_tooltip(next, [this] { return qs(action_label(ctx_, "next_played")); });
    attach_tooltip(pause_button_, [this] {
        return is_paused_ ? ctx_.qtext("scan_resume") + QLatin1Char('\n') + ctx_.qtext("paused") : QString();
    });

    auto* row = new QWidget(ctx_.window());
    row->setObjectName(QStringLiteral("player_bar"));
    auto* player = new QHBoxLayout(row);
    player->setContentsMargins(8, 0, 8, 6);
    player->setSpacing(0);
    position_label_ = new QLabel(ctx_.qtext("position") + QStringLiteral(": 00:00 / 00:00"), row);
    position_label_->setObjectName(QStringLiteral("position_label"));
    // A fixed width keeps the scale beside it from shifting while the digits change.
    position_label_->setFixedWidth(char_width(position_label_->font()) * 28);
    player->addWidget(position_label_);
    position_scale_ = new QSlider(Qt::Horizontal, row);
    position_scale_->setObjectName(QStringLiteral("position_scale"));
    position_scale_->setRange(0, 100);
    add_with_gap(player, position_scale_, 8, 8, 1);
    volume_label_ = new QLabel(ctx_.qtext("volume"), row);
    volume_label_->setObjectName(QStringLiteral("volume_label"));
    add_with_gap(player, volume_label_, 8, 4);
    volume_scale_ = new QSlider(Qt::Horizontal, row);
    volume_scale_->setObjectName(QStringLiteral("volume_scale"));
    volume_scale_->setRange(0, 100);
    volume_scale_->setFixedWidth(120);
    // Set before valueChanged is connected below, so loading the stored volume does not save the
    // settings again. Out-of-range stored numbers are limited to 0..100.
    volume_scale_->setValue(
        static_cast<int>(std::clamp<double>(setting_number(ctx_.settings(), "volume", 80), 0, 100)));
    player->addWidget(volume_scale_);
    tone_canvas_ = new ToneCanvas(row);
    tone_canvas_->setObjectName(QStringLiteral("tone_canvas"));
    add_with_gap(player, tone_canvas_, 10, 0);
    ctx_.frame().set_player_bar(row);

    // eventFilter() consumes the left mouse button before QSlider sees it; these connections lead
    // the slider's own drag signals into the same seek functions.
    connect(position_scale_, &QSlider::sliderPressed, this,
            [this] { ctx_.guarded("on_position_press", [this] { on_position_press(); }); });
    connect(position_scale_, &QSlider::sliderMoved, this, [this](int value) {
        ctx_.guarded("on_position_drag", [this, value] { on_position_drag(value); });
    });
    connect(position_scale_, &QSlider::sliderReleased, this, [this] {
        ctx_.guarded("on_position_release", [this] { on_position_release(position_scale_->value()); });
    });
    connect(volume_scale_, &QSlider::valueChanged, this, [this](int value) {
        ctx_.guarded("on_volume_change", [this, value] { on_volume_change(value); });
    });
    hold_toggle_button_widths();
    attach_widgets();
}

void PlaybackControl::hold_toggle_button_widths()
{
    hold_width_for_texts(autoplay_button_, {ctx_.qtext("autoplay"), ctx_.qtext("autoplay_stop")});
    hold_width_for_texts(pause_button_, {ctx_.qtext("pause"), ctx_.qtext("resume")});
}

void PlaybackControl::apply_language_text()
{
    // After the toolbar's own relabelling: these two follow the state.
    autoplay_button_->setText(ctx_.qtext(autoplay_enabled_ ? "autoplay_stop" : "autoplay"));
    pause_button_->setText(ctx_.qtext(is_paused_ ? "resume" : "pause"));
    // The new language has other text widths, so the minimum widths are measured again.
    hold_toggle_button_widths();
    volume_label_->setText(ctx_.qtext("volume"));
    update_current_file(playing_record_);
}

void PlaybackControl::update_current_file(const RecordPtr& record, const std::string& path)
{
    QString title_bar = QStringLiteral("Velmora");
    if (!record) {
        now_playing_ = ctx_.qtext("current_file_none");
    } else {
        // The title falls back to the file name and then to "-": an empty title with the path
        // music/a.mp3 shows "a.mp3".
        std::string title = record_value(*record, "title");
        if (title.empty())
            title = path_to_utf8(path_from_utf8(path).filename());
        if (title.empty())
            title = "-";
        now_playing_ = ctx_.qtext("current_file", {{"title", title}});
        title_bar += QStringLiteral(" - ") + qs(title);
    }
    if (QWidget* window = ctx_.window())
        window->setWindowTitle(title_bar);
    ctx_.frame().set_now_playing(now_playing_);
    // Sent after now_playing_ is stored, because a receiver such as the mini player ignores the
    // argument and reads the text back.
    emit now_playing_changed(now_playing_);
}

void PlaybackControl::set_paused(bool paused)
{
    // Changes the flag, the button and the listeners only; the caller has to pause or resume the
    // engine itself.
    is_paused_ = paused;
    if (pause_button_)
        pause_button_->setText(ctx_.qtext(paused ? "resume" : "pause"));
    emit state_changed();
}

PlaybackControl::~PlaybackControl() = default;

// ---- widgets ----

void PlaybackControl::attach_widgets()
{
    // Several entry points call this. The flag keeps a later call from putting the range back to
    // 100 seconds after player_tick() has set it to the track's length.
    if (attached_ || !position_scale_)
        return;
    attached_ = true;
    // Seconds in tenths; the scale starts at 0..100 seconds like the frame's.
    position_scale_->setRange(0, 100 * POSITION_SCALE_STEPS);
    position_scale_->setSingleStep(POSITION_SCALE_STEPS);
    position_scale_->setPageStep(10 * POSITION_SCALE_STEPS);
    // Pointer and key handling of the scale are done here: a click jumps to
    // the clicked point instead of stepping, and a release seeks.
    position_scale_->installEventFilter(this);
}

double PlaybackControl::position_scale_upper() const
{
    return position_scale_ ? double(position_scale_->maximum()) / POSITION_SCALE_STEPS : 100.0;
}

double PlaybackControl::position_var() const
{
    return position_scale_ ? double(position_scale_->value()) / POSITION_SCALE_STEPS : 0.0;
}

void PlaybackControl::set_position_scale(double seconds)
{
    if (!position_scale_)
        return;
    const double steps = std::isfinite(seconds) ? std::max(0.0, seconds) * POSITION_SCALE_STEPS : 0.0;
    // Limited to the maximum while still a double, so a huge value cannot overflow the integer.
    // The range must therefore already fit the track, or the handle stops short.
    position_scale_->setValue(static_cast<int>(std::lround(std::min(steps, double(position_scale_->maximum())))));
}

void PlaybackControl::set_position_label(double position, double duration)
{
    if (!position_label_)
        return;
    position_label_->setText(ctx_.qtext("position") + QStringLiteral(": ") + qs(_fmt_time(position)) +
                                 QStringLiteral(" / ") + qs(_fmt_time(duration)));
}

double PlaybackControl::pointer_target(int x, int width, double upper)
{
    // During a drag the pointer may leave the slider, so the fraction is limited to 0..1. At x 50
    // of 200 pixels and an upper end of 240 s the target is 60 s. The max() guards against a width
    // of 0.
    const double fraction = std::clamp(double(x) / double(std::max(1, width)), 0.0, 1.0);
    return fraction * upper;
}

bool PlaybackControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != position_scale_)
        return QObject::eventFilter(watched, event);
    QSlider* scale = position_scale_;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt reports the second press of a quick pair as a double click; without this case that press
    // would go to QSlider and step the handle.
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        const double target = pointer_target(int(e->position().x()), scale->width(), position_scale_upper());
        ctx_.guarded("_start_seek", [&] { _start_seek(target); });
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A move event names no single button, so the held ones are tested. seeking_ makes sure
        // the drag began with a press on this scale.
        if (!(e->buttons() & Qt::LeftButton) || !seeking_)
            return false;
        const double value = pointer_target(int(e->position().x()), scale->width(), position_scale_upper());
        set_position_scale(value);
        // Dragging moves the handle and the label but not the sound, since each seek of a running
        // track starts a new ffplay.
        ctx_.guarded("_position_dragged", [&] { _position_dragged(value); });
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        const double target = pointer_target(int(e->position().x()), scale->width(), position_scale_upper());
        ctx_.guarded("seek_audio", [&] { seek_audio(target); });
        return true;
    }
    case QEvent::Wheel:
        return true; // a wheel turn would move the scale without seeking
    case QEvent::KeyRelease:
        // QSlider moves the handle on key press and the seek follows on release. A held key also
        // produces auto-repeat releases; skipping them gives one seek instead of one per repeat.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            ctx_.guarded("seek_audio", [&] { seek_audio(std::nullopt); });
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
    return ctx_.library().resolve_record_file(record);
}

FfplayAudioPlayer& PlaybackControl::ensure_player()
{
    // Nothing is running yet when the volume is set, so this only stores it for the first process.
    if (!player_) {
        player_ = std::make_unique<FfplayAudioPlayer>();
        player_->settings.set_volume(volume_scale_ ? volume_scale_->value() : 80);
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
    // Tested before the ffplay check, so a missing file never leads to an offer to install FFmpeg.
    if (!is_playable_file(path)) {
        ctx_.dialogs().error(ctx_.window(), ctx_.qtext("audio"),
                             ctx_.qtext("missing_audio") + QStringLiteral(":\n") + qs(path_to_utf8(path)));
        return;
    }
    // When ffplay is missing this call gives up, and the callback starts the same track from the
    // same second after an installation. The record is captured by value because that can be much
    // later.
    const bool available = audio_tools_->ensure_audio_dependency([this, record, start_seconds] {
        ctx_.guarded("play_record", [&] { play_record(record, start_seconds); });
    });
    if (!available)
        return;

    // The popup is held through a QPointer, so it may be destroyed while the code below runs
    // without leaving a dangling pointer at the close.
    QPointer<BusyPopup> popup = show_loading_popup(ctx_.window(), ctx_.qtext("loading"));
    ctx_.set_status(ctx_.qtext("loading"));
    // The status line shows "loading" before ffplay starts.
    if (QWidget* window = ctx_.window())
        window->repaint();
    try {
        FfplayAudioPlayer& engine = ensure_player();
        const double duration = record_duration(*record);
        // Must come before set_URL(): opening copies the hint into the engine's duration, which
        // then bounds the start position and tells when a track has reached its end.
        engine.duration_hint = duration;
        engine.set_URL(qs(path_to_utf8(path)));
        // Set before play(). With no process running the engine merely stores the offset, so one
        // ffplay starts at the right place; the other order would start one and replace it at
        // once.
        if (start_seconds > 0)
            engine.controls.set_currentPosition(start_seconds);
        engine.controls.play();

        // Reached only if play() did not throw, so the state below describes a track whose process
        // really started.
        playing_record_ = record;
        play_started_at_ = clock_();
        is_paused_ = false;
        autoplay_advance_pending_ = false;
        table_.select_record_in_tree(record);
        update_current_file(record, path_to_utf8(path));
        if (pause_button_)
            pause_button_->setText(ctx_.qtext("pause"));
        emit state_changed();
        // The old track's bands go at once; the substitute animation fills in until the new
        // analysis arrives.
        band_frames_.clear();
        const std::string title = record->contains("title") ? record_title(*record) : path_to_utf8(path.filename());
        ctx_.set_status(ctx_.qtext("playing", {{"title", title}}));

        // Each start takes a new number. If track 4 is followed quickly by track 5, the result
        // carrying 4 no longer matches band_generation_ and is dropped.
        const int generation = ++band_generation_;
        start_band_analysis(ctx_.jobs(), this, path, optional_duration(*record),
                            [this, generation](BandFrames frames) { on_band_frames(generation, std::move(frames)); });
    } catch (const std::exception& e) {
        ctx_.dialogs().error(ctx_.window(), ctx_.qtext("audio"), QString::fromUtf8(e.what()));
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
    RecordPtr record = table_.selected_record();
    if (!record && !table_.visible_records().empty())
        record = table_.visible_records().front();
    if (record)
        play_record(record);
}

void PlaybackControl::play_relative_track(int direction, const char* message_key)
{
    const int count = static_cast<int>(table_.visible_records().size());
    if (count == 0)
        return;
    // The playing track counts before the selected one, so stepping continues from what is heard.
    // A playing track filtered out of the view gives -1 and the selection takes over.
    int reference = playing_record_ ? table_.visible_index_for_record(playing_record_) : -1;
    if (reference < 0)
        reference = table_.visible_index_for_record(table_.selected_record());
    // Neither the playing nor a selected track in view: Next begins at the
    // first row, Previous at the last, and each still tries every row once.
    if (reference < 0)
        reference = direction > 0 ? -1 : count;
    // Tries the neighbours in order and the reference row itself last, skipping rows without a
    // playable file. If none qualifies, nothing changes.
    for (int step = 1; step <= count; ++step) {
        if (int(table_.visible_records().size()) != count)
            return; // the table changed under us (a reload from a dialog)
        // The second addition is needed because % keeps the sign in C++. Of 5 rows, Previous from
        // row 0 gives -1, then 4; Next from row 4 gives 0. The list wraps, so autoplay starts over
        // after its last row.
        const int row = (((reference + direction * step) % count) + count) % count;
        const RecordPtr record = table_.visible_records()[std::size_t(row)];
        if (!is_playable_file(resolve_record_local_path(record)))
            continue;
        play_record(record);
        ctx_.set_status(ctx_.qtext(message_key, {{"title", record_title(*record)}}));
        return;
    }
}

void PlaybackControl::play_next_track() { play_relative_track(+1, "next_played"); }
void PlaybackControl::play_previous_track() { play_relative_track(-1, "previous_played"); }

void PlaybackControl::play_middle_track()
{
    RecordPtr record = table_.selected_record();
    if (!record)
        record = playing_record_;
    if (!record && !table_.visible_records().empty())
        record = table_.visible_records().front();
    if (!record)
        return;
    // A track of 240 s starts at 120. Without a known duration the half is 0 and it plays from the
    // beginning.
    play_record(record, record_duration(*record) / 2.0);
    ctx_.set_status(ctx_.qtext("middle_started", {{"title", record_title(*record)}}));
}

// ---- autoplay ----

RecordList PlaybackControl::playable_visible_records()
{
    RecordList playable;
    // Iterates over a list of its own, so a table change while files are resolved cannot
    // invalidate the loop.
    const RecordList visible = table_.visible_records();
    for (const RecordPtr& record : visible)
        if (is_playable_file(resolve_record_local_path(record)))
            playable.push_back(record);
    return playable;
}

void PlaybackControl::toggle_autoplay()
{
    if (autoplay_enabled_) {
        stop_autoplay(true);
        return;
    }
    const RecordList playable = playable_visible_records();
    if (playable.empty())
        return;
    autoplay_enabled_ = true;
    autoplay_advance_pending_ = false;
    if (autoplay_button_)
        autoplay_button_->setText(ctx_.qtext("autoplay_stop"));
    emit state_changed();
    ctx_.set_status(ctx_.qtext("autoplay_started", {{"count", playable.size()}}));

    // A visible track that is already loaded is not restarted; autoplay moves on when
    // player_tick() sees it end.
    if (playing_record_ && table_.visible_index_for_record(playing_record_) >= 0) {
        table_.select_record_in_tree(playing_record_);
        return;
    }
    const RecordPtr selected = table_.selected_record();
    RecordPtr start = playable.front();
    // The selected row is the starting point only if its file is playable, otherwise the first
    // playable row is.
    if (selected && std::find(playable.begin(), playable.end(), selected) != playable.end())
        start = selected;
    play_record(start);
}

void PlaybackControl::stop_autoplay(bool status)
{
    // Leaving early when autoplay is off also keeps its message from replacing the current status.
    // stop_audio() passes false because it writes its own status afterwards.
    if (!autoplay_enabled_)
        return;
    autoplay_enabled_ = false;
    autoplay_advance_pending_ = false;
    if (autoplay_button_)
        autoplay_button_->setText(ctx_.qtext("autoplay"));
    emit state_changed();
    if (status)
        ctx_.set_status(ctx_.qtext("autoplay_stopped"));
}

void PlaybackControl::play_next_autoplay()
{
    // Cleared before moving on, so the end of the next track can schedule an advance again. The
    // timer may fire after autoplay was switched off, hence the second test.
    autoplay_advance_pending_ = false;
    if (autoplay_enabled_)
        play_next_track();
}

// ---- transport ----

void PlaybackControl::pause_resume_audio()
{
    if (!player_)
        return;
    try {
        if (is_paused_) {
            // The engine ended ffplay at the pause and kept the position, so this starts a new
            // process there. The flag changes after the call, so a failed start leaves the state
            // paused.
            player_->controls.play();
            set_paused(false);
        } else {
            player_->controls.pause();
            set_paused(true);
            ctx_.set_status(ctx_.qtext("paused"));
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
    is_paused_ = false;
    // Autoplay goes off as part of stopping, otherwise the missing process would look like the end
    // of a track and the next one would start.
    stop_autoplay(false);
    playing_record_.reset();
    play_started_at_ = 0.0;
    set_position_scale(0.0);
    update_current_file(nullptr);
    set_paused(false);
    ctx_.set_status(ctx_.qtext("stopped"));
}

void PlaybackControl::set_volume(double value)
{
    // The fraction is dropped: 57.9 becomes 57 and 140 becomes 100. NaN and infinity become 0, as
    // casting them to int is undefined.
    const int volume = static_cast<int>(std::clamp(std::isfinite(value) ? std::trunc(value) : 0.0, 0.0, 100.0));
    // Stored even when no engine exists yet. An existing engine gets the value below and restarts
    // a running, unpaused track at its position.
    ctx_.settings()["volume"] = volume;
    ctx_.save_settings_quietly();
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
    // From here until a seek clears it, player_tick() leaves the handle alone, so the playing
    // position does not pull it from under the pointer.
    seeking_ = true;
    if (target) {
        set_position_scale(*target);
        // A click is heard at once; passing true keeps the drag open for the moves that follow.
        seek_audio(*target, true);
    }
}

void PlaybackControl::_position_dragged(std::optional<double> seconds)
{
    if (!seeking_)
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
            // A running track restarts at the new offset. Otherwise the offset is only stored, and
            // play() starts a track that had already ended but does nothing when one is running.
            // While paused, play() is left out and the offset waits for the resume.
            player_->controls.set_currentPosition(to);
            if (!is_paused_)
                player_->controls.play();
            ctx_.set_status(ctx_.qtext("seeked", {{"position", _fmt_time(to)}}));
        } catch (const std::exception& e) {
            ctx_.set_status(QString::fromUtf8(e.what()));
        }
    }
    // Outside the player test and the try block, so the drag state is settled even without an
    // engine or after a failed start.
    seeking_ = keep_seeking;
}

void PlaybackControl::on_position_press() { _start_seek(std::nullopt); }

void PlaybackControl::on_position_drag(double scale_value) { _position_dragged(scale_value / POSITION_SCALE_STEPS); }

void PlaybackControl::on_position_release(double scale_value) { seek_audio(scale_value / POSITION_SCALE_STEPS); }

// ---- tick ----

void PlaybackControl::start_tick() { tick_timer_->start(TICK_MS); }

void PlaybackControl::set_clock(std::function<double()> monotonic_seconds)
{
    // An empty function restores the steady clock. Values are compared with play_started_at_, so
    // swapping clocks during a track would mix two time bases.
    clock_ = monotonic_seconds ? std::move(monotonic_seconds) : std::function<double()>(steady_seconds);
}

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
        // The range is set before the handle, since set_position_scale() limits to the maximum. At
        // least 1 keeps a very short track from giving an empty range.
        if (position_scale_)
            position_scale_->setMaximum(std::max(1, int(std::lround(duration * POSITION_SCALE_STEPS))));
        if (!seeking_)
            set_position_scale(position);
        set_position_label(position, duration);
    } else if (position_label_) {
        position_label_->setText(ctx_.qtext("position") + QStringLiteral(": 00:00 / 00:00"));
    }

    _draw_tone_animation(position);

    // The engine reports no end of its own: a process that is gone without a pause counts as a
    // finished track. The pending flag is needed because this tick returns every 250 ms and could
    // otherwise queue a second advance before the first has run.
    if (autoplay_enabled_ && playing_record_ && player_ && !player_->is_running() && !is_paused_ &&
        !autoplay_advance_pending_ && play_started_at_ > 0 &&
        clock_() - play_started_at_ > AUTOPLAY_MIN_PLAYED_S) {
        autoplay_advance_pending_ = true;
        QTimer::singleShot(AUTOPLAY_ADVANCE_MS, this,
                           [this] { ctx_.guarded("play_next_autoplay", [this] { play_next_autoplay(); }); });
    }
}

void PlaybackControl::_draw_tone_animation(double position)
{
    if (!tone_canvas_)
        return;
    // Without a playing record the pointer is null and the substitute uses its default values, so
    // the bars also move when nothing plays.
    const BandFrame levels =
        band_levels_at(band_frames_, position, band_substitute_input(playing_record_.get()), wall_seconds());
    tone_canvas_->set_labels(ctx_.qtext("low"), ctx_.qtext("mid"), ctx_.qtext("high"));
    tone_canvas_->set_levels(levels.low, levels.mid, levels.high);
}

// ---- opening and closing ----

void PlaybackControl::open_selected_file()
{
    RecordPtr record = table_.selected_record();
    if (!record)
        record = playing_record_;
    const QString title = ctx_.qtext("open_file");
    if (!record) {
        ctx_.dialogs().info(ctx_.window(), title, ctx_.qtext("open_file_no_track"));
        return;
    }
    const fs::path path = resolve_record_local_path(record);
    const std::string path_text = path_to_utf8(path);
    if (!is_playable_file(path)) {
        ctx_.dialogs().error(ctx_.window(), title, ctx_.qtext("open_file_missing", {{"path", path_text}}));
        return;
    }
    if (!ctx_.desktop().open_file(qs(path_text))) {
        // The desktop only says no; name the file and what was tried.
        ctx_.dialogs().error(ctx_.window(), title,
                             qs(pick(ctx_.lang(), "Keine Anwendung konnte diese Datei öffnen:\n",
                                     "No application could open this file:\n"))
                                 + qs(path_text));
        return;
    }
    ctx_.set_status(ctx_.qtext("open_file_done", {{"path", path_text}}));
}

void PlaybackControl::shutdown()
{
    try {
        // The column state goes first so that the single save below includes it and the volume.
        table_.columns().save_column_state();
        if (volume_scale_)
            ctx_.settings()["volume"] = volume_scale_->value();
        ctx_.save_settings_checked();
    } catch (...) {
        // Closing goes on whatever could not be saved.
    }
    // Stopped before the teardown, so no further tick touches the widgets or starts another track.
    tick_timer_->stop();
    // Mini players are windows of their own; they end with the main window.
    if (QWidget* window = ctx_.window())
        for (MiniPlayer* mini : window->findChildren<MiniPlayer*>(Qt::FindDirectChildrenOnly))
            mini->close();
    stop_audio();
    if (player_)
        player_->close();
}

bool PlaybackControl::is_playing() const { return player_ && player_->is_running(); }

RecordPtr PlaybackControl::playing_record() const { return playing_record_; }

std::string PlaybackControl::_fmt_time(double seconds)
{
    // The limit keeps the conversion to an integer defined for huge values; NaN, infinity and
    // negatives show 00:00. There is no hour field: 75.9 s is "01:15" and 3725 s is "62:05".
    long long whole = (std::isfinite(seconds) && seconds > 0) ? static_cast<long long>(std::min(seconds, 9.0e15)) : 0;
    const long long minutes = whole / 60;
    const long long rest = whole % 60;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", minutes, rest);
    return buffer;
}

} // namespace vel
