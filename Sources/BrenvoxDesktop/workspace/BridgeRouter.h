#pragma once

#include "Bridge.h"
#include "workspace/TargetOpener.h"

#include <QList>
#include <QObject>
#include <optional>

namespace brenvox {

class LauncherBadge;
class Session;
class WorkspaceLoader;
class WorkspaceNotifier;

// Routes the workspace page's bridge messages. Only the tenant's main frame is heard, and until
// the current load's document exists only deliveries (notifications, sounds) pass. Deliveries go
// to the notifier, the unread count to the launcher badge, the Go menu's entries and the count
// are published here, "ready" and an expired sign-in go to the load driver, and what steers the
// workspace or the window is asked of the controller by a signal.
class BridgeRouter : public QObject
{
    Q_OBJECT

public:
    BridgeRouter(Session *session, WorkspaceLoader *loader, WorkspaceNotifier *notifier, LauncherBadge *badge,
                 QObject *parent = nullptr);

    int badgeCount() const { return m_badgeCount; }
    QList<NavEntry> navItems() const { return m_navItems; }

    // A message the page posted; `origin` is the sending document's own.
    void receive(const QString &text, const QString &origin);
    // A sign-out: no Go menu entries, no count.
    void reset();

Q_SIGNALS:
    void badgeCountChanged(int count);
    void navItemsChanged();
    // The store switcher opens, remembering the page's path.
    void storePickRequested(const std::optional<QString> &path);
    void storeSwitchRequested(qint64 storeId, const std::optional<QString> &path);
    // A pop-up or a viewer window.
    void openRequested(const QString &address);
    void targetRequested(const brenvox::WorkspaceTarget &target);
    void logoutRequested();
    void settingsRequested();
    void windowDragRequested();
    void windowZoomRequested();

private:
    void handle(const NativeMessage &message);
    // One handler per bridge message.
    void handle(const StorePick &message);
    void handle(const StoreSwitch &message);
    void handle(const Open &message);
    void handle(const Sound &message); // an alert sound
    void handle(const NotificationOpen &message); // a workspace page, as for a notification click
    void handle(const BadgeSet &message); // the unread count
    void handle(const NotificationShow &message); // a desktop notification
    void handle(const NotificationClear &message); // takes a delivered notification back
    void handle(const NavSet &message); // the Go menu's entries
    void handle(const Ready &message); // the workspace is ready
    void handle(const AuthExpired &message); // the page's sign-in expired: a new handoff
    void handle(const AuthLogout &message); // the user signed out in the page
    void handle(const AppSettings &message); // the settings sheet opens
    void handle(const Haptic &message); // nothing on a desktop
    void handle(const WindowDrag &message); // the window follows the mouse
    void handle(const WindowZoom &message); // the window is zoomed
    void setBadge(qint64 count);
    void setNavItems(const QList<NavEntry> &items);

    Session *const m_session;
    WorkspaceLoader *const m_loader;
    WorkspaceNotifier *const m_notifier;
    LauncherBadge *const m_badge;
    int m_badgeCount = 0;
    QList<NavEntry> m_navItems;
};

} // namespace brenvox
