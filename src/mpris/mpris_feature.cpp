#include "mpris/mpris_feature.h"

#include "mpris/mpris_service.h"

#include <QDBusConnection>

namespace vel {

void install_mpris(AppContext& ctx, PlaybackControl& playback, TrackTable& table)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // no desktop session: nothing to offer, nothing to report
    auto* service = new MprisService(ctx, playback, table);
    if (!service->start(bus))
        delete service;
}

} // namespace vel
