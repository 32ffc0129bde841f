// The workspace controller with the real Session, QtWebEngine and the reference server over
// HTTPS, with short timers.

#include "APIClient.h"
#include "AppLink.h"
#include "WorkspaceFixture.h"
#include "platform/NetworkMonitor.h"
#include "workspace/WorkspaceWebView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <csignal>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace std::chrono_literals;
using devserver::DevServer;
using devserver::DevServerOptions;
using devserver::Fault;

namespace {

Fault fault(const QString &path, Fault::Kind kind, int status, int delayMs, int count, const QByteArray &body)
{
    return { .path = path, .kind = kind, .count = count, .status = status, .delayMs = delayMs, .body = body };
}

// Plays the engine's part of asking a page about a navigation.
struct NavigationProbe : QWebEnginePage
{
    static bool ask(QWebEnginePage *page, const QUrl &url, NavigationType type, bool isMainFrame)
    {
        return (page->*(&NavigationProbe::acceptNavigationRequest))(url, type, isMainFrame);
    }
};

// Fast retries; the ready timeout stays the application's own: a first load under a loaded
// machine (sanitizer tests beside it) can take longer than a few seconds, and a timeout there
// adds a handoff that tests counting them do not expect. Tests of the timeout set their own.
const WorkspaceTiming kFast { 20s, { 300ms, 600ms, 900ms, 1200ms } };

} // namespace

class tst_WorkspaceController : public test::WorkspaceFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roadToReady();
    void coalescedStartsGiveOneMoreHandoff();
    void signOutDuringHandoffDropsItAndWipesData();
    void handoffFailureBeforeResetIsDropped();
    void twoHandoffFailureAddresses();
    void invalidHandoffAddress();
    void undecodableHandoff();
    void countedFailuresThenRetrySchedule();
    void readyTimeout();
    void mainFrameStatus_data();
    void mainFrameStatus();
    void equalErrorKeepsItsCountdown();
    void nothingSentBeforeReady();
    void networkLostAndBack();
    void rendererKilled();
    void pageWithoutTheBridgeIsLoadedAgain();
    void authExpiredAfterReady();
    void authExpiredTwiceBeforeReady();
    void pageFailingAfterEveryLoad_data();
    void pageFailingAfterEveryLoad();
    void documentOfAnEarlierLoadIsNotTheCommit();
    void messagesNeedACommittedHandoffAndText();
    void ordersAroundAReload_data();
    void ordersAroundAReload();
    void hostileSubFrames();
    void foreignMainFrameGoesToTheBrowser();
    void targetInAnotherStore();
    void newestOfTwoQuickTargetsWins();
    void targetOfANewOrder();
    void resetClearsTheUsersState();
    void currentLinkOfAnEscapedAddress();
    void switchStoreSetsMeAndReloads();
    void switchStoreFailure_data();
    void switchStoreFailure();
    void targetSwitchFailure_data();
    void targetSwitchFailure();

private:
    void makeController(const WorkspaceTiming &timing = kFast);
    QVariant evaluate(const QString &script);
    QJsonArray hostMessages();
    QList<QJsonObject> navigateMessages();
    bool startThreeStoreWorkspace();

    NetworkMonitor m_network;
};

void tst_WorkspaceController::initTestCase()
{
    startServer();
}

void tst_WorkspaceController::init()
{
    setUpSession();
    m_session->launch();
}

void tst_WorkspaceController::cleanup()
{
    tearDown();
}

// Not wired to the session: the tests start and reset the controller themselves.
void tst_WorkspaceController::makeController(const WorkspaceTiming &timing)
{
    WorkspaceServices services = this->services();
    services.network = &m_network;
    m_web = std::make_unique<WorkspaceController>(services, timing);
    m_web->webView()->resize(1000, 700);
}

QVariant tst_WorkspaceController::evaluate(const QString &script)
{
    QVariant result;
    bool done = false;
    m_web->page()->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return {};
    return result;
}

QJsonArray tst_WorkspaceController::hostMessages()
{
    const auto text = evaluate(u"JSON.stringify(window.brenvoxDemo ? window.brenvoxDemo.received : [])"_s);
    return QJsonDocument::fromJson(text.toString().toUtf8()).array();
}

QList<QJsonObject> tst_WorkspaceController::navigateMessages()
{
    QList<QJsonObject> found;
    for (const auto &m : hostMessages())
        if (m.toObject().value(u"type"_s).toString() == u"navigate"_s)
            found.append(m.toObject());
    return found;
}

