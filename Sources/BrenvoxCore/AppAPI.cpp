#include "AppAPI.h"

#include <QJsonObject>

namespace brenvox {

namespace {

// The device fields follow the endpoint's own keys (and would win over one of the same name).
QMap<QString, QString> deviceBody(const DeviceInfo &device, QMap<QString, QString> base)
{
    base.insert(QStringLiteral("device_id"), device.deviceId);
    base.insert(QStringLiteral("app_version"), device.appVersion);
    base.insert(QStringLiteral("device_kind"), QStringLiteral("desktop"));
    if (device.deviceName)
        base.insert(QStringLiteral("device_name"), *device.deviceName);
    if (device.deviceOS)
        base.insert(QStringLiteral("device_os"), *device.deviceOS);
    return base;
}

} // namespace

AppAPI::AppAPI(std::shared_ptr<APIClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<LoginResponse> AppAPI::passwordLogin(QString account, QString password, DeviceInfo device) const
{
    return m_client->post<LoginResponse>(
        QStringLiteral("/auth/password"),
        deviceBody(device, { { QStringLiteral("login_account"), account }, { QStringLiteral("password"), password } }),
        false);
}

QCoro::Task<LoginResponse> AppAPI::lineWebExchange(QString code, QString verifier, DeviceInfo device) const
{
    return m_client->post<LoginResponse>(
        QStringLiteral("/auth/line/web/exchange"),
        deviceBody(device, { { QStringLiteral("code"), code }, { QStringLiteral("verifier"), verifier } }), false);
}

QCoro::Task<LoginResponse> AppAPI::selectStore(QString selectionToken, QString slug, QString deviceId) const
{
    const QMap<QString, QString> body { { QStringLiteral("selection_token"), selectionToken },
                                        { QStringLiteral("slug"), slug },
                                        { QStringLiteral("device_id"), deviceId } };
    return m_client->post<LoginResponse>(QStringLiteral("/auth/select"), body, false);
}

QCoro::Task<> AppAPI::logout() const
{
    // Keep the client alive for the whole exchange, whatever the caller does meanwhile.
    const std::shared_ptr<APIClient> client = m_client;
    try {
        co_await client->post<std::optional<EmptyResponse>>(QStringLiteral("/auth/logout"), QJsonObject(), false);
    } catch (...) {
        // The server's answer is not used; a failed logout still signs out locally.
    }
}

QCoro::Task<Me> AppAPI::me() const
{
    return m_client->get<Me>(QStringLiteral("/me"), true);
}

QCoro::Task<WebHandoff> AppAPI::webHandoff() const
{
    return m_client->post<WebHandoff>(QStringLiteral("/web-handoff"), QJsonObject(), true);
}

QCoro::Task<Me> AppAPI::switchStore(qint64 storeId) const
{
    return m_client->post<Me>(QStringLiteral("/store/switch"), QJsonObject { { QStringLiteral("store_id"), storeId } },
                              true);
}

} // namespace brenvox
