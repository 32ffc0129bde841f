// The root view, the workspace screen with its cover, overlays and sheets, the store switcher and
// the settings screen, with the real Session, WebSession and QtWebEngine against the reference
// server. The shell's switches behind the settings screen are a recording fake.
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

namespace {

const QString oneStoreAccount = u"0911000111"_s;
const QString oneStorePassword = u"demo-one-store"_s;
const QString threeStoreAccount = u"0922000222"_s;
const QString threeStorePassword = u"demo-three-stores"_s;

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
    QList<std::pair<QString, QString>> alerts;
};

// The shell's switches as plain values; `set…` records and answers like the real objects.
class FakeShellSettings : public ShellSettings
{
public:
    bool launchAtLogin() const override { return launch; }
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

    void set(bool &field, bool value)
    {
        field = value;
        Q_EMIT changed();
    }

    bool launch = false;
    std::optional<QString> launchRefusal;
    bool tray = true;
    bool trayPresent = false;
    bool updater = true;
    bool autoCheck = true;
    bool canCheck = true;
    bool center = true;
    bool banners = true;
    bool denied = false;
    int launchRefreshes = 0;
    int authorizationRefreshes = 0;
    int checks = 0;
    int openedSettings = 0;
};

Fault fault(const QString &path, Fault::Kind kind, int count = 1, int delayMs = 0, int status = 0)
{
    Fault f;
    f.path = path;
    f.kind = kind;
    f.count = count;
    f.delayMs = delayMs;
    f.status = status;
    return f;
}

bool shown(QWidget *w, QWidget *screen)
{
    return w && w->isVisibleTo(screen);
}

} // namespace

class tst_WorkspaceScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rootFollowsThePhase();
    void offlineOverlayHasNoCountdown();
    void errorOverlayCountsDownToTheControllersRetry();
    void countdownTicks();
    void countdownText_data();
    void countdownText();
    void reloadOnlyWhenSignedIn();
    void switchFromTheOverlayOpensTheSwitcherOverIt();
    void switcherRowsAndClicks();
    void switcherFailedSwitchKeepsItOpen();
    void switcherWaitsForMe();
    void storeDetails_data();
    void storeDetails();
    void settingsRowsBeforeAndAfterMe();
    void settingsSwitches();
    void settingsKeysAndReload();

private:
    void makeController(const WebSessionTiming &timing = {});
    void signIn(const QString &account, const QString &password);
    void makeRoot();
    bool waitReady() { return QTest::qWaitFor([this] { return m_web->ready(); }, 30000); }
    int handoffs() const { return m_server->requestCount(u"/web-handoff"_s); }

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

void tst_WorkspaceScreens::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    DevServerOptions options;
    options.dataDir = m_serverDir.path();
    options.secondListener = false;
    m_server = std::make_unique<DevServer>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void tst_WorkspaceScreens::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_alerts = {};
    SessionOptions options;
    options.apiBase = QUrl(m_server->apiBase());
    options.tokens = std::make_shared<MemoryTokenStore>();
    options.sslConfiguration = m_server->clientSslConfiguration();
    options.opener = &m_opener;
    m_session = std::make_unique<Session>(options);
    m_profiles = std::make_unique<WebProfiles>(
        WebProfileOptions { m_dir->filePath(u"data"_s), m_dir->filePath(u"cache"_s),
                            u"BrenvoxApp/0.1.0 BrenvoxBridge/4 BrenvoxDesktop/4"_s });
    m_server->clearFaults();
    m_server->resetCounters();
}

void tst_WorkspaceScreens::cleanup()
{
    m_root.reset();
    m_web.reset();
    m_profiles.reset();
    m_session.reset();
    QTest::qWait(200);
    for (int i = 0; i < 30 && !m_dir->remove(); ++i)
        QTest::qWait(100);
    m_server->clearFaults();
}

void tst_WorkspaceScreens::makeController(const WebSessionTiming &timing)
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

