#include "shell/MainMenu.h"

#include "shell/App.h"
#include "shell/AppCommands.h"
#include "workspace/Workspace.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace brenvox {
namespace {

constexpr char kCommandProperty[] = "brenvoxMenuCommand";

QAction *addItem(QMenu *menu, const QString &title, MenuCommand command, const QList<QKeySequence> &keys = {})
{
    auto *action = menu->addAction(title);
    setMenuCommand(action, command);
    action->setShortcuts(keys);
    return action;
}

} // namespace

bool isMenuCommandEnabled(MenuCommand command, const MenuState &state)
{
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
    return true;
}

MenuCommand menuCommandOf(const QAction *action)
{
    const auto value = action->property(kCommandProperty);
    return value.isValid() ? MenuCommand(value.toInt()) : MenuCommand::other;
}

void setMenuCommand(QAction *action, MenuCommand command)
{
    action->setProperty(kCommandProperty, int(command));
}

// ---- Go menu ----------------------------------------------------------------------------------

GoMenu::GoMenu(AppCommands *target, Workspace *web, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_web(web)
    , m_menu(new QMenu(u"前往"_s))
{
    if (m_web) {
        connect(m_web, &Workspace::navItemsChanged, this, &GoMenu::onNavItemsChanged);
        rebuild(m_web->navItems());
    } else {
        rebuild({});
    }
}

GoMenu::~GoMenu()
{
    // The menu bar only shows the menu; it never owns it.
    delete m_menu.data();
}

void GoMenu::onNavItemsChanged()
{
    if (m_web)
        rebuild(m_web->navItems());
}

void GoMenu::rebuild(const QList<NavEntry> &entries)
{
    if (m_shown == entries)
        return;
    m_shown = entries;
    // Not clear(): it deletes some actions at once and keeps those that another widget also
    // shows (the window holds them for their shortcuts). All go, and later, as one may be
    // firing now; their shortcuts go at once so that the old Ctrl+1… cannot clash.
    const auto old = m_menu->actions();
    for (auto *action : old) {
        m_menu->removeAction(action);
        if (action->parent() == m_menu.data()) {
            action->setShortcuts({});
            action->deleteLater();
        }
    }
    auto *target = m_target;
    auto add = [this, target](const QString &title, MenuCommand command, const QList<QKeySequence> &keys,
                              void (AppCommands::*slot)()) {
        auto *action = addItem(m_menu, title, command, keys);
        connect(action, &QAction::triggered, action, [target, slot] { (target->*slot)(); });
        return action;
    };

    add(u"快速前往…"_s, MenuCommand::openPalette, { QKeySequence(u"Ctrl+K"_s) }, &AppCommands::openPalette);
    m_menu->addSeparator();
    add(u"首頁"_s, MenuCommand::goHome, { QKeySequence(u"Ctrl+Shift+H"_s) }, &AppCommands::goHome);
    add(u"通知中心"_s, MenuCommand::openNotifications, { QKeySequence(u"Ctrl+Shift+N"_s) },
        &AppCommands::openNotifications);
    add(u"上一頁"_s, MenuCommand::goBack, { QKeySequence(u"Ctrl+["_s), QKeySequence(u"Alt+Left"_s) },
        &AppCommands::goBack);
    add(u"下一頁"_s, MenuCommand::goForward, { QKeySequence(u"Ctrl+]"_s), QKeySequence(u"Alt+Right"_s) },
        &AppCommands::goForward);
    if (!entries.isEmpty())
        m_menu->addSeparator();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Ctrl+1 to Ctrl+9 for the first nine.
        QList<QKeySequence> keys;
        if (i < 9)
            keys.append(QKeySequence(u"Ctrl+"_s + QString::number(i + 1)));
        auto *action = addItem(m_menu, entries[i].title, MenuCommand::openNavItem, keys);
        action->setData(entries[i].path);
        connect(action, &QAction::triggered, action, [target, action] {
            if (action->data().typeId() == QMetaType::QString)
                target->openNavItem(action->data().toString());
        });
    }
    m_menu->addSeparator();
    add(u"切換公司…"_s, MenuCommand::openStorePicker, { QKeySequence(u"Ctrl+Shift+O"_s) },
        &AppCommands::openStorePicker);
    add(u"拷貝此頁的 App 連結"_s, MenuCommand::copyAppLink, { QKeySequence(u"Ctrl+Alt+C"_s) },
        &AppCommands::copyAppLink);
    Q_EMIT rebuilt();
}

// ---- Main menu --------------------------------------------------------------------------------

