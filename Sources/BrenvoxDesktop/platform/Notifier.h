#pragma once

#include "PostedNotification.h"
#include "SeenNotifications.h"
#include "platform/WorkspaceNotifier.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QDBusPendingCallWatcher;

namespace brenvox {

class AlertSound;

// A notification of the app's own, beside the page's: a finished download, the lost sign-in.
struct OwnNotification
{
    QString title;
    QString body; // plain text; escaped for services that render markup
    // Stays until we close it (critical urgency, no expiry): for what must not be missed.
    bool persistent = false;
    // What a click does.
    std::function<void()> onOpen;
};

// What the desktop lets us do with notifications, as last read. Linux has no per-app refusal
// we can read, so `denied` never comes from the freedesktop service; it stays because macOS
// reports it and the settings screen shows its hint for it.
enum class NotificationAuthorization { notDetermined, denied, granted };

// Desktop notifications for the workspace's orders and chats, on org.freedesktop.Notifications.
// Posts only while the workspace is not in view; a click comes back through onOpen.
//
// Each page notification "n-<id>" maps to the number the service gave it, so that showing the
// same id again replaces it and the page can take it away. A click is answered from our own copy
// of what was posted; nothing the service sends back is trusted beyond its number.
//
// The app's own notifications live beside them under "app-<name>": no page id can name one, the
// page's removals never reach one, and a click calls the notification's own action, not onOpen.
//
// A person is alerted once per notification: the page sends its last poll's notifications again
// after a reload or a crash (so that none is lost), and one already seen with the same content
// shows no banner and plays no sound again. With "ring until seen" on, a new order's sound
// repeats while nobody has looked.
class Notifier : public QObject, public WorkspaceNotifier
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool hasCenter READ hasCenter NOTIFY hasCenterChanged)

public:
    // The most page notifications remembered at once; the oldest is forgotten beyond it (the
    // service normally tells us long before, when it closes them).
    static constexpr int maxTracked = 200;
    // The most notifications remembered as seen in one sign-in.
    static constexpr int maxSeen = 1000;
    // The most of our own kept at once (finished downloads); the oldest that may go is closed.
    static constexpr int maxOwn = 20;

    struct Timing
    {
        // A Notify the service refused is tried once more after this.
        std::chrono::milliseconds retryDelay = std::chrono::seconds(2);
        // The page sends a notification's sound just after it: a sound this soon after a repeat
        // belongs to the repeat.
        std::chrono::milliseconds repeatSound = std::chrono::seconds(2);
        std::chrono::milliseconds ringInterval = std::chrono::seconds(5);
        std::chrono::milliseconds ringLimit = std::chrono::minutes(2);
    };

    // On the session bus.
    explicit Notifier(QObject *parent = nullptr);
    // On `bus`, talking to the notification service under `service` (tests run their own).
    Notifier(const QDBusConnection &bus, const QString &service, QObject *parent = nullptr);
    ~Notifier() override;

    // The banner switch, stored under "notificationBanners" (true when absent).
    bool enabled() const;
    void setEnabled(bool enabled);
    NotificationAuthorization authorization() const;
    void setTiming(const Timing &timing) { m_timing = timing; }

    // "新訂單持續響鈴直到查看", stored under "ringUntilSeen" (false when absent).
    bool ringsUntilSeen() const { return m_ringUntilSeen; }
    void setRingsUntilSeen(bool on);
    bool isRinging() const { return m_ring.isActive(); }
    // Somebody looked: the window came to the front.
    void stopRinging();

    // The alert sounds' volume in percent, stored under "alertVolume" (100 when absent).
    int alertVolume() const { return m_volume; }
    void setAlertVolume(int percent);
    // Plays a kind as an alert would, outside the rules for repeats and rings.
    void testSound(AlertSoundKind kind);
    // The player of the alert sounds; tests give one that records.
    void setSound(std::unique_ptr<AlertSound> sound);

    // A new sign-in: nothing counts as seen any more.
    void forgetSeen();

    // Set by the application delegate.
    std::function<void(qint64 storeId, const QString &path, qint64 id)> onOpen = [](qint64, const QString &, qint64) {
    };
    std::function<bool()> isWorkspaceVisible = [] {
        return false;
    };

    // Never throws.
    QCoro::Task<> refreshAuthorization();
    void openSystemSettings();

    // The activation token the service sent with the click being handled (empty when none):
    // valid while onOpen runs. On Wayland it is also in XDG_ACTIVATION_TOKEN, where Qt takes it
    // to bring a window forward.
    QString activationToken() const { return m_activationToken; }

    // How many page notifications are remembered now.
    int trackedCount() const;
    // Whether the service holds the notification under this identifier, as far as we know.
    bool isShowing(const QString &identifier) const;
    // Whether we still hold it: shown, or refused by the service and kept to be shown again.
    bool isListed(const QString &identifier) const;
    // How many of our own are held now.
    int ownCount() const;

    // The app's own notifications, posted whether or not the workspace is in view (the caller
    // decides) under ownIdentifier(name); showing a name again replaces it. False when nothing
    // can be posted: no notification centre, or banners switched off.
    static QString ownIdentifier(const QString &name);
    bool showOwn(const QString &name, const OwnNotification &notification);
    void removeOwn(const QString &name);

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
    void ringsUntilSeenChanged(bool on);
    void alertVolumeChanged(int percent);
    void ringingChanged(bool ringing);
    // A notification nobody has seen arrived while the workspace was not in view.
    void alerted();

