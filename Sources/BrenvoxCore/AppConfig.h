#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace brenvox {

// The application's fixed configuration. Each value is worked out once, on first use (thread-safe),
// and stays for the life of the process.
namespace AppConfig {

// BRENVOX_API_HOST when set (taken unchanged, also when empty), else the build's BrenvoxAPIHost
// when the build set one, else the default host of the build.
QString apiHost();
// The host the build talks to when BRENVOX_API_HOST is not set.
QString defaultAPIHost();
// "https://" + apiHost + "/restaurant/app-api"; empty when the host does not form a valid address
// (start-up checks configurationError() first and does not go on).
QUrl apiBase();
QString appVersion();
QString bundleId();
// The desktop entry's name without ".desktop": the Wayland app_id, the icon's name, the
// notifications' desktop-entry. Not the bundle id, under which settings and the keyring stay.
QString desktopId();
// The application name the workspace web view appends to its user agent.
QString userAgentSuffix();

// The name of the setting apiHost() came from (the variable, the build setting or the default).
QString hostSettingName();

// One sentence naming the setting at fault when apiBase() cannot be formed; absent when fine.
std::optional<QString> configurationError();

namespace detail {
inline constexpr char hostVariable[] = "BRENVOX_API_HOST";
inline constexpr char apiPath[] = "/restaurant/app-api";
// The fixed identifier of a development build that was given none.
inline constexpr char fallbackBundleId[] = "app.brenvox.desktop.dev";

// Where the host came from, to name it in an error.
enum class HostSource { environment, build, defaultHost };

struct HostChoice
{
    QString host;
    HostSource source;
};

HostChoice chooseAPIHost(const std::optional<QString> &environment, const QString &buildHost,
                         const QString &defaultHost);
// The API base for a host, or absent when the host is not a plain host with an optional port
// (a path, query, user information or blanks would change what the address means).
std::optional<QUrl> apiBaseFor(const QString &host);
QString userAgentSuffixFor(const QString &version);
QString settingName(HostSource source);
} // namespace detail

} // namespace AppConfig

} // namespace brenvox
