#pragma once

#include "Bridge.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <optional>

class QAction;
class QMenuBar;

namespace brenvox {

class AppCommands;
class AppDelegate;
class Workspace;

// What a menu item does, for validation. Items without a command of ours (edit actions, window
// actions, about) are `other` and always enabled.
enum class MenuCommand {
    other,
    showMainWindow,
    openSettings,
    openStorePicker,
    reloadWorkspace,
    openNotifications,
    goHome,
    openPalette,
    openNavItem,
    goBack,
    goForward,
    copyAppLink,
    checkForUpdates,
    toggleLaunchAtLogin,
    findInPage,
    zoomIn,
    zoomOut,
    actualSize,
};

// What the enabled state of the menu items depends on, read from the session, the workspace
// controller and the updater when a menu is about to show or any of them changes.
struct MenuState
{
    bool signedIn = false;
    bool hasWorkspace = false; // the workspace controller exists
    bool workspaceReady = false; // its `ready` flag
    bool backIsTenant = false; // the web view's back item exists and belongs to the workspace
    bool forwardIsTenant = false;
    std::optional<int> availableStores; // absent until `me` is known
    bool canCheckForUpdates = false;
    bool pageShown = false; // the workspace page is in view: ready, no overlay, no sheet
};

bool isMenuCommandEnabled(MenuCommand command, const MenuState &state);

// The command an item was made for (`other` for items without one).
MenuCommand menuCommandOf(const QAction *action);
void setMenuCommand(QAction *action, MenuCommand command);

// The "前往" menu: fixed items around one item per navigation entry the page publishes.
class GoMenu : public QObject
{
    Q_OBJECT

public:
    // `target` must outlive the menu. Follows `web`'s navigation entries when given.
    GoMenu(AppCommands *target, Workspace *web, QObject *parent = nullptr);
    ~GoMenu() override;

    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    // The items were replaced (their shortcuts must be taken up again).
    void rebuilt();

public:
    // Rebuilds the items for these entries; the same list as last time changes nothing.
    // Public for tests, which feed entries without a page.
    void rebuild(const QList<NavEntry> &entries);

private:
    void onNavItemsChanged();

    AppCommands *m_target;
    QPointer<Workspace> m_web;
    QPointer<QMenu> m_menu;
    std::optional<QList<NavEntry>> m_shown;
};

namespace MainMenu {
// Fills `bar` with the application, edit, view, Go and window menus; `go` becomes the Go menu.
void build(AppDelegate *target, QMenu *go, QMenuBar *bar);
} // namespace MainMenu

} // namespace brenvox