namespace MainMenu {

void build(AppDelegate *target, QMenu *go, QMenuBar *bar)
{
    auto connectTo = [target](QAction *action, auto member) {
        QObject::connect(action, &QAction::triggered, target, [target, member] { (target->*member)(); });
    };
    auto item
        = [&](QMenu *menu, const QString &title, MenuCommand command, const QList<QKeySequence> &keys, auto member) {
              auto *action = addItem(menu, title, command, keys);
              connectTo(action, member);
              return action;
          };
    auto editItem = [&](QMenu *menu, const QString &title, AppDelegate::EditCommand command, const QString &key) {
        auto *action = addItem(menu, title, MenuCommand::other, { QKeySequence(key) });
        QObject::connect(action, &QAction::triggered, target, [target, command] { target->edit(command); });
    };

    auto *app = bar->addMenu(u"brenvox"_s);
    item(app, u"關於 brenvox"_s, MenuCommand::other, {}, &AppDelegate::showAbout);
    item(app, u"檢查更新…"_s, MenuCommand::checkForUpdates, {}, &AppDelegate::checkForUpdates);
    app->addSeparator();
    // The keys that act on the application or on the window in front work from every window.
    auto everywhere = [](QAction *action) {
        action->setShortcutContext(Qt::ApplicationShortcut);
    };
    everywhere(
        item(app, u"設定…"_s, MenuCommand::openSettings, { QKeySequence(u"Ctrl+,"_s) }, &AppDelegate::openSettings));
    app->addSeparator();
    // Hiding other applications has no meaning on this desktop.
    item(app, u"隱藏 brenvox"_s, MenuCommand::other, { QKeySequence(u"Ctrl+H"_s) }, &AppDelegate::hideMainWindow);
    app->addSeparator();
    everywhere(item(app, u"結束 brenvox"_s, MenuCommand::other, { QKeySequence(u"Ctrl+Q"_s) }, &AppDelegate::quit));

    using Edit = AppDelegate::EditCommand;
    auto *edit = bar->addMenu(u"編輯"_s);
    editItem(edit, u"還原"_s, Edit::undo, u"Ctrl+Z"_s);
    editItem(edit, u"重做"_s, Edit::redo, u"Ctrl+Shift+Z"_s);
    edit->addSeparator();
    editItem(edit, u"剪下"_s, Edit::cut, u"Ctrl+X"_s);
    editItem(edit, u"拷貝"_s, Edit::copy, u"Ctrl+C"_s);
    editItem(edit, u"貼上"_s, Edit::paste, u"Ctrl+V"_s);
    editItem(edit, u"全選"_s, Edit::selectAll, u"Ctrl+A"_s);
    edit->addSeparator();
    item(edit, u"尋找…"_s, MenuCommand::findInPage, { QKeySequence(u"Ctrl+F"_s) }, &AppDelegate::findInPage);

    auto *view = bar->addMenu(u"顯示方式"_s);
    item(view, u"重新載入工作區"_s, MenuCommand::reloadWorkspace, { QKeySequence(u"Ctrl+R"_s) },
         &AppDelegate::reloadWorkspace);
    view->addSeparator();
    item(view, u"放大"_s, MenuCommand::zoomIn, { QKeySequence(u"Ctrl+="_s), QKeySequence(u"Ctrl++"_s) },
         &AppDelegate::zoomIn);
    item(view, u"縮小"_s, MenuCommand::zoomOut, { QKeySequence(u"Ctrl+-"_s) }, &AppDelegate::zoomOut);
    // Ctrl+0 is the browsers' actual size here, not the main window's key.
    item(view, u"實際大小"_s, MenuCommand::actualSize, { QKeySequence(u"Ctrl+0"_s) }, &AppDelegate::actualSize);
    view->addSeparator();
    item(view, u"進入全螢幕"_s, MenuCommand::other, { QKeySequence(u"F11"_s) }, &AppDelegate::toggleFullScreen);

    go->setTitle(u"前往"_s);
    bar->addMenu(go);

    auto *window = bar->addMenu(u"視窗"_s);
    everywhere(
        item(window, u"最小化"_s, MenuCommand::other, { QKeySequence(u"Ctrl+M"_s) }, &AppDelegate::minimizeMainWindow));
    item(window, u"縮放"_s, MenuCommand::other, {}, &AppDelegate::zoomMainWindow);
    everywhere(
        item(window, u"關閉視窗"_s, MenuCommand::other, { QKeySequence(u"Ctrl+W"_s) }, &AppDelegate::closeMainWindow));
    window->addSeparator();
    item(window, u"brenvox 主視窗"_s, MenuCommand::showMainWindow, {}, &AppDelegate::showMainWindow);

    // Items are validated whenever a menu opens, as well as when their inputs change.
    for (auto *menu : { app, edit, view, go, window })
        QObject::connect(menu, &QMenu::aboutToShow, target, &AppDelegate::updateActions);
}

} // namespace MainMenu

} // namespace brenvox
