/*
 * Shared set-up for the screen tests: it starts the reference DevServer, builds a Session and
 * WebProfiles against it, a WebSession wired to recording fakes, and finally a RootView. A test
 * class calls startServer once, then setUpSession before each test, then makeController, signIn
 * and makeRoot as it needs them, and tearDown after each test. The unique_ptr members are released
 * in reverse order of creation, so the view goes before the web session, which goes before the
 * profiles and the session it uses. The fakes are plain members that record or answer with fields
 * that tests set and read directly.
 */
#pragma once

// What the screen tests share: the reference server, a real Session and WebSession with
// QtWebEngine, and fakes for what the workspace asks of the desktop.
#include "AppConfig.h"
#include "DesktopFakes.h"
#include "DevServer.h"
#include "LoginView.h"
#include "OverlayView.h"
#include "RootView.h"
#include "ScreenWidgets.h"
#include "Session.h"
#include "SettingsView.h"
#include "StoreRow.h"
#include "StoreSwitcher.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "WebProfiles.h"
#include "WebSession.h"
#include "WorkspaceNotifier.h"
#include "WorkspaceView.h"
#include "WorkspaceWebView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using devserver::DevServer;
using devserver::DevServerOptions;
using devserver::Fault;

namespace screens_test {

// Account and password pairs the tests sign in with against the reference server.
const QString oneStoreAccount = u"0911000111"_s;
const QString oneStorePassword = u"demo-one-store"_s;
const QString threeStoreAccount = u"0922000222"_s;
const QString threeStorePassword = u"demo-three-stores"_s;

// Every notification call is dropped, and hasCenter always answers true.
class FakeNotifier : public WorkspaceNotifier
{
public:
    void show(const DesktopNotification &) override { }
    bool hasCenter() const override { return true; }
    void removeDelivered(const QString &) override { }
    void removeAllDelivered() override { }
    void playSound(AlertSoundKind) override { }
};

class FakeAlerts : public AlertPresenter
{
public:
    void showAlert(const QString &message, const QString &informative) override
    {
        alerts.append({ message, informative });
    }
    // Holds each message and informative pair in the order shown; setUpSession empties it before
    // each test.
    QList<std::pair<QString, QString>> alerts;
};

// The shell's switches as plain values; `set…` records and answers like the real objects.
class FakeShellSettings : public ShellSettings
{
public:
    bool launchAtLogin() const override { return launch; }
    // When launchRefusal holds a message, it is returned as the refusal, launch keeps its value
    // and changed is not emitted; otherwise the value is stored and changed fires.
    std::optional<QString> setLaunchAtLogin(bool on) override
    {
        if (launchRefusal)
            return launchRefusal;
        launch = on;
        Q_EMIT changed();
        return std::nullopt;
    }
    void refreshLaunchAtLogin() override { ++launchRefreshes; }
    bool trayIconVisible() const override { return tray; }
    void setTrayIconVisible(bool visible) override { tray = visible; }
    bool trayAvailable() const override { return trayPresent; }
    QString version() const override { return u"1.4.0（52）"_s; }
    bool hasUpdater() const override { return updater; }
    bool automaticallyChecks() const override { return autoCheck; }
    void setAutomaticallyChecks(bool on) override { autoCheck = on; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    bool hasNotificationCenter() const override { return center; }
    bool bannersEnabled() const override { return banners; }
    void setBannersEnabled(bool on) override { banners = on; }
    bool notificationsDenied() const override { return denied; }
    QCoro::Task<> refreshAuthorization() override
    {
        ++authorizationRefreshes;
        co_return;
    }
    void openNotificationSettings() override { ++openedSettings; }

    // Lets a test flip any switch and notify listeners in one step, for example set(denied, true)
    // makes every listener re-read the settings.
    void set(bool &field, bool value)
    {
        field = value;
        Q_EMIT changed();
    }

    bool launch = false;
    std::optional<QString> launchRefusal;
    bool tray = true;
    // By default there is no tray but there is an updater and a notification centre, with banners
    // on and nothing denied.
    bool trayPresent = false;
    bool updater = true;
    bool autoCheck = true;
    bool canCheck = true;
    bool center = true;
    bool banners = true;
    bool denied = false;
    // Call counters, so tests can check how many times a refresh, check or settings opening was
    // asked for.
    int launchRefreshes = 0;
    int authorizationRefreshes = 0;
    int checks = 0;
    int openedSettings = 0;
};

// Fields the caller leaves out mean one occurrence, no delay and no status; fault(path, kind, 2,
// 0, 503), for example, fails the next two requests with 503. Other Fault fields keep their
// defaults.
inline Fault fault(const QString &path, Fault::Kind kind, int count = 1, int delayMs = 0, int status = 0)
{
    Fault f;
    f.path = path;
    f.kind = kind;
    f.count = count;
    f.delayMs = delayMs;
    f.status = status;
    return f;
}

inline bool shown(QWidget *w, QWidget *screen)
{
    // A null widget counts as hidden. isVisibleTo judges visibility relative to screen, so it
    // works even while screen itself is not shown.
    return w && w->isVisibleTo(screen);
}


// The shared set-up; each test class calls these from its own initTestCase, init and cleanup.
class ScreensFixture : public QObject
{
protected:
    void startServer();
    void setUpSession();
    void tearDown();
    void makeController(const WebSessionTiming &timing = {});
    void signIn(const QString &account, const QString &password);
    void makeRoot();
    // Polls for up to 30 s for the web session to report ready; the result is false on a timeout.
    bool waitReady() { return QTest::qWaitFor([this] { return m_web->ready(); }, 30000); }
    // Counts handoff requests since the last resetCounters, which setUpSession calls before each
    // test.
    int handoffs() const { return m_server->requestCount(u"/web-handoff"_s); }