void tst_WorkspaceScreens::signIn(const QString &account, const QString &password)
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

void tst_WorkspaceScreens::makeRoot()
{
    ScreenContext context;
    context.session = m_session.get();
    context.web = m_web.get();
    context.trustedCertificates = m_server->caCertificates();
    m_root = std::make_unique<RootView>(context);
    m_root->resize(1000, 700);
    m_root->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
}

void tst_WorkspaceScreens::rootFollowsThePhase()
{
    makeController();
    makeRoot();
    QVERIFY(m_root->minimumSize() == QSize(900, 600));
    // Launching: only the spinner.
    QVERIFY(m_root->currentScreen());
    QVERIFY(!qobject_cast<LoginView *>(m_root->currentScreen()));
    QVERIFY(!m_root->workspace());

    m_session->launch();
    auto *login = qobject_cast<LoginView *>(m_root->currentScreen());
    QVERIFY(login);
    QCOMPARE(QApplication::focusWidget(), login->accountField());

    QVERIFY(test::run(m_session->login(threeStoreAccount, threeStorePassword)).ok());
    auto *picker = qobject_cast<LoginStorePicker *>(m_root->currentScreen());
    QVERIFY(picker);
    QCOMPARE(picker->rows().size(), 3);
    QCOMPARE(picker->rows().at(0)->name(), m_session->phase().stores().at(0).name);

    // Back to a fresh login screen.
    QTest::mouseClick(picker->backButton(), Qt::LeftButton);
    auto *fresh = qobject_cast<LoginView *>(m_root->currentScreen());
    QVERIFY(fresh);
    QVERIFY(fresh->accountField()->text().isEmpty());

    // Signed in: the cover hides the web view until the page is ready.
    signIn(oneStoreAccount, oneStorePassword);
    WorkspaceView *workspace = m_root->workspace();
    QVERIFY(workspace);
    QCOMPARE(m_root->currentScreen(), workspace);
    WorkspaceWebView *view = m_web->webView();
    QCOMPARE(view->parentWidget(), workspace);
    QVERIFY(shown(workspace->cover(), workspace));
    QVERIFY(!shown(workspace->overlay(), workspace));
    QVERIFY(waitReady());
    QVERIFY(!shown(workspace->cover(), workspace));
    QCOMPARE(view->geometry(), workspace->rect());

    // Signed out and in again: the same screen and the same web view.
    QVERIFY(test::run(m_session->logout()).ok());
    QVERIFY(qobject_cast<LoginView *>(m_root->currentScreen()));
    signIn(oneStoreAccount, oneStorePassword);
    QCOMPARE(m_root->workspace(), workspace);
    QCOMPARE(m_web->webView(), view);
    QCOMPARE(view->parentWidget(), workspace);
    QVERIFY(waitReady());
}

void tst_WorkspaceScreens::offlineOverlayHasNoCountdown()
{
    makeController();
    makeRoot();
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    WorkspaceView *workspace = m_root->workspace();
    m_web->connectivityChanged(false);
    OverlayView *overlay = workspace->overlay();
    QVERIFY(shown(overlay, workspace));
    QVERIFY(!shown(workspace->cover(), workspace));
    QCOMPARE(overlay->iconName(), u"wifi-slash"_s);
    QCOMPARE(overlay->title(), u"目前沒有網路連線"_s);
    QCOMPARE(overlay->message(), u"連線恢復後會自動重新載入。"_s);
    QVERIFY(!shown(overlay->countdownLabel(), overlay));
    for (QPushButton *b : { overlay->reloadButton(), overlay->switchButton(), overlay->logoutButton() })
        QVERIFY(shown(b, overlay));
    QCOMPARE(overlay->reloadButton()->text(), u"重新載入"_s);
    QCOMPARE(overlay->switchButton()->text(), u"切換公司"_s);
    QCOMPARE(overlay->logoutButton()->text(), u"登出"_s);

    // "登出" signs out.
    QTest::mouseClick(overlay->logoutButton(), Qt::LeftButton);
    QTRY_COMPARE(m_session->phase(), SessionPhase::loggedOut());
}

