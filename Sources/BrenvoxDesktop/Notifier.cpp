// Stand-in until desktop notifications land: nothing is posted.
#include "Notifier.h"

namespace brenvox {

Notifier::Notifier(QObject *parent)
    : QObject(parent)
{
}

Notifier::~Notifier() = default;

// The switch starts on and lives only in this object.
bool Notifier::enabled() const
{
    return m_enabled;
}

void Notifier::setEnabled(bool enabled)
{
    // Setting the same value again emits nothing, so listeners see each change once.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged(enabled);
}

NotificationAuthorization Notifier::authorization() const
{
    return m_authorization;
}

QCoro::Task<> Notifier::refreshAuthorization()
{
    // Completes at once; authorization stays notDetermined and authorizationChanged is not
    // emitted.
    co_return;
}

void Notifier::openSystemSettings() { }

void Notifier::show(const DesktopNotification &) { }

// No notification centre, so callers cannot rely on removing delivered notifications.
bool Notifier::hasCenter() const
{
    return false;
}

void Notifier::removeDelivered(const QString &) { }

void Notifier::removeAllDelivered() { }

void Notifier::playSound(AlertSoundKind) { }

} // namespace brenvox