    // The server's data folder lives as long as the fixture, while m_dir holds per-test profile
    // data and is replaced by each setUpSession.
    QTemporaryDir m_serverDir;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    FakeNotifier m_notifier;
    FakeAlerts m_alerts;
    test::RecordingOpener m_opener;
    test::FakeLauncherBadge m_badge;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<WebProfiles> m_profiles;
    std::unique_ptr<WebSession> m_web;
    std::unique_ptr<RootView> m_root;
};

inline void ScreensFixture::startServer()
{
    // Test mode points QStandardPaths at test locations, so runs do not touch the user's own
    // folders.
    QStandardPaths::setTestModeEnabled(true);
    DevServerOptions options;
    options.dataDir = m_serverDir.path();
    options.secondListener = false;
    m_server = std::make_unique<DevServer>(options);
    // QVERIFY2 only returns from this function on failure, so the caller must check
    // QTest::currentTestFailed before it uses m_server.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

inline void ScreensFixture::setUpSession()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Assigning a default FakeAlerts drops the alerts that a previous test recorded.
    m_alerts = {};
    SessionOptions options;
    options.apiBase = QUrl(m_server->apiBase());
    // A new in-memory token store per test means every test starts without a stored sign-in.
    options.tokens = std::make_shared<MemoryTokenStore>();
    options.sslConfiguration = m_server->clientSslConfiguration();
    options.opener = &m_opener;
    m_session = std::make_unique<Session>(options);
    m_profiles = std::make_unique<WebProfiles>(
        WebProfileOptions { m_dir->filePath(u"data"_s), m_dir->filePath(u"cache"_s),
                            u"BrenvoxApp/0.1.0 BrenvoxBridge/4 BrenvoxDesktop/4"_s });
    // The faults and request counters of the previous test are cleared, so injected failures and
    // counts never carry over.
    m_server->clearFaults();
    m_server->resetCounters();
}

inline void ScreensFixture::tearDown()
{
    // This is read before the resets, because m_web is null once they run.
    const bool hadEngine = m_web != nullptr;
    m_root.reset();
    m_web.reset();
    m_profiles.reset();
    m_session.reset();
    // The engine writes into a profile folder for a moment after letting it go.
    if (hadEngine)
        QTest::qWait(200);
    // Retries the removal up to 30 times, 100 ms apart, for a worst-case wait of about 3 s.
    for (int i = 0; i < 30 && !m_dir->remove(); ++i)
        QTest::qWait(100);
    m_server->clearFaults();
}

inline void ScreensFixture::makeController(const WebSessionTiming &timing)
{
    WebSessionServices services;
    services.session = m_session.get();
    services.notifier = &m_notifier;
    services.profiles = m_profiles.get();
    services.opener = &m_opener;
    services.badge = &m_badge;
    services.alerts = &m_alerts;
    services.trustedCertificates = m_server->caCertificates();
    m_web = std::make_unique<WebSession>(services, timing);
    // As the application wires it.
    m_session->onSignedIn = [this] { m_web->start(); };
    m_session->onSignedOut = [this] { m_web->reset(); };
}

inline void ScreensFixture::signIn(const QString &account, const QString &password)
{
    // A session still launching must be launched before login is accepted.
    if (m_session->phase().is(SessionPhase::Kind::launching))
        m_session->launch();
    QVERIFY(test::run(m_session->login(account, password)).ok());
    // When the account has several stores, the first listed store is chosen with the selection
    // token the server returned.
    if (m_session->phase().is(SessionPhase::Kind::selecting)) {
        const auto phase = m_session->phase();
        QVERIFY(test::run(m_session->selectStore(phase.selectionToken(), phase.stores().first().slug)).ok());
    }
    QCOMPARE(m_session->phase(), SessionPhase::signedIn());
}

inline void ScreensFixture::makeRoot()
{
    ScreenContext context;
    context.session = m_session.get();
    context.web = m_web.get();
    context.trustedCertificates = m_server->caCertificates();
    m_root = std::make_unique<RootView>(context);
    m_root->resize(1000, 700);
    m_root->show();
    // The screens are checked only once the window is exposed, so their geometry and visibility
    // are settled.
    QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
}

} // namespace screens_test
