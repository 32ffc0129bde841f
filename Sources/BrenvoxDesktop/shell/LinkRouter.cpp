/*
 * Routes addresses that reach the app from outside to the window, the workspace or the session's
 * LINE presenter. attach() connects what a later process forwards. App links are parsed, and while
 * signed out the last accepted one waits in m_pendingLink until openPendingLink() runs after
 * sign-in. Notification clicks open something only while signed in, and desktop-action URLs map
 * onto a fixed command table.
 */
#include "shell/LinkRouter.h"

#include "DesktopAction.h"
#include "session/LineLogin.h"
#include "session/Session.h"
#include "shell/AppCommands.h"
#include "shell/SingleInstance.h"
#include "shell/WindowCommands.h"
#include "workspace/LastPage.h"
#include "workspace/Workspace.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace brenvox {

LinkRouter::LinkRouter(AppCommands *commands, WindowCommands *windows, Session *session, Workspace *web,
                       LastPage *lastPage, QObject *parent)
    : QObject(parent)
    , m_commands(commands)
    , m_windows(windows)
    , m_session(session)
    , m_web(web)
    , m_lastPage(lastPage)
{
}

void LinkRouter::attach(SingleInstance *instance)
{
    if (m_windows)
        connect(instance, &SingleInstance::activationTokenReceived, m_windows, &WindowCommands::keepActivationToken);
    connect(instance, &SingleInstance::activationRequested, this, [this] { m_commands->showMainWindow(); });
    connect(instance, &SingleInstance::appLinksReceived, this, &LinkRouter::openUrls);
    connect(instance, &SingleInstance::lineCallbackReceived, this, &LinkRouter::openDesktopUrl);
}

bool LinkRouter::isSignedIn() const
{
    return m_session && m_session->phase().is(SessionPhase::Kind::signedIn);
}

void LinkRouter::open(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId)
{
    // What the user asked for now wins over the page they were on last time.
    if (m_lastPage)
        m_lastPage->cancelRestore();
    if (m_web)
        m_web->openTarget(storeId, path, notificationId);
}

void LinkRouter::openUrls(const QList<QUrl> &urls)
{
    std::optional<AppLink> link;
    // Each URL that parses replaces the one before, so the last valid link wins; for example,
    // [bad, A, B] gives B.
    for (const auto &url : urls) {
        if (auto parsed = parseAppLink(url))
            link = parsed;
    }
    if (!link)
        return;
    // The window comes forward for any valid link, even one without a path or one that arrives
    // while signed out.
    m_commands->showMainWindow();
    if (!link->path)
        return;
    if (isSignedIn()) {
        open(link->storeId, *link->path, std::nullopt);
        return;
    }
    // Signed out: the link waits for openPendingLink(), and a newer link replaces an older one.
    m_pendingLink = link;
}

void LinkRouter::openPendingLink()
{
    if (!m_pendingLink)
        return;
    if (m_lastPage)
        m_lastPage->cancelRestore();
    // std::exchange clears the pending link before it is opened, so it is used at most once, even
    // when the sign-in check below fails.
    const auto link = *std::exchange(m_pendingLink, std::nullopt);
    if (isSignedIn() && link.path && m_web)
        m_web->openTarget(link.storeId, *link.path, std::nullopt);
}

void LinkRouter::openFromNotification(qint64 storeId, const QString &path, qint64 id)
{
    m_commands->showMainWindow();
    // A click while signed out opens nothing, also not after the next sign-in.
    if (isSignedIn() && m_web)
        open(storeId, path, id);
}

void LinkRouter::openDesktopUrl(const QUrl &url)
{
    // Host "action" marks desktop actions. Any other host goes to the LINE Login callback, and it
    // is dropped when the session has no presenter.
    if (url.host() == u"action"_s) {
        runDesktopAction(url);
        return;
    }
    if (m_session && m_session->linePresenter())
        m_session->linePresenter()->deliverCallback(url);
}

void LinkRouter::runDesktopAction(const QUrl &url)
{
    // The desktop actions are commands of the table. Any other name on this path is ignored; it
    // is never a LINE callback.
    static constexpr std::pair<DesktopAction, const Command *> commands[] = {
        { DesktopAction::show, &Commands::open },
        { DesktopAction::settings, &Commands::settings },
        { DesktopAction::notifications, &Commands::notifications },
        { DesktopAction::stores, &Commands::storePicker },
    };
    // An action that matches no table entry runs nothing.
    const auto action = desktopActionFor(url);
    for (const auto &[name, command] : commands) {
        if (action == name)
            command->run(*m_commands);
    }
}

} // namespace brenvox
