// Stand-in until the tray item lands: nothing is shown.
#include "StatusBar.h"

#include "LoginItem.h"
#include "Session.h"
#include "WebSession.h"

namespace brenvox {

StatusBar::StatusBar(AppCommands *target, WebSession *web, Session *session, LoginItem *loginItem, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_web(web)
    , m_session(session)
    , m_loginItem(loginItem)
{
}

StatusBar::~StatusBar() = default;

// The value is stored and announced, but nothing is drawn from it.
void StatusBar::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    // Emitted only on a real change, so property bindings do not loop.
    Q_EMIT visibleChanged(visible);
}

bool StatusBar::isTrayAvailable() const
{
    // No desktop reports a tray area here, so the visible setting is kept but shows nothing.
    return false;
}

// Adds nothing, and the menu pointer is never read.
void StatusBar::addQuickItems(QMenu *) const { }

} // namespace brenvox
