/*
 * Shows the player to the desktop as snapshots and turns bus commands into the program's named
 * operations. look() gathers a snapshot from playback, the track table and the volume slider;
 * publish_changes(), run by a timer and by change signals, compares it with the previous one and
 * sends the differences. Commands pass through later(), which defers them, runs them guarded and
 * then publishes. start() has to succeed first: it opens the way to the bus and sets the baseline
 * for the comparisons.
 */
#include "mpris/mpris_service.h"

#include "app/app_context.h"
#include "audio/ffplay_player.h"
#include "audio/playback_control.h"
#include "core/record.h"
#include "core/text.h"
#include "mpris/mpris_adaptors.h"
#include "table/track_table.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cmath>

namespace vel {

namespace {

constexpr int POLL_MS = 500;
// A position further than this from where it should be counts as a jump.
constexpr double JUMP_SECONDS = 1.0;

// Monotonic, so setting the system clock is not mistaken for a jump in the track. Just the
// difference between two calls has a meaning.
double steady_seconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::duration<double>>(now).count();
}

// Whole microseconds: 2.5 gives 2500000. NaN and infinity become 0, because llround has no defined
// result for them.
long long to_us(double seconds) { return std::isfinite(seconds) ? std::llround(seconds * 1e6) : 0; }

// Stable for a record across plays: derived from its identity.
QString track_object_path(const Json& record)
{
    const std::string identity = record_identity(record);
    // Object paths allow only letters, digits and underscores between the slashes; the hex digest
    // fits whatever the identity contains. Sixteen digits keep 64 bits of it.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(identity), QCryptographicHash::Sha1);
    return QStringLiteral("/app/velmora/Velmora/track/t") + QString::fromLatin1(digest.toHex().left(16));
}

} // namespace

MprisService::MprisService(AppContext& ctx, PlaybackControl& playback, TrackTable& table)
    : QObject(&ctx), ctx_(ctx), playback_(playback), table_(table), poll_(new QTimer(this))
{
    // The adaptors are not leaked: each becomes a child of the service, where QtDBus looks for
    // them when the object is registered.
    new MprisRootAdaptor(*this);
    new MprisPlayerAdaptor(*this);
    poll_->setInterval(POLL_MS);
    connect(poll_, &QTimer::timeout, this, &MprisService::publish_changes);
    connect(&playback_, &PlaybackControl::state_changed, this, &MprisService::publish_changes);
    connect(&playback_, &PlaybackControl::now_playing_changed, this, &MprisService::publish_changes);
    if (QSlider* volume = playback_.volume_scale())
        connect(volume, &QSlider::valueChanged, this, &MprisService::publish_changes);
    // Playback goes away with the window; so does the desktop's view of it.
    connect(&ctx_, &AppContext::closing, this, [this] {
        poll_->stop();
        if (connection_.isConnected() && !bus_name_.isEmpty())
            connection_.unregisterService(bus_name_);
    });
    // `playback_` is a plain reference, so a tick after its destruction would read a dead object.
    connect(&playback_, &QObject::destroyed, poll_, &QTimer::stop);
}

MprisService::~MprisService() = default;

// The object is registered before the name, because clients may call as soon as the name appears.
// If neither name can be had, the object is withdrawn again.
bool MprisService::start(const QDBusConnection& connection)
{
    if (!connection.isConnected())
        return false;
    connection_ = connection;
    const QString path = QString::fromLatin1(OBJECT_PATH);
    if (!connection_.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return false;
    // A second Velmora on the same desktop is still reachable, under the
    // ".instance<pid>" name MPRIS players use for that case.
    QString name = QString::fromLatin1(BUS_NAME);
    if (!connection_.registerService(name)) {
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!connection_.registerService(name)) {
            connection_.unregisterObject(path);
            return false;
        }
    }
    bus_name_ = name;
    // The present state becomes the baseline, so the first publish_changes() reports just what
    // changes from here on.
    published_ = look();
    last_position_ = double(position_us()) / 1e6;
    last_look_at_ = steady_seconds();
    poll_->start();
    return true;
}

double MprisService::length_seconds() const
{
    const FfplayAudioPlayer* player = playback_.player();
    double length = player ? player->currentMedia.duration() : 0.0;
    // Written as a negation so that NaN also falls back to the record's own duration. The result
    // is finite and not negative; 0 means unknown.
    if (!(length > 0) && playback_.playing_record()) {
        const auto duration = numeric_value(*playback_.playing_record(), "duration");
        length = duration && std::isfinite(*duration) ? *duration : 0.0;
    }
    return std::isfinite(length) && length > 0 ? length : 0.0;
}