// Signs in to the three-store account and waits until its workspace is ready.
bool tst_WorkspaceController::startThreeStoreWorkspace()
{
    signIn(u"0922000222"_s, u"demo-three-stores"_s);
    if (QTest::currentTestFailed())
        return false;
    makeController();
    m_web->start();
    return QTest::qWaitFor([this] { return m_web->ready(); }, 30000);
}

void tst_WorkspaceController::roadToReady()
{
    signIn();
    makeController();
    QSignalSpy readySpy(m_web.get(), &WorkspaceController::readyChanged);
    m_web->start();
    QVERIFY(!m_web->ready());
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(m_web->overlay(), Overlay::none());
    QCOMPARE(m_web->tenantOrigin(), m_server->origin());
    QCOMPARE(handoffs(), 1);
    QVERIFY(
        m_web->page()->profile()->httpUserAgent().endsWith(u" BrenvoxApp/0.1.0 BrenvoxBridge/4 BrenvoxDesktop/4"_s));
    // The page was told the window state once it was ready, and fills the Go menu and the badge.
    QTRY_VERIFY(!hostMessages().isEmpty());
    QCOMPARE(hostMessages().first().toObject().value(u"type"_s).toString(), u"window:state"_s);
    QTRY_VERIFY(!m_web->navItems().isEmpty());
    // Its own message after nav:set, not necessarily handled in the same turn.
    QTRY_VERIFY(!m_badge.counts.isEmpty());
    QVERIFY(m_web->currentLink().has_value());
    QVERIFY(m_web->currentLink()->startsWith(u"brenvox://open?path="_s));

    // Element full screen takes the window with it and gives it back.
    m_web->webView()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_web->webView()));
    evaluate(u"addEventListener('click', function () { document.documentElement.requestFullscreen(); },"
             " true); true"_s);
    QTRY_VERIFY(m_web->webView()->focusProxy());
    // A click is only the page's once the renderer knows it is shown at the view's size, and out
    // of full screen again after the window came back from it.
    const auto shownScript = [this] {
        return u"document.visibilityState === 'visible' && !document.fullscreenElement && "
               "innerWidth === %1 && innerHeight === %2"_s.arg(m_web->webView()->width())
                   .arg(m_web->webView()->height());
    };
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(shownScript()).toBool(), 10000);
    QTest::mouseClick(m_web->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(600, 400));
    QTRY_VERIFY_WITH_TIMEOUT(m_web->webView()->isFullScreen(), 15000);
    evaluate(u"document.exitFullscreen(); true"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!m_web->webView()->isFullScreen(), 15000);

    // A sign-out while an element fills the screen gives the window back as well.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(shownScript()).toBool(), 10000);
    QTest::mouseClick(m_web->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(600, 400));
    QTRY_VERIFY_WITH_TIMEOUT(m_web->webView()->isFullScreen(), 15000);
    m_web->reset();
    QTRY_VERIFY_WITH_TIMEOUT(!m_web->webView()->isFullScreen(), 15000);
}

void tst_WorkspaceController::coalescedStartsGiveOneMoreHandoff()
{
    signIn();
    makeController();
    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::delay, 0, 400, 1, QByteArray()));
    m_web->start();
    m_web->start();
    m_web->start();
    QTRY_COMPARE_WITH_TIMEOUT(handoffs(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QTest::qWait(300);
    QCOMPARE(handoffs(), 2);
}

void tst_WorkspaceController::signOutDuringHandoffDropsItAndWipesData()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    const auto oldFolder = m_profiles->storagePath();

    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::delay, 0, 500, 1, QByteArray()));
    m_web->reloadWorkspace();
    m_web->reset();
    QCOMPARE(m_notifier.removedAll, 1);
    QCOMPARE(m_badge.counts.last(), 0);
    QTest::qWait(1200);
    QCOMPARE(handoffs(), 2);
    QVERIFY(!m_web->ready());
    QCOMPARE(m_web->overlay(), Overlay::none());
    QVERIFY(!m_web->tenantOrigin());
    QVERIFY(m_web->page()->url().isEmpty() || m_web->page()->url() == QUrl(u"about:blank"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldFolder), 10000);

    // Signed in again, the workspace loads in the fresh profile.
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QVERIFY(m_profiles->storagePath() != oldFolder);
}

void tst_WorkspaceController::handoffFailureBeforeResetIsDropped()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);

    // The page reaches the handoff-failure address and a sign-out follows before that is
    // counted: the next user's workspace neither reloads nor inherits the failure.
    QVERIFY(!NavigationProbe::ask(m_web->page(), QUrl(u"brenvox://auth/web-handoff-failed"_s),
                                  QWebEnginePage::NavigationTypeRedirect, true));
    m_web->reset();
    QTest::qWait(300);
    QCOMPARE(handoffs(), 1);

    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::status, 500, 0, 1, QByteArray()));
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(handoffs(), 3);
    QCOMPARE(m_web->overlay(), Overlay::none());
}

