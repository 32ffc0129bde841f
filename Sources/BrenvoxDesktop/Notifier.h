#pragma once

#include "WorkspaceNotifier.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>

namespace brenvox {

// What the desktop lets us do with notifications, as last read. Linux has no per-app refusal
// we can read, so `denied` never comes from the freedesktop service; it stays for other desktops.
enum class NotificationAuthorization { notDetermined, denied, granted };

// Desktop notifications for the workspace's orders and chats, on org.freedesktop.Notifications.
// Posts only while the workspace is not in view; a click comes back through onOpen.
class Notifier : public QObject, public WorkspaceNotifier
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool hasCenter READ hasCenter NOTIFY hasCenterChanged)

public:
    // On the session bus.
    explicit Notifier(QObject *parent = nullptr);
    ~Notifier() override;

    // The banner switch, stored under "notificationBanners" (true when absent).
    bool enabled() const;
    void setEnabled(bool enabled);
    NotificationAuthorization authorization() const;

    // Set by the application delegate.
    std::function<void(qint64 storeId, const QString &path, qint64 id)> onOpen = [](qint64, const QString &, qint64) {
    };
    std::function<bool()> isWorkspaceVisible = [] { return false; };

    // Never throws.
    QCoro::Task<> refreshAuthorization();
    void openSystemSettings();

    // WorkspaceNotifier
    void show(const DesktopNotification &notification) override;
    bool hasCenter() const override;
    void removeDelivered(const QString &identifier) override;
    void removeAllDelivered() override;
    void playSound(AlertSoundKind kind) override;

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void authorizationChanged();
    void hasCenterChanged(bool hasCenter);

private:
    bool m_enabled = true;
    NotificationAuthorization m_authorization = NotificationAuthorization::notDetermined;
};

} // namespace brenvox
