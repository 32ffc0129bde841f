/*
 * Filters the text messages the workspace page posts, turns each into one NativeMessage
 * alternative and sends it to that alternative's own handle overload. A message must pass three
 * checks in order: the session is signed in, the sender's origin is the tenant's, and the load
 * cycle accepts messages, except for notifications and sounds. Handlers call the notifier, the
 * launcher badge or the load driver directly, or emit a signal for the controller. The badge count
 * and the Go menu entries are cached, so their signals fire only on a real change, and reset
 * empties both.
 */
#include "workspace/BridgeRouter.h"

#include "LoadPolicy.h"
#include "platform/LauncherBadge.h"
#include "platform/WorkspaceNotifier.h"
#include "session/Session.h"
#include "workspace/WorkspaceLoader.h"
#include "workspace/WorkspaceLog.h"

#include <limits>

namespace brenvox {

BridgeRouter::BridgeRouter(Session *session, WorkspaceLoader *loader, WorkspaceNotifier *notifier, LauncherBadge *badge,
                           QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_loader(loader)
    , m_notifier(notifier)
    , m_badge(badge)
{
}

void BridgeRouter::receive(const QString &text, const QString &origin)
{
    // Before sign-in or after sign-out, every message is dropped without a log, before its origin
    // is looked at.
    if (!m_session->phase().is(SessionPhase::Kind::signedIn))
        return;
    // Only main frames reach the handler; the origin is the sending document's own.
    const auto tenantOrigin = m_loader->tenantOrigin();
    // While no tenant origin is known yet, nothing is accepted.
    if (!tenantOrigin || !isFromOrigin(origin, tenantOrigin)) {
        qCDebug(lcWorkspace) << "message refused from another origin";
        return;
    }
    const auto message = parseNativeMessage(text);
    // Text that does not parse as a known message is dropped without a log.
    if (!message)
        return;
    // Until the next load commits, the document on screen is the one that was there before it:
    // it still polls and posts, and once replaced it takes what it posted as delivered. Its
    // orders are this user's and must not be lost; anything that steers the workspace waits for
    // the new document.
    const bool delivery = std::holds_alternative<NotificationShow>(*message) || std::holds_alternative<Sound>(*message);
    // Example: a Sound arriving in a stage that refuses messages still plays, but a NavSet in the
    // same stage is refused.
    if (!m_loader->cycle().acceptsMessages() && !delivery) {
        qCDebug(lcWorkspace) << "message refused in stage" << loadStageName(m_loader->cycle().stage);
        return;
    }
    handle(*message);
}

void BridgeRouter::reset()
{
    setNavItems({});
    setBadge(0);
}

void BridgeRouter::handle(const NativeMessage &message)
{
    // std::visit picks the overload for the alternative the variant holds, so each alternative
    // needs a matching handle overload below.
    std::visit([this](const auto &m) { handle(m); }, message);
}

void BridgeRouter::handle(const StorePick &message)
{
    Q_EMIT storePickRequested(message.path);
}

void BridgeRouter::handle(const StoreSwitch &message)
{
    Q_EMIT storeSwitchRequested(message.storeId, message.path);
}

void BridgeRouter::handle(const Open &message)
{
    Q_EMIT openRequested(message.url);
}

void BridgeRouter::handle(const Sound &message)
{
    // Without a notifier, sounds are dropped.
    if (m_notifier)
        m_notifier->playSound(message.kind);
}

void BridgeRouter::handle(const NotificationOpen &message)
{
    // The same request a notification click raises, built from the message's store id and path.
    Q_EMIT targetRequested(WorkspaceTarget { message.storeId, message.path, std::nullopt, false });
}

void BridgeRouter::handle(const BadgeSet &message)
{
    setBadge(message.count);
}

void BridgeRouter::handle(const NotificationShow &message)
{
    qCDebug(lcWorkspace) << "notification:show" << message.notification.id;
    if (m_notifier)
        m_notifier->show(message.notification);
}

void BridgeRouter::handle(const NotificationClear &message)
{
    // A clear needs a notification center. The page's id goes through notificationIdentifier
    // before removal.
    if (m_notifier && m_notifier->hasCenter())
        m_notifier->removeDelivered(notificationIdentifier(message.id));
}

void BridgeRouter::handle(const NavSet &message)
{
    setNavItems(message.entries);
}

void BridgeRouter::handle(const Ready &)
{
    // The load driver decides what "ready" means for the current cycle.
    m_loader->pageReady();
}

void BridgeRouter::handle(const AuthExpired &)
{
    m_loader->signInExpired();
}

void BridgeRouter::handle(const AuthLogout &)
{
    Q_EMIT logoutRequested();
}

void BridgeRouter::handle(const AppSettings &)
{
    Q_EMIT settingsRequested();
}

// Accepted and ignored, so a haptic message has no effect.
void BridgeRouter::handle(const Haptic &) { }

void BridgeRouter::handle(const WindowDrag &)
{
    Q_EMIT windowDragRequested();
}

void BridgeRouter::handle(const WindowZoom &)
{
    Q_EMIT windowZoomRequested();
}

void BridgeRouter::setBadge(qint64 count)
{
    // Example: -3 becomes 0, and 5000000000 becomes INT_MAX. The launcher badge gets the value
    // even when it is unchanged; the signal fires only on a change.
    const int clamped = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    if (m_badge)
        m_badge->setCount(clamped);
    if (clamped == m_badgeCount)
        return;
    m_badgeCount = clamped;
    Q_EMIT badgeCountChanged(m_badgeCount);
}

void BridgeRouter::setNavItems(const QList<NavEntry> &items)
{
    // An equal list emits nothing.
    if (items == m_navItems)
        return;
    m_navItems = items;
    Q_EMIT navItemsChanged();
}

} // namespace brenvox
