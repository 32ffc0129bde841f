/*
 * Gives a frameless main window its own chrome: three drawn title-bar buttons, eight invisible
 * resize grips, and a 64-point top strip that acts as a title bar. The constructor builds these
 * and installs itself as an event filter on the window and on the whole application, so a press on
 * any child widget inside the strip can become a system move or the double-click action. Resize,
 * show and window-state events re-run layout and visibility, and all of the chrome gives way when
 * the system frame is on or the window is full screen. The double-click action is read
 * asynchronously from gsettings through a child QProcess and read again after each use; until a
 * read succeeds it stays Zoom.
 */
#include "shell/WindowChrome.h"

#include "SettingsKeys.h"
#include "StoredSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QSettings>
#include <QWidget>
#include <QWindow>
#include <cmath>

using namespace Qt::StringLiterals;

namespace brenvox {
namespace {

// The order is an index: the accessible names, the colours and buttonOrigin's x positions are all
// looked up by int(role), so reordering the enumerators changes all three.
enum class ButtonRole { Close, Minimize, Zoom };

// A round title-bar button in the colours people know from the other desktop; the symbol
// shows while the pointer is over it.
class TitleBarButton : public QAbstractButton
{
public:
    TitleBarButton(ButtonRole role, QWidget *parent)
        : QAbstractButton(parent)
        , m_role(role)
    {
        // A fixed size keeps buttonOrigin's centring exact, since it centres by the button's
        // height; NoFocus stops a click from taking focus away from the field or page that had it.
        setFixedSize(WindowChrome::kButtonSize, WindowChrome::kButtonSize);
        setFocusPolicy(Qt::NoFocus);
        // Without WA_Hover, Qt sends no HoverEnter or HoverLeave, and the symbol would never
        // appear or disappear.
        setAttribute(Qt::WA_Hover);
        static const char *const names[] = { "關閉", "最小化", "縮放" };
        setAccessibleName(QString::fromUtf8(names[int(role)]));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        static const QColor colours[]
            = { QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40) };
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 2 on each side: a 16-point button gives a 12-point circle, so r below is 12 /
        // 4.5 ≈ 2.67 and each symbol stroke spans about 5.3 points.
        const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(colours[int(m_role)].darker(120), 0.5));
        p.setBrush(isDown() ? colours[int(m_role)].darker(115) : colours[int(m_role)]);
        p.drawEllipse(circle);
        if (!underMouse())
            return;
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
        const auto c = circle.center();
        const qreal r = circle.width() / 4.5;
        switch (m_role) {
        case ButtonRole::Close:
            p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case ButtonRole::Minimize:
            p.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
            break;
        case ButtonRole::Zoom:
            p.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
            p.drawLine(c + QPointF(0, -r), c + QPointF(0, r));
            break;
        }
    }

    bool event(QEvent *e) override
    {
        // A change of hover state alone does not repaint, so the symbol's visibility would lag
        // without this update().
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(e);
    }

private:
    ButtonRole m_role;
};

