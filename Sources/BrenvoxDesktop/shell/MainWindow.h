#pragma once

#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

namespace brenvox {

class WindowChrome;

// The one main window: frameless with our own title-bar buttons, the page drawn up to its top
// edge. Closing it only hides it. Its frame is kept in the settings under "main". The menu bar
// is not part of the layout: it is exported where the desktop shows menus globally, else hidden
// and floated over the top of the window by a tap of Alt alone (as browsers do; Alt with
// another key never shows it), so it never moves the page. Its shortcuts work either way.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    WindowChrome *chrome() const { return m_chrome; }
    // Our floating bar; QMainWindow's own would take a row of the layout.
    QMenuBar *menuBar() const { return m_menuBar; }

    // Centres the window on its screen, then takes the frame saved by an earlier run, if any.
    void placeOnScreen();
    void saveFrame();
    // From now on a close really closes (the process is ending).
    void allowClose() { m_closing = true; }

    // Adds the actions of every menu of the bar to the window itself, so that their shortcuts
    // work while the bar is hidden.
    void adoptMenuShortcuts();

    // Call before the window is first shown when the web view comes right away. Qt chooses the
    // kind of native window when it creates it, from the widgets inside it then; the web view's
    // render widget arriving later makes Qt replace the native window (a new X window: a
    // flicker, the focus lost). A hidden widget of the same kind from the start keeps it; the
    // price is the OpenGL set-up before the first paint, so the login screen goes without. Qt
    // Quick's software renderer (no GPU) needs none.
    void prepareForWebContent();
    bool preparedForWebContent() const { return m_webContentProbe != nullptr; }

    bool framePainted() const { return m_framePainted; }

Q_SIGNALS:
    void fullScreenChanged(bool fullScreen);
    // Once, after the first frame reached the screen.
    void firstFramePainted();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showMenuBar(bool show);
    void placeMenuBar();
    void menuClosed();

    WindowChrome *m_chrome;
    QMenuBar *m_menuBar;
    QWidget *m_webContentProbe = nullptr;
    QTimer m_saveTimer;
    bool m_closing = false;
    bool m_wasFullScreen = false;
    bool m_framePainted = false;
    // Alt is down and nothing else happened since: its release toggles the bar.
    bool m_altTap = false;
};

} // namespace brenvox
