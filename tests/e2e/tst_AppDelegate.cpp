// The assembled shell against the reference server: deep links with the pending link,
// notification clicks, the fresh web profile after a signed-out launch, the web engine left
// alone until it is needed, and the window that only hides.

#include "AppLink.h"
#include "DesktopFakes.h"
#include "DevServer.h"
#include "SettingsKeys.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "session/Session.h"
#include "session/SignInAlarm.h"
#include "shell/AppDelegate.h"
#include "shell/LinkRouter.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "shell/StatusBar.h"
#include "shell/WorkspaceView.h"
#include "workspace/DownloadList.h"
#include "workspace/FindBar.h"
#include "workspace/WebProfiles.h"
#include "workspace/WebWorkspaceModule.h"
#include "workspace/WorkspaceController.h"
#include "workspace/WorkspacePage.h"
#include "workspace/ZoomController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWindow>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace std::chrono_literals;
using devserver::DevServer;
using devserver::DevServerOptions;

class tst_AppDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Without the web engine.
    void closeHidesAndShowKeepsTheFrame();
    void menuBarShortcutsWithoutTheBar();
    void windowKeysFollowTheWindowInFront();
    void missingModuleEndsOnTheErrorOverlay();
    // The one test that starts the web engine: a second app object in the same process after
    // one that ran the engine crashes inside the engine now and then (see the report).
    void signedOutLaunchThenLinksAndSignIn();
    void storedSignInStartsTheEngineAfterTheFirstFrame();
    void unexposedWindowDoesNotHoldTheWorkspace();
    void sheetsAskedWhileSignedOutStayAway_data();
    void sheetsAskedWhileSignedOutStayAway();

private:
    AppOptions options(std::shared_ptr<TokenStoring> tokens);
    void launch(std::shared_ptr<TokenStoring> tokens = std::make_shared<MemoryTokenStore>(),
                WorkspaceHost::ModuleSource module = {});
    void signIn();
    QList<QJsonObject> navigateMessages();
    // The module's workspace behind the app's.
    WorkspaceController *controller() const
    {
        return static_cast<WorkspaceController *>(m_app->workspaceParts()->workspace());
    }
    QString profileRoot() const { return m_dir->filePath(u"data"_s); }

    QTemporaryDir m_serverDir;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<test::RecordingOpener> m_opener;
    std::shared_ptr<test::FakeLauncherBadge> m_badge;
    std::unique_ptr<AppDelegate> m_app;
};

void tst_AppDelegate::initTestCase()
{
    DevServerOptions options;
    options.dataDir = m_serverDir.path();
    m_server = std::make_unique<DevServer>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // The window chrome asks gsettings for the title-bar setting: no child process next to the
    // running web engine in these tests.
    qputenv("PATH", "/nonexistent");
}

void tst_AppDelegate::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_opener = std::make_shared<test::RecordingOpener>();
    QSettings().clear();
}

void tst_AppDelegate::cleanup()
{
    m_app.reset();
    test::removeProfileFolder(*m_dir);
}

AppOptions tst_AppDelegate::options(std::shared_ptr<TokenStoring> tokens)
{
    AppOptions o;
    o.session.apiBase = QUrl(m_server->apiBase());
    o.session.tokens = std::move(tokens);
    o.session.sslConfiguration = m_server->clientSslConfiguration();
    o.profiles = { profileRoot(), m_dir->filePath(u"cache"_s), u"BrenvoxApp/0.1.0 BrenvoxBridge/4 BrenvoxDesktop/4"_s };
    o.timing = { 8s, { 300ms, 600ms, 900ms, 1200ms } };
    o.trustedCertificates = m_server->caCertificates();
    o.opener = m_opener;
    m_badge = std::make_shared<test::FakeLauncherBadge>();
    o.badge = m_badge;
    o.watchNetwork = false;
    // The module's code is linked in; its URL schemes are registered in main().
    o.workspaceModule = [](QString *) -> WorkspaceModule * {
        static WebWorkspaceModule module;
        return &module;
    };
    return o;
}

