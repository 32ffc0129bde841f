#include "platform/NetworkMonitor.h"

#include <QNetworkInformation>
#include <QTimer>

namespace brenvox {

namespace {

bool isConnected(QNetworkInformation::Reachability reachability)
{
    return reachability == QNetworkInformation::Reachability::Online
        || reachability == QNetworkInformation::Reachability::Site
        || reachability == QNetworkInformation::Reachability::Local;
}

} // namespace

NetworkMonitor *NetworkMonitor::create(QObject *parent)
{
    auto *monitor = new NetworkMonitor(parent);
    // The default backend needs NetworkManager; any backend that knows reachability will do.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return monitor;
    auto *info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, monitor,
            [monitor](QNetworkInformation::Reachability r) { monitor->report(isConnected(r)); });
    // The first report: what the backend knows now, once the caller has connected.
    QTimer::singleShot(0, monitor, [monitor, info] {
        if (info->reachability() != QNetworkInformation::Reachability::Unknown)
            monitor->report(isConnected(info->reachability()));
    });
    return monitor;
}

} // namespace brenvox
