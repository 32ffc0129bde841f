#include "workspace/WorkspaceWebView.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWindow>

namespace brenvox {

WorkspaceWebView::WorkspaceWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    m_clock.start();
    const auto children = this->children();
    for (auto *child : children)
        watch(child);
}

WorkspaceWebView::~WorkspaceWebView() = default;

void WorkspaceWebView::watch(QObject *child)
{
    if (child && child->isWidgetType()) {
        child->removeEventFilter(this);
        child->installEventFilter(this);
    }
}

bool WorkspaceWebView::event(QEvent *event)
{
    // The engine replaces its render widget on a new page or renderer; follow it.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        watch(static_cast<QChildEvent *>(event)->child());
    return QWebEngineView::event(event);
}

bool WorkspaceWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Any mouse-down replaces the remembered one; only a left one can start a drag.
        m_leftHeld = mouse->button() == Qt::LeftButton;
        m_lastMouseDown = MouseDown { qobject_cast<QWidget *>(watched), mouse->position(), mouse->globalPosition(),
                                      mouse->modifiers(), m_clock.elapsed() };
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_leftHeld = false;
    }
    return QWebEngineView::eventFilter(watched, event);
}

bool WorkspaceWebView::hasRecentMouseDown() const
{
    return m_lastMouseDown && m_leftHeld && m_clock.elapsed() - m_lastMouseDown->at < kDragWindowLimitMs;
}

bool WorkspaceWebView::dragWindow()
{
    auto *handle = window() ? window()->windowHandle() : nullptr;
    if (!m_lastMouseDown || !handle || !hasRecentMouseDown())
        return false;
    const auto down = *m_lastMouseDown;
    m_lastMouseDown.reset();
    const bool moving = handle->startSystemMove();
    // The window manager takes the pointer and keeps the release; the page would otherwise
    // believe the button is still down.
    if (down.target) {
        QMouseEvent release(QEvent::MouseButtonRelease, down.localPos, down.globalPos, Qt::LeftButton, Qt::NoButton,
                            down.modifiers);
        QCoreApplication::sendEvent(down.target, &release);
    }
    return moving;
}

void WorkspaceWebView::followFullScreen(QWebEnginePage *page)
{
    connect(page, &QWebEnginePage::fullScreenRequested, this, &WorkspaceWebView::onFullScreenRequested);
}

void WorkspaceWebView::onFullScreenRequested(QWebEngineFullScreenRequest request)
{
    // An element in full screen fills the window, so the window goes full screen with it and
    // comes back only if the page put it there.
    request.accept();
    auto *window = this->window();
    if (!window)
        return;
    if (request.toggleOn()) {
        m_fullScreenForPage = !window->isFullScreen();
        if (m_fullScreenForPage)
            window->showFullScreen();
    } else if (m_fullScreenForPage) {
        m_fullScreenForPage = false;
        window->showNormal();
    }
}

void WorkspaceWebView::leavePageFullScreen()
{
    if (!m_fullScreenForPage)
        return;
    m_fullScreenForPage = false;
    if (auto *window = this->window())
        window->showNormal();
}

} // namespace brenvox
