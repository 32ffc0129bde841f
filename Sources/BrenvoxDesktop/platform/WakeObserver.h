#pragma once

#include <QDBusConnection>
#include <QObject>

namespace brenvox {

// Tells when the computer has woken from sleep: logind's PrepareForSleep(false) on the system bus.
class WakeObserver : public QObject
{
    Q_OBJECT

public:
    // The system bus (DBUS_SYSTEM_BUS_ADDRESS when set, which tests use).
    explicit WakeObserver(QObject *parent = nullptr);
    WakeObserver(const QDBusConnection &bus, QObject *parent = nullptr);

    // False when the bus cannot be reached: then no wake is ever reported.
    bool isObserving() const { return m_observing; }

    static constexpr char kService[] = "org.freedesktop.login1";
    static constexpr char kPath[] = "/org/freedesktop/login1";
    static constexpr char kInterface[] = "org.freedesktop.login1.Manager";
    static constexpr char kSignal[] = "PrepareForSleep";

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    bool m_observing = false;
};

} // namespace brenvox
