// The find bar, the zoom and the last page of the workspace, with the real Session, WorkspaceController
// and QtWebEngine against the reference server's demo workspace.
#include "AppLink.h"
#include "ScreensFixture.h"
#include "SettingsKeys.h"
#include "workspace/FindBar.h"
#include "workspace/LastPage.h"
#include "workspace/ViewerWindow.h"
#include "workspace/WorkspacePopups.h"
#include "workspace/ZoomController.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QToolButton>
#include <QWebEngineView>

using namespace screens_test;

namespace {

using test::evaluate;

// The engine paints its find highlights in yellow (and the active one in orange).
int highlightedPixels(QWidget *view)
{
    const QImage image = view->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 230 && c.green() > 140 && c.blue() < 90)
                ++count;
        }
    }
    return count;
}

const QString kNeedle = u"zebraquux"_s;
const QString kThreeNeedles
    = u"document.body.insertAdjacentHTML('afterbegin', '<p id=\"needles\" style=\"position:fixed;top:80px;left:300px;z-index:99;background:white\">zebraquux zebraquux zebraquux</p>')"_s;

} // namespace

class tst_WorkspaceTools : public ScreensFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void init()
    {
        setUpSession();
        QSettings settings;
        settings.remove(SettingsKeys::workspaceZoomGroup);
        settings.remove(SettingsKeys::lastPageGroup);
    }
    void cleanup() { tearDown(); }

    void zoomSteps_data();
    void zoomSteps();
    void findBarCountsAndEscapeClears();
    void findBarInAViewer();
    void zoomFollowsStoreAcrossSwitchAndReload();
    void lastPageForTheSameUserOnly();

private:
    void waitNewLoad(int handoffsBefore);
    int innerWidth() { return evaluate(m_web->page(), u"window.innerWidth"_s).toInt(); }
};

void tst_WorkspaceTools::waitNewLoad(int handoffsBefore)
{
    QTRY_VERIFY_WITH_TIMEOUT(handoffs() > handoffsBefore, 20000);
    QVERIFY(waitReady());
}

void tst_WorkspaceTools::zoomSteps_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("next");
    QTest::newRow("up from 100") << 100 << 1 << 110;
    QTest::newRow("down from 100") << 100 << -1 << 90;
    QTest::newRow("up between steps") << 118 << 1 << 125;
    QTest::newRow("down between steps") << 118 << -1 << 110;
    QTest::newRow("up at the top") << 300 << 1 << 300;
    QTest::newRow("down at the bottom") << 50 << -1 << 50;
    QTest::newRow("up from below the bottom") << 10 << 1 << 50;
    QTest::newRow("down from above the top") << 900 << -1 << 300;
}

void tst_WorkspaceTools::zoomSteps()
{
    QFETCH(int, percent);
    QFETCH(int, direction);
    QFETCH(int, next);
    QCOMPARE(nextZoomStep(percent, direction), next);
}

void tst_WorkspaceTools::findBarCountsAndEscapeClears()
{
    makeController();
    makeRoot();
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    WorkspaceView *workspace = m_root->workspace();
    evaluate(m_web->page(), kThreeNeedles);

    auto *bar = qobject_cast<FindBar *>(workspace->findBar());
    QVERIFY(bar);
    QVERIFY(!bar->isOpen());
    workspace->openFindBar();
    QVERIFY(bar->isOpen());
    QCOMPARE(QApplication::focusWidget(), bar->field());
    // In the top right corner, over the page.
    QVERIFY(bar->geometry().right() < workspace->width() && bar->geometry().right() > workspace->width() - 40);

    // Typing searches; Enter and Shift+Enter move through the matches.
    QTest::keyClicks(bar->field(), kNeedle);
    QTRY_COMPARE(bar->countText(), u"1/3"_s);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTRY_COMPARE(bar->countText(), u"2/3"_s);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTRY_COMPARE(bar->countText(), u"1/3"_s);
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE(bar->countText(), u"3/3"_s);
    QVERIFY(bar->nextButton()->isEnabled());
    QTest::mouseClick(bar->previousButton(), Qt::LeftButton);
    QTRY_COMPARE(bar->countText(), u"2/3"_s);
    QTRY_VERIFY(highlightedPixels(m_web->webView()) > 0);

    // No match, then one again.
    QTest::keyClick(bar->field(), Qt::Key_X);
    QTRY_COMPARE(bar->countText(), u"0/0"_s);
    QVERIFY(!bar->nextButton()->isEnabled());
    QTest::keyClick(bar->field(), Qt::Key_Backspace);
    QTRY_COMPARE(bar->countText(), u"1/3"_s);

    // Escape: closed, highlight gone, the page has the focus again.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(!bar->isOpen());
    QVERIFY(bar->countText().isEmpty());
    QTRY_COMPARE(highlightedPixels(m_web->webView()), 0);
    QVERIFY(m_web->webView()->isAncestorOf(QApplication::focusWidget())
            || QApplication::focusWidget() == m_web->webView());

    // Opened again: the text is kept, selected, and searched again (from the match that Escape
    // left selected, as browsers do).
    workspace->openFindBar();
    QCOMPARE(bar->field()->selectedText(), kNeedle);
    QTRY_VERIFY(bar->countText().endsWith(u"/3"_s));

    // A sheet or a reload takes the page away, and the bar with it; no bar over a covered page.
    m_web->setSheet(Sheet::settings);
    QVERIFY(!bar->isOpen());
    workspace->openFindBar();
    QVERIFY(!bar->isOpen());
    m_web->setSheet(std::nullopt);
    workspace->openFindBar();
    QVERIFY(bar->isOpen());
    m_web->reloadWorkspace();
    QVERIFY(!bar->isOpen());
}