void tst_WorkspaceController::twoHandoffFailureAddresses()
{
    signIn();
    makeController({ 20s, { 10s, 10s, 10s, 10s } });
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QSignalSpy overlays(m_web.get(), &WorkspaceController::overlayChanged);
    // The first is retried at once, the second (before that retry was ready) shows the error.
    const QUrl failed(u"brenvox://auth/web-handoff-failed"_s);
    QVERIFY(!NavigationProbe::ask(m_web->page(), failed, QWebEnginePage::NavigationTypeRedirect, true));
    QVERIFY(!NavigationProbe::ask(m_web->page(), failed, QWebEnginePage::NavigationTypeRedirect, true));
    QTRY_VERIFY(!overlays.isEmpty());
    QCOMPARE(overlays.first().first().value<Overlay>(), Overlay::error(u"無法進入工作區，請重新載入。"_s));
    QTRY_COMPARE(handoffs(), 2);
    QTest::qWait(500);
    QCOMPARE(handoffs(), 2);
}

void tst_WorkspaceController::invalidHandoffAddress()
{
    signIn();
    makeController();
    const QByteArray body
        = R"({"handoff_url": "not a url", "code": "c", "web_url": ")" + m_server->origin().toUtf8() + R"(/s/x/app/"})";
    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::status, 200, 0, 1, body));
    // The retry is set for the first delay from the moment it was set: between the start and
    // the announcement of the time.
    QObject context;
    std::optional<QDateTime> retryAt;
    QDateTime announced;
    connect(m_web.get(), &WorkspaceController::retryAtChanged, &context, [&] {
        if (m_web->retryAt() && !retryAt) {
            retryAt = m_web->retryAt();
            announced = QDateTime::currentDateTimeUtc();
        }
    });
    const auto before = QDateTime::currentDateTimeUtc();
    m_web->start();
    QTRY_COMPARE(m_web->overlay(), Overlay::error(u"交接網址格式不正確"_s));
    QVERIFY(retryAt);
    QVERIFY2(*retryAt >= before.addMSecs(300) && *retryAt <= announced.addMSecs(300),
             qPrintable(QString::number(before.msecsTo(*retryAt))));
    // Then the retry comes, and the fault was for one answer only.
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(handoffs(), 2);
}

void tst_WorkspaceController::undecodableHandoff()
{
    signIn();
    makeController();
    // A decoding failure is no server message: users read one sentence of their own language.
    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::status, 200, 0, -1, "{\"nope\": 1}"));
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->overlay().isError(), 10000);
    QCOMPARE(m_web->overlay(), Overlay::error(u"發生未知的錯誤。"_s));
}

void tst_WorkspaceController::countedFailuresThenRetrySchedule()
{
    signIn();
    makeController();
    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::status, 500, 0, -1, QByteArray()));
    QList<qint64> delays;
    connect(m_web.get(), &WorkspaceController::retryAtChanged, this, [&] {
        if (m_web->retryAt())
            delays.append(QDateTime::currentDateTimeUtc().msecsTo(*m_web->retryAt()));
    });
    m_web->start();
    // The first failure is retried at once, the second shows the error.
    QTRY_VERIFY(m_web->overlay().isError());
    QCOMPARE(handoffs(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(delays.size(), 5, 15000);
    // Each automatic retry again has one immediate retry.
    QTRY_COMPARE(handoffs(), 10);
    const QList<qint64> expected { 300, 600, 900, 1200, 1200 };
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(qAbs(delays.at(i) - expected.at(i)) < 60, qPrintable(QString::number(delays.at(i))));
    QVERIFY(!m_web->ready());
}

void tst_WorkspaceController::readyTimeout()
{
    signIn();
    makeController({ 1s, kFast.retryDelays });
    m_server->injectFault(fault(u"/web/handoff"_s, Fault::Kind::delay, 0, 3000, 1, QByteArray()));
    m_web->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_web->overlay(), Overlay::error(u"工作區載入逾時，請重新載入。"_s), 5000);
}

void tst_WorkspaceController::mainFrameStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("overlay");
    QTest::newRow("503 shows the server error") << 503 << true;
    QTest::newRow("404 is the page's business") << 404 << false;
}

