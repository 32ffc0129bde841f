#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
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

// Each message the page may post: the text of its "type" member, and `fromJson`, which reads its
// other members from the message object and is absent when any is missing or wrong. The parser's
// lookup by type is built from NativeMessage, so a message exists once it is in the variant.
struct Ready
{
    static constexpr QStringView type = u"ready";
    static std::optional<Ready> fromJson(const QJsonObject &) { return Ready {}; }
    bool operator==(const Ready &) const = default;
};
struct AuthExpired
{
    static constexpr QStringView type = u"auth:expired";
    static std::optional<AuthExpired> fromJson(const QJsonObject &) { return AuthExpired {}; }
    bool operator==(const AuthExpired &) const = default;
};
struct AuthLogout
{
    static constexpr QStringView type = u"auth:logout";
    static std::optional<AuthLogout> fromJson(const QJsonObject &) { return AuthLogout {}; }
    bool operator==(const AuthLogout &) const = default;
};
struct AppSettings
{
    static constexpr QStringView type = u"app:settings";
    static std::optional<AppSettings> fromJson(const QJsonObject &) { return AppSettings {}; }
    bool operator==(const AppSettings &) const = default;
};
struct Haptic
{
    static constexpr QStringView type = u"haptic";
    static std::optional<Haptic> fromJson(const QJsonObject &object); // "kind" one of hapticKinds()
    bool operator==(const Haptic &) const = default;
};
struct WindowDrag
{
    static constexpr QStringView type = u"window:drag";
    static std::optional<WindowDrag> fromJson(const QJsonObject &) { return WindowDrag {}; }
    bool operator==(const WindowDrag &) const = default;
};
struct WindowZoom
{
    static constexpr QStringView type = u"window:zoom";
    static std::optional<WindowZoom> fromJson(const QJsonObject &) { return WindowZoom {}; }
    bool operator==(const WindowZoom &) const = default;
};
struct StorePick
{
    static constexpr QStringView type = u"store:pick";
    static std::optional<StorePick> fromJson(const QJsonObject &object);
    std::optional<QString> path;
    bool operator==(const StorePick &) const = default;
};
struct StoreSwitch
{
    static constexpr QStringView type = u"store:switch";
    static std::optional<StoreSwitch> fromJson(const QJsonObject &object);
    qint64 storeId = 0;
    std::optional<QString> path;
    bool operator==(const StoreSwitch &) const = default;
};
struct Open
{
    static constexpr QStringView type = u"open";
    static std::optional<Open> fromJson(const QJsonObject &object);
    QString url;
    bool operator==(const Open &) const = default;
};
struct Sound
{
    static constexpr QStringView type = u"sound";
    static std::optional<Sound> fromJson(const QJsonObject &object);
    AlertSoundKind kind = AlertSoundKind::chat;
    bool operator==(const Sound &) const = default;
};
struct NotificationOpen
{
    static constexpr QStringView type = u"notification:open";
    static std::optional<NotificationOpen> fromJson(const QJsonObject &object);
    qint64 storeId = 0;
    QString path;
    bool operator==(const NotificationOpen &) const = default;
};
struct BadgeSet
{
    static constexpr QStringView type = u"badge:set";
    static std::optional<BadgeSet> fromJson(const QJsonObject &object);
    qint64 count = 0;
    bool operator==(const BadgeSet &) const = default;
};
struct NotificationShow
{
    static constexpr QStringView type = u"notification:show";
    static std::optional<NotificationShow> fromJson(const QJsonObject &object);
    DesktopNotification notification;
    bool operator==(const NotificationShow &) const = default;
};
struct NotificationClear
{
    static constexpr QStringView type = u"notification:clear";
    static std::optional<NotificationClear> fromJson(const QJsonObject &object);
    qint64 id = 0;
    bool operator==(const NotificationClear &) const = default;
};
struct NavSet
{
    static constexpr QStringView type = u"nav:set";
    static std::optional<NavSet> fromJson(const QJsonObject &object);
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

// Each message the shell sends: the text of its "type" member, and its other members as JSON
// object members in ascending key order, each followed by a comma ("type" sorts after them all).
struct Navigate
{
    static constexpr QStringView type = u"navigate";
    QString path;
    std::optional<qint64> notificationId;
    QString jsonMembers() const;
    bool operator==(const Navigate &) const = default;
};
struct WindowState
{
    static constexpr QStringView type = u"window:state";
    bool fullscreen = false;
    QString jsonMembers() const;
    bool operator==(const WindowState &) const = default;
};
struct PaletteOpen
{
    static constexpr QStringView type = u"palette:open";
    QString jsonMembers() const { return {}; }
    bool operator==(const PaletteOpen &) const = default;
};

using HostMessage = std::variant<Navigate, WindowState, PaletteOpen>;

// A script that dispatches the message as a `message` event on `window`, its `data` being the
// payload's JSON text; the script's completion value is true.
QString hostMessageScript(const HostMessage &message);

} // namespace brenvox
