// The frameless window's chrome and the workspace view's drag request.

#include "SettingsKeys.h"
#include "shell/MainWindow.h"
#include "shell/WindowChrome.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspaceWebView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebEnginePage>

using namespace brenvox;
using namespace Qt::StringLiterals;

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
    void titleBarPresses_data();
    void titleBarPresses();
    void doubleClickOnTheStrip();
    void systemFrame();
    void altTapTogglesTheFloatingMenuBar();
};

// Rows give the button index, its height and its expected top-left corner. The rows fit x = 20 ×
// (index + 1) and y = 32 − height / 2, with halves rounded up: 15 high gives 24.5, which becomes
// 25.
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
    // Attaching the chrome makes the widget frameless and lets of() find the chrome from the
    // window.
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(WindowChrome::of(&window), chrome);
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto buttons = chrome->buttons();
    QCOMPARE(buttons.size(), 3);
    // Each button is compared with buttonOrigin for its own current height, so buttons of
    // different heights still line up.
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
    // The resize must lay the buttons out again and undo the manual move; polling allows for the
    // resize event arriving later.
    window.resize(1000, 700);
    QTRY_VERIFY(expectPlaced());

    window.showFullScreen();
    QTRY_VERIFY(window.isFullScreen());
    // In full screen layoutButtons leaves positions alone and the close button is hidden, so the
    // moved button stays at (3, 3).
    buttons.at(1)->move(3, 3);
    chrome->layoutButtons();
    QCOMPARE(buttons.at(1)->pos(), QPoint(3, 3));
    QVERIFY(!buttons.at(0)->isVisible());

    // Leaving full screen must lay the buttons out again and show them.
    window.showNormal();
    QTRY_VERIFY(!window.isFullScreen());
    QTRY_VERIFY(expectPlaced());
    QVERIFY(buttons.at(0)->isVisible());
}

// Rows map the GNOME title-bar double-click setting, as read text, to an action. Quotes, a
// trailing newline and no quotes are all accepted. "toggle-maximize", "menu" and an empty value
// all give Zoom.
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

    // zoom follows the configured action: None leaves the state alone, Zoom maximises and Minimize
    // minimises.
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
    // The page counts mouseup events, so the test can see which releases reach the renderer.
    page->setHtml(u"<body style='height:100%'><script>window.ups = 0; "
                  "addEventListener('mouseup', function () { ++window.ups; });</script></body>"_qs);
    QVERIFY(loaded.wait(20000));
    // The focus proxy is the widget that receives the view's input. It exists only once the page
    // is up, hence the polling.
    QTRY_VERIFY(view->focusProxy());
    auto *input = view->focusProxy();

    // dragWindow must refuse while no recent left mouse-down is held.
    QVERIFY(!view->dragWindow()); // no mouse-down yet

    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(100, 20));
    QVERIFY(view->hasRecentMouseDown());
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(100, 20));
    QVERIFY(!view->hasRecentMouseDown()); // button released

    QTest::mousePress(input, Qt::RightButton, {}, QPoint(100, 20));
    QVERIFY(!view->hasRecentMouseDown()); // only the left button drags
    QTest::mouseRelease(input, Qt::RightButton, {}, QPoint(100, 20));

    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(100, 20));
    // Waiting past kDragWindowLimitMs makes the still-held press too old to start a drag.
    QTest::qWait(WorkspaceWebView::kDragWindowLimitMs + 100);
    QVERIFY(!view->hasRecentMouseDown()); // too old
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(100, 20));

    // runJavaScript answers through a callback, so the lambda waits for it. It returns −1 when no
    // answer comes in time.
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
    // The baseline is taken after the three earlier releases have arrived, so the next rise is the
    // drag's release alone.
    const int before = ups();
    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(100, 20));
    // Whether or not the move happens, the press is used up: it no longer counts as recent.
    view->dragWindow(); // whether the platform can move windows is its business
    QVERIFY(!view->hasRecentMouseDown());
    // The page is told the button went up even though the window manager kept the release.
    QTRY_COMPARE(ups(), before + 1);
}

