/*
 * Works out the process's fixed configuration (API host, API base address, version, bundle id and
 * user agent suffix) once, in function-local statics, from the environment, the build settings and
 * fixed fallbacks. hostChoice() caches the host together with where it came from, so apiHost(),
 * apiBase(), hostSettingName() and configurationError() all describe the same choice.
 */
#include "AppConfig.h"

#include "BuildConfig.h"

using namespace Qt::StringLiterals;

namespace brenvox::AppConfig {

namespace detail {

HostChoice chooseAPIHost(const std::optional<QString> &environment, const QString &buildHost,
                         const QString &defaultHost)
{
    // A set variable wins even when empty; the empty host then makes apiBaseFor() absent and
    // configurationError() names the variable.
    if (environment)
        return { *environment, HostSource::environment };
    if (!buildHost.isEmpty())
        return { buildHost, HostSource::build };
    return { defaultHost, HostSource::defaultHost };
}

std::optional<QUrl> apiBaseFor(const QString &host)
{
    if (host.isEmpty())
        return std::nullopt;
    const QString text = u"https://"_s + host + QLatin1String(apiPath);
    const QUrl url(text, QUrl::StrictMode);
    // The path check catches a host carrying its own path: "h/x" gives the path
    // "/x/restaurant/app-api" and is refused. "a@h" fails on user information, and "h?x" on the
    // query.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || url.path() != QLatin1String(apiPath))
        return std::nullopt;
    return url;
}

QString userAgentSuffixFor(const QString &version)
{
    return u"BrenvoxApp/"_s + version + u" BrenvoxBridge/4 BrenvoxDesktop/4"_s;
}

QString settingName(HostSource source)
{
    switch (source) {
    case HostSource::environment:
        return QLatin1String(hostVariable);
    case HostSource::build:
        return u"BrenvoxAPIHost"_s;
    case HostSource::defaultHost:
        return u"BRENVOX_DEFAULT_API_HOST"_s;
    }
    return {};
}

} // namespace detail

namespace {

const detail::HostChoice &hostChoice()
{
    // The environment is read once; setting the variable later in the process changes nothing.
    static const detail::HostChoice choice = [] {
        std::optional<QString> environment;
        if (qEnvironmentVariableIsSet(detail::hostVariable))
            environment = qEnvironmentVariable(detail::hostVariable);
        return detail::chooseAPIHost(environment, QString::fromUtf8(build::apiHost),
                                     QString::fromUtf8(build::defaultAPIHost));
    }();
    return choice;
}

} // namespace

QString apiHost()
{
    return hostChoice().host;
}

QString defaultAPIHost()
{
    // The environment is passed as absent, so this gives the build's host or else the default. It
    // is not cached.
    return detail::chooseAPIHost(std::nullopt, QString::fromUtf8(build::apiHost),
                                 QString::fromUtf8(build::defaultAPIHost))
        .host;
}

QUrl apiBase()
{
    // An invalid host is kept as an empty QUrl, which configurationError() checks for.
    static const QUrl base = detail::apiBaseFor(apiHost()).value_or(QUrl());
    return base;
}

QString appVersion()
{
    static const QString version = [] {
        const QString built = QString::fromUtf8(build::version);
        return built.isEmpty() ? u"0.0.0"_s : built;
    }();
    return version;
}

QString bundleId()
{
    static const QString id = [] {
        const QString built = QString::fromUtf8(build::bundleId);
        return built.isEmpty() ? QString::fromLatin1(detail::fallbackBundleId) : built;
    }();
    return id;
}

QString desktopId()
{
    return QString::fromUtf8(build::desktopId);
}

QString userAgentSuffix()
{
    static const QString suffix = detail::userAgentSuffixFor(appVersion());
    return suffix;
}

QString hostSettingName()
{
    return detail::settingName(hostChoice().source);
}

std::optional<QString> configurationError()
{
    if (!apiBase().isEmpty())
        return std::nullopt;
    return u"%1 的伺服器位址「%2」無效，請改為主機名稱（可加連接埠），例如 api.example.com 或 "
           "127.0.0.1:8443。"_s.arg(hostSettingName(), apiHost());
}

} // namespace brenvox::AppConfig
