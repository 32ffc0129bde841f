#pragma once

#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <optional>
#include <variant>

namespace brenvox {

// ---- Native messages: page to shell -------------------------------------------------------

enum class AlertSoundKind { chat, order, alert };

// Every kind in order; the notifier loads one sound per kind.
inline constexpr std::array<AlertSoundKind, 3> allAlertSoundKinds
    = { AlertSoundKind::chat, AlertSoundKind::order, AlertSoundKind::alert };

QString rawValue(AlertSoundKind kind);
std::optional<AlertSoundKind> alertSoundKindFromRaw(const QString &raw);

struct DesktopNotification
{
    enum class Level { alert, push };

    qint64 id = 0; // at least 1
    QString title; // non-empty
    QString body;
    Level level = Level::alert;
    qint64 storeId = 0; // at least 1
    QString storeName;
    QString path; // a safe path

    bool operator==(const DesktopNotification &) const = default;
};

QString rawValue(DesktopNotification::Level level);
std::optional<DesktopNotification::Level> notificationLevelFromRaw(const QString &raw);

// One entry of the Go menu that the page fills.
struct NavEntry
{
    QString title; // trimmed, 1 to 100 user-perceived characters
    QString path; // a safe path

    bool operator==(const NavEntry &) const = default;
};

inline constexpr qsizetype maxNavEntries = 60;
inline constexpr qsizetype maxNavTitleLength = 100;

// The accepted "haptic" kinds (the desktop has nothing to play them on, but the page's message
// is still validated).
const QSet<QString> &hapticKinds();

struct Ready
{
    bool operator==(const Ready &) const = default;
};
struct AuthExpired
{
    bool operator==(const AuthExpired &) const = default;
};
struct AuthLogout
{
    bool operator==(const AuthLogout &) const = default;
};
struct AppSettings
{
    bool operator==(const AppSettings &) const = default;
};
struct Haptic
{
    bool operator==(const Haptic &) const = default;
};
struct WindowDrag
{
    bool operator==(const WindowDrag &) const = default;
};
struct WindowZoom
{
    bool operator==(const WindowZoom &) const = default;
};
struct StorePick
{
    std::optional<QString> path;
    bool operator==(const StorePick &) const = default;
};
struct StoreSwitch
{
    qint64 storeId = 0;
    std::optional<QString> path;
    bool operator==(const StoreSwitch &) const = default;
};
struct Open
{
    QString url;
    bool operator==(const Open &) const = default;
};
struct Sound
{
    AlertSoundKind kind = AlertSoundKind::chat;
    bool operator==(const Sound &) const = default;
};
struct NotificationOpen
{
    qint64 storeId = 0;
    QString path;
    bool operator==(const NotificationOpen &) const = default;
};
struct BadgeSet
{
    qint64 count = 0;
    bool operator==(const BadgeSet &) const = default;
};
struct NotificationShow
{
    DesktopNotification notification;
    bool operator==(const NotificationShow &) const = default;
};
struct NotificationClear
{
    qint64 id = 0;
    bool operator==(const NotificationClear &) const = default;
};
struct NavSet
{
    QList<NavEntry> entries;
    bool operator==(const NavSet &) const = default;
};

using NativeMessage
    = std::variant<Ready, AuthExpired, AuthLogout, AppSettings, Haptic, WindowDrag, WindowZoom, StorePick, StoreSwitch,
                   Open, Sound, NotificationOpen, BadgeSet, NotificationShow, NotificationClear, NavSet>;

// The message text the page posted, or absent for anything malformed (silently: the page gets
// no answer and nothing is logged).
std::optional<NativeMessage> parseNativeMessage(const QString &text);

// The text when the value is text that begins with "/" but not with "//"; absent for a missing
// (undefined or null) value, any other type, or an unsafe path.
std::optional<QString> isSafePath(const QJsonValue &value);

// "n-" and the decimal id: the identifier of a delivered desktop notification.
QString notificationIdentifier(qint64 id);

// ---- Host messages: shell to page ---------------------------------------------------------

struct Navigate
{
    QString path;
    std::optional<qint64> notificationId;
    bool operator==(const Navigate &) const = default;
};
struct WindowState
{
    bool fullscreen = false;
    bool operator==(const WindowState &) const = default;
};
struct PaletteOpen
{
    bool operator==(const PaletteOpen &) const = default;
};

using HostMessage = std::variant<Navigate, WindowState, PaletteOpen>;

// A script that dispatches the message as a `message` event on `window`, its `data` being the
// payload's JSON text; the script's completion value is true.
QString hostMessageScript(const HostMessage &message);

} // namespace brenvox
