#include "AppAPI.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// The device fields follow the endpoint's own keys (and would win over one of the same name).
QMap<QString, QString> deviceBody(const DeviceInfo &device, QMap<QString, QString> base)
{
    base.insert(u"device_id"_s, device.deviceId);
    base.insert(u"app_version"_s, device.appVersion);
    base.insert(u"device_kind"_s, u"desktop"_s);
    if (device.deviceName)
        base.insert(u"device_name"_s, *device.deviceName);
    if (device.deviceOS)
        base.insert(u"device_os"_s, *device.deviceOS);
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
        u"/auth/password"_s, deviceBody(device, { { u"login_account"_s, account }, { u"password"_s, password } }),
        false);
}

QCoro::Task<LoginResponse> AppAPI::lineWebExchange(QString code, QString verifier, DeviceInfo device) const
{
    return m_client->post<LoginResponse>(
        u"/auth/line/web/exchange"_s, deviceBody(device, { { u"code"_s, code }, { u"verifier"_s, verifier } }), false);
}

QCoro::Task<LoginResponse> AppAPI::selectStore(QString selectionToken, QString slug, QString deviceId) const
{
    const QMap<QString, QString> body { { u"selection_token"_s, selectionToken },
                                        { u"slug"_s, slug },
                                        { u"device_id"_s, deviceId } };
    return m_client->post<LoginResponse>(u"/auth/select"_s, body, false);
}

QCoro::Task<> AppAPI::logout() const
{
    // Keep the client alive for the whole exchange, whatever the caller does meanwhile.
    const std::shared_ptr<APIClient> client = m_client;
    try {
        co_await client->post<std::optional<EmptyResponse>>(u"/auth/logout"_s, QJsonObject(), false);
    } catch (...) {
        // The server's answer is not used; a failed logout still signs out locally.
    }
}

QCoro::Task<Me> AppAPI::me() const
{
    return m_client->get<Me>(u"/me"_s, true);
}

QCoro::Task<WebHandoff> AppAPI::webHandoff() const
{
    return m_client->post<WebHandoff>(u"/web-handoff"_s, QJsonObject(), true);
}

QCoro::Task<Me> AppAPI::switchStore(qint64 storeId) const
{
    return m_client->post<Me>(u"/store/switch"_s, QJsonObject { { u"store_id"_s, storeId } }, true);
}

} // namespace brenvox
