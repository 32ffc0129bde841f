#pragma once

#include "MenuValidation.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringView>
#include <array>

class QAction;
class QMenu;

namespace brenvox {

// Undo, redo, cut, copy, paste and select all: they go to the focused field or page.
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// The commands of the menu bar, the Go menu, the tray menu and the desktop actions. The
// application delegate carries them out; the menus, the tray and the link router only ask.
class AppCommands
{
public:
    virtual ~AppCommands() = default;

    // The application and the workspace.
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
    virtual void showAbout() = 0;
    // The find bar and the zoom of the workspace.
    virtual void findInPage() = 0;
    virtual void zoomIn() = 0;
    virtual void zoomOut() = 0;
    virtual void actualSize() = 0;

    // The windows. Minimise, zoom and close act on the window in front: a viewer or a dialog as
    // well as the main window.
    virtual void hideMainWindow() = 0;
    virtual void toggleFullScreen() = 0;
    virtual void minimizeWindow() = 0;
    virtual void zoomWindow() = 0;
    virtual void closeWindow() = 0;
    virtual void edit(EditCommand command) = 0;
};

// One command as every menu shows it: its title, its keys (portable text, none in the tray),
// what it does, and the validation rule that says when it is enabled.
struct Command
{
    enum class Scope {
        window, // the keys work while the main window is in front
        application, // the keys work from every window of ours (a viewer's Ctrl+W closes the viewer)
    };

    QStringView title;
    std::array<QStringView, 2> keys;
    void (*run)(AppCommands &commands);
    MenuCommand rule = MenuCommand::other;
    Scope scope = Scope::window;

    QList<QKeySequence> shortcuts() const;
};

namespace detail {
template<void (AppCommands::*command)()> void call(AppCommands &commands)
{
    (commands.*command)();
}
template<EditCommand command> void callEdit(AppCommands &commands)
{
    commands.edit(command);
}
} // namespace detail

// The command table. Each title and key is written here once; the main menu, the Go menu and
// the tray menu read it.
namespace Commands {
using detail::call;
using detail::callEdit;

// The application menu.
inline constexpr Command about { u"關於 brenvox", {}, call<&AppCommands::showAbout> };
inline constexpr Command checkForUpdates {
    u"檢查更新…", {}, call<&AppCommands::checkForUpdates>, MenuCommand::checkForUpdates
};
inline constexpr Command settings {
    u"設定…", { u"Ctrl+," }, call<&AppCommands::openSettings>, MenuCommand::openSettings, Command::Scope::application
};
// Hiding other applications has no meaning on this desktop.
inline constexpr Command hide { u"隱藏 brenvox", { u"Ctrl+H" }, call<&AppCommands::hideMainWindow> };
inline constexpr Command quit {
    u"結束 brenvox", { u"Ctrl+Q" }, call<&AppCommands::quit>, MenuCommand::other, Command::Scope::application
};

// The edit menu.
inline constexpr Command undo { u"還原", { u"Ctrl+Z" }, callEdit<EditCommand::undo> };
inline constexpr Command redo { u"重做", { u"Ctrl+Shift+Z" }, callEdit<EditCommand::redo> };
inline constexpr Command cut { u"剪下", { u"Ctrl+X" }, callEdit<EditCommand::cut> };
inline constexpr Command copy { u"拷貝", { u"Ctrl+C" }, callEdit<EditCommand::copy> };
inline constexpr Command paste { u"貼上", { u"Ctrl+V" }, callEdit<EditCommand::paste> };
inline constexpr Command selectAll { u"全選", { u"Ctrl+A" }, callEdit<EditCommand::selectAll> };
inline constexpr Command find { u"尋找…", { u"Ctrl+F" }, call<&AppCommands::findInPage>, MenuCommand::findInPage };

// The view menu. Ctrl+0 is the browsers' actual size here, not the main window's key.
inline constexpr Command reload {
    u"重新載入工作區", { u"Ctrl+R" }, call<&AppCommands::reloadWorkspace>, MenuCommand::reloadWorkspace
};
inline constexpr Command zoomIn { u"放大", { u"Ctrl+=", u"Ctrl++" }, call<&AppCommands::zoomIn>, MenuCommand::zoomIn };
inline constexpr Command zoomOut { u"縮小", { u"Ctrl+-" }, call<&AppCommands::zoomOut>, MenuCommand::zoomOut };
inline constexpr Command actualSize {
    u"實際大小", { u"Ctrl+0" }, call<&AppCommands::actualSize>, MenuCommand::actualSize
};
inline constexpr Command fullScreen { u"進入全螢幕", { u"F11" }, call<&AppCommands::toggleFullScreen> };

// The Go menu's fixed part; the page's navigation entries come between them.
inline constexpr Command palette {
    u"快速前往…", { u"Ctrl+K" }, call<&AppCommands::openPalette>, MenuCommand::openPalette
};
inline constexpr Command home { u"首頁", { u"Ctrl+Shift+H" }, call<&AppCommands::goHome>, MenuCommand::goHome };
inline constexpr Command notifications {
    u"通知中心", { u"Ctrl+Shift+N" }, call<&AppCommands::openNotifications>, MenuCommand::openNotifications
};
inline constexpr Command back {
    u"上一頁", { u"Ctrl+[", u"Alt+Left" }, call<&AppCommands::goBack>, MenuCommand::goBack
};
inline constexpr Command forward {
    u"下一頁", { u"Ctrl+]", u"Alt+Right" }, call<&AppCommands::goForward>, MenuCommand::goForward
};
inline constexpr Command storePicker {
    u"切換公司…", { u"Ctrl+Shift+O" }, call<&AppCommands::openStorePicker>, MenuCommand::openStorePicker
};
inline constexpr Command copyAppLink {
    u"拷貝此頁的 App 連結", { u"Ctrl+Alt+C" }, call<&AppCommands::copyAppLink>, MenuCommand::copyAppLink
};

// The window menu. The main window has no key: the tray and the launcher bring it back.
inline constexpr Command minimize {
    u"最小化", { u"Ctrl+M" }, call<&AppCommands::minimizeWindow>, MenuCommand::other, Command::Scope::application
};
inline constexpr Command zoomWindow { u"縮放", {}, call<&AppCommands::zoomWindow> };
inline constexpr Command closeWindow {
    u"關閉視窗", { u"Ctrl+W" }, call<&AppCommands::closeWindow>, MenuCommand::other, Command::Scope::application
};
inline constexpr Command mainWindow {
    u"brenvox 主視窗", {}, call<&AppCommands::showMainWindow>, MenuCommand::showMainWindow
};

// The tray's own items.
inline constexpr Command open { u"開啟 brenvox", {}, call<&AppCommands::showMainWindow>, MenuCommand::showMainWindow };
inline constexpr Command launchAtLogin {
    u"開機時自動啟動", {}, call<&AppCommands::toggleLaunchAtLogin>, MenuCommand::toggleLaunchAtLogin
};
} // namespace Commands

// Whether a menu shows the command's keys: the tray's menu has none.
enum class WithKeys { no, yes };

// Adds an item for `command` to `menu` that asks `target` (which must outlive the item).
QAction *addCommand(QMenu *menu, const Command &command, AppCommands *target, WithKeys keys = WithKeys::yes);

// The validation rule an item was made with (`other` for items without one).
MenuCommand menuCommandOf(const QAction *action);
void setMenuCommand(QAction *action, MenuCommand command);

} // namespace brenvox
