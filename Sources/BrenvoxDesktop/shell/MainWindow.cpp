#include "shell/MainWindow.h"

#include "SettingsKeys.h"
#include "screens/ScreenTheme.h"
#include "shell/WindowChrome.h"
#include "shell/WorkspaceModuleLoader.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace brenvox {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_chrome(new WindowChrome(this))
    , m_menuBar(new QMenuBar(this))
{
    setWindowTitle(u"brenvox"_s);
    setMinimumSize(theme::minimumWindowSize);
    resize(theme::mainWindowSize);
    // Moves and resizes come in bursts; the frame is written once they settle.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(500);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::saveFrame);
    m_menuBar->hide();
    // Alt anywhere in the application, also inside the web view's own widgets.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

void MainWindow::placeOnScreen()
{
    resize(theme::mainWindowSize);
    if (const auto *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), theme::mainWindowSize);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    const auto saved = QSettings().value(SettingsKeys::mainWindowFrame).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);
}

void MainWindow::prepareForWebContent()
{
    // Too late once the native window exists.
    if (m_webContentProbe || testAttribute(Qt::WA_WState_Created))
        return;
    // Qt Quick's software renderer paints into the window's own buffer, so its widgets never
    // change the kind of native window: nothing to prepare, and Qt Quick comes with the module.
    if (qgetenv("QT_QUICK_BACKEND") == "software")
        return;
    // Composited from a texture like the engine's render widget; never shown, never rendered.
    // Its library brings Qt Quick, which a start without a stored sign-in never maps.
    m_webContentProbe = WorkspaceModuleLoader::createWebContentProbe(this);
    if (!m_webContentProbe)
        return;
    m_webContentProbe->setObjectName(u"webContentProbe"_s);
    m_webContentProbe->resize(1, 1);
    m_webContentProbe->hide();
}

void MainWindow::saveFrame()
{
    m_saveTimer.stop();
    QSettings().setValue(SettingsKeys::mainWindowFrame, saveGeometry());
}

void MainWindow::adoptMenuShortcuts()
{
    // A hidden menu bar disables the shortcuts of its menus; actions of the window itself stay
    // active. One action object keeps one shortcut, so nothing fires twice.
    const auto barItems = menuBar()->actions();
    for (auto *barItem : barItems) {
        auto *menu = barItem->menu();
        if (!menu)
            continue;
        for (auto *action : menu->actions()) {
            if (!action->shortcuts().isEmpty() && !actions().contains(action))
                addAction(action);
        }
        connect(menu, &QMenu::aboutToHide, this, &MainWindow::menuClosed, Qt::UniqueConnection);
    }
    showMenuBar(false);
}

void MainWindow::menuClosed()
{
    showMenuBar(false);
}

void MainWindow::showMenuBar(bool show)
{
    // A global menu shows the menus elsewhere; the bar in the window then never shows.
    if (m_menuBar->isNativeMenuBar())
        return;
    if (!show && m_menuBar->activeAction() && m_menuBar->activeAction()->menu()
        && m_menuBar->activeAction()->menu()->isVisible())
        return;
    if (show)
        placeMenuBar();
    m_menuBar->setVisible(show);
    if (show)
        m_menuBar->raise();
}

void MainWindow::placeMenuBar()
{
    // Beside the drawn buttons, over the page's title area.
    const int x = isFullScreen() ? 0 : WindowChrome::kButtonX[2] + WindowChrome::kButtonSize + 12;
    const QSize size = m_menuBar->sizeHint();
    m_menuBar->setGeometry(x, (WindowChrome::kStripHeight - size.height()) / 2, qMin(size.width(), width() - x),
                           size.height());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The process keeps running for notifications; the same window comes back later.
    hide();
    event->ignore();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const bool fullScreen = isFullScreen();
    if (fullScreen == m_wasFullScreen)
        return;
    m_wasFullScreen = fullScreen;
    if (!fullScreen)
        m_chrome->layoutButtons();
    Q_EMIT fullScreenChanged(fullScreen);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        saveFrame();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (isVisible())
        m_saveTimer.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_menuBar->isVisible())
        placeMenuBar();
    if (isVisible())
        m_saveTimer.start();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Every widget in a chain sees the same event: react once, to the window's own copy or the
    // first one that reaches the filter.
    switch (event->type()) {
    case QEvent::Expose:
        // The native window paints its first exposure right after this filter, then the queued
        // signal follows.
        if (!m_framePainted && watched == windowHandle() && windowHandle()->isExposed()) {
            m_framePainted = true;
            QMetaObject::invokeMethod(this, &MainWindow::firstFramePainted, Qt::QueuedConnection);
        }
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->isAutoRepeat())
            break;
        if (key->key() == Qt::Key_Alt && event->type() == QEvent::KeyPress)
            m_altTap = isActiveWindow();
        else if (key->key() != Qt::Key_Alt)
            m_altTap = false;
        if (key->key() == Qt::Key_Escape && m_menuBar->isVisible() && !m_menuBar->activeAction())
            showMenuBar(false);
        break;
    }
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Alt && !key->isAutoRepeat() && m_altTap) {
            m_altTap = false;
            if (isActiveWindow())
                showMenuBar(!m_menuBar->isVisible());
        }
        break;
    }
    case QEvent::MouseButtonPress:
        m_altTap = false;
        // A click anywhere else puts the bar away, as a click beside an open menu does.
        if (m_menuBar->isVisible() && watched->isWidgetType()
            && !m_menuBar->isAncestorOf(static_cast<QWidget *>(watched)) && watched != m_menuBar
            && !qobject_cast<QMenu *>(watched))
            showMenuBar(false);
        break;
    case QEvent::ApplicationDeactivate:
        // The release may go to another window.
        m_altTap = false;
        showMenuBar(false);
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace brenvox