void tst_WorkspaceController::mainFrameStatus()
{
    QFETCH(int, status);
    QFETCH(bool, overlay);
    signIn();
    makeController();
    m_server->injectFault(fault(u"/web/handoff"_s, Fault::Kind::status, status, 0, 1, "<h1>status</h1>"));
    QSignalSpy loaded(m_web->page(), &QWebEnginePage::loadFinished);
    m_web->start();
    QVERIFY(loaded.wait(20000));
    if (overlay)
        QTRY_COMPARE(m_web->overlay(), Overlay::error(u"伺服器錯誤（HTTP 503），請稍後重新載入。"_s));
    else
        QCOMPARE(m_web->overlay(), Overlay::none());
}

void tst_WorkspaceController::equalErrorKeepsItsCountdown()
{
    signIn();
    makeController({ 20s, { 5s, 10s, 15s, 20s } });
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    const QString broken = u"/s/shilin/app/broken"_s;
    m_server->injectFault(fault(broken, Fault::Kind::drop, 0, 0, -1, QByteArray()));
    const QUrl brokenUrl(m_server->origin() + broken);

    m_web->page()->load(brokenUrl);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->overlay().isError(), 10000);
    const Overlay first = m_web->overlay();
    const auto at = m_web->retryAt();
    QVERIFY(at);

    // The same failure again: the same text, the same countdown.
    QSignalSpy retryChanges(m_web.get(), &WorkspaceController::retryAtChanged);
    QSignalSpy finished(m_web->page(), &QWebEnginePage::loadFinished);
    m_web->page()->load(brokenUrl);
    QVERIFY(finished.wait(10000));
    QTest::qWait(200);
    QCOMPARE(m_web->overlay(), first);
    QCOMPARE(m_web->retryAt(), at);
    QCOMPARE(retryChanges.count(), 0);

    // Another text restarts it with the next delay.
    const QString unavailable = u"/s/shilin/app/unavailable"_s;
    m_server->injectFault(fault(unavailable, Fault::Kind::status, 503, 0, -1, "<h1>503</h1>"));
    const auto before = QDateTime::currentDateTimeUtc();
    m_web->page()->load(QUrl(m_server->origin() + unavailable));
    QTRY_COMPARE_WITH_TIMEOUT(m_web->overlay(), Overlay::error(u"伺服器錯誤（HTTP 503），請稍後重新載入。"_s), 10000);
    QVERIFY(m_web->retryAt());
    const auto ahead = before.msecsTo(*m_web->retryAt());
    QVERIFY2(ahead >= 10000 && ahead < 11000, qPrintable(QString::number(ahead)));
}

void tst_WorkspaceController::nothingSentBeforeReady()
{
    signIn();
    makeController();
    // The page is there, its "ready" waits for its own session request.
    m_server->injectFault(fault(u"/s/shilin/api/session"_s, Fault::Kind::delay, 0, 3000, 1, QByteArray()));
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(u"!!window.brenvoxDemo"_s).toBool(), 20000);
    QVERIFY(!m_web->ready());
    m_web->navigate(u"/orders"_s);
    m_web->openPalette();
    m_web->sendWindowState();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QTRY_VERIFY(!hostMessages().isEmpty());
    QTest::qWait(300);
    const auto messages = hostMessages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().toObject().value(u"type"_s).toString(), u"window:state"_s);
}