void tst_AppDelegate::launch(std::shared_ptr<TokenStoring> tokens, WorkspaceHost::ModuleSource module)
{
    AppOptions o = options(std::move(tokens));
    if (module)
        o.workspaceModule = std::move(module);
    m_app = std::make_unique<AppDelegate>(std::move(o));
    m_app->launch();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window()));
}

void tst_AppDelegate::signIn()
{
    const auto outcome = test::run(m_app->session()->login(u"0911000111"_s, u"demo-one-store"_s));
    QVERIFY(outcome.ok());
    QVERIFY(m_app->session()->phase().is(SessionPhase::Kind::signedIn));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->web()->ready(), 30000);
}

QList<QJsonObject> tst_AppDelegate::navigateMessages()
{
    QVariant result;
    bool done = false;
    controller()->page()->runJavaScript(u"JSON.stringify(window.brenvoxDemo ? window.brenvoxDemo.received : [])"_s,
                                        [&](const QVariant &v) {
                                            result = v;
                                            done = true;
                                        });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return {};
    QList<QJsonObject> found;
    for (const auto &m : QJsonDocument::fromJson(result.toString().toUtf8()).array())
        if (m.toObject().value(u"type"_s).toString() == u"navigate"_s)
            found.append(m.toObject());
    return found;
}

void tst_AppDelegate::storedSignInStartsTheEngineAfterTheFirstFrame()
{
    // The sign-in's requests leave first; the web engine starts once the window has its first
    // frame, while the network works, not when the page's handoff arrives (held here).
    const QJsonObject tokens = m_server->signIn(u"0911000111"_s);
    const int pageLoads = m_server->requestCount(u"/web/handoff"_s);
    m_server->injectFault({ .path = u"/web-handoff"_s, .kind = devserver::Fault::Kind::hold });
    launch(std::make_shared<MemoryTokenStore>(std::nullopt, tokens.value(u"refresh_token"_s).toString()));
    QVERIFY(m_app->session()->phase().is(SessionPhase::Kind::signedIn));
    QTRY_VERIFY(m_app->web()->hasView());
    QCOMPARE(m_server->requestCount(u"/web/handoff"_s), pageLoads);
    auto *workspace = qobject_cast<RootView *>(m_app->window()->centralWidget())->workspace();
    QVERIFY(workspace);
    QCOMPARE(controller()->webView()->parentWidget(), workspace);
    QVERIFY(workspace->cover()->isVisible());

    QVERIFY(QTest::qWaitFor([this] { return m_server->releaseHeld() == 1; }));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->web()->ready(), 30000);
    QVERIFY(!workspace->cover()->isVisible());
}

namespace {

// Takes every exposure of one window before anyone else sees it: a window the desktop never shows.
class ExposureEater : public QObject
{
public:
    explicit ExposureEater(QWindow *window)
        : m_window(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return watched == m_window && event->type() == QEvent::Expose;
    }

private:
    QWindow *m_window;
};

} // namespace

void tst_AppDelegate::unexposedWindowDoesNotHoldTheWorkspace()
{
    // A window on another virtual desktop gets no frame; the workspace starts all the same.
    const QJsonObject tokens = m_server->signIn(u"0911000111"_s);
    AppOptions o
        = options(std::make_shared<MemoryTokenStore>(std::nullopt, tokens.value(u"refresh_token"_s).toString()));
    o.firstFrameWait = 200ms;
    m_app = std::make_unique<AppDelegate>(std::move(o));
    m_app->launch();
    QVERIFY(m_app->window()->windowHandle());
    // Installed after the window's own filter, so it runs first; the exposure comes from the
    // display later, through the event loop.
    ExposureEater eater(m_app->window()->windowHandle());
    qApp->installEventFilter(&eater);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->web()->ready(), 30000);
    QVERIFY(!m_app->window()->framePainted());
    qApp->removeEventFilter(&eater);
}

