/*
 * Passes bus calls and property reads on to the shared MprisService, which holds the logic. State
 * is not cached here: a property that can change is worked out by the service at the time of the
 * read. Commands return before they have acted, because the service queues them for the event
 * loop. In the other direction, its jump signal is repeated on the bus as Seeked.
 */
#include "mpris/mpris_adaptors.h"

#include "mpris/mpris_service.h"

namespace vel {

MprisRootAdaptor::MprisRootAdaptor(MprisService& service) : QDBusAbstractAdaptor(&service), service_(service) {}

QString MprisRootAdaptor::identity() const { return QStringLiteral("Velmora"); }

// The name of the installed desktop entry without ".desktop".
QString MprisRootAdaptor::desktop_entry() const { return QStringLiteral("velmora"); }

void MprisRootAdaptor::Raise() { service_.raise(); }
void MprisRootAdaptor::Quit() { service_.quit(); }

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService& service) : QDBusAbstractAdaptor(&service), service_(service)
{
    // QtDBus exports the signals an adaptor declares, so the service's own signal has to be
    // repeated here. With `this` as context the connection ends with the adaptor.
    connect(&service, &MprisService::seeked, this, [this](long long position) { emit Seeked(position); });
}

QString MprisPlayerAdaptor::playback_status() const { return service_.look().status; }
// The map is built from this one look, so its fields belong to the same track; it is empty without
// one.
QVariantMap MprisPlayerAdaptor::metadata() const { return service_.metadata(service_.look()); }
double MprisPlayerAdaptor::volume() const { return service_.look().volume; }
void MprisPlayerAdaptor::set_volume(double volume) { service_.set_volume(volume); }
qlonglong MprisPlayerAdaptor::position() const { return service_.position_us(); }
bool MprisPlayerAdaptor::can_go_next() const { return service_.look().can_go_next; }
bool MprisPlayerAdaptor::can_go_previous() const { return service_.look().can_go_previous; }
bool MprisPlayerAdaptor::can_play() const { return service_.look().can_play; }
bool MprisPlayerAdaptor::can_pause() const { return service_.look().can_pause; }
bool MprisPlayerAdaptor::can_seek() const { return service_.look().can_seek; }

void MprisPlayerAdaptor::Next() { service_.next(); }
void MprisPlayerAdaptor::Previous() { service_.previous(); }
void MprisPlayerAdaptor::Pause() { service_.pause(); }
void MprisPlayerAdaptor::PlayPause() { service_.play_pause(); }
void MprisPlayerAdaptor::Stop() { service_.stop(); }
void MprisPlayerAdaptor::Play() { service_.play(); }
void MprisPlayerAdaptor::Seek(qlonglong Offset) { service_.seek_by(Offset); }
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    // The path is compared with the current track's id when the queued action runs.
    service_.set_position(TrackId.path(), Position);
}

// Only tracks of the library are played (SupportedUriSchemes is empty).
void MprisPlayerAdaptor::OpenUri(const QString&) {}

} // namespace vel
