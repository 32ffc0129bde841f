#pragma once

#include <QString>

namespace brenvox {

// The commands of the menu bar, the tray menu and the desktop actions. The application
// delegate carries them out; the tray and the screens only ask.
class AppCommands
{
public:
    virtual ~AppCommands() = default;

    virtual void showMainWindow() = 0;
    virtual void openSettings() = 0;
    virtual void openStorePicker() = 0;
    virtual void reloadWorkspace() = 0;
    virtual void openNotifications() = 0;
    virtual void goHome() = 0;
    virtual void openPalette() = 0;
    virtual void openNavItem(const QString &path) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void copyAppLink() = 0;
    virtual void checkForUpdates() = 0;
    virtual void toggleLaunchAtLogin() = 0;
    virtual void quit() = 0;
};

} // namespace brenvox