void tst_WorkspaceController::networkLostAndBack()
{
    signIn();
    makeController();
    m_network.report(true); // the first report starts nothing
    QTest::qWait(200);
    QCOMPARE(handoffs(), 0);
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);

    m_network.report(false);
    QCOMPARE(m_web->overlay(), Overlay::offline());
    QVERIFY(!m_web->retryAt());
    m_network.report(true);
    QTRY_COMPARE(handoffs(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_web->overlay(), Overlay::none(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(handoffs(), 2);
}

void tst_WorkspaceController::rendererKilled()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    const auto pid = m_web->page()->renderProcessPid();
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(handoffs(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
}

// The engine once in a while starts a renderer without the page's scripts; such a document
// can never be heard, so it is treated like a page that died.
void tst_WorkspaceController::pageWithoutTheBridgeIsLoadedAgain()
{
    signIn();
    makeController();
    // The workspace page comes a second late; its document is made after the scripts are gone.
    m_server->injectFault(fault(u"/s/shilin/app/"_s, Fault::Kind::delay, 0, 1000, 1, QByteArray()));
    connect(
        m_web->page(), &QWebEnginePage::loadStarted, this, [this] { m_web->page()->scripts().clear(); },
        Qt::SingleShotConnection);
    m_web->start();
    QTRY_COMPARE_WITH_TIMEOUT(handoffs(), 2, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(m_web->overlay(), Overlay::none());
    QCOMPARE(evaluate(u"typeof window.webkit"_s).toString(), u"object"_s);
}

void tst_WorkspaceController::authExpiredAfterReady()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    evaluate(u"window.ReactNativeWebView.postMessage(JSON.stringify({type: 'auth:expired'}))"_s);
    // A fresh load at once, no overlay.
    QTRY_COMPARE(handoffs(), 2);
    QCOMPARE(m_web->overlay(), Overlay::none());
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
}

void tst_WorkspaceController::messagesNeedACommittedHandoffAndText()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);

    // Text from the tenant's main frame counts; anything else is dropped before parsing.
    evaluate(u"window.webkit.messageHandlers.brenvox.postMessage({type: 'badge:set', count: 556});"
             "window.ReactNativeWebView.postMessage(JSON.stringify({type: 'badge:set', count: 557}))"_s);
    QTRY_VERIFY(m_badge.counts.contains(557));
    QVERIFY(!m_badge.counts.contains(556));

    // A new load is under way and its page has not committed: the old page is no longer heard.
    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::delay, 0, 800, 1, QByteArray()));
    m_web->reloadWorkspace();
    evaluate(u"window.ReactNativeWebView.postMessage(JSON.stringify({type: 'badge:set', count: 558}))"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QVERIFY(!m_badge.counts.contains(558));
}

void tst_WorkspaceController::ordersAroundAReload_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("renderer killed right after the orders were posted") << true;
    QTest::newRow("leaving page gets orders while the next handoff is fetched") << false;
}

// Every order reaches the notifier across a reload of the page, whichever way the page goes.
void tst_WorkspaceController::ordersAroundAReload()
{
    QFETCH(bool, kill);
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    const auto shownIds = [this] {
        QSet<qint64> ids;
        for (const auto &n : std::as_const(m_notifier.shown))
            ids.insert(n.id);
        return ids;
    };
    QSet<qint64> orders;
    if (kill) {
        orders = { m_server->emitOrder(u"shilin"_s), m_server->emitOrder(u"shilin"_s) };
        // The page received the orders and posted them; its renderer dies at once.
        QTRY_VERIFY_WITH_TIMEOUT(!m_notifier.shown.isEmpty(), 10000);
        ::kill(pid_t(m_web->page()->renderProcessPid()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!m_web->ready(), 10000);
    } else {
        // The handoff is held back while the page still on screen receives and posts the orders.
        m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::delay, 0, 8000, 1, QByteArray()));
        m_web->reloadWorkspace();
        QTRY_COMPARE_WITH_TIMEOUT(m_web->loadCycle().stage, LoadStage::fetchingHandoff, 10000);
        orders = { m_server->emitOrder(u"shilin"_s), m_server->emitOrder(u"shilin"_s) };
        QTRY_VERIFY_WITH_TIMEOUT(shownIds().contains(orders), 4000);
        QCOMPARE(m_web->loadCycle().stage, LoadStage::fetchingHandoff);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    orders.insert(m_server->emitOrder(u"shilin"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(shownIds().contains(orders), qPrintable(u"shown: %1"_s.arg(shownIds().size())), 15000);
}

void tst_WorkspaceController::authExpiredTwiceBeforeReady()
{
    signIn();
    makeController();
    // The page finds no web session and reports an expired sign-in instead of "ready".
    m_server->injectFault(fault(u"/s/shilin/api/session"_s, Fault::Kind::status, 401, 0, -1, QByteArray()));
    m_web->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_web->overlay(), Overlay::error(u"登入狀態已失效，請重新載入。"_s), 20000);
    // The first expiry was retried at once; the second shows the error with its countdown.
    QCOMPARE(handoffs(), 2);
    QVERIFY(m_web->retryAt());
    QVERIFY(!m_web->ready());
}

void tst_WorkspaceController::pageFailingAfterEveryLoad_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QString>("text");
    QTest::newRow("renderer dies after every ready") << true << u"工作區意外停止，請重新載入。"_s;
    QTest::newRow("auth:expired after every ready") << false << u"登入狀態已失效，請重新載入。"_s;
}