// Reads the live objects and changes nothing. Without a record the track fields keep their
// defaults: "Stopped", an empty id and length 0.
MprisState MprisService::look() const
{
    MprisState state;
    const RecordPtr record = playback_.playing_record();
    const bool has_rows = table_.visible_count() > 0;
    if (record) {
        // A track that has run to its end is stopped, but stays the current one.
        state.status = playback_.is_paused()    ? QStringLiteral("Paused")
                       : playback_.is_playing() ? QStringLiteral("Playing")
                                                : QStringLiteral("Stopped");
        state.track_id = track_object_path(*record);
        const FfplayAudioPlayer* player = playback_.player();
        const QString file = player ? player->URL() : QString();
        state.title = qs(record_value(*record, "title"));
        // An untitled record shows its file name: /music/a.flac gives "a.flac".
        if (state.title.isEmpty() && !file.isEmpty())
            state.title = QUrl::fromLocalFile(file).fileName();
        const QString creator = qs(record_value(*record, "creator"));
        if (!creator.isEmpty())
            state.artists = QStringList{creator};
        if (!file.isEmpty())
            state.url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        state.length_us = to_us(length_seconds());
    }
    if (const QSlider* volume = playback_.volume_scale())
        state.volume = double(volume->value()) / 100.0;
    // Visible rows are enough for Play, which then starts the selection. Seeking also needs a
    // known length: with 0 as the end, seek_by() would take a forward seek for a skip to the next
    // track.
    state.can_play = record || has_rows;
    state.can_pause = bool(record);
    state.can_seek = record && state.length_us > 0;
    state.can_go_next = has_rows;
    state.can_go_previous = has_rows;
    return state;
}

QVariantMap MprisService::metadata(const MprisState& state) const
{
    QVariantMap map;
    // An empty string is not a valid object path, so without a track the map stays empty.
    if (state.track_id.isEmpty())
        return map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(state.track_id)));
    map.insert(QStringLiteral("xesam:title"), state.title);
    if (!state.artists.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), state.artists);
    if (state.length_us > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(state.length_us));
    if (!state.url.isEmpty())
        map.insert(QStringLiteral("xesam:url"), state.url);
    return map;
}

long long MprisService::position_us() const
{
    const FfplayAudioPlayer* player = playback_.player();
    if (!player || !playback_.playing_record())
        return 0;
    // Bus reads and the timer both come through here, and Qt does not support exceptions passing
    // through its event handling; a failure therefore reads as position 0.
    try {
        return to_us(player->controls.currentPosition());
    } catch (...) {
        return 0;
    }
}

