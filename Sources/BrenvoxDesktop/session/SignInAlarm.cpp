/*
 * Turns the session's expiry into lasting marks: expired() posts a persistent notification and
 * raises the alarm when the window is out of view, and phaseChanged() clears both once the phase
 * is signedIn again. setRaised() is the only place the flag changes, and the badge and
 * raisedChanged follow it.
 */
#include "session/SignInAlarm.h"

#include "platform/LauncherBadge.h"
#include "platform/Notifier.h"
#include "session/Session.h"

using namespace Qt::StringLiterals;

namespace brenvox {

SignInAlarm::SignInAlarm(Session *session, Notifier *notifier, LauncherBadge *badge, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_notifier(notifier)
    , m_badge(badge)
{
    if (session) {
        connect(session, &Session::expired, this, &SignInAlarm::expired);
        connect(session, &Session::phaseChanged, this, &SignInAlarm::phaseChanged);
    }
}

SignInAlarm::~SignInAlarm() = default;

void SignInAlarm::expired()
{
    // A second expiry while raised posts nothing more.
    if (m_raised || isWindowInView())
        return;
    if (m_notifier) {
        // A click may arrive after the alarm is gone; the guarded pointer then does nothing.
        const QPointer<SignInAlarm> self(this);
        OwnNotification notice { QString::fromUtf8(Session::expiredNotice), QString(), true, [self] {
                                    if (self)
                                        self->onOpen();
                                } };
        // Banners switched off: the marks still say it.
        m_notifier->showOwn(QLatin1StringView(noticeName), notice);
    }
    setRaised(true);
}

void SignInAlarm::phaseChanged(const SessionPhase &phase)
{
    // loggedOut or selecting keep it raised.
    if (!m_raised || !phase.is(SessionPhase::Kind::signedIn))
        return;
    withdrawNotification();
    setRaised(false);
}

void SignInAlarm::withdrawNotification()
{
    if (m_notifier)
        m_notifier->removeOwn(QLatin1StringView(noticeName));
}

void SignInAlarm::setRaised(bool raised)
{
    // Repeated values stop here, so the badge and signal see only real changes.
    if (m_raised == raised)
        return;
    m_raised = raised;
    if (m_badge)
        m_badge->setUrgent(raised);
    Q_EMIT raisedChanged(raised);
}

} // namespace brenvox
