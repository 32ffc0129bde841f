#pragma once

// The signed-in workspace as the tests build it: the reference server, a real Session and
// WorkspaceController with QtWebEngine in a profile folder of their own, and recording fakes for what the
// workspace asks of the desktop. Only for tests that link BrenvoxDesktop and BrenvoxDevServerLib.
//
//     class tst_Foo : public test::WorkspaceFixture
//     {
//         void initTestCase() { startServer(); }
//         void init() { setUpSession(); }
//         void cleanup() { tearDown(); }
//         void opens() { makeController(); signIn(); m_web->start(); QVERIFY(waitReady()); … }
//     };
#include "DesktopFakes.h"
#include "DevServer.h"
#include "DevServerSession.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "session/Session.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspaceController.h"

#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <memory>

namespace brenvox::test {

using namespace Qt::StringLiterals;

// The script's result in the page's main world; invalid when no answer came within ten seconds.
inline QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return {};
    return result;
}

// The reference server's demo accounts.
inline const QString oneStoreAccount = u"0911000111"_s;
inline const QString oneStorePassword = u"demo-one-store"_s;
inline const QString threeStoreAccount = u"0922000222"_s;
inline const QString threeStorePassword = u"demo-three-stores"_s;

inline const QString workspaceUserAgentSuffix = u"BrenvoxApp/0.1.0 BrenvoxBridge/4 BrenvoxDesktop/4"_s;

// The shared set-up; each test class calls these from its own initTestCase, init and cleanup.
class WorkspaceFixture : public QObject
{
protected:
    // The reference server with its data in a temporary folder.
    void startServer(devserver::DevServerOptions options = {})
    {
        options.dataDir = m_serverDir.path();
        m_server = std::make_unique<devserver::DevServer>(options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }

    // Fresh fakes, a Session that has not launched yet and web profiles in a new folder; the
    // server's faults and counters cleared.
    void setUpSession()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_notifier = {};
        m_alerts = {};
        m_opener = {};
        m_badge = {};
        m_session = std::make_unique<Session>(devServerSessionOptions(*m_server, &m_opener));
        m_profiles = std::make_unique<WebProfiles>(
            WebProfileOptions { m_dir->filePath(u"data"_s), m_dir->filePath(u"cache"_s), workspaceUserAgentSuffix });
        m_server->clearFaults();
        m_server->resetCounters();
    }

    // What the controller is given: the session, the profiles and the fakes.
    WorkspaceServices services()
    {
        WorkspaceServices services;
        services.session = m_session.get();
        services.notifier = &m_notifier;
        services.profiles = m_profiles.get();
        services.opener = &m_opener;
        services.badge = &m_badge;
        services.alerts = &m_alerts;
        services.trustedCertificates = m_server->caCertificates();
        return services;
    }

    // The controller, started and reset by the session's sign-in and sign-out as the application
    // wires it.
    void makeController(const WorkspaceTiming &timing = {})
    {
        m_web = std::make_unique<WorkspaceController>(services(), timing);
        wireToSession();
    }

    void wireToSession()
    {
        m_session->onSignedIn = [this] {
            m_web->start();
        };
        m_session->onSignedOut = [this] {
            m_web->reset();
        };
    }

    // Signs in (launching first when needed) and picks the first store when asked.
    void signIn(const QString &account = oneStoreAccount, const QString &password = oneStorePassword)
    {
        if (m_session->phase().is(SessionPhase::Kind::launching))
            m_session->launch();
        QVERIFY(test::run(m_session->login(account, password)).ok());
        if (m_session->phase().is(SessionPhase::Kind::selecting)) {
            const auto phase = m_session->phase();
            QVERIFY(test::run(m_session->selectStore(phase.selectionToken(), phase.stores().first().slug)).ok());
        }
        QCOMPARE(m_session->phase(), SessionPhase::signedIn());
    }

    bool waitReady()
    {
        return QTest::qWaitFor([this] { return m_web->ready(); }, 30000);
    }
    int handoffs() const { return m_server->requestCount(u"/web-handoff"_s); }

    // The controller before the profiles, the profiles before the session; then the folder.
    void tearDown()
    {
        m_web.reset();
        m_profiles.reset();
        m_session.reset();
        if (m_dir)
            removeProfileFolder(*m_dir);
        if (m_server)
            m_server->clearFaults();
    }

    QTemporaryDir m_serverDir;
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingNotifier m_notifier;
    RecordingAlerts m_alerts;
    RecordingOpener m_opener;
    FakeLauncherBadge m_badge;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<WebProfiles> m_profiles;
    std::unique_ptr<WorkspaceController> m_web;
};

} // namespace brenvox::test