// Reports a jump first, then all changed properties in one message. The snapshot is replaced even
// when nothing can be sent.
void MprisService::publish_changes()
{
    const MprisState state = look();
    const double now = steady_seconds();
    const double position = double(position_us()) / 1e6;
    // Jumps are judged within one track; a change of track shows in Metadata instead.
    if (!state.track_id.isEmpty() && state.track_id == published_.track_id) {
        // The earlier status counts, as it covers the time since that look. Playing at 10.0 s half
        // a second ago, the track should be at 10.5 s: 10.9 s is tolerated, 30 s is a jump. If it
        // was paused, 10.0 s is still expected.
        const double ran = published_.status == QLatin1String("Playing") ? now - last_look_at_ : 0.0;
        if (std::abs(position - (last_position_ + ran)) > JUMP_SECONDS)
            emit seeked(to_us(position));
    }
    // Taken anew at each look, so small drifts do not add up to a false jump.
    last_position_ = position;
    last_look_at_ = now;

    QVariantMap changed;
    if (state.status != published_.status)
        changed.insert(QStringLiteral("PlaybackStatus"), state.status);
    // Metadata is a single property on the bus, so a change in one part sends the whole map, for
    // instance when the length becomes known late.
    if (state.track_id != published_.track_id || state.title != published_.title ||
        state.artists != published_.artists || state.url != published_.url ||
        state.length_us != published_.length_us)
        changed.insert(QStringLiteral("Metadata"), metadata(state));
    if (state.volume != published_.volume)
        changed.insert(QStringLiteral("Volume"), state.volume);
    // A new flag needs an entry here besides its property in the adaptor, or its changes are not
    // announced.
    const std::pair<const char*, bool MprisState::*> flags[] = {
        {"CanPlay", &MprisState::can_play},         {"CanPause", &MprisState::can_pause},
        {"CanSeek", &MprisState::can_seek},         {"CanGoNext", &MprisState::can_go_next},
        {"CanGoPrevious", &MprisState::can_go_previous},
    };
    for (const auto& [name, flag] : flags)
        if (state.*flag != published_.*flag)
            changed.insert(QString::fromLatin1(name), state.*flag);
    published_ = state;
    if (changed.isEmpty() || !connection_.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(OBJECT_PATH),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The empty list is for properties invalidated without a value; here the new values are sent
    // along.
    signal << QString::fromLatin1(PLAYER_INTERFACE) << changed << QStringList();
    connection_.send(signal);
}

// ---- commands ----

void MprisService::later(const char* name, std::function<void()> action)
{
    // With `this` as context, a queued action is dropped if the service dies first. The action may
    // itself lead to the service's end, hence the check before members are used again. `name` is
    // kept as a bare pointer, so pass a string literal.
    QTimer::singleShot(0, this, [this, name, action = std::move(action)] {
        const QPointer<MprisService> alive(this);
        ctx_.guarded(name, action);
        if (alive)
            publish_changes();
    });
}

// The state is read when the action runs, since commands queued earlier may have changed it.
// pause_resume_audio is a toggle, so it must not run for a track already playing.
void MprisService::play()
{
    later("mpris_play", [this] {
        const QString status = look().status;
        if (status == QLatin1String("Paused"))
            ctx_.run_operation("pause_resume_audio");
        else if (status != QLatin1String("Playing"))
            ctx_.run_operation("play_selected");
    });
}

// On a paused track the toggle would resume, so a repeated Pause does nothing.
void MprisService::pause()
{
    later("mpris_pause", [this] {
        if (look().status == QLatin1String("Playing"))
            ctx_.run_operation("pause_resume_audio");
    });
}

// A track that has run to its end counts as stopped, so it leads to play_selected and not to the
// toggle.
void MprisService::play_pause()
{
    later("mpris_play_pause", [this] {
        if (look().status == QLatin1String("Stopped"))
            ctx_.run_operation("play_selected");
        else
            ctx_.run_operation("pause_resume_audio");
    });
}

void MprisService::stop()
{
    later("mpris_stop", [this] { ctx_.run_operation("stop_audio"); });
}

void MprisService::next()
{
    later("mpris_next", [this] { ctx_.run_operation("play_next_track"); });
}

void MprisService::previous()
{
    later("mpris_previous", [this] { ctx_.run_operation("play_previous_track"); });
}

// Resets the expected position after the seek, so that the next publish_changes() does not
// announce the same jump again. The position sent is the one the player reports, not the one asked
// for.
void MprisService::seek_to(double seconds)
{
    playback_.seek_audio(seconds);
    last_position_ = double(position_us()) / 1e6;
    last_look_at_ = steady_seconds();
    emit seeked(to_us(last_position_));
}

void MprisService::seek_by(long long offset_us)
{
    later("mpris_seek", [this, offset_us] {
        if (!look().can_seek)
            return;
        // At 195 s of a 200 s track, +10 s gives 205 and moves to the next track; at 5 s, -10 s
        // gives -5 and seeks to 0.
        const double target = double(position_us() + offset_us) / 1e6;
        // Past the end is the next track; before the start is the start.
        if (target >= length_seconds())
            ctx_.run_operation("play_next_track");
        else
            seek_to(std::max(0.0, target));
    });
}

void MprisService::set_position(const QString& track_id, long long position_us)
{
    // Checked when the action runs, as the track may have changed since the call. Both ends are
    // accepted, 0 and the exact length.
    later("mpris_set_position", [this, track_id, position_us] {
        const MprisState state = look();
        // A request meant for another track, or outside this one, is ignored.
        if (!state.can_seek || track_id != state.track_id || position_us < 0 || position_us > state.length_us)
            return;
        seek_to(double(position_us) / 1e6);
    });
}

void MprisService::set_volume(double volume)
{
    // NaN would pass through the clamp, and lround has no defined result for it.
    if (!std::isfinite(volume))
        return;
    later("mpris_volume", [this, volume] {
        // From the bus range 0..1 to the scale's percent: 0.756 becomes 76, 1.7 becomes 100.
        const int value = int(std::lround(std::clamp(volume, 0.0, 1.0) * 100.0));
        // Through the volume scale, so the player bar shows it and the
        // setting is saved as for a drag of the scale.
        if (QSlider* scale = playback_.volume_scale())
            scale->setValue(value);
        else
            playback_.set_volume(value);
    });
}

void MprisService::raise()
{
    later("mpris_raise", [this] {
        QWidget* window = ctx_.window();
        if (!window)
            return;
        // showNormal() would also undo a maximized window, so it is kept for the minimized case.
        if (window->isMinimized())
            window->showNormal();
        else
            window->show();
        window->raise();
        window->activateWindow();
    });
}

void MprisService::quit()
{
    later("mpris_quit", [this] { ctx_.run_operation("close_app"); });
}

} // namespace vel
