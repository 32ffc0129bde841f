/*
 * Picks the one screen that the session's phase calls for and keeps it filling the view. The
 * constructor shares the icon cache and connects the session's phaseChanged signal to showPhase,
 * which it also calls once for the current phase. showPhase builds or picks a widget, and
 * showScreen swaps it in. The launching spinner and the workspace live as long as the view, while
 * each login or store-picker screen is made fresh and deleted once it is replaced.
 */
#include "shell/RootView.h"

#include "screens/LoginView.h"
#include "screens/ScreenTheme.h"
#include "screens/ScreenWidgets.h"
#include "session/Session.h"
#include "shell/StoreIconCache.h"
#include "shell/WorkspaceView.h"

#include <QVBoxLayout>

namespace brenvox {

RootView::RootView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setMinimumSize(theme::minimumWindowSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // Set before the cache becomes the shared icon source, so fetches made through it already
    // trust the extra certificates.
    StoreIconCache::instance().setTrustedCertificates(context.trustedCertificates);
    StoreIconSource::setShared(&StoreIconCache::instance());

    m_launching = new QWidget(this);
    auto *centre = new QVBoxLayout(m_launching);
    centre->addWidget(new Spinner(Spinner::Size::regular, m_launching), 0, Qt::AlignCenter);
    m_launching->hide();

    connect(context.session, &Session::phaseChanged, this, &RootView::showPhase);
    // Shows the phase the session is already in, since the connection above only covers later
    // changes.
    showPhase(context.session->phase());
}

RootView::~RootView() = default;

void RootView::showPhase(const SessionPhase &phase)
{
    switch (phase.kind()) {
    case SessionPhase::Kind::launching:
        showScreen(m_launching);
        break;
    case SessionPhase::Kind::loggedOut:
        showScreen(new LoginView(m_context.session, this));
        break;
    case SessionPhase::Kind::selecting:
        showScreen(new LoginStorePicker(m_context.session, phase.selectionToken(), phase.stores(), this));
        break;
    case SessionPhase::Kind::signedIn:
        // Made on the first sign-in, not before: the web engine starts only when it is needed.
        if (!m_workspace && m_context.web)
            m_workspace = new WorkspaceView(m_context, this);
        showScreen(m_workspace);
        break;
    }
}

void RootView::showScreen(QWidget *screen)
{
    // A repeated signedIn phase finds the workspace already current and does nothing.
    if (screen == m_current)
        return;
    if (m_current) {
        m_current->hide();
        // Login screens live only as long as their phase; they may be in their own slot now.
        if (m_current != m_launching && m_current != m_workspace)
            m_current->deleteLater();
    }
    m_current = screen;
    if (!screen)
        return;
    screen->setGeometry(rect());
    screen->show();
    screen->raise();
    // Keyboard users start in the screen's first control (the account field, the first store).
    if (screen != m_workspace) {
        // The walk stops when the chain leaves the screen. The first tab-focusable, enabled and
        // visible child gets focus, and a screen with none leaves focus untouched.
        for (QWidget *w = screen->nextInFocusChain(); w && screen->isAncestorOf(w); w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(screen)) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_current)
        m_current->setGeometry(rect());
}

} // namespace brenvox
