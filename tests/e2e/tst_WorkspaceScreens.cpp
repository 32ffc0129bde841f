// The root view by phase, the workspace screen with its loading cover and overlays, and the
// countdown, with the real Session, WorkspaceController and QtWebEngine against the reference server.
#include "ScreensFixture.h"

using namespace screens_test;

class tst_WorkspaceScreens : public ScreensFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void init() { setUpSession(); }
    void cleanup() { tearDown(); }

    void rootFollowsThePhase();
    void offlineOverlayHasNoCountdown();
    void errorOverlayCountsDownToTheControllersRetry();
    void countdownTicks();
    void countdownStopsWhenTheOverlayGoes_data();
    void countdownStopsWhenTheOverlayGoes();
    void countdownText_data();
    void countdownText();
    void reloadOnlyWhenSignedIn();
    void switchFromTheOverlayOpensTheSwitcherOverIt();
    void pageZoomsItsWindow();
};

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

    // Signed in: the cover hides the web view until the page is ready. The screen does not make
    // the view (the web engine starts with it): the page's load does, and the screen takes it in,
    // beneath the cover.
    std::optional<bool> viewWithTheScreen;
    const auto watch = connect(m_session.get(), &Session::phaseChanged, this, [&] {
        if (m_root->workspace() && !viewWithTheScreen)
            viewWithTheScreen = m_web->hasView();
    });
    signIn(oneStoreAccount, oneStorePassword);
    disconnect(watch);
    WorkspaceView *workspace = m_root->workspace();
    QVERIFY(workspace);
    QCOMPARE(m_root->currentScreen(), workspace);
    QCOMPARE(viewWithTheScreen, std::optional(false));
    QTRY_VERIFY(m_web->hasView());
    WorkspaceWebView *view = m_web->webView();
    QCOMPARE(view->parentWidget(), workspace);
    QVERIFY(workspace->children().indexOf(view) < workspace->children().indexOf(workspace->cover()));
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
    makeController(WorkspaceTiming { 20s, { 3s, 15s, 30s, 60s } });
    makeRoot();
    // Two counted failures in a row: the second shows the error overlay.
    m_server->injectFault(Fault { .path = u"/web-handoff"_s, .kind = Fault::Kind::status, .count = 2 });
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
    // A clock that stands still and seconds of 5 ms: the labels are those of its own grid.
    OverlayView overlay(nullptr, nullptr);
    const QDateTime now = QDateTime::currentDateTimeUtc().addDays(-3);
    overlay.setClock([now] { return now; }, 5ms);
    auto *timer = overlay.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(timer);
    overlay.show();
    QStringList seen;
    connect(timer, &QTimer::timeout, &overlay, [&] { seen.append(overlay.countdownLabel()->text()); });
    overlay.setContent(u"exclamationmark-triangle"_s, u"無法載入工作區"_s, u"x"_s, now.addMSecs(4500));
    seen.prepend(overlay.countdownLabel()->text());
    // It stays until the controller clears the overlay.
    QTRY_VERIFY(seen.size() >= 9);
    QCOMPARE(seen.mid(0, 9),
             QStringList({ u"5 秒後自動重新載入"_s, u"4 秒後自動重新載入"_s, u"3 秒後自動重新載入"_s,
                           u"2 秒後自動重新載入"_s, u"1 秒後自動重新載入"_s, u"正在重新載入…"_s, u"正在重新載入…"_s,
                           u"正在重新載入…"_s, u"正在重新載入…"_s }));
}

void tst_WorkspaceScreens::countdownStopsWhenTheOverlayGoes_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("reload") << u"reload"_s;
    QTest::newRow("store switch") << u"switch"_s;
    QTest::newRow("sign-out") << u"logout"_s;
    QTest::newRow("window closed") << u"close"_s;
}

void tst_WorkspaceScreens::countdownStopsWhenTheOverlayGoes()
{
    QFETCH(QString, action);
    // The controller's retry is far off: only the action takes the overlay away.
    makeController(WorkspaceTiming { 20s, { 60s, 60s, 60s, 60s } });
    makeRoot();
    m_server->injectFault(Fault { .path = u"/web-handoff"_s, .kind = Fault::Kind::status, .count = 2 });
    signIn(threeStoreAccount, threeStorePassword);
    WorkspaceView *workspace = m_root->workspace();
    OverlayView *overlay = workspace->overlay();
    QTRY_VERIFY_WITH_TIMEOUT(shown(overlay, workspace), 10000);
    QVERIFY(overlay->isCountingDown());

    if (action == u"reload"_s) {
        m_web->reloadWorkspace();
    } else if (action == u"switch"_s) {
        // Signed in at the first store (daan, 101); xinyi is 102 in the reference server's fixture.
        QVERIFY(test::run(m_web->switchStore(102, std::nullopt)).ok());
    } else if (action == u"logout"_s) {
        QVERIFY(test::run(m_session->logout()).ok());
    } else {
        m_root->hide();
    }
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(!overlay->isCountingDown());
    if (action != u"close"_s)
        return;
    // Shown again, it counts on from the time left.
    m_root->show();
    QVERIFY(overlay->isCountingDown());
    QCOMPARE(overlay->countdownLabel()->text(),
             brenvox::countdownText(*m_web->retryAt(), QDateTime::currentDateTimeUtc()));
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

void tst_WorkspaceScreens::pageZoomsItsWindow()
{
    // window:zoom does to the window around the page what a double-click on a title bar does;
    // a window without our chrome zooms.
    makeController();
    makeRoot();
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    QCOMPARE(m_web->webView()->window(), m_root.get());
    QVERIFY(!m_root->isMaximized());
    const auto zoom = u"window.ReactNativeWebView.postMessage(JSON.stringify({type: 'window:zoom'}))"_s;
    test::evaluate(m_web->page(), zoom);
    QTRY_VERIFY(m_root->isMaximized());
    test::evaluate(m_web->page(), zoom);
    QTRY_VERIFY(!m_root->isMaximized());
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