void tst_WorkspaceScreens::errorOverlayCountsDownToTheControllersRetry()
{
    makeController(WebSessionTiming { 20s, { 3s, 15s, 30s, 60s } });
    makeRoot();
    // Two counted failures in a row: the second shows the error overlay.
    m_server->injectFault(fault(u"/web-handoff"_s, Fault::Kind::Status, 2));
    signIn(oneStoreAccount, oneStorePassword);
    WorkspaceView *workspace = m_root->workspace();
    OverlayView *overlay = workspace->overlay();
    QTRY_VERIFY_WITH_TIMEOUT(shown(overlay, workspace), 10000);
    QVERIFY(!shown(workspace->cover(), workspace));
    QCOMPARE(overlay->iconName(), u"exclamationmark-triangle"_s);
    QCOMPARE(overlay->title(), u"無法載入工作區"_s);
    QCOMPARE(overlay->message(), m_web->overlay().text);
    QVERIFY(!overlay->message().isEmpty());
    QVERIFY(shown(overlay->countdownLabel(), overlay));
    QCOMPARE(overlay->countdownLabel()->text(), u"3 秒後自動重新載入"_s);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->countdownLabel()->text(), u"2 秒後自動重新載入"_s, 1500);
    // The controller's retry clears the overlay and the page loads.
    QVERIFY(waitReady());
    QVERIFY(!shown(overlay, workspace));
}

void tst_WorkspaceScreens::countdownTicks()
{
    OverlayView overlay(nullptr, nullptr);
    QStringList seen;
    overlay.setContent(u"exclamationmark-triangle"_s, u"無法載入工作區"_s, u"x"_s,
                       QDateTime::currentDateTimeUtc().addSecs(5));
    seen.append(overlay.countdownLabel()->text());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 7000 && seen.last() != u"正在重新載入…"_s) {
        QTest::qWait(50);
        if (overlay.countdownLabel()->text() != seen.last())
            seen.append(overlay.countdownLabel()->text());
    }
    QCOMPARE(seen,
             QStringList({ u"5 秒後自動重新載入"_s, u"4 秒後自動重新載入"_s, u"3 秒後自動重新載入"_s,
                           u"2 秒後自動重新載入"_s, u"1 秒後自動重新載入"_s, u"正在重新載入…"_s }));
    // It stays until the controller clears the overlay.
    QTest::qWait(1100);
    QCOMPARE(overlay.countdownLabel()->text(), u"正在重新載入…"_s);
}

void tst_WorkspaceScreens::countdownText_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("5 s") << 5000 << u"5 秒後自動重新載入"_s;
    QTest::newRow("4.001 s rounds up") << 4001 << u"5 秒後自動重新載入"_s;
    QTest::newRow("1 ms") << 1 << u"1 秒後自動重新載入"_s;
    QTest::newRow("now") << 0 << u"正在重新載入…"_s;
    QTest::newRow("past") << -3000 << u"正在重新載入…"_s;
    QTest::newRow("a minute") << 60000 << u"60 秒後自動重新載入"_s;
}

void tst_WorkspaceScreens::countdownText()
{
    QFETCH(int, ms);
    QFETCH(QString, text);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(brenvox::countdownText(now.addMSecs(ms), now), text);
}

void tst_WorkspaceScreens::reloadOnlyWhenSignedIn()
{
    makeController();
    m_session->launch();
    OverlayView overlay(m_session.get(), m_web.get());
    overlay.setContent(u"wifi-slash"_s, u"t"_s, u"m"_s, std::nullopt);
    overlay.show();
    QTest::mouseClick(overlay.reloadButton(), Qt::LeftButton);
    QTest::qWait(300);
    QCOMPARE(handoffs(), 0);

    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    QCOMPARE(handoffs(), 1);
    QTest::mouseClick(overlay.reloadButton(), Qt::LeftButton);
    QVERIFY(!m_web->ready());
    QTRY_COMPARE(handoffs(), 2);
    QVERIFY(waitReady());
}

