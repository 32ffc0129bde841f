#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

namespace brenvox {

class LauncherBadge;
class Notifier;
class Session;
class SessionPhase;

// Makes a lost sign-in impossible to miss: a restaurant whose sign-in ran out stops receiving
// orders without knowing it. When the server can no longer renew the tokens while the window is
// out of view (hidden, minimised, or behind another application), a persistent notification
// "登入已失效，請重新登入。" is posted, the launcher entry asks for attention, and `raised` turns
// on for the tray's mark. All of it stays until the user is signed in again. The user's own
// sign-out never raises it, nor an expiry that happens in front of the user's eyes.
//
//   quiet  ─expired, window out of view─▶ raised   (notification, urgent launcher, tray mark)
//   quiet  ─expired, window in view─────▶ quiet    (the login screen with its notice says it)
//   raised ─signed in again─────────────▶ quiet    (notification closed, marks cleared)
class SignInAlarm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool raised READ raised NOTIFY raisedChanged)

public:
    // The notification's name for Notifier::showOwn.
    static constexpr char noticeName[] = "signin";

    // Each may be null; the others still work. All must outlive the alarm or be QObjects.
    SignInAlarm(Session *session, Notifier *notifier, LauncherBadge *badge, QObject *parent = nullptr);
    ~SignInAlarm() override;

    bool raised() const { return m_raised; }

    // Set by the application delegate: whether the main window is in front of the user, and what
    // a click on the notification does (bring the window forward; it shows the login screen).
    std::function<bool()> isWindowInView = [] {
        return false;
    };
    std::function<void()> onOpen = [] {
    };

    // Takes the notification away and leaves the marks (the app is quitting: nobody would answer
    // a click).
    void withdrawNotification();

Q_SIGNALS:
    void raisedChanged(bool raised);

private:
    void expired();
    void phaseChanged(const SessionPhase &phase);
    void setRaised(bool raised);

    QPointer<Session> m_session;
    QPointer<Notifier> m_notifier;
    LauncherBadge *m_badge = nullptr;
    bool m_raised = false;
};

} // namespace brenvox
