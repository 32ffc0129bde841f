#pragma once

#include <optional>

namespace brenvox {

// What a menu item does, for validation. Items without a rule of their own (edit actions, window
// actions, about, quit) are `other` and always enabled.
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

} // namespace brenvox