void tst_WorkspaceController::pageFailingAfterEveryLoad()
{
    QFETCH(bool, crash);
    QFETCH(QString, text);
    signIn();
    makeController();
    connect(m_web.get(), &WorkspaceController::readyChanged, this, [this, crash](bool ready) {
        if (!ready)
            return;
        if (crash) {
            // Once the page has loaded: a load cut short would be reported as a failed load.
            auto *page = m_web->page();
            const auto killRenderer = [page] {
                ::kill(pid_t(page->renderProcessPid()), SIGKILL);
            };
            if (page->isLoading())
                connect(page, &QWebEnginePage::loadFinished, this, killRenderer, Qt::SingleShotConnection);
            else
                killRenderer();
        } else
            m_web->page()->runJavaScript(
                u"window.ReactNativeWebView.postMessage(JSON.stringify({type: 'auth:expired'}))"_s);
    });
    // What stood when each automatic retry was armed: the retry clears the overlay a moment
    // later, so a check after the fact would race it.
    struct Armed
    {
        qint64 delay;
        Overlay overlay;
        int handoffs;
    };
    QList<Armed> armed;
    connect(m_web.get(), &WorkspaceController::retryAtChanged, this, [&] {
        if (m_web->retryAt())
            armed.append({ QDateTime::currentDateTimeUtc().msecsTo(*m_web->retryAt()), m_web->overlay(), handoffs() });
    });
    m_web->start();
    const auto state = [&] {
        QString text = u"overlay %1 \"%2\", ready %3, handoffs %4, stage %5, in a row %6; armed:"_s
                           .arg(int(m_web->overlay().kind))
                           .arg(m_web->overlay().text)
                           .arg(m_web->ready())
                           .arg(handoffs())
                           .arg(int(m_web->loadCycle().stage))
                           .arg(m_web->loadCycle().handoffsInARow);
        for (const Armed &a : std::as_const(armed))
            text += u" [%1 ms, \"%2\", %3 handoffs]"_s.arg(a.delay).arg(a.overlay.text).arg(a.handoffs);
        return text;
    };
    // Two handoffs behind the loading cover at most, then the error overlay with its countdown;
    // the automatic retry gets two handoffs again, then waits longer.
    QTRY_VERIFY2_WITH_TIMEOUT(armed.size() >= 2, qPrintable(state()), 60000);
    const QList<int> expectedHandoffs { 2, 4 };
    const QList<qint64> expectedDelays { 300, 600 };
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(armed.at(i).overlay == Overlay::error(text), qPrintable(state()));
        QVERIFY2(armed.at(i).handoffs == expectedHandoffs.at(i), qPrintable(state()));
        QVERIFY2(qAbs(armed.at(i).delay - expectedDelays.at(i)) < 60, qPrintable(state()));
    }
}

void tst_WorkspaceController::documentOfAnEarlierLoadIsNotTheCommit()
{
    signIn();
    makeController();
    // The first load's page keeps its renderer busy, so its document announces itself only after
    // the next load was issued; what it posts then is not the new load's.
    m_server->setNextHandoffLanding(u"/hostile/slow-start.html"_s);
    m_web->start();
    // Its busy script has begun (it tells the server first) and has posted nothing yet.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(u"/hostile/mark-busy"_s), 1, 20000);
    QCOMPARE(m_server->requestCount(u"/hostile/mark-posted"_s), 0);
    QCOMPARE(m_web->page()->history()->currentItem().url().path(), u"/hostile/slow-start.html"_s);
    m_web->reloadWorkspace();
    // The race took place: the old document posted after the new load was issued.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(u"/hostile/mark-posted"_s), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(handoffs(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QTRY_VERIFY(!m_web->navItems().isEmpty());
    QVERIFY(!m_badge.counts.contains(701));
}

void tst_WorkspaceController::hostileSubFrames()
{
    signIn();
    makeController();
    m_server->setNextHandoffLanding(u"/hostile/sub-frames.html"_s);
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    // Each frame reports once it has tried everything.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(u"window.hostileReports.length"_s).toInt(), 3, 20000);
    // The main frame and the same-origin frame (through its parent's objects) count; the
    // cross-origin frames reach nothing.
    QTRY_VERIFY(m_badge.counts.contains(1));
    QTRY_VERIFY(m_badge.counts.contains(601));
    QTest::qWait(300);
    QVERIFY(!m_badge.counts.contains(602));
    QVERIFY(!m_badge.counts.contains(603));
}

void tst_WorkspaceController::foreignMainFrameGoesToTheBrowser()
{
    signIn();
    makeController({ 3s, kFast.retryDelays });
    const QString foreign = m_server->localhostOrigin() + u"/hostile/top.html"_s;
    m_server->setNextHandoffLanding(foreign);
    m_web->start();
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { QUrl(foreign) });
    // The cancelled navigation itself is no failure: only the ready timer shows an error.
    QTRY_VERIFY_WITH_TIMEOUT(m_web->overlay().isError(), 10000);
    QCOMPARE(m_web->overlay(), Overlay::error(u"工作區載入逾時，請重新載入。"_s));
    QVERIFY(!m_web->ready());
    QVERIFY(!m_badge.counts.contains(604));
    QVERIFY(m_notifier.shown.isEmpty());
}

