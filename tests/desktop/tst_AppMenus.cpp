// The menu rules: which items are enabled, the Go menu's items and keys, and the desktop actions.

#include "DesktopFakes.h"
#include "shell/App.h"
#include "shell/MainMenu.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

QList<NavEntry> entries(int count)
{
    QList<NavEntry> list;
    for (int i = 1; i <= count; ++i)
        list.append({ u"項目 %1"_s.arg(i), u"/page/%1"_s.arg(i) });
    return list;
}

// The menu as text: titles, "-" for separators, keys in brackets.
QStringList describe(const QMenu *menu)
{
    QStringList lines;
    for (const auto *action : menu->actions()) {
        if (action->isSeparator()) {
            lines << u"-"_s;
            continue;
        }
        QStringList keys;
        for (const auto &key : action->shortcuts())
            keys << key.toString(QKeySequence::PortableText);
        lines << action->text() + (keys.isEmpty() ? QString() : u" ["_s + keys.join(u'|') + u']');
    }
    return lines;
}

} // namespace

class tst_AppMenus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validation_data();
    void validation();
    void goMenuWithoutEntries();
    void goMenuWithTwelveEntries();
    void goMenuItemsCallTheirCommands();
    void goMenuRebuildsOnlyOnChange();
    void desktopActions_data();
    void desktopActions();
};

void tst_AppMenus::validation_data()
{
    QTest::addColumn<MenuCommand>("command");
    QTest::addColumn<MenuState>("state");
    QTest::addColumn<bool>("enabled");

    MenuState ready;
    ready.signedIn = true;
    ready.hasWorkspace = true;
    ready.workspaceReady = true;
    MenuState loading = ready;
    loading.workspaceReady = false;
    MenuState signedOut;
    signedOut.hasWorkspace = true;
    signedOut.workspaceReady = true; // a stale flag alone is not enough
    MenuState readyWithHistory = ready;
    readyWithHistory.backIsTenant = true;
    readyWithHistory.forwardIsTenant = true;
    MenuState historyNotReady = readyWithHistory;
    historyNotReady.workspaceReady = false;
    MenuState oneStore = ready;
    oneStore.availableStores = 1;
    MenuState threeStores = ready;
    threeStores.availableStores = 3;
    MenuState updates;
    updates.canCheckForUpdates = true;

    QTest::newRow("no command, signed out") << MenuCommand::other << MenuState() << true;
    QTest::newRow("settings, signed out") << MenuCommand::openSettings << MenuState() << true;
    QTest::newRow("main window, signed out") << MenuCommand::showMainWindow << MenuState() << true;
    QTest::newRow("launch at login, signed out") << MenuCommand::toggleLaunchAtLogin << MenuState() << true;

    QTest::newRow("back without history") << MenuCommand::goBack << ready << false;
    QTest::newRow("back with tenant history") << MenuCommand::goBack << readyWithHistory << true;
    QTest::newRow("back before ready") << MenuCommand::goBack << historyNotReady << false;
    QTest::newRow("forward with tenant history") << MenuCommand::goForward << readyWithHistory << true;
    QTest::newRow("forward without") << MenuCommand::goForward << ready << false;

    for (auto command :
         { MenuCommand::goHome, MenuCommand::openPalette, MenuCommand::openNavItem, MenuCommand::openNotifications,
           MenuCommand::copyAppLink, MenuCommand::zoomIn, MenuCommand::zoomOut, MenuCommand::actualSize }) {
        const int n = int(command);
        QTest::addRow("needs ready %d: ready", n) << command << ready << true;
        QTest::addRow("needs ready %d: loading", n) << command << loading << false;
        QTest::addRow("needs ready %d: signed out", n) << command << signedOut << false;
    }

    // Find needs the page itself in view: not under the cover, an overlay or a sheet.
    MenuState pageShown = ready;
    pageShown.pageShown = true;
    MenuState shownButSignedOut = signedOut;
    shownButSignedOut.pageShown = true;
    QTest::newRow("find, page shown") << MenuCommand::findInPage << pageShown << true;
    QTest::newRow("find, page covered") << MenuCommand::findInPage << ready << false;
    QTest::newRow("find, signed out") << MenuCommand::findInPage << shownButSignedOut << false;

    QTest::newRow("store picker before me") << MenuCommand::openStorePicker << ready << false;
    QTest::newRow("store picker, one store") << MenuCommand::openStorePicker << oneStore << false;
    QTest::newRow("store picker, three stores") << MenuCommand::openStorePicker << threeStores << true;

    QTest::newRow("reload signed in, loading") << MenuCommand::reloadWorkspace << loading << true;
    QTest::newRow("reload signed out") << MenuCommand::reloadWorkspace << signedOut << false;

    QTest::newRow("updates without feed") << MenuCommand::checkForUpdates << ready << false;
    QTest::newRow("updates with feed") << MenuCommand::checkForUpdates << updates << true;
}

