/*
 * Decides from a MenuState snapshot whether a menu command is enabled. Workspace commands need one
 * combined readiness, history commands also need the adjacent entry to be the tenant's, and the
 * rest check a single field of their own or stay on.
 */
#include "MenuValidation.h"

namespace brenvox {

bool isMenuCommandEnabled(MenuCommand command, const MenuState &state)
{
    // A stale `ready` flag of a signed-out session enables nothing.
    const bool ready = state.signedIn && state.hasWorkspace && state.workspaceReady;
    switch (command) {
    case MenuCommand::goBack:
        return ready && state.backIsTenant;
    case MenuCommand::goForward:
        return ready && state.forwardIsTenant;
    case MenuCommand::goHome:
    case MenuCommand::openPalette:
    case MenuCommand::openNavItem:
    case MenuCommand::openNotifications:
    case MenuCommand::copyAppLink:
    case MenuCommand::zoomIn:
    case MenuCommand::zoomOut:
    case MenuCommand::actualSize:
        return ready;
    case MenuCommand::findInPage:
        return ready && state.pageShown;
    case MenuCommand::openStorePicker:
        // An unknown `me` reads as zero stores, so the picker stays disabled until more than one
        // store is known; a single store also leaves it off.
        return state.availableStores.value_or(0) > 1;
    case MenuCommand::reloadWorkspace:
        return state.signedIn;
    case MenuCommand::checkForUpdates:
        return state.canCheckForUpdates;
    case MenuCommand::other:
    case MenuCommand::showMainWindow:
    case MenuCommand::openSettings:
    case MenuCommand::toggleLaunchAtLogin:
        return true;
    }
    // Reached only for a value outside the listed enumerators, which is then treated as enabled.
    return true;
}

} // namespace brenvox