void tst_WorkspaceTools::findBarInAViewer()
{
    makeController();
    makeRoot();
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    ZoomController zoom(m_session.get(), m_web.get());
    QTRY_VERIFY(m_session->me().has_value());
    zoom.zoomIn();
    QCOMPARE(zoom.percent(), 110);

    QSignalSpy opened(m_web->popups(), &WorkspacePopups::viewerOpened);
    m_web->popups()->open(m_web->page(), m_web->page()->url().toString());
    QCOMPARE(opened.count(), 1);
    auto *viewer = opened.at(0).at(0).value<ViewerWindow *>();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QSignalSpy loaded(viewer->page(), &QWebEnginePage::loadFinished);
    QVERIFY(loaded.wait(20000));
    // At the workspace's zoom after its load.
    QTRY_COMPARE(viewer->page()->zoomFactor(), 1.1);
    evaluate(viewer->page(), kThreeNeedles);

    QTest::keyClick(viewer, Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = viewer->findBar();
    QVERIFY(bar->isOpen());
    QTest::keyClicks(bar->field(), kNeedle);
    QTRY_COMPARE(bar->countText(), u"1/3"_s);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    QTRY_COMPARE(bar->countText(), u"2/3"_s);
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(!bar->isOpen());
    // The workspace's own bar knows nothing of it.
    QVERIFY(!m_root->workspace()->findBar()->isOpen());
    viewer->close();
}

void tst_WorkspaceTools::zoomFollowsStoreAcrossSwitchAndReload()
{
    makeController();
    makeRoot();
    ZoomController zoom(m_session.get(), m_web.get());
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me().has_value());
    const qint64 first = m_session->me()->store.storeId;
    const int fullWidth = innerWidth();
    QVERIFY(fullWidth > 0);
    QCOMPARE(zoom.percent(), 100);

    // Clamped at both ends.
    for (int i = 0; i < 20; ++i)
        zoom.zoomIn();
    QCOMPARE(zoom.percent(), 300);
    QCOMPARE(m_web->page()->zoomFactor(), 3.0);
    for (int i = 0; i < 20; ++i)
        zoom.zoomOut();
    QCOMPARE(zoom.percent(), 50);
    QCOMPARE(m_web->page()->zoomFactor(), 0.5);
    zoom.resetZoom();
    zoom.zoomIn();
    zoom.zoomIn();
    QCOMPARE(zoom.percent(), 125);
    // Really applied: the page lays out in fewer CSS pixels.
    QTRY_COMPARE(innerWidth(), qRound(fullWidth / 1.25));

    // Another store starts at its own level (none stored: 100 %).
    const qint64 second = first == 102 ? 101 : 102;
    int before = handoffs();
    QCoro::waitFor(m_web->switchStore(second, std::nullopt));
    waitNewLoad(before);
    QCOMPARE(m_session->me()->store.storeId, second);
    QCOMPARE(zoom.percent(), 100);
    QTRY_COMPARE(innerWidth(), fullWidth);
    zoom.zoomOut();
    QCOMPARE(zoom.percent(), 90);

    // Back: the first store's level is restored on its fresh page.
    before = handoffs();
    QCoro::waitFor(m_web->switchStore(first, std::nullopt));
    waitNewLoad(before);
    QCOMPARE(zoom.percent(), 125);
    QTRY_COMPARE(innerWidth(), qRound(fullWidth / 1.25));

    // A reload keeps it.
    before = handoffs();
    m_web->reloadWorkspace();
    waitNewLoad(before);
    QCOMPARE(m_web->page()->zoomFactor(), 1.25);
    QTRY_COMPARE(innerWidth(), qRound(fullWidth / 1.25));

    // And so does the next run.
    ZoomController later(m_session.get(), m_web.get());
    QCOMPARE(later.percent(), 125);

    // Another user of the same store has a level of their own.
    QVERIFY(test::run(m_session->logout()).ok());
    QCOMPARE(zoom.percent(), 100);
}

