// Which menu item is enabled in which state of the session, the workspace and the updater.

#include "MenuValidation.h"

#include <QTest>

using namespace brenvox;

// Each row pairs one command with one state and the enabled flag expected from
// isMenuCommandEnabled.
class tst_MenuValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validation_data();
    void validation();
};

namespace {

// Signed in with a ready workspace: where most rows start.
MenuState readyState()
{
    MenuState ready;
    ready.signedIn = true;
    ready.hasWorkspace = true;
    ready.workspaceReady = true;
    return ready;
}

} // namespace

void tst_MenuValidation::validation_data()
{
    QTest::addColumn<MenuCommand>("command");
    QTest::addColumn<MenuState>("state");
    QTest::addColumn<bool>("enabled");

    const MenuState ready = readyState();
    MenuState loading = ready;
    loading.workspaceReady = false;
    MenuState signedOut;
    signedOut.hasWorkspace = true;
    signedOut.workspaceReady = true; // a stale flag alone is not enough
    MenuState readyWithHistory = ready;
    readyWithHistory.backIsTenant = true;
    readyWithHistory.forwardIsTenant = true;
    // Tenant history alone does not enable Back; the workspace must also be ready.
    MenuState historyNotReady = readyWithHistory;
    historyNotReady.workspaceReady = false;
    MenuState oneStore = ready;
    oneStore.availableStores = 1;
    MenuState threeStores = ready;
    threeStores.availableStores = 3;
    // Only canCheckForUpdates is set here; nothing about the session or the workspace.
    MenuState updates;
    updates.canCheckForUpdates = true;

    // These commands work in a default MenuState, before sign-in.
    QTest::newRow("no command, signed out") << MenuCommand::other << MenuState() << true;
    QTest::newRow("settings, signed out") << MenuCommand::openSettings << MenuState() << true;
    QTest::newRow("main window, signed out") << MenuCommand::showMainWindow << MenuState() << true;
    QTest::newRow("launch at login, signed out") << MenuCommand::toggleLaunchAtLogin << MenuState() << true;

    QTest::newRow("back without history") << MenuCommand::goBack << ready << false;
    QTest::newRow("back with tenant history") << MenuCommand::goBack << readyWithHistory << true;
    QTest::newRow("back before ready") << MenuCommand::goBack << historyNotReady << false;
    QTest::newRow("forward with tenant history") << MenuCommand::goForward << readyWithHistory << true;
    QTest::newRow("forward without") << MenuCommand::goForward << ready << false;

    // Every command in this list is checked in three states: ready, loading, and signed out with
    // stale workspace flags.
    for (auto command :
         { MenuCommand::goHome, MenuCommand::openPalette, MenuCommand::openNavItem, MenuCommand::openNotifications,
           MenuCommand::copyAppLink, MenuCommand::zoomIn, MenuCommand::zoomOut, MenuCommand::actualSize }) {
        // Row names must be unique, so the enum's integer value is put into each name; reordering
        // the enum renames these rows.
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

    // A ready session without a list of stores keeps the picker off. One store is not enough,
    // while three are.
    QTest::newRow("store picker before me") << MenuCommand::openStorePicker << ready << false;
    QTest::newRow("store picker, one store") << MenuCommand::openStorePicker << oneStore << false;
    QTest::newRow("store picker, three stores") << MenuCommand::openStorePicker << threeStores << true;

    // Reload needs only a signed-in session, so it stays enabled while the workspace is still
    // loading.
    QTest::newRow("reload signed in, loading") << MenuCommand::reloadWorkspace << loading << true;
    // Here the signed-out state keeps stale workspace flags, and reload is still expected to be
    // disabled.
    QTest::newRow("reload signed out") << MenuCommand::reloadWorkspace << signedOut << false;

    // The update check follows canCheckForUpdates and no other flag: it is off when signed in
    // without it and on when signed out with it.
    QTest::newRow("updates without feed") << MenuCommand::checkForUpdates << ready << false;
    QTest::newRow("updates with feed") << MenuCommand::checkForUpdates << updates << true;
}

void tst_MenuValidation::validation()
{
    QFETCH(MenuCommand, command);
    QFETCH(MenuState, state);
    QFETCH(bool, enabled);
    QCOMPARE(isMenuCommandEnabled(command, state), enabled);
}

QTEST_GUILESS_MAIN(tst_MenuValidation)
#include "tst_MenuValidation.moc"
