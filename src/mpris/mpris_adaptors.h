/*
 * Maps the bus names and types onto C++ getters and slots, which QtDBus finds through the
 * meta-object: Q_CLASSINFO names the interface, properties lead to their getters and public slots
 * become methods. Fixed answers are given inline; the rest goes to the MprisService, which creates
 * both adaptors in its constructor, before it registers itself on the bus.
 */
#pragma once
// The two MPRIS 2 interfaces as QtDBus adaptors of the service object.
// Properties are read afresh at every Get; the service sends the
// PropertiesChanged signals itself.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace vel {

class MprisService;

// The property and slot names, and even the slots' parameter names, are visible to bus clients
// through introspection, so renaming one changes the interface.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ can_quit)
    Q_PROPERTY(bool CanRaise READ can_raise)
    Q_PROPERTY(bool HasTrackList READ has_track_list)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported_uri_schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported_mime_types)
public:
    explicit MprisRootAdaptor(MprisService& service);

    bool can_quit() const { return true; }
    bool can_raise() const { return true; }
    bool has_track_list() const { return false; }
    QString identity() const;
    QString desktop_entry() const;
    // Velmora plays its own library; it opens no addresses from others.
    QStringList supported_uri_schemes() const { return {}; }
    QStringList supported_mime_types() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    // A plain reference is enough: the service is the QObject parent and deletes the adaptor as
    // its child.
    MprisService& service_;
};

// Minimum and maximum rate share the getter of Rate, so clients see the range 1.0 to 1.0 and no
// other speed to offer.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(double Rate READ rate WRITE set_rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ can_go_next)
    Q_PROPERTY(bool CanGoPrevious READ can_go_previous)
    Q_PROPERTY(bool CanPlay READ can_play)
    Q_PROPERTY(bool CanPause READ can_pause)
    Q_PROPERTY(bool CanSeek READ can_seek)
    Q_PROPERTY(bool CanControl READ can_control)
public:
    explicit MprisPlayerAdaptor(MprisService& service);

    QString playback_status() const;
    // ffplay plays at normal speed only; a rate written is ignored.
    double rate() const { return 1.0; }
    void set_rate(double) {}
    QVariantMap metadata() const;
    double volume() const;
    void set_volume(double volume);
    // In microseconds, like the arguments of Seek, SetPosition and Seeked: 1500000 is one and a
    // half seconds.
    qlonglong position() const;
    bool can_go_next() const;
    bool can_go_previous() const;
    bool can_play() const;
    bool can_pause() const;
    bool can_seek() const;
    bool can_control() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong Offset);
    // `TrackId` is the path published as mpris:trackid. It ties the request to one track, so a
    // late one does not move its successor.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    void Seeked(qlonglong Position);

private:
    MprisService& service_;
};

} // namespace vel
