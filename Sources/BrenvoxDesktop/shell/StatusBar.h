#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;

namespace brenvox {

class AppCommands;
class DownloadList;
class LoginItem;
class Session;

// The tray icon with the unread count and a menu of quick commands. On desktops without a tray
// the setting still reads and writes but nothing is shown.
//
// The item (a QSystemTrayIcon: a StatusNotifierItem where the desktop runs a watcher, an XEmbed
// icon otherwise) exists exactly while `visible` is on and the desktop has a tray. Trays show no
// title text, so the count is painted into our own bell icon.
class StatusBar : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibleChanged)

public:
    // `target` must outlive the status bar. The unread count comes from any object with
    // badgeCount() and badgeCountChanged: the workspace controller, or a stand-in in tests.
    template<typename UnreadSource>
    StatusBar(AppCommands *target, UnreadSource *unread, Session *session, LoginItem *loginItem,
              QObject *parent = nullptr)
        : StatusBar(
            target, unread, [unread] { return unread->badgeCount(); }, session, loginItem, parent)
    {
        if (unread)
            connect(unread, &UnreadSource::badgeCountChanged, this, &StatusBar::countChanged);
    }
    // Without an unread count (tests of the menu's other items).
    StatusBar(AppCommands *target, std::nullptr_t, Session *session, LoginItem *loginItem, QObject *parent = nullptr)
        : StatusBar(target, nullptr, {}, session, loginItem, parent)
    {
    }
    ~StatusBar() override;

    // The "showMenuBarIcon" setting (true when absent).
    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    // Whether this desktop has a tray area at all.
    bool isTrayAvailable() const;

    // The quick items, also shown where a dock menu would be.
    void addQuickItems(QMenu *menu) const;

    // The tray item while it is shown, else null.
    QSystemTrayIcon *trayIcon() const { return m_item.get(); }
    // The unread count the item shows.
    int count() const { return m_count; }

    // What the item shows for a count: the label painted into the icon ("" below 1, "7", "99+"
    // from 100 on), the tool tip, and the icon itself (drawn at whatever size the tray asks for).
    static QString label(int count);
    static QString toolTip(int count);
    static QIcon icon(int count);

    // The alert mark of a lost sign-in: a "!" badge on the bell in place of the count, the
    // notice in the tool tip and at the top of the menu.
    bool alert() const { return m_alert; }
    void setAlert(bool alert);
    static QIcon icon(int count, bool alert);

    // Running and recent downloads are listed in the menu; null lists none.
    void setDownloads(DownloadList *downloads);
    // The running downloads with their percent, and the recent files with "顯示於資料夾".
    void addDownloadItems(QMenu *menu) const;

Q_SIGNALS:
    void visibleChanged(bool visible);
    void trayAvailableChanged(bool available);

private Q_SLOTS:
    // A StatusNotifierWatcher came or went, or its host did (QtDBus connects signals by slot name).
    void checkTrayAvailable();
    void countChanged();

private:
    StatusBar(AppCommands *target, QObject *unread, std::function<int()> readCount, Session *session,
              LoginItem *loginItem, QObject *parent);
    // The source's count while it lives, else the last one read.
    int unreadCount() const;
    void apply();
    void updateButton(int count);
    void fillMenu(QMenu *menu);
    void activated(QSystemTrayIcon::ActivationReason reason);
    void watchTray();

    AppCommands *m_target = nullptr;
    QPointer<QObject> m_web;
    std::function<int()> m_readCount;
    QPointer<Session> m_session;
    QPointer<LoginItem> m_loginItem;
    bool m_visible = true;
    bool m_trayAvailable = false;
    int m_count = 0;
    bool m_alert = false;
    QPointer<DownloadList> m_downloads;
    // The item and its context menu live and die together.
    std::unique_ptr<QSystemTrayIcon> m_item;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace brenvox
