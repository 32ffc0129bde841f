#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

class QAbstractButton;
class QWidget;

namespace brenvox {

// What double-clicking a title bar does on this desktop.
enum class TitleBarAction { Zoom, Minimize, Lower, None };

// The chrome of the frameless main window: close, minimise and zoom buttons in the 64-point strip
// at the top (the page draws its own title area beneath them), resize grips along the edges,
// the strip itself as a title bar on our own screens (a press on its background moves the
// window, a double-click does the desktop's title-bar action), and that action for window:zoom.
class WindowChrome : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStripHeight = 64;
    static constexpr int kButtonX[3] = { 20, 40, 60 };
    static constexpr int kButtonSize = 16;
    static constexpr int kGripThickness = 6;

    // Makes window frameless (call before it is shown) and adds the buttons and grips. The
    // chrome is a child of window.
    explicit WindowChrome(QWidget *window);
    ~WindowChrome() override;

    // The chrome installed on window, if any.
    static WindowChrome *of(QWidget *window);

    // Top-left corner of button index (0 close, 1 minimise, 2 zoom) of the given height:
    // centred in the strip, halves rounded away from zero.
    static QPoint buttonOrigin(int index, int buttonHeight);

    // GNOME's org.gnome.desktop.wm.preferences action-double-click-titlebar value (quoted as
    // gsettings prints it, or not); unknown or empty values zoom.
    static TitleBarAction titleBarActionFromGnome(const QString &value);

    // Places the buttons again; does nothing in full screen.
    void layoutButtons();
    // Does what a title-bar double-click does here; windows without chrome zoom.
    static void zoom(QWidget *window);

    // Whether a press at `pos` (window coordinates) on `target` is one on the strip's background:
    // in the strip, on none of the controls, outside the web view (the page has its own title
    // area and says so with window:drag).
    bool isTitleBarPress(QWidget *target, QPoint pos) const;

    // The window manager's title bar and borders instead of ours: the drawn buttons, the grips
    // and the strip's moves give way. Applied to the shown window at once. Starts from the
    // setting; this does not write it.
    bool systemFrame() const { return m_systemFrame; }
    void setSystemFrame(bool on);
    static bool systemFrameSetting();
    static void setSystemFrameSetting(bool on);

    QList<QAbstractButton *> buttons() const;
    TitleBarAction titleBarAction() const { return m_action; }
    void setTitleBarAction(TitleBarAction action) { m_action = action; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool titleBarMouseEvent(QWidget *target, QEvent *event);
    void readDesktopSetting();
    void layoutGrips();
    void updateVisibility();

    QWidget *m_window;
    QList<QAbstractButton *> m_buttons;
    QList<QWidget *> m_grips;
    TitleBarAction m_action = TitleBarAction::Zoom;
    bool m_readingSetting = false;
    bool m_systemFrame = false;
};

} // namespace brenvox