private Q_SLOTS:
    // Signals of the notification service (QtDBus connects them by name).
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);
    void onActivationToken(uint serverId, const QString &token);

private:
    // One notification as we posted it: the page's, or our own when `own` is set.
    struct Posted
    {
        // Where it stands with the service; for our own the notification holds title and body only.
        PostedNotification post;
        std::function<void()> own; // our own: what a click does
        bool persistent = false;
        quint64 serial = 0; // age, and which record an answer belongs to
    };

    // Moves the record on by `event` and does what the step says, which it returns.
    PostAction advance(const QString &identifier, PostEvent event, const PostInput &input = {});
    void postNotify(const QString &identifier, bool retry);
    void notifyAnswered(const QString &identifier, quint64 serial, bool retry, QDBusPendingCallWatcher *watcher);
    void retryNotify(const QString &identifier, quint64 serial);
    AlertSound *sound();
    void startRing();
    void ring();
    void lookedAt(const QString &identifier);
    void closeOnService(uint serverId);
    void forget(const QString &identifier);
    void forgetAll();
    void serviceOwnerChanged(const QString &newOwner);
    void open(const std::function<void()> &action, const QString &token);
    void enqueue(const QString &identifier, Posted posted);
    void setAuthorization(NotificationAuthorization authorization);

    QDBusConnection m_bus;
    QString m_service;
    bool m_enabled = true;
    NotificationAuthorization m_authorization = NotificationAuthorization::notDetermined;
    // Whether the service renders markup in the body; unknown until it told us.
    std::optional<bool> m_bodyMarkup;
    quint64 m_refreshGeneration = 0;
    quint64 m_nextSerial = 0;
    QHash<QString, Posted> m_posted;
    QHash<uint, QString> m_byServerId;
    // The identifiers of m_posted by age: the oldest is found without a scan when the map is full.
    std::map<quint64, QString> m_bySerial;
    std::map<quint64, QString> m_ownBySerial;
    SeenNotifications m_seen { maxSeen };
    // Until when a sound is taken as the one of a repeated notification.
    std::optional<QDeadlineTimer> m_muteSound;
    QString m_lastShown;
    Timing m_timing;
    bool m_ringUntilSeen = false;
    int m_volume = 100;
    QTimer m_ring;
    QElapsedTimer m_ringAge;
    // The notifications the ring is for: a click on one, or its dismissal, ends it.
    QSet<QString> m_ringFor;
    // The service sends a click's token just before the click itself.
    std::optional<std::pair<uint, QString>> m_pendingToken;
    QString m_activationToken;
    std::unique_ptr<AlertSound> m_sound;
};

} // namespace brenvox