namespace {

// A native screen's top: a heading, a button and a field in the strip, text below it.
struct StripScreen
{
    QWidget window;
    // Members are built in declaration order. The chrome is attached before any content exists,
    // and each child's parent is already built.
    WindowChrome *chrome = new WindowChrome(&window);
    QWidget *content = new QWidget(&window);
    QLabel *heading = new QLabel(u"brenvox"_s, content);
    QPushButton *button = new QPushButton(u"登入"_s, content);
    QLineEdit *field = new QLineEdit(content);
    QLabel *body = new QLabel(u"內容"_s, content);

    StripScreen()
    {
        // The heading, button and field sit at y 10 to 40, in the top strip; the body sits at y
        // 200, below it.
        window.resize(900, 600);
        content->setGeometry(0, 0, 900, 600);
        heading->setGeometry(300, 10, 200, 30);
        button->setGeometry(520, 10, 80, 30);
        field->setGeometry(620, 10, 120, 30);
        body->setGeometry(300, 200, 200, 30);
    }
};

} // namespace

// Rows give where a press lands and whether it should move the window. Only the strip's empty
// background and its plain heading count as title bar. Controls, text below the strip, the resize
// grip and the drawn close button do not.
void tst_WindowChrome::titleBarPresses_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("moves");
    QTest::newRow("background of the strip") << u"content"_s << true;
    QTest::newRow("heading in the strip") << u"heading"_s << true;
    QTest::newRow("button in the strip") << u"button"_s << false;
    QTest::newRow("field in the strip") << u"field"_s << false;
    QTest::newRow("text below the strip") << u"body"_s << false;
    QTest::newRow("resize grip") << u"grip"_s << false;
    QTest::newRow("drawn close button") << u"close"_s << false;
}

void tst_WindowChrome::titleBarPresses()
{
    QFETCH(QString, where);
    QFETCH(bool, moves);
    StripScreen screen;
    screen.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QWidget *target = nullptr;
    QPoint pos;
    if (where == u"content") {
        target = screen.content;
        // (200, 30) is bare content background, left of the heading and inside the strip.
        pos = QPoint(200, 30);
    } else if (where == u"grip") {
        // A point two pixels from the left edge lands on a resize grip, taken as whatever child is
        // there.
        pos = QPoint(2, 300);
        target = screen.window.childAt(pos);
    } else if (where == u"close") {
        target = screen.chrome->buttons().at(0);
        pos = target->geometry().center();
    } else {
        const QHash<QString, QWidget *> named { { u"heading"_s, screen.heading },
                                                { u"button"_s, screen.button },
                                                { u"field"_s, screen.field },
                                                { u"body"_s, screen.body } };
        target = named.value(where);
        pos = target->geometry().center();
    }
    // childAt can return null, so the target is checked before use.
    QVERIFY(target);
    QCOMPARE(screen.chrome->isTitleBarPress(target, pos), moves);
    // With the window manager's frame the strip is page again.
    screen.chrome->setSystemFrame(true);
    QVERIFY(!screen.chrome->isTitleBarPress(target, pos));
}

void tst_WindowChrome::doubleClickOnTheStrip()
{
    StripScreen screen;
    screen.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    // The desktop's answer has come (or it has none); then ours decides.
    QTRY_VERIFY(screen.chrome->findChildren<QProcess *>().isEmpty());
    screen.chrome->setTitleBarAction(TitleBarAction::Zoom);
    QTest::mouseDClick(screen.heading, Qt::LeftButton);
    QTRY_VERIFY(screen.window.isMaximized());
    // Below the strip a double-click is the screen's own.
    QTest::mouseDClick(screen.body, Qt::LeftButton);
    // The short wait gives an unwanted toggle time to happen before the window is checked.
    QTest::qWait(50);
    QVERIFY(screen.window.isMaximized());
}

