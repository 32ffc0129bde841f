#pragma once

#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QWebEngineView>
#include <optional>

class QWebEngineFullScreenRequest;

namespace brenvox {

// The workspace's web view. It remembers the last mouse-down so that the page can ask to drag
// the window by an area of the page that serves as its title bar (window:drag), and takes its
// window into full screen with an element of the page that asks for it.
class WorkspaceWebView : public QWebEngineView
{
    Q_OBJECT

public:
    // A drag request is honoured only this long after the mouse-down.
    static constexpr qint64 kDragWindowLimitMs = 1000;

    explicit WorkspaceWebView(QWidget *parent = nullptr);
    ~WorkspaceWebView() override;

    // Moves the window with the mouse when the left button went down in the view less than a
    // second ago and is still held; then tells the page the button was released (the window
    // manager keeps the release). False when nothing happened.
    bool dragWindow();

    bool hasRecentMouseDown() const;

    // Honours `page`'s full-screen requests from now on.
    void followFullScreen(QWebEnginePage *page);
    // The page that took the window into full screen is going and will never give it back.
    void leavePageFullScreen();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct MouseDown
    {
        QPointer<QWidget> target;
        QPointF localPos;
        QPointF globalPos;
        Qt::KeyboardModifiers modifiers;
        qint64 at = 0;
    };

    void watch(QObject *child);
    void onFullScreenRequested(QWebEngineFullScreenRequest request);

    // Input goes to the engine's render widget (the focus proxy), not to the view itself.
    std::optional<MouseDown> m_lastMouseDown;
    bool m_leftHeld = false;
    QElapsedTimer m_clock;
    // The window went full screen for the page (not by the user's own choice before).
    bool m_fullScreenForPage = false;
};

} // namespace brenvox
