#pragma once

#include "AppLink.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

namespace brenvox {

class AppCommands;
class LastPage;
class Session;
class SingleInstance;
class Workspace;
class WindowCommands;

// Where addresses from outside lead: brenvox:// app links (from the command line or a later
// launch), clicks on delivered notifications, the desktop actions of our .desktop file and LINE
// Login's callback. A link that comes while signed out waits for the next sign-in.
class LinkRouter : public QObject
{
    Q_OBJECT

public:
    // `commands` must outlive the router; the others are followed while they live.
    LinkRouter(AppCommands *commands, WindowCommands *windows, Session *session, Workspace *web, LastPage *lastPage,
               QObject *parent = nullptr);

    // Routes what a later `brenvox` process forwards: its launch token, links and actions.
    void attach(SingleInstance *instance);

    // Deep links: the last link the rules accept wins.
    void openUrls(const QList<QUrl> &urls);
    // brenvox-desktop:// addresses: desktop actions, else LINE Login callbacks.
    void openDesktopUrl(const QUrl &url);
    // A click on a delivered notification.
    void openFromNotification(qint64 storeId, const QString &path, qint64 id);
    // The sign-in is done: the link that waited for it wins over the page the user was on.
    void openPendingLink();

    std::optional<AppLink> pendingLink() const { return m_pendingLink; }

private:
    bool isSignedIn() const;
    void open(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId);
    void runDesktopAction(const QUrl &url);

    AppCommands *m_commands;
    QPointer<WindowCommands> m_windows;
    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    QPointer<LastPage> m_lastPage;
    std::optional<AppLink> m_pendingLink;
};

} // namespace brenvox
