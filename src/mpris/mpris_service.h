#pragma once
// The state the desktop is shown and the commands it may give. The service
// takes a fresh look at playback after every change signal and twice a
// second (a track that ends on its own sends no signal) and tells the bus
// only what differs from the last look.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QTimer;

namespace vel {

class AppContext;
class PlaybackControl;
class TrackTable;

// One look at playback as MPRIS names it (Position is read apart: it moves
// on its own and is never announced, only its jumps are).
struct MprisState {
    QString status = QStringLiteral("Stopped"); // "Playing", "Paused" or "Stopped"
    QString track_id;                           // object path; empty without a track
    QString title;
    QStringList artists;
    QString url;
    long long length_us = 0;
    double volume = 0.0; // 0..1
    bool can_play = false;
    bool can_pause = false;
    bool can_seek = false;
    bool can_go_next = false;
    bool can_go_previous = false;
};

class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
    static constexpr const char* BUS_NAME = "org.mpris.MediaPlayer2.velmora";
    static constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
    static constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";

    MprisService(AppContext& ctx, PlaybackControl& playback, TrackTable& table);
    ~MprisService() override;

    // Exports the interfaces and takes the bus name (a second Velmora takes
    // "<name>.instance<pid>"). False, quietly, when there is no bus.
    bool start(const QDBusConnection& connection);
    QString bus_name() const { return bus_name_; }

    MprisState look() const;
    QVariantMap metadata(const MprisState& state) const;
    long long position_us() const;

    // Commands from the bus. They run on the next turn of the event loop, so
    // the caller gets its reply at once even when an action opens a dialog.
    void play();
    void pause();
    void play_pause();
    void stop();
    void next();
    void previous();
    void seek_by(long long offset_us);
    void set_position(const QString& track_id, long long position_us);
    void set_volume(double volume);
    void raise();
    void quit();

signals:
    // The position jumped (a seek here or in the player bar, a restart).
    void seeked(long long position_us);

private:
    void later(const char* name, std::function<void()> action);
    void publish_changes();
    void seek_to(double seconds);
    double length_seconds() const;

    AppContext& ctx_;
    PlaybackControl& playback_;
    TrackTable& table_;
    QDBusConnection connection_{QString()};
    QString bus_name_;
    QTimer* poll_ = nullptr;
    MprisState published_;
    // Where the position should be now if nothing jumped.
    double last_position_ = 0.0;
    double last_look_at_ = 0.0;
};

} // namespace vel