void tst_WorkspaceTools::lastPageForTheSameUserOnly()
{
    const auto tokens = m_session->tokens();
    std::unique_ptr<LastPage> last;
    // As the application wires it.
    auto wire = [&] {
        makeController();
        makeRoot();
        last = std::make_unique<LastPage>(m_session.get(), m_web.get());
        m_session->onSignedIn = [&] {
            m_web->start();
            last->signedIn();
        };
        m_session->onSignedOut = [&] {
            last->save();
            m_web->reset();
        };
    };
    auto pagePath = [this] {
        return m_web->page()->url().path();
    };
    wire();

    // User 2 works in another store than the one they signed in to, on its chats page.
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me().has_value());
    const qint64 identity = m_session->me()->user.identityId;
    const qint64 store = m_session->me()->store.storeId == 102 ? 101 : 102;
    int before = handoffs();
    QCoro::waitFor(m_web->switchStore(store, std::nullopt));
    waitNewLoad(before);
    m_web->navigate(u"/chats"_s);
    QTRY_VERIFY(pagePath().endsWith(u"/app/chats"_s));
    QTRY_COMPARE(last->seen(), std::optional<QString>(appLinkURL(u"/chats"_s, store)));

    // Quit, and start again with the stored sign-in.
    last->save();
    QCOMPARE(QSettings().value(SettingsKeys::lastPageLink).toString(), appLinkURL(u"/chats"_s, store));
    last.reset();
    m_root.reset();
    m_web.reset();
    m_session = std::make_unique<Session>(devServerSessionOptions(*m_server, &m_opener, tokens));
    wire();
    m_session->launch();
    QCOMPARE(m_session->phase(), SessionPhase::signedIn());
    QTRY_VERIFY_WITH_TIMEOUT(m_session->me() && m_session->me()->store.storeId == store, 30000);
    QVERIFY(waitReady());
    QTRY_VERIFY_WITH_TIMEOUT(pagePath().endsWith(u"/app/chats"_s), 20000);

    // Signed out there; another user signs in and stays on their own home page.
    QVERIFY(test::run(m_session->logout()).ok());
    QCOMPARE(QSettings().value(SettingsKeys::lastPageIdentity).toLongLong(), identity);
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me().has_value());
    QTest::qWait(1500);
    QVERIFY2(!pagePath().contains(u"/chats"_s), qPrintable(pagePath()));

    // A stored link that no longer parses opens nothing for its own user either.
    QVERIFY(test::run(m_session->logout()).ok());
    QSettings().setValue(SettingsKeys::lastPageIdentity, identity);
    QSettings().setValue(SettingsKeys::lastPageLink, u"brenvox://open?path=chats&store=101"_s);
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(waitReady());
    QTRY_VERIFY(m_session->me().has_value());
    QTest::qWait(1500);
    QVERIFY2(!pagePath().contains(u"chats"_s), qPrintable(pagePath()));
    // Signed out from that page: the page it was on is what is kept now.
    QVERIFY(test::run(m_session->logout()).ok());
    const QString kept = QSettings().value(SettingsKeys::lastPageLink).toString();
    QVERIFY2(kept.startsWith(appLinkURL(u"/"_s, std::nullopt) + u'&'), qPrintable(kept));
    last.reset();
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_WorkspaceTools"_s);
    tst_WorkspaceTools test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WorkspaceTools.moc"