// An invisible strip along an edge or corner of the frameless window that resizes it.
class ResizeGrip : public QWidget
{
public:
    ResizeGrip(Qt::Edges edges, QWidget *parent)
        : QWidget(parent)
        , m_edges(edges)
    {
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        // Corners get a diagonal cursor: top-left and bottom-right use SizeFDiag, the other two
        // SizeBDiag; single edges get a horizontal or vertical cursor.
        if (horizontal && vertical) {
            const bool mainDiagonal
                = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
            setCursor(mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else {
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
    }

    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The window manager does the resizing; before the native window exists there is no
        // handle, and the press is ignored.
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(m_edges);
    }

private:
    Qt::Edges m_edges;
};

} // namespace

WindowChrome::WindowChrome(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // Read before the flag is set, so a stored choice of the system title bar never makes the
    // window frameless.
    m_systemFrame = systemFrameSetting();
    window->setWindowFlag(Qt::FramelessWindowHint, !m_systemFrame);

    auto *close = new TitleBarButton(ButtonRole::Close, window);
    auto *minimize = new TitleBarButton(ButtonRole::Minimize, window);
    auto *zoom = new TitleBarButton(ButtonRole::Zoom, window);
    m_buttons = { close, minimize, zoom };
    connect(close, &QAbstractButton::clicked, window, &QWidget::close);
    connect(minimize, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    // The zoom button always toggles maximising; only a double-click on the strip follows the
    // desktop's title-bar action.
    connect(zoom, &QAbstractButton::clicked, window,
            [window] { window->isMaximized() ? window->showNormal() : window->showMaximized(); });

    const Qt::Edges edges[] = { Qt::TopEdge,
                                Qt::BottomEdge,
                                Qt::LeftEdge,
                                Qt::RightEdge,
                                Qt::TopEdge | Qt::LeftEdge,
                                Qt::TopEdge | Qt::RightEdge,
                                Qt::BottomEdge | Qt::LeftEdge,
                                Qt::BottomEdge | Qt::RightEdge };
    for (const auto e : edges)
        m_grips.append(new ResizeGrip(e, window));

    // The window's own filter drives layout on resize, show, state changes and new children.
    window->installEventFilter(this);
    // Presses go to whatever widget is under the pointer; the strip is seen across all of them.
    qApp->installEventFilter(this);
    layoutButtons();
    layoutGrips();
    updateVisibility();
    readDesktopSetting();
}

bool WindowChrome::systemFrameSetting()
{
    // A missing or unreadable stored value means our own chrome.
    return storedBool(QSettings().value(SettingsKeys::useSystemTitleBar)).value_or(false);
}

void WindowChrome::setSystemFrameSetting(bool on)
{
    QSettings().setValue(SettingsKeys::useSystemTitleBar, on);
}

void WindowChrome::setSystemFrame(bool on)
{
    if (on == m_systemFrame)
        return;
    m_systemFrame = on;
    Qt::WindowFlags flags = m_window->windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, !on);
    // Through the native window, which changes its decoration hints in place: setting the
    // widget's flags would replace the native window, and the web view and the focus with it.
    m_window->overrideWindowFlags(flags);
    // Before the window is first shown there is no native window, and the overridden widget flags
    // are used when it is created.
    if (QWindow *handle = m_window->windowHandle())
        handle->setFlags(flags);
    updateVisibility();
    layoutButtons();
    layoutGrips();
}

WindowChrome::~WindowChrome()
{
    // A settings read still running when the window goes has nobody left to tell.
    const auto processes = findChildren<QProcess *>();
    for (auto *process : processes) {
        // Disconnecting first keeps the finished handler, which captures this, from running during
        // destruction; each process gets up to 200 ms to end.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(200);
    }
}

WindowChrome *WindowChrome::of(QWidget *window)
{
    // Only direct children are searched, so a chrome installed on another widget inside the window
    // is not found.
    return window ? window->findChild<WindowChrome *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QPoint WindowChrome::buttonOrigin(int index, int buttonHeight)
{
    // Example: a 16-point button gives (64 − 16) / 2 = 24, so the close button sits at (20, 24); a
    // 15-point one gives 24.5, rounded to 25.
    const double y = (kStripHeight - buttonHeight) / 2.0;
    // Indexes outside 0–2 are clamped to the close or zoom position.
    return QPoint(kButtonX[qBound(0, index, 2)], int(std::lround(y)));
}

TitleBarAction WindowChrome::titleBarActionFromGnome(const QString &value)
{
    // trimmed() drops the line break after the printed value; the quotes are stripped only when
    // there are two of them, so a lone quote stays as it is and zooms.
    auto v = value.trimmed();
    if (v.size() >= 2 && v.startsWith(u'\'') && v.endsWith(u'\''))
        v = v.mid(1, v.size() - 2);
    if (v == "minimize"_L1)
        return TitleBarAction::Minimize;
    if (v == "none"_L1)
        return TitleBarAction::None;
    if (v == "lower"_L1)
        return TitleBarAction::Lower;
    return TitleBarAction::Zoom;
}

void WindowChrome::layoutButtons()
{
    // In full screen the buttons are hidden, so they are not moved.
    if (m_window->isFullScreen())
        return;
    for (int i = 0; i < m_buttons.size(); ++i) {
        auto *button = m_buttons.at(i);
        button->move(buttonOrigin(i, button->height()));
        button->raise();
    }
}

void WindowChrome::layoutGrips()
{
    // Example for 800 × 600: t = 6 and corner = 12; the top grip is (12, 0, 776, 6), the top-right
    // corner (788, 0, 12, 12); edge grips stop where the 12 × 12 corner squares begin.
    const int t = kGripThickness;
    const int corner = 2 * t;
    const int w = m_window->width();
    const int h = m_window->height();
    for (auto *widget : std::as_const(m_grips)) {
        // m_grips holds only the ResizeGrips made in the constructor.
        const auto edges = static_cast<ResizeGrip *>(widget)->edges();
        QRect r;
        if (edges == Qt::TopEdge)
            r = QRect(corner, 0, w - 2 * corner, t);
        else if (edges == Qt::BottomEdge)
            r = QRect(corner, h - t, w - 2 * corner, t);
        else if (edges == Qt::LeftEdge)
            r = QRect(0, corner, t, h - 2 * corner);
        else if (edges == Qt::RightEdge)
            r = QRect(w - t, corner, t, h - 2 * corner);
        else
            r = QRect((edges & Qt::LeftEdge) ? 0 : w - corner, (edges & Qt::TopEdge) ? 0 : h - corner, corner, corner);
        widget->setGeometry(r);
        widget->raise();
    }
    // The buttons stay above the grips in the top-left corner.
    for (auto *button : std::as_const(m_buttons))
        button->raise();
}

void WindowChrome::updateVisibility()
{
    const bool fullScreen = m_window->isFullScreen();
    for (auto *button : std::as_const(m_buttons))
        button->setVisible(!fullScreen && !m_systemFrame);
    // Maximised windows keep their buttons but lose the grips, since there is nothing to resize.
    const bool resizable = !fullScreen && !m_window->isMaximized() && !m_systemFrame;
    for (auto *grip : std::as_const(m_grips))
        grip->setVisible(resizable);
}

bool WindowChrome::isTitleBarPress(QWidget *target, QPoint pos) const
{
    // pos is in the window's coordinates; only rows 0–63 belong to the strip.
    if (!target || target->window() != m_window || m_window->isFullScreen() || m_systemFrame || pos.y() < 0
        || pos.y() >= kStripHeight)
        return false;
    // Any ancestor between the target and the window that is a control, the web view, a grip or
    // able to take focus keeps the press for itself.
    for (QWidget *w = target; w && w != m_window; w = w->parentWidget()) {
        // Anything the user works with, and the page, keeps its presses.
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QMenuBar *>(w) || w->inherits("QWebEngineView")
            || w->inherits("QAbstractSlider") || w->inherits("QAbstractSpinBox") || w->inherits("QComboBox")
            || w->inherits("QAbstractItemView") || w->focusPolicy() != Qt::NoFocus || m_grips.contains(w))
            return false;
    }
    return true;
}

bool WindowChrome::titleBarMouseEvent(QWidget *target, QEvent *event)
{
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Without a native window there is nothing to move, so the press goes on to its target.
    if (mouse->button() != Qt::LeftButton || !m_window->windowHandle())
        return false;
    // The event's position is relative to target, not to the window.
    const QPoint pos = target->mapTo(m_window, mouse->position().toPoint());
    if (!isTitleBarPress(target, pos))
        return false;
    if (event->type() == QEvent::MouseButtonDblClick) {
        zoom(m_window);
        return true;
    }
    // Without a window manager that moves windows the press stays an ordinary press.
    return m_window->windowHandle()->startSystemMove();
}

bool WindowChrome::eventFilter(QObject *watched, QEvent *event)
{
    // The application-wide filter sees presses on every widget; returning true swallows the press
    // so the target never gets it.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && watched->isWidgetType()) {
        auto *target = static_cast<QWidget *>(watched);
        if (target->window() == m_window && titleBarMouseEvent(target, event))
            return true;
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            layoutButtons();
            layoutGrips();
            break;
        case QEvent::WindowStateChange:
            updateVisibility();
            layoutButtons();
            layoutGrips();
            break;
        case QEvent::ChildAdded:
            // A central widget set later would cover the chrome.
            QMetaObject::invokeMethod(this, &WindowChrome::layoutGrips, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowChrome::readDesktopSetting()
{
    // At most one gsettings read runs at a time; requests during a read are dropped.
    if (m_readingSetting)
        return;
    m_readingSetting = true;
    auto *process = new QProcess(this);
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        m_readingSetting = false;
        // A non-zero exit or a crash keeps the previous action.
        if (status == QProcess::NormalExit && exitCode == 0)
            m_action = titleBarActionFromGnome(QString::fromUtf8(process->readAllStandardOutput()));
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // No gsettings (or no GNOME schema): keep zooming.
        if (error == QProcess::FailedToStart) {
            m_readingSetting = false;
            process->deleteLater();
        }
    });
    process->start(u"gsettings"_s,
                   { u"get"_s, u"org.gnome.desktop.wm.preferences"_s, u"action-double-click-titlebar"_s });
}

void WindowChrome::zoom(QWidget *window)
{
    if (!window)
        return;
    auto *chrome = of(window);
    // The action comes from the last completed read; the read started below only affects later
    // double-clicks.
    const auto action = chrome ? chrome->m_action : TitleBarAction::Zoom;
    // The setting may change while we run; the next request sees the new value.
    if (chrome)
        chrome->readDesktopSetting();
    switch (action) {
    case TitleBarAction::Minimize:
        window->showMinimized();
        break;
    case TitleBarAction::Lower:
        window->lower();
        break;
    case TitleBarAction::None:
        break;
    case TitleBarAction::Zoom:
        window->isMaximized() ? window->showNormal() : window->showMaximized();
        break;
    }
}

QList<QAbstractButton *> WindowChrome::buttons() const
{
    // The buttons in close, minimise, zoom order, matching buttonOrigin's indexes.
    return m_buttons;
}

} // namespace brenvox