void tst_WorkspaceScreens::switchFromTheOverlayOpensTheSwitcherOverIt()
{
    makeController();
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    WorkspaceView *workspace = m_root->workspace();
    m_web->connectivityChanged(false);
    QTest::mouseClick(workspace->overlay()->switchButton(), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::stores));
    QVERIFY(workspace->storeSheet());
    QVERIFY(shown(workspace->sheetHost(), workspace));
    QVERIFY(shown(workspace->overlay(), workspace));
    // The sheet is in front of the overlay, and what lies beneath takes no input.
    const QList<QObject *> layers = workspace->children();
    QVERIFY(layers.indexOf(workspace->sheetHost()) > layers.indexOf(workspace->overlay()));
    QVERIFY(!workspace->overlay()->isEnabled());
    QVERIFY(!m_web->webView()->isEnabled());
    QTest::keyClick(workspace->storeSheet(), Qt::Key_Escape);
    QCOMPARE(m_web->sheet(), std::nullopt);
    QVERIFY(!shown(workspace->sheetHost(), workspace));
    QVERIFY(workspace->overlay()->isEnabled());
}

void tst_WorkspaceScreens::switcherRowsAndClicks()
{
    makeController();
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me());
    WorkspaceView *workspace = m_root->workspace();
    m_web->setSheet(Sheet::stores);
    StoreSwitcher *switcher = workspace->storeSheet();
    QVERIFY(switcher);
    QCOMPARE(switcher->width(), 420);
    QCOMPARE(switcher->rows().size(), 3);
    QVERIFY(!shown(switcher->spinner(), switcher));
    QVERIFY(switcher->list()->height() >= 200);
    // The current store says so even with unread items.
    const Me me = *m_session->me();
    int current = -1;
    for (int i = 0; i < me.availableStores.size(); ++i) {
        QCOMPARE(switcher->rows().at(i)->name(), me.availableStores.at(i).name);
        if (me.availableStores.at(i).current)
            current = i;
    }
    QVERIFY(current >= 0);
    QCOMPARE(switcher->rows().at(current)->detail(), std::optional<QString>(u"目前"_s));
    QCOMPARE(QApplication::focusWidget(), switcher->rows().first());

    // A click on the current store only closes the sheet.
    m_server->resetCounters();
    QTest::mouseClick(switcher->rows().at(current), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::nullopt);
    QTest::qWait(200);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 0);

    // Another store: the controller switches, closes the sheet and reloads.
    m_web->setSheet(Sheet::stores);
    switcher = workspace->storeSheet();
    const int other = (current + 1) % 3;
    QTest::mouseClick(switcher->rows().at(other), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_web->sheet(), std::nullopt, 10000);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 1);
    QCOMPARE(m_session->me()->store.storeId, me.availableStores.at(other).storeId);
    QVERIFY(waitReady());
}

void tst_WorkspaceScreens::switcherFailedSwitchKeepsItOpen()
{
    makeController();
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me());
    m_web->setSheet(Sheet::stores);
    StoreSwitcher *switcher = m_root->workspace()->storeSheet();
    int other = 0;
    while (m_session->me()->availableStores.at(other).current)
        ++other;
    Fault refused = fault(u"/store/switch"_s, Fault::Kind::Status, 1, 0, 500);
    m_server->injectFault(refused);
    QSignalSpy finished(switcher, &StoreSwitcher::switchFinished);
    QTest::mouseClick(switcher->rows().at(other), Qt::LeftButton);
    for (StoreRow *row : switcher->rows())
        QVERIFY(!row->isEnabled());
    QVERIFY(switcher->rows().at(other)->isBusy());
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::stores));
    QCOMPARE(m_root->workspace()->storeSheet(), switcher);
    for (StoreRow *row : switcher->rows()) {
        QVERIFY(row->isEnabled());
        QVERIFY(!row->isBusy());
    }
    QCOMPARE(m_alerts.alerts.size(), 1);
    QCOMPARE(m_alerts.alerts.first().first, u"無法切換公司"_s);
    QTest::mouseClick(switcher->cancelButton(), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::nullopt);
}

