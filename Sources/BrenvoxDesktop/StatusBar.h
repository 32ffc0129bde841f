#pragma once

#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace brenvox {

class AppCommands;
class LoginItem;
class Session;
class WebSession;

// The tray icon with the unread count and a menu of quick commands. On desktops without a tray
// the setting still reads and writes but nothing is shown.
class StatusBar : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)

public:
    // `target` must outlive the status bar.
    StatusBar(AppCommands *target, WebSession *web, Session *session, LoginItem *loginItem, QObject *parent = nullptr);
    ~StatusBar() override;

    // The "showMenuBarIcon" setting (true when absent).
    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    // Whether this desktop has a tray area at all.
    bool isTrayAvailable() const;

    // The quick items, also shown where a dock menu would be.
    void addQuickItems(QMenu *menu) const;

Q_SIGNALS:
    void visibleChanged(bool visible);
    void trayAvailableChanged(bool available);

private:
    AppCommands *m_target = nullptr;
    QPointer<WebSession> m_web;
    QPointer<Session> m_session;
    QPointer<LoginItem> m_loginItem;
    bool m_visible = true;
};

} // namespace brenvox
