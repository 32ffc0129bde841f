#include "platform/WakeObserver.h"

namespace brenvox {

WakeObserver::WakeObserver(QObject *parent)
    : WakeObserver(QDBusConnection::systemBus(), parent)
{
}

WakeObserver::WakeObserver(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // Only from logind's own name: anybody may emit a signal on the system bus. QtDBus offers
    // no functor form of connect for bus signals.
    auto connection = bus;
    m_observing = connection.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                                     QLatin1String(kSignal), this, SLOT(prepareForSleep(bool)));
}

void WakeObserver::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        Q_EMIT woke();
}

} // namespace brenvox