void tst_WorkspaceController::targetInAnotherStore()
{
    QVERIFY(startThreeStoreWorkspace());
    const auto current = m_session->me()->store.storeId;
    const qint64 other = current == 102 ? 101 : 102;

    m_web->openTarget(other, u"/orders"_s, 77);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(u"/store/switch"_s), 1, 10000);
    // The switch's own answer is the new user record.
    QTRY_COMPARE_WITH_TIMEOUT(m_session->me()->store.storeId, other, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(handoffs(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!navigateMessages().isEmpty(), 10000);
    const auto navigates = navigateMessages();
    for (const auto &o : navigates) {
        QCOMPARE(o.value(u"path"_s).toString(), u"/orders"_s);
        QCOMPARE(o.value(u"notificationId"_s).toInteger(), 77);
    }
    QCOMPARE(navigates.size(), 1);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 1);
    QVERIFY(m_alerts.alerts.isEmpty());
}

void tst_WorkspaceController::newestOfTwoQuickTargetsWins()
{
    QVERIFY(startThreeStoreWorkspace());
    const auto current = m_session->me()->store.storeId;
    const qint64 other = current == 102 ? 101 : 102;

    // The first task finds its target replaced and gives up; the second is then handled.
    m_web->openTarget(other, u"/orders"_s, 1);
    m_web->openTarget(current, u"/chats"_s, 2);
    QTRY_COMPARE_WITH_TIMEOUT(navigateMessages().size(), 1, 10000);
    QTest::qWait(300);
    QCOMPARE(navigateMessages().size(), 1);
    QCOMPARE(navigateMessages().first().value(u"path"_s).toString(), u"/chats"_s);
    QCOMPARE(navigateMessages().first().value(u"notificationId"_s).toInteger(), 2);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 0);
    QCOMPARE(handoffs(), 1);
}

void tst_WorkspaceController::targetOfANewOrder()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(m_session->me()->store.storeId, 201);

    // The page has counted the order before its target is opened. The path is built at run time
    // (no static string data): a second destruction of a copy of it would free it under us.
    // Orders of earlier tests may still be unread: the count goes up by one from where it stood.
    QTRY_VERIFY_WITH_TIMEOUT(!m_badge.counts.isEmpty(), 10000);
    const int unread = m_badge.counts.last();
    const qint64 id = m_server->emitOrder(u"shilin"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_badge.counts.contains(unread + 1), 15000);
    const QString path = u"/orders/"_s + QString::number(id);
    m_web->openTarget(201, path, id);
    QTRY_COMPARE_WITH_TIMEOUT(navigateMessages().size(), 1, 10000);
    QCOMPARE(navigateMessages().first().value(u"path"_s).toString(), path);
    QCOMPARE(navigateMessages().first().value(u"notificationId"_s).toInteger(), id);
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(u"location.pathname"_s).toString(), u"/s/shilin/app"_s + path, 10000);
    // Opened, the order is read.
    QTRY_COMPARE_WITH_TIMEOUT(m_badge.counts.last(), unread, 10000);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 0);
    QCOMPARE(handoffs(), 1);
}