void tst_WorkspaceScreens::switcherWaitsForMe()
{
    makeController();
    makeRoot();
    m_server->injectFault(fault(u"/me"_s, Fault::Kind::Delay, -1, 1500));
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(!m_session->me());
    m_web->setSheet(Sheet::stores);
    StoreSwitcher *switcher = m_root->workspace()->storeSheet();
    QVERIFY(shown(switcher->spinner(), switcher));
    QVERIFY(!shown(switcher->list(), switcher));
    QVERIFY(shown(switcher->cancelButton(), switcher));
    QTRY_VERIFY_WITH_TIMEOUT(m_session->me(), 10000);
    QVERIFY(!shown(switcher->spinner(), switcher));
    QVERIFY(shown(switcher->list(), switcher));
    QCOMPARE(switcher->rows().size(), 3);
    m_server->clearFaults();
}

void tst_WorkspaceScreens::storeDetails_data()
{
    QTest::addColumn<bool>("current");
    QTest::addColumn<int>("unread"); // -1: none given
    QTest::addColumn<QString>("detail");
    QTest::newRow("current with unread") << true << 4 << u"目前"_s;
    QTest::newRow("other, 12 unread") << false << 12 << u"12 則未讀"_s;
    QTest::newRow("other, 1 unread") << false << 1 << u"1 則未讀"_s;
    QTest::newRow("other, 0 unread") << false << 0 << QString();
    QTest::newRow("other, no count") << false << -1 << QString();
}

void tst_WorkspaceScreens::storeDetails()
{
    QFETCH(bool, current);
    QFETCH(int, unread);
    QFETCH(QString, detail);
    AvailableStore store { 1, u"店"_s, std::nullopt, current, unread < 0 ? std::nullopt : std::optional<qint64>(unread) };
    QCOMPARE(storeDetail(store), detail.isEmpty() ? std::nullopt : std::optional<QString>(detail));
}

void tst_WorkspaceScreens::settingsRowsBeforeAndAfterMe()
{
    makeController();
    FakeShellSettings settings;
    m_server->injectFault(fault(u"/me"_s, Fault::Kind::Delay, -1, 800));
    signIn(oneStoreAccount, oneStorePassword);
    SettingsView view(m_session.get(), m_web.get(), &settings);
    view.show();
    QCOMPARE(view.width(), 440);
    QCOMPARE(view.userValue()->text(), u"—"_s);
    QCOMPARE(view.storeValue()->text(), u"—"_s);
    QCOMPARE(view.versionValue()->text(), u"1.4.0（52）"_s);
    QCOMPARE(view.serverValue()->text(), AppConfig::apiHost());
    QVERIFY(!view.switchStoreButton()->isEnabled());
    // Shown: the login item, the permission and the user record are read again.
    QSignalSpy refreshed(&view, &SettingsView::refreshed);
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(settings.launchRefreshes, 1);
    QCOMPARE(settings.authorizationRefreshes, 1);
    QVERIFY(m_session->me());
    QCOMPARE(view.userValue()->text(), m_session->me()->user.displayName);
    QCOMPARE(view.storeValue()->text(), m_session->me()->store.name);
    // One store: nothing to switch to.
    QVERIFY(!view.switchStoreButton()->isEnabled());
    m_server->clearFaults();

    // Three stores: "切換公司" replaces the settings sheet with the switcher.
    QVERIFY(test::run(m_session->logout()).ok());
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me());
    m_web->setSheet(Sheet::settings);
    SettingsView *sheet = m_root->workspace()->settingsSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->switchStoreButton()->isEnabled());
    QTest::mouseClick(sheet->switchStoreButton(), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::stores));
    QVERIFY(m_root->workspace()->storeSheet());
    QVERIFY(!m_root->workspace()->settingsSheet());
}