void tst_AppDelegate::signedOutLaunchThenLinksAndSignIn()
{
    // The last run's user left website data behind and no sign-in (signed out elsewhere, a lost
    // keyring, a crash before the reset).
    QString previous;
    {
        WebProfiles earlier({ profileRoot(), m_dir->filePath(u"cache"_s), QString() });
        previous = earlier.storagePath();
    }
    QVERIFY(QDir().mkpath(previous + u"/Local Storage"_s));
    QFile leftover(previous + u"/Local Storage/previous-user"_s);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    launch();
    QVERIFY(m_app->session()->phase().is(SessionPhase::Kind::loggedOut));
    // The login screen needs no web engine.
    QVERIFY(!m_app->web()->hasView());
    // The next sign-in starts on a fresh profile, made while the login screen waits.
    QTRY_VERIFY(m_app->workspaceParts());
    QVERIFY(!m_app->web()->hasView());
    QVERIFY(m_app->workspaceParts()->profiles()->storagePath() != previous);
    QVERIFY(!QFileInfo::exists(previous));

    auto *window = m_app->window();

    // A click on a notification while signed out brings the window forward and is forgotten.
    window->hide();
    m_app->links()->openFromNotification(1, u"/orders/900"_s, 900);
    QVERIFY(window->isVisible());
    QVERIFY(!m_app->links()->pendingLink());

    // Nothing the rules accept: not even the window comes forward.
    window->hide();
    m_app->links()->openUrls({ QUrl(u"brenvox://evil?path=/orders/1"_s), QUrl(u"https://x.test/"_s) });
    QVERIFY(!window->isVisible());
    QVERIFY(!m_app->links()->pendingLink());

    // A link without a path only brings the window forward.
    m_app->links()->openUrls({ QUrl(u"brenvox://"_s) });
    QVERIFY(window->isVisible());
    QVERIFY(!m_app->links()->pendingLink());

    // Two valid links in one request: the last wins.
    m_app->links()->openUrls({ QUrl(u"brenvox://open?path=/orders/1"_s), QUrl(u"brenvox://open?path=/orders/2"_s) });
    QCOMPARE(m_app->links()->pendingLink()->path, u"/orders/2"_s);
    // A valid link followed by one that is not accepted: the valid one is used, and it
    // replaces the link stored before.
    m_app->links()->openUrls(
        { QUrl(u"brenvox://open?path=/orders/3"_s), QUrl(u"brenvox://open?path=javascript:alert(1)"_s) });
    QCOMPARE(m_app->links()->pendingLink()->path, u"/orders/3"_s);
    // The page this user was on last time gives way to the link.
    QSettings().setValue(SettingsKeys::lastPageIdentity, 1);
    QSettings().setValue(SettingsKeys::lastPageLink, u"brenvox://open?path=/chats&store=201"_s);

    signIn();
    QVERIFY(!m_app->links()->pendingLink());
    QTRY_COMPARE_WITH_TIMEOUT(navigateMessages().size(), 1, 10000);
    QTest::qWait(300);
    const auto navigations = navigateMessages();
    QCOMPARE(navigations.size(), 1);
    QCOMPARE(navigations.first().value(u"path"_s).toString(), u"/orders/3"_s);
    QCOMPARE(controller()->page()->profile()->persistentStoragePath(),
             m_app->workspaceParts()->profiles()->storagePath());
    QVERIFY(!QFileInfo::exists(previous));

    // Find and zoom from their keys, with the page focused.
    QVERIFY(QTest::qWaitForWindowActive(window));
    controller()->webView()->setFocus();
    auto *workspace = qobject_cast<RootView *>(window->centralWidget())->workspace();
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(workspace->findBar()->isOpen());
    QTest::keyClick(qobject_cast<FindBar *>(workspace->findBar())->field(), Qt::Key_Escape);
    QVERIFY(!workspace->findBar()->isOpen());
    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(m_app->zoom()->percent(), 110);
    QTRY_COMPARE(controller()->page()->zoomFactor(), 1.1);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(m_app->zoom()->percent(), 90);
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(m_app->zoom()->percent(), 100);

    // Desktop actions reach the running instance as brenvox-desktop://action/… addresses.
    m_app->links()->openDesktopUrl(QUrl(u"brenvox-desktop://action/unknown"_s));
    QVERIFY(!m_app->web()->sheet());
    m_app->links()->openDesktopUrl(QUrl(u"brenvox-desktop://action/settings"_s));
    QCOMPARE(m_app->web()->sheet(), Sheet::settings);

    // A sign-out leaves nothing of this user's for whoever uses the till next: no last page, no
    // list of saved files (what stood there before, whoever wrote it, goes too).
    QVERIFY(m_app->session()->me());
    const qint64 identity = m_app->session()->me()->user.identityId;
    QSettings().setValue(SettingsKeys::lastPageIdentity, identity + 1);
    QSettings().setValue(SettingsKeys::lastPageLink, u"brenvox://open?path=/notifications&store=202"_s);
    QVERIFY(test::run(m_app->session()->logout()).ok());
    QVERIFY(!QSettings().contains(SettingsKeys::lastPageIdentity));
    QVERIFY(!QSettings().contains(SettingsKeys::lastPageLink));
    QVERIFY(m_app->downloads()->recent().isEmpty());

    signIn();

    // The sign-in runs out while the window is hidden: the tray and the launcher carry the alarm,
    // its click brings the window back (to the login screen), and the next sign-in clears it.
    m_app->hideMainWindow();
    QVERIFY(m_server->expire(devserver::Expiry::signIn, u"0911000111"_s) >= 1);
    test::run(m_app->session()->refreshMe());
    QTRY_VERIFY(m_app->session()->phase().is(SessionPhase::Kind::loggedOut));
    QVERIFY(m_app->signInAlarm()->raised());
    QVERIFY(m_app->statusBar()->alert());
    QCOMPARE(m_badge->urgent, QList<bool> { true });
    m_app->signInAlarm()->onOpen();
    QVERIFY(window->isVisible());
    signIn();
    QVERIFY(!m_app->signInAlarm()->raised());
    QVERIFY(!m_app->statusBar()->alert());
    QCOMPARE(m_badge->urgent, (QList<bool> { true, false }));
}

