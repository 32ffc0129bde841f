// The menu bar and the Go menu: their items, keys and commands, read from the command table.

#include "DesktopFakes.h"
#include "shell/AppCommands.h"
#include "shell/GoMenu.h"
#include "shell/MainMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// Builds count entries numbered from 1: entry n is titled "項目 n" and points to "/page/n".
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
        // Several keys are joined with "|", for example "Ctrl+[|Alt+Left".
        lines << action->text() + (keys.isEmpty() ? QString() : u" ["_s + keys.join(u'|') + u']');
    }
    return lines;
}

} // namespace

class tst_AppMenus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void goMenuWithoutEntries();
    void goMenuWithTwelveEntries();
    void goMenuItemsCallTheirCommands();
    void goMenuRebuildsOnlyOnChange();
    void menuBarItems();
    void menuBarItemsCallTheirCommands();
};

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
    // With no entries there is only one separator after the history items, not a pair around an
    // empty block.
    QCOMPARE(describe(go.menu()), expected);
}

void tst_AppMenus::goMenuWithTwelveEntries()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    go.rebuild(entries(12));
    const auto lines = describe(go.menu());
    // Nine fixed lines, one more separator and twelve entries: 22 lines in all.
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
        // describe writes one line per action, so action index 7 + i is entry i + 1.
        const auto *action = go.menu()->actions().at(7 + i);
        QCOMPARE(menuCommandOf(action), MenuCommand::openNavItem);
        // The entry's path rides in the action data, which openNavItem passes on.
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
    // The calls follow menu order, and openNavItem logs the path it was given.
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
    // An identical list emits no rebuilt signal.
    go.rebuild(entries(3));
    QCOMPARE(rebuilt.size(), 1);
    auto changed = entries(3);
    changed[1].title = u"改名"_s;
    go.rebuild(changed);
    QCOMPARE(rebuilt.size(), 2);
    // Index 8 is the second entry, the one renamed.
    QCOMPARE(go.menu()->actions().at(8)->text(), u"改名"_s);
}

void tst_AppMenus::menuBarItems()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    QMenuBar bar;
    MainMenu menu(&commands, &go, &bar, {});
    QStringList titles;
    for (auto *item : bar.actions())
        titles << item->text();
    QCOMPARE(titles, (QStringList { u"brenvox"_s, u"編輯"_s, u"顯示方式"_s, u"前往"_s, u"視窗"_s }));
    const auto menus = bar.actions();
    QCOMPARE(describe(menus.at(0)->menu()),
             (QStringList { u"關於 brenvox"_s, u"檢查更新…"_s, u"-"_s, u"設定… [Ctrl+,]"_s, u"-"_s,
                            u"隱藏 brenvox [Ctrl+H]"_s, u"-"_s, u"結束 brenvox [Ctrl+Q]"_s }));
    QCOMPARE(describe(menus.at(1)->menu()),
             (QStringList { u"還原 [Ctrl+Z]"_s, u"重做 [Ctrl+Shift+Z]"_s, u"-"_s, u"剪下 [Ctrl+X]"_s,
                            u"拷貝 [Ctrl+C]"_s, u"貼上 [Ctrl+V]"_s, u"全選 [Ctrl+A]"_s, u"-"_s, u"尋找… [Ctrl+F]"_s }));
    QCOMPARE(describe(menus.at(2)->menu()),
             (QStringList { u"重新載入工作區 [Ctrl+R]"_s, u"-"_s, u"放大 [Ctrl+=|Ctrl++]"_s, u"縮小 [Ctrl+-]"_s,
                            u"實際大小 [Ctrl+0]"_s, u"-"_s, u"進入全螢幕 [F11]"_s }));
    // The menu bar shows GoMenu's own menu object rather than a copy.
    QCOMPARE(menus.at(3)->menu(), go.menu());
    QCOMPARE(describe(menus.at(4)->menu()),
             (QStringList { u"最小化 [Ctrl+M]"_s, u"縮放"_s, u"關閉視窗 [Ctrl+W]"_s, u"-"_s, u"brenvox 主視窗"_s }));

    // The keys for the application and the window in front work from every window of ours.
    QStringList everywhere;
    for (auto *item : menus)
        for (auto *action : item->menu()->actions())
            if (action->shortcutContext() == Qt::ApplicationShortcut)
                everywhere << action->text();
    // Only these four use an application-wide shortcut; the others stay tied to their window.
    QCOMPARE(everywhere, (QStringList { u"設定…"_s, u"結束 brenvox"_s, u"最小化"_s, u"關閉視窗"_s }));

    // Without a session nothing of the workspace is enabled; the settings and the window are.
    menu.updateActions();
    QStringList enabled;
    for (auto *item : menus)
        for (auto *action : item->menu()->actions())
            if (!action->isSeparator() && action->isEnabled() && item->menu() != go.menu())
                enabled << action->text();
    QCOMPARE(enabled,
             (QStringList { u"關於 brenvox"_s, u"設定…"_s, u"隱藏 brenvox"_s, u"結束 brenvox"_s, u"還原"_s, u"重做"_s,
                            u"剪下"_s, u"拷貝"_s, u"貼上"_s, u"全選"_s, u"進入全螢幕"_s, u"最小化"_s, u"縮放"_s,
                            u"關閉視窗"_s, u"brenvox 主視窗"_s }));
}

void tst_AppMenus::menuBarItemsCallTheirCommands()
{
    test::RecordingCommands commands;
    GoMenu go(&commands, nullptr);
    QMenuBar bar;
    MainMenu menu(&commands, &go, &bar, {});
    for (auto *item : bar.actions()) {
        // The Go menu's commands are covered by goMenuItemsCallTheirCommands.
        if (item->menu() == go.menu())
            continue;
        for (auto *action : item->menu()->actions())
            if (!action->isSeparator())
                action->trigger();
    }
    // The edit commands report their index in menu order: 0 undo, 1 redo, 2 cut, 3 copy, 4 paste,
    // 5 select all.
    const QStringList expected {
        u"showAbout"_s,      u"checkForUpdates"_s,  u"openSettings"_s,    u"hideMainWindow"_s, u"quit"_s,
        u"edit 0"_s,         u"edit 1"_s,           u"edit 2"_s,          u"edit 3"_s,         u"edit 4"_s,
        u"edit 5"_s,         u"findInPage"_s,       u"reloadWorkspace"_s, u"zoomIn"_s,         u"zoomOut"_s,
        u"actualSize"_s,     u"toggleFullScreen"_s, u"minimizeWindow"_s,  u"zoomWindow"_s,     u"closeWindow"_s,
        u"showMainWindow"_s,
    };
    QCOMPARE(commands.calls, expected);
}

QTEST_MAIN(tst_AppMenus)
#include "tst_AppMenus.moc"
