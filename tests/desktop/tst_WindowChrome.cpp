// The frameless window's chrome and the workspace view's drag request.

#include "WebProfiles.h"
#include "WindowChrome.h"
#include "WorkspaceWebView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

using namespace brenvox;

class tst_WindowChrome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buttonOrigin_data();
    void buttonOrigin();
    void layoutFollowsResizeAndFullScreen();
    void titleBarAction_data();
    void titleBarAction();
    void zoomFollowsTheDesktopSetting();
    void dragNeedsAHeldRecentMouseDown();
};

void tst_WindowChrome::buttonOrigin_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("height");
    QTest::addColumn<QPoint>("origin");
    QTest::newRow("close, 16 high") << 0 << 16 << QPoint(20, 24);
    QTest::newRow("minimise, 15 high rounds away from zero") << 1 << 15 << QPoint(40, 25);
    QTest::newRow("zoom, 14 high") << 2 << 14 << QPoint(60, 25);
}

void tst_WindowChrome::buttonOrigin()
{
    QFETCH(int, index);
    QFETCH(int, height);
    QFETCH(QPoint, origin);
    QCOMPARE(WindowChrome::buttonOrigin(index, height), origin);
}

void tst_WindowChrome::layoutFollowsResizeAndFullScreen()
{
    QWidget window;
    auto *chrome = new WindowChrome(&window);
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(WindowChrome::of(&window), chrome);
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto buttons = chrome->buttons();
    QCOMPARE(buttons.size(), 3);
    const auto expectPlaced = [&] {
        for (int i = 0; i < 3; ++i) {
            if (buttons.at(i)->pos() != WindowChrome::buttonOrigin(i, buttons.at(i)->height()))
                return false;
        }
        return true;
    };
    QVERIFY(expectPlaced());

    // Something moved a button; a resize puts it back.
    buttons.at(0)->move(0, 0);
    window.resize(1000, 700);
    QTRY_VERIFY(expectPlaced());

    window.showFullScreen();
    QTRY_VERIFY(window.isFullScreen());
    buttons.at(1)->move(3, 3);
    chrome->layoutButtons();
    QCOMPARE(buttons.at(1)->pos(), QPoint(3, 3));
    QVERIFY(!buttons.at(0)->isVisible());

    window.showNormal();
    QTRY_VERIFY(!window.isFullScreen());
    QTRY_VERIFY(expectPlaced());
    QVERIFY(buttons.at(0)->isVisible());
}

void tst_WindowChrome::titleBarAction_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("action");
    QTest::newRow("minimize") << u"'minimize'\n"_qs << int(TitleBarAction::Minimize);
    QTest::newRow("none") << u"'none'"_qs << int(TitleBarAction::None);
    QTest::newRow("lower") << u"lower"_qs << int(TitleBarAction::Lower);
    QTest::newRow("toggle-maximize") << u"'toggle-maximize'"_qs << int(TitleBarAction::Zoom);
    QTest::newRow("menu") << u"'menu'"_qs << int(TitleBarAction::Zoom);
    QTest::newRow("unreadable") << QString() << int(TitleBarAction::Zoom);
}

void tst_WindowChrome::titleBarAction()
{
    QFETCH(QString, value);
    QFETCH(int, action);
    QCOMPARE(int(WindowChrome::titleBarActionFromGnome(value)), action);
}

void tst_WindowChrome::zoomFollowsTheDesktopSetting()
{
    QWidget window;
    auto *chrome = new WindowChrome(&window);
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    chrome->setTitleBarAction(TitleBarAction::None);
    WindowChrome::zoom(&window);
    QCOMPARE(window.windowState(), Qt::WindowNoState);

    chrome->setTitleBarAction(TitleBarAction::Zoom);
    WindowChrome::zoom(&window);
    QTRY_VERIFY(window.isMaximized());

    chrome->setTitleBarAction(TitleBarAction::Minimize);
    WindowChrome::zoom(&window);
    QTRY_VERIFY(window.isMinimized());
}

void tst_WindowChrome::dragNeedsAHeldRecentMouseDown()
{
    QWidget window;
    new WindowChrome(&window);
    auto *view = new WorkspaceWebView(&window);
    auto *page = new QWebEnginePage(view);
    view->setPage(page);
    view->setGeometry(0, 0, 400, 300);
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->setHtml(u"<body style='height:100%'><script>window.ups = 0; "
                  "addEventListener('mouseup', function () { ++window.ups; });</script></body>"_qs);
    QVERIFY(loaded.wait(20000));
    QTRY_VERIFY(view->focusProxy());
    auto *input = view->focusProxy();

    QVERIFY(!view->dragWindow()); // no mouse-down yet

    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(100, 20));
    QVERIFY(view->hasRecentMouseDown());
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(100, 20));
    QVERIFY(!view->hasRecentMouseDown()); // button released

    QTest::mousePress(input, Qt::RightButton, {}, QPoint(100, 20));
    QVERIFY(!view->hasRecentMouseDown()); // only the left button drags
    QTest::mouseRelease(input, Qt::RightButton, {}, QPoint(100, 20));

    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(100, 20));
    QTest::qWait(WorkspaceWebView::kDragWindowLimitMs + 100);
    QVERIFY(!view->hasRecentMouseDown()); // too old
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(100, 20));

    const auto ups = [&] {
        QVariant result;
        bool done = false;
        page->runJavaScript(u"window.ups"_qs, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }))
            return -1;
        return result.toInt();
    };
    // Input reaches the renderer asynchronously: count only once all three releases so far arrived.
    QTRY_COMPARE(ups(), 3);
    const int before = ups();
    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(100, 20));
    view->dragWindow(); // whether the platform can move windows is its business
    QVERIFY(!view->hasRecentMouseDown());
    // The page is told the button went up even though the window manager kept the release.
    QTRY_COMPARE(ups(), before + 1);
}

int main(int argc, char *argv[])
{
    brenvox::registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_WindowChrome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowChrome.moc"
