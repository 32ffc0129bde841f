#pragma once

#include "APIClient.h"
#include "Models.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace brenvox {

// The typed endpoints of the application server, each one call of the shared APIClient. Copies
// share the client. Storing the tokens of a login is the caller's job.
class AppAPI
{
public:
    explicit AppAPI(std::shared_ptr<APIClient> client);

    std::shared_ptr<APIClient> client() const { return m_client; }

    // POST "/auth/password" (not refreshed on 401).
    QCoro::Task<LoginResponse> passwordLogin(QString account, QString password, DeviceInfo device) const;
    // POST "/auth/line/web/exchange" with the callback's code and the PKCE verifier.
    QCoro::Task<LoginResponse> lineWebExchange(QString code, QString verifier, DeviceInfo device) const;
    // POST "/auth/select" with the selection token of a SelectStore answer and the chosen slug.
    QCoro::Task<LoginResponse> selectStore(QString selectionToken, QString slug, QString deviceId) const;
    // POST "/auth/logout"; the sign-in is named by the bearer. Never throws.
    QCoro::Task<> logout() const;
    // GET "/me".
    QCoro::Task<Me> me() const;
    // POST "/web-handoff".
    QCoro::Task<WebHandoff> webHandoff() const;
    // POST "/store/switch"; "store_id" goes as a JSON number.
    QCoro::Task<Me> switchStore(qint64 storeId) const;

private:
    std::shared_ptr<APIClient> m_client;
};

} // namespace brenvox
