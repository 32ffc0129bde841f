#include "shell/WindowCommands.h"

#include "platform/WindowActivation.h"
#include "shell/FieldEditing.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace brenvox {
namespace {

WindowCommands::WebEditor &webEditor()
{
    static WindowCommands::WebEditor editor;
    return editor;
}

// Back to normal when in the state, else into it.
void toggle(QWidget *window, bool inState, void (QWidget::*enter)())
{
    if (inState)
        window->showNormal();
    else
        (window->*enter)();
}

} // namespace

WindowCommands::WindowCommands(QObject *parent)
    : QObject(parent)
{
}

void WindowCommands::keepActivationToken(const ActivationToken &token)
{
    m_activation = token;
    // The launch's links and actions are handled before the event loop turns; a token that none
    // of them used must not lend a later, unrelated request the user's launch.
    QTimer::singleShot(0, this, [this] { m_activation = {}; });
}

void WindowCommands::bringForward()
{
    if (m_main)
        activateWindow(m_main, std::exchange(m_activation, {}));
}

void WindowCommands::hideMainWindow()
{
    if (m_main)
        m_main->hide();
}

void WindowCommands::toggleFullScreen()
{
    if (m_main)
        toggle(m_main, m_main->isFullScreen(), &QWidget::showFullScreen);
}

QWidget *WindowCommands::frontWindow() const
{
    // A viewer or a dialog in front, else the main window (also when a menu of it is open).
    if (QWidget *active = QApplication::activeWindow())
        return active;
    return m_main;
}

void WindowCommands::minimize()
{
    if (auto *window = frontWindow())
        window->showMinimized();
}

void WindowCommands::zoom()
{
    if (auto *window = frontWindow())
        toggle(window, window->isMaximized(), &QWidget::showMaximized);
}

void WindowCommands::close()
{
    if (auto *window = frontWindow())
        window->close();
}

void WindowCommands::setWebEditor(WebEditor editor)
{
    webEditor() = std::move(editor);
}

void WindowCommands::edit(EditCommand command)
{
    // The focused field or page does it, as its own key would; pages and fields take their
    // editing keys before the menu's shortcuts, so this runs for menu clicks.
    QWidget *focus = QApplication::focusWidget();
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (webEditor() && webEditor()(w, command))
            return;
    }
    // The fields of our own screens.
    editField(focus, command);
}

} // namespace brenvox