void tst_WindowChrome::systemFrame()
{
    // Removing the setting starts from the default frameless chrome. It is removed again at the
    // end so later runs start the same way.
    QSettings().remove(SettingsKeys::useSystemTitleBar);
    StripScreen screen;
    screen.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    // Counts visible direct children showing a horizontal resize cursor. The frameless window has
    // two of these, and they must go with the system frame.
    const auto grips = [&] {
        int shown = 0;
        for (auto *child : screen.window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            shown += child->isVisible() && child->cursor().shape() == Qt::SizeHorCursor;
        return shown;
    };
    QCOMPARE(grips(), 2);
    QVERIFY(screen.chrome->buttons().at(0)->isVisible());

    screen.chrome->setSystemFrame(true);
    QVERIFY(!(screen.window.windowFlags() & Qt::FramelessWindowHint));
    // Both the widget flags and the native window's flags are checked, because the change must
    // reach the existing native window.
    QVERIFY(!(screen.window.windowHandle()->flags() & Qt::FramelessWindowHint));
    QVERIFY(!screen.chrome->buttons().at(0)->isVisible());
    QCOMPARE(grips(), 0);
    // The same native window: the web view inside would be lost with a new one.
    QVERIFY(screen.window.isVisible());

    screen.chrome->setSystemFrame(false);
    QVERIFY(screen.window.windowHandle()->flags() & Qt::FramelessWindowHint);
    QVERIFY(screen.chrome->buttons().at(0)->isVisible());
    QCOMPARE(grips(), 2);

    // A new window starts the way the setting says.
    WindowChrome::setSystemFrameSetting(true);
    // setSystemFrameSetting stores the choice that a newly built chrome reads, so this window
    // starts framed.
    QWidget framed;
    auto *chrome = new WindowChrome(&framed);
    QVERIFY(chrome->systemFrame());
    QVERIFY(!(framed.windowFlags() & Qt::FramelessWindowHint));
    QSettings().remove(SettingsKeys::useSystemTitleBar);
}

void tst_WindowChrome::altTapTogglesTheFloatingMenuBar()
{
    MainWindow window;
    window.menuBar()->addMenu(u"brenvox"_s)->addAction(u"關於 brenvox"_s);
    auto *central = new QLabel(u"頁面"_s);
    window.setCentralWidget(central);
    window.adoptMenuShortcuts();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QRect page = central->geometry();
    // The menu bar starts hidden; only an Alt tap brings it up.
    QVERIFY(!window.menuBar()->isVisible());

    // A bare Alt press and release, with no other key between them, is the tap that toggles the
    // menu bar.
    const auto tapAlt = [&] {
        QTest::keyPress(central, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(central, Qt::Key_Alt);
    };
    tapAlt();
    QTRY_VERIFY(window.menuBar()->isVisible());
    // Floating: the page keeps its place.
    QCOMPARE(central->geometry(), page);
    // Shown, the menu bar lies within the top strip, above kStripHeight, over the page rather than
    // pushing it down.
    QVERIFY(window.menuBar()->geometry().bottom() < WindowChrome::kStripHeight);
    tapAlt();
    QVERIFY(!window.menuBar()->isVisible());

    // Alt with another key (back, forward, any shortcut) never shows it.
    QTest::keyPress(central, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyClick(central, Qt::Key_Left, Qt::AltModifier);
    QTest::keyRelease(central, Qt::Key_Alt);
    QVERIFY(!window.menuBar()->isVisible());
    QCOMPARE(central->geometry(), page);

    // Shown, then a click elsewhere puts it away.
    tapAlt();
    QVERIFY(window.menuBar()->isVisible());
    QTest::mouseClick(central, Qt::LeftButton);
    QVERIFY(!window.menuBar()->isVisible());
}

// A hand-written main sets up the web engine and settings before the application object exists,
// which QTEST_MAIN would not allow.
int main(int argc, char *argv[])
{
    // Set before QApplication is built, as Qt WebEngine needs for shared OpenGL contexts.
    brenvox::registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Test mode sends QStandardPaths to test-only locations. The organisation and application
    // names give QSettings its own store for this test.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"brenvox-test"_s);
    QCoreApplication::setApplicationName(u"tst_WindowChrome"_s);
    tst_WindowChrome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowChrome.moc"