void tst_AppDelegate::sheetsAskedWhileSignedOutStayAway_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("Ctrl+, and the tray's 設定…") << u"settings"_s;
    QTest::newRow("the store switcher") << u"stores"_s;
    QTest::newRow("desktop action 設定…") << u"brenvox-desktop://action/settings"_s;
    QTest::newRow("desktop action for the stores") << u"brenvox-desktop://action/stores"_s;
}

void tst_AppDelegate::sheetsAskedWhileSignedOutStayAway()
{
    QFETCH(QString, request);
    launch();
    QVERIFY(m_app->session()->phase().is(SessionPhase::Kind::loggedOut));
    auto *window = m_app->window();
    window->hide();
    if (request == u"settings"_s)
        m_app->openSettings();
    else if (request == u"stores"_s)
        m_app->openStorePicker();
    else
        m_app->links()->openDesktopUrl(QUrl(request));
    // What fits the login screen: the window comes forward, no sheet waits.
    QVERIFY(window->isVisible());
    QVERIFY(!m_app->web()->sheet());
    signIn();
    QVERIFY(!m_app->web()->sheet());
}

void tst_AppDelegate::missingModuleEndsOnTheErrorOverlay()
{
    int loads = 0;
    launch(std::make_shared<MemoryTokenStore>(), [&loads](QString *error) -> WorkspaceModule * {
        ++loads;
        *error = u"brenvox-workspace.so: cannot open shared object file"_s;
        return nullptr;
    });
    // Tried once while the login screen waits; the login screen does not care.
    QTRY_COMPARE(loads, 1);
    QVERIFY(!m_app->workspaceParts());
    QVERIFY(test::run(m_app->session()->login(u"0911000111"_s, u"demo-one-store"_s)).ok());
    QVERIFY(m_app->session()->phase().is(SessionPhase::Kind::signedIn));

    // The workspace screen says so, and everything the menus and the tray do stays harmless.
    QCOMPARE(m_app->web()->overlay(), Overlay::error(u"無法載入工作區元件。"_s));
    auto *root = qobject_cast<RootView *>(m_app->window()->centralWidget());
    QTRY_VERIFY(root->workspace());
    const auto labels = root->workspace()->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](QLabel *label) {
        return label->isVisible() && label->text() == u"無法載入工作區元件。"_s;
    }));
    m_app->findInPage();
    m_app->zoomIn();
    m_app->goBack();
    m_app->openPalette();
    m_app->openNavItem(u"/orders"_s);
    m_app->links()->openUrls({ QUrl(u"brenvox://open?path=/orders/1"_s) });
    m_app->copyAppLink();
    m_app->edit(EditCommand::selectAll);
    QCOMPARE(loads, 1);
    // The settings, with their sign-out, still open over it.
    m_app->openSettings();
    QCOMPARE(m_app->web()->sheet(), Sheet::settings);
    QTRY_VERIFY(root->workspace()->settingsSheet());
    // The overlay's retry tries the module again.
    m_app->web()->setSheet(std::nullopt);
    m_app->reloadWorkspace();
    QCOMPARE(loads, 2);
    QVERIFY(test::run(m_app->session()->logout()).ok());
    QVERIFY(!m_app->web()->sheet());
}