void tst_WorkspaceScreens::settingsSwitches()
{
    makeController();
    FakeShellSettings settings;
    SettingsView view(m_session.get(), m_web.get(), &settings);
    view.show();

    // Launch at login: a refusal shows in red; the next success clears it.
    settings.launchRefusal = u"無法寫入自動啟動設定。"_s;
    view.launchSwitch()->click();
    QVERIFY(shown(view.launchErrorLabel(), &view));
    QCOMPARE(view.launchErrorLabel()->text(), *settings.launchRefusal);
    QVERIFY(!view.launchSwitch()->isChecked());
    settings.launchRefusal.reset();
    view.launchSwitch()->click();
    QVERIFY(!shown(view.launchErrorLabel(), &view));
    QVERIFY(view.launchSwitch()->isChecked());
    QVERIFY(settings.launch);

    // The tray switch, with our note where the desktop has no tray.
    QVERIFY(view.traySwitch()->isChecked());
    QVERIFY(shown(view.trayNote(), &view));
    settings.set(settings.trayPresent, true);
    QVERIFY(!shown(view.trayNote(), &view));
    view.traySwitch()->click();
    QVERIFY(!settings.tray);

    // Updates: the row only with an updater; "立即檢查更新" follows canCheck.
    QVERIFY(shown(view.updateRow(), &view));
    QVERIFY(view.checkNowButton()->isEnabled());
    settings.set(settings.canCheck, false);
    QVERIFY(!view.checkNowButton()->isEnabled());
    settings.set(settings.canCheck, true);
    QVERIFY(view.checkNowButton()->isEnabled());
    settings.set(settings.updater, false);
    QVERIFY(!shown(view.updateRow(), &view));

    // Banners: the hint only while on and denied; nothing without a notification centre.
    QVERIFY(shown(view.bannerSwitch(), &view));
    QVERIFY(!shown(view.deniedHint(), &view));
    settings.set(settings.denied, true);
    QVERIFY(shown(view.deniedHint(), &view));
    view.bannerSwitch()->click();
    QVERIFY(!settings.banners);
    QVERIFY(!shown(view.deniedHint(), &view));
    settings.set(settings.banners, true);
    settings.set(settings.denied, false);
    QVERIFY(!shown(view.deniedHint(), &view));
    settings.set(settings.center, false);
    QVERIFY(!shown(view.bannerSwitch(), &view));
    QVERIFY(!shown(view.deniedHint(), &view));

    // Every control is named for assistive technology.
    for (QWidget *w : view.findChildren<QWidget *>()) {
        if (qobject_cast<QAbstractButton *>(w) && w->isVisibleTo(&view))
            QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
    }
}

void tst_WorkspaceScreens::settingsKeysAndReload()
{
    makeController();
    makeRoot();
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    WorkspaceView *workspace = m_root->workspace();

    // Return is "完成".
    m_web->setSheet(Sheet::settings);
    QVERIFY(workspace->settingsSheet());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(m_web->sheet(), std::nullopt);
    // Escape belongs to the switcher, not to the settings.
    m_web->setSheet(Sheet::settings);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::settings));

    // "重新載入工作區" closes the sheet before the workspace loads again.
    QStringList events;
    connect(m_web.get(), &WebSession::sheetChanged, this,
            [&] { events.append(m_web->sheet() ? u"sheet"_s : u"closed"_s); });
    connect(m_web.get(), &WebSession::readyChanged, this,
            [&](bool ready) { events.append(ready ? u"ready"_s : u"loading"_s); });
    QTest::mouseClick(workspace->settingsSheet()->reloadButton(), Qt::LeftButton);
    QVERIFY(waitReady());
    QCOMPARE(events, QStringList({ u"closed"_s, u"loading"_s, u"ready"_s }));
    QCOMPARE(handoffs(), 2);
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WorkspaceScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WorkspaceScreens.moc"
