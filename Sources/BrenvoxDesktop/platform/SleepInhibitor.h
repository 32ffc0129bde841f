#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace brenvox {

// Keeps the computer awake while somebody is signed in: a logind inhibitor lock
// (Inhibit("sleep:idle", …, "block") on the system bus). logind holds the lock as long as the
// file descriptor it hands out stays open; closing ours releases it.
//
// States: off ─wanted─▶ asking ─answered with a descriptor─▶ held ─not wanted─▶ off;
//         asking ─refused, or no logind─▶ unavailable ─wanted again later─▶ asking;
//         asking ─not wanted─▶ off (the late answer's descriptor is closed at once).
// Wanted means signed in and the setting on.
class SleepInhibitor : public QObject
{
    Q_OBJECT

public:
    enum class State { off, asking, held, unavailable };

    // The system bus (DBUS_SYSTEM_BUS_ADDRESS when set, which tests use).
    explicit SleepInhibitor(QObject *parent = nullptr);
    SleepInhibitor(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // "登入時保持電腦喚醒", stored under "keepAwake" (true when absent).
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    void setSignedIn(bool signedIn);

    State state() const { return m_state; }
    // Why the computer may still sleep, for the settings screen; empty while nothing failed.
    QString problem() const { return m_problem; }

    static constexpr char kService[] = "org.freedesktop.login1";
    static constexpr char kPath[] = "/org/freedesktop/login1";
    static constexpr char kInterface[] = "org.freedesktop.login1.Manager";

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void stateChanged();

private:
    void update();
    void answered(quint64 generation, QDBusPendingCallWatcher *watcher);
    void setState(State state, const QString &problem);

    QDBusConnection m_bus;
    bool m_enabled = true;
    bool m_signedIn = false;
    State m_state = State::off;
    QString m_problem;
    QDBusUnixFileDescriptor m_lock;
    // Advanced at every release: an answer for an earlier request is dropped.
    quint64 m_generation = 0;
};

} // namespace brenvox
