#pragma once

#include <QObject>

namespace brenvox {

// Reports whether the network can be reached. The base class only forwards report(); tests
// drive it directly. create() gives the system's monitor, or a silent one when the platform
// offers no reachability backend (then nothing is ever reported).
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static NetworkMonitor *create(QObject *parent = nullptr);
    void report(bool connected) { Q_EMIT reachabilityChanged(connected); }

Q_SIGNALS:
    void reachabilityChanged(bool connected);
};

} // namespace brenvox