void tst_AppMenus::validation()
{
    QFETCH(MenuCommand, command);
    QFETCH(MenuState, state);
    QFETCH(bool, enabled);
    QCOMPARE(isMenuCommandEnabled(command, state), enabled);
}

void tst_AppMenus::goMenuWithoutEntries()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    QCOMPARE(go.menu()->title(), u"前往"_s);
    // No separator between "下一頁" and the one before "切換公司…".
    const QStringList expected {
        u"快速前往… [Ctrl+K]"_s,
        u"-"_s,
        u"首頁 [Ctrl+Shift+H]"_s,
        u"通知中心 [Ctrl+Shift+N]"_s,
        u"上一頁 [Ctrl+[|Alt+Left]"_s,
        u"下一頁 [Ctrl+]|Alt+Right]"_s,
        u"-"_s,
        u"切換公司… [Ctrl+Shift+O]"_s,
        u"拷貝此頁的 App 連結 [Ctrl+Alt+C]"_s,
    };
    QCOMPARE(describe(go.menu()), expected);
}

void tst_AppMenus::goMenuWithTwelveEntries()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    go.rebuild(entries(12));
    const auto lines = describe(go.menu());
    QCOMPARE(lines.size(), 9 + 1 + 12);
    QCOMPARE(lines.at(5), u"下一頁 [Ctrl+]|Alt+Right]"_s);
    QCOMPARE(lines.at(6), u"-"_s);
    for (int i = 1; i <= 9; ++i)
        QCOMPARE(lines.at(6 + i), u"項目 %1 [Ctrl+%1]"_s.arg(i));
    for (int i = 10; i <= 12; ++i)
        QCOMPARE(lines.at(6 + i), u"項目 %1"_s.arg(i));
    QCOMPARE(lines.at(19), u"-"_s);
    QCOMPARE(lines.at(20), u"切換公司… [Ctrl+Shift+O]"_s);

    for (int i = 0; i < 12; ++i) {
        const auto *action = go.menu()->actions().at(7 + i);
        QCOMPARE(menuCommandOf(action), MenuCommand::openNavItem);
        QCOMPARE(action->data().toString(), u"/page/%1"_s.arg(i + 1));
    }
}

void tst_AppMenus::goMenuItemsCallTheirCommands()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    go.rebuild(entries(2));
    for (auto *action : go.menu()->actions()) {
        if (!action->isSeparator())
            action->trigger();
    }
    const QStringList expected { u"openPalette"_s,         u"goHome"_s,
                                 u"openNotifications"_s,   u"goBack"_s,
                                 u"goForward"_s,           u"openNavItem /page/1"_s,
                                 u"openNavItem /page/2"_s, u"openStorePicker"_s,
                                 u"copyAppLink"_s };
    QCOMPARE(commands.calls, expected);
}

void tst_AppMenus::goMenuRebuildsOnlyOnChange()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    QSignalSpy rebuilt(&go, &GoMenu::rebuilt);
    go.rebuild(entries(3));
    go.rebuild(entries(3));
    QCOMPARE(rebuilt.size(), 1);
    auto changed = entries(3);
    changed[1].title = u"改名"_s;
    go.rebuild(changed);
    QCOMPARE(rebuilt.size(), 2);
    QCOMPARE(go.menu()->actions().at(8)->text(), u"改名"_s);
}

void tst_AppMenus::desktopActions_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("action"); // -1: none

    QTest::newRow("show") << "brenvox-desktop://action/show" << int(DesktopAction::show);
    QTest::newRow("settings") << "brenvox-desktop://action/settings" << int(DesktopAction::settings);
    QTest::newRow("notifications") << "brenvox-desktop://action/notifications" << int(DesktopAction::notifications);
    QTest::newRow("stores") << "brenvox-desktop://action/stores" << int(DesktopAction::stores);
    QTest::newRow("unknown name") << "brenvox-desktop://action/logout" << -1;
    QTest::newRow("no name") << "brenvox-desktop://action" << -1;
    QTest::newRow("trailing slash") << "brenvox-desktop://action/show/" << -1;
    QTest::newRow("with query") << "brenvox-desktop://action/show?x=1" << -1;
    QTest::newRow("upper case name") << "brenvox-desktop://action/Settings" << -1;
    QTest::newRow("LINE callback") << "brenvox-desktop://auth/line?code=a&state=b" << -1;
    QTest::newRow("app scheme") << "brenvox://action/show" << -1;
}

void tst_AppMenus::desktopActions()
{
    QFETCH(QString, url);
    QFETCH(int, action);
    const auto found = desktopActionFor(QUrl(url));
    QCOMPARE(found ? int(*found) : -1, action);
}

QTEST_MAIN(tst_AppMenus)
#include "tst_AppMenus.moc"