void tst_WorkspaceController::resetClearsTheUsersState()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QTRY_VERIFY(!m_web->navItems().isEmpty());
    evaluate(u"window.ReactNativeWebView.postMessage(JSON.stringify({type: 'badge:set', count: 5}));"
             "window.ReactNativeWebView.postMessage(JSON.stringify({type: 'store:pick', path: '/x'}))"_s);
    QTRY_COMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::stores));
    QTRY_COMPARE(m_web->badgeCount(), 5);

    // A target still asking who the user is when the user signs out: the server holds its question.
    const int meRequests = m_server->requestCount(u"/me"_s);
    m_server->injectFault(fault(u"/me"_s, Fault::Kind::hold, 0, 0, 1, QByteArray()));
    m_web->openTarget(std::nullopt, u"/orders"_s, 7);
    QTRY_COMPARE(m_server->requestCount(u"/me"_s), meRequests + 1);
    m_web->reset();
    QVERIFY(!m_web->sheet());
    QVERIFY(!m_web->storePickPath());
    QVERIFY(m_web->navItems().isEmpty());
    QCOMPARE(m_web->badgeCount(), 0);

    // The next workspace opens its own target without waiting for the old task's answer.
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    m_web->openTarget(std::nullopt, u"/chats"_s, 8);
    QTRY_COMPARE_WITH_TIMEOUT(navigateMessages().size(), 1, 3000);
    QCOMPARE(navigateMessages().first().value(u"path"_s).toString(), u"/chats"_s);

    // The old task's answer comes last, reaches the client and opens nothing.
    int meAnswers = 0;
    QObject context;
    connect(m_session->api().client().get(), &APIClient::answered, &context,
            [&](const QString &path, int) { meAnswers += path == u"/me"_s ? 1 : 0; });
    QCOMPARE(m_server->releaseHeld(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(meAnswers, 1, 10000);
    const auto navigates = navigateMessages();
    QCOMPARE(navigates.size(), 1);
    QCOMPARE(navigates.first().value(u"notificationId"_s).toInteger(), 8);
}

void tst_WorkspaceController::currentLinkOfAnEscapedAddress()
{
    signIn();
    makeController();
    m_web->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    evaluate(u"history.pushState(null, '', '/s/shilin/app/orders/%E4%B8%AD%20a?q=%E4%B8%80'); true"_s);
    QTRY_VERIFY(m_web->page()->url().path().endsWith(u" a"_s));
    const auto link = m_web->currentLink();
    QVERIFY(link);
    const auto parsed = parseAppLink(QUrl(*link));
    QVERIFY2(parsed, qPrintable(*link));
    QCOMPARE(parsed->path, std::optional<QString>(u"/orders/中 a?q=一"_s));
    QCOMPARE(parsed->storeId, std::optional<qint64>(201));
}

void tst_WorkspaceController::switchStoreSetsMeAndReloads()
{
    QVERIFY(startThreeStoreWorkspace());
    const int meRequests = m_server->requestCount(u"/me"_s);

    QVERIFY(test::run(m_web->switchStore(103, std::nullopt)).ok());
    QCOMPARE(m_session->me()->store.storeId, 103);
    QTRY_COMPARE_WITH_TIMEOUT(handoffs(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QCOMPARE(m_server->requestCount(u"/me"_s), meRequests);
    QVERIFY(m_alerts.alerts.isEmpty());
}

void tst_WorkspaceController::switchStoreFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("alert");
    QTest::newRow("500 is shown") << 500 << true;
    QTest::newRow("401 is the session's business") << 401 << false;
}

void tst_WorkspaceController::switchStoreFailure()
{
    QFETCH(int, status);
    QFETCH(bool, alert);
    QVERIFY(startThreeStoreWorkspace());
    m_server->injectFault(fault(u"/store/switch"_s, Fault::Kind::status, status, 0, -1, QByteArray()));
    QVERIFY(test::run(m_web->switchStore(103, std::nullopt)).ok());
    if (alert) {
        QCOMPARE(m_alerts.alerts.size(), 1);
        QCOMPARE(m_alerts.alerts.first().first, u"無法切換公司"_s);
        QVERIFY(!m_alerts.alerts.first().second.isEmpty());
    } else {
        QVERIFY(m_alerts.alerts.isEmpty());
    }
    QCOMPARE(handoffs(), 1);
}

void tst_WorkspaceController::targetSwitchFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("alert");
    QTest::newRow("500: an alert, and the target is dropped") << 500 << true;
    QTest::newRow("401 is the session's business") << 401 << false;
}

void tst_WorkspaceController::targetSwitchFailure()
{
    QFETCH(int, status);
    QFETCH(bool, alert);
    QVERIFY(startThreeStoreWorkspace());
    const qint64 other = m_session->me()->store.storeId == 102 ? 101 : 102;
    m_server->injectFault(fault(u"/store/switch"_s, Fault::Kind::status, status, 0, -1, QByteArray()));
    m_web->openTarget(other, u"/orders"_s, 9);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount(u"/store/switch"_s) >= 1, 10000);
    if (!alert) {
        QTest::qWait(500);
        QVERIFY(m_alerts.alerts.isEmpty());
        QCOMPARE(handoffs(), 1);
        return;
    }
    QTRY_COMPARE(m_alerts.alerts.size(), 1);
    QCOMPARE(m_alerts.alerts.first().first, u"無法開啟頁面"_s);
    QVERIFY(!m_alerts.alerts.first().second.isEmpty());
    // Dropped: the next ready opens nothing and switches nothing.
    m_server->clearFaults();
    m_web->reloadWorkspace();
    QTRY_VERIFY_WITH_TIMEOUT(m_web->ready(), 30000);
    QTest::qWait(500);
    QVERIFY(navigateMessages().isEmpty());
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 1);
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WorkspaceController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WorkspaceController.moc"