void tst_AppDelegate::closeHidesAndShowKeepsTheFrame()
{
    launch();
    auto *window = m_app->window();
    QCOMPARE(window->minimumSize(), QSize(900, 600));
    window->setGeometry(QRect(QPoint(50, 40), QSize(1000, 700)));
    QTest::qWait(100);
    const auto frame = window->geometry();

    QVERIFY(!window->close()); // it only hides
    QVERIFY(!window->isVisible());
    QVERIFY(!QSettings().value(SettingsKeys::mainWindowFrame).toByteArray().isEmpty());

    m_app->showMainWindow();
    QVERIFY(window->isVisible());
    QCOMPARE(window, m_app->window());
    QCOMPARE(window->geometry().size(), frame.size());

    // The next run starts with the saved frame.
    m_app.reset();
    launch();
    QCOMPARE(m_app->window()->geometry().size(), frame.size());
}

void tst_AppDelegate::menuBarShortcutsWithoutTheBar()
{
    launch();
    auto *window = m_app->window();
    QVERIFY(!window->menuBar()->isVisible());
    window->hide();
    QVERIFY(!window->isVisible());
    m_app->showMainWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Ctrl+W closes (hides) the window although the bar is hidden.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window->isVisible());
    // The validation follows the session: signed out, no reload.
    QAction *reload = nullptr;
    for (auto *barItem : window->menuBar()->actions())
        for (auto *action : barItem->menu()->actions())
            if (action->text() == u"重新載入工作區"_s)
                reload = action;
    QVERIFY(reload);
    QVERIFY(!reload->isEnabled());
}

void tst_AppDelegate::windowKeysFollowTheWindowInFront()
{
    launch();
    // Signed in: settings open only over the workspace.
    signIn();
    auto *window = m_app->window();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Another window of ours in front, as a viewer is: its own keys only print and find.
    auto *viewer = new QWidget;
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(viewer);
    viewer->resize(400, 300);
    viewer->show();
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));

    // Settings open over the main window, which comes forward.
    QTest::keyClick(viewer, Qt::Key_Comma, Qt::ControlModifier);
    QTRY_COMPARE(m_app->web()->sheet(), std::optional<Sheet>(Sheet::settings));
    QTRY_VERIFY(window->isActiveWindow());
    m_app->web()->setSheet(std::nullopt);

    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    // Ctrl+W closes the window in front, not the main window.
    QTest::keyClick(viewer, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!guard);
    QVERIFY(window->isVisible());
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"brenvox-test"_s);
    QCoreApplication::setApplicationName(u"tst_AppDelegate"_s);
    QApplication::setQuitOnLastWindowClosed(false);
    tst_AppDelegate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AppDelegate.moc"
