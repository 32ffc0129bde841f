#pragma once

#include "InstanceMessage.h"
#include "shell/AppCommands.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace brenvox {

// What the window and edit menus and an activation do to our windows: bring the main window
// forward (with the token of the launch that asked), hide it or toggle its full screen; minimise,
// zoom or close the window in front; the edit commands for the focused field or page.
class WindowCommands : public QObject
{
    Q_OBJECT

public:
    explicit WindowCommands(QObject *parent = nullptr);

    void setMainWindow(QWidget *window) { m_main = window; }

    // A later launch's token, for the window it brings forward; dropped once that launch's
    // message has been handled.
    void keepActivationToken(const ActivationToken &token);
    void bringForward();

    void hideMainWindow();
    void toggleFullScreen();
    void minimize();
    void zoom();
    void close();
    static void edit(EditCommand command);
    // What carries out an edit command in a web view: it answers whether `widget` is one. Set
    // once the web engine is loaded; until then no widget is.
    using WebEditor = std::function<bool(QWidget *widget, EditCommand command)>;
    static void setWebEditor(WebEditor editor);

private:
    QWidget *frontWindow() const;

    QPointer<QWidget> m_main;
    ActivationToken m_activation;
};

} // namespace brenvox
