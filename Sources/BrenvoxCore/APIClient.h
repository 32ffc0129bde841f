#pragma once

#include "CaFile.h"
#include "Models.h"
#include "SignInEpoch.h"
#include "TokenStore.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace brenvox {

class NetworkThread;

// Outcome of a token refresh: new tokens stored; the refresh token refused (or none); or unknown
// / discarded, nothing stored.
enum class RefreshResult { ok, rejected, transient };

namespace detail {
struct RefreshFlight;
}

// The one HTTP client of the application server. Lives on the main thread; its operations are
// coroutines that interleave while they wait for the network, so its state is guarded by the
// refresh slot and the sign-in epoch rather than by being idle. Each exchange runs on the thread
// of its manager, which may be a NetworkThread's; its answer comes back to this thread.
//
// Every request carries JSON headers and, when the store holds a non-empty access token, a bearer
// authorisation. With `auth` true a 401 starts one shared refresh (all concurrent 401s wait for
// the same POST "/auth/refresh") and the request is repeated once.
class APIClient : public QObject
{
    Q_OBJECT
public:
    // `session` must outlive the client. `timeoutSeconds` is a deadline counted from the start of
    // each exchange (negative fires at once). `onUnauthenticated` runs each time a waiting
    // request learns that the refresh was rejected (so possibly several times for one expiry).
    APIClient(QUrl baseURL, std::shared_ptr<TokenStoring> tokens, QNetworkAccessManager *session, double timeoutSeconds,
              std::function<void()> onUnauthenticated, QObject *parent = nullptr);
    // Over the manager of `network`, which this client and its withTokens() copies keep alive.
    APIClient(QUrl baseURL, std::shared_ptr<TokenStoring> tokens, std::shared_ptr<NetworkThread> network,
              double timeoutSeconds, std::function<void()> onUnauthenticated, QObject *parent = nullptr);
    ~APIClient() override;

    // Applied to every request. QNetworkAccessManager has no per-manager TLS settings, so an extra
    // trusted CA (a test or a local reference server) is given here; the default is the system's.
    void setSslConfiguration(SslTrust configuration) { m_sslConfiguration = std::move(configuration); }

    QUrl baseURL() const { return m_baseURL; }
    std::shared_ptr<TokenStoring> tokens() const { return m_tokens; }
    // A client of the same server, manager, deadline and TLS settings over other tokens, with no
    // unauthenticated callback. This client's manager must outlive it.
    std::shared_ptr<APIClient> withTokens(std::shared_ptr<TokenStoring> tokens) const;

    // A GET; the answer decoded as T (a record, LoginResponse, EmptyResponse, std::optional<…>).
    template<class T> QCoro::Task<T> get(QString path, bool auth)
    {
        const QByteArray bytes = co_await request(std::move(path), QByteArrayLiteral("GET"), std::nullopt, auth);
        co_return decodeAnswer<T>(bytes);
    }

    // A POST whose body is a JSON object of strings.
    template<class T> QCoro::Task<T> post(QString path, QMap<QString, QString> body, bool auth)
    {
        const QByteArray bytes = co_await request(std::move(path), QByteArrayLiteral("POST"), serialise(body), auth);
        co_return decodeAnswer<T>(bytes);
    }

    // A POST whose body is any JSON object (numbers stay numbers).
    template<class T> QCoro::Task<T> post(QString path, QJsonObject json, bool auth)
    {
        const QByteArray bytes = co_await request(std::move(path), QByteArrayLiteral("POST"), serialise(json), auth);
        co_return decodeAnswer<T>(bytes);
    }

    // Renews the tokens, or joins the renewal already on its way. Never throws.
    QCoro::Task<RefreshResult> refresh();

    // Starts a new sign-in generation: a refresh on its way stores nothing and the next refresh()
    // sends a new request.
    void invalidate();

Q_SIGNALS:
    // An exchange's answer reached this thread; the request waiting for it resumes right after
    // the signal's slots return. `path` is the one asked for, below the base; `status` is 0 when
    // no HTTP answer came.
    void answered(const QString &path, int status);

private:
    // `network` empty when `session` is the caller's.
    APIClient(QUrl baseURL, std::shared_ptr<TokenStoring> tokens, std::shared_ptr<NetworkThread> network,
              QNetworkAccessManager *session, double timeoutSeconds, std::function<void()> onUnauthenticated,
              QObject *parent = nullptr);

    struct Answer
    {
        QByteArray body;
        int status = 0;
    };

    template<class T> static T decodeAnswer(const QByteArray &bytes)
    {
        // An empty 2xx answer decodes like an empty object.
        return decodeJson<T>(parseJsonValue(bytes.isEmpty() ? QByteArrayLiteral("{}") : bytes));
    }

    static QByteArray serialise(const QMap<QString, QString> &body);
    static QByteArray serialise(const QJsonObject &json);

    // The answer's bytes after the failure rules; throws APIError.
    QCoro::Task<QByteArray> request(QString path, QByteArray method, std::optional<QByteArray> body, bool auth,
                                    bool retried = false);
    // One HTTP exchange under the deadline; throws APIError(0) when no HTTP answer came.
    QCoro::Task<Answer> send(QString path, QByteArray method, std::optional<QByteArray> body, bool bearer);
    QCoro::Task<RefreshResult> performRefresh(SignInEpoch::Ticket ticket);
    bool hasAccessToken() const;
    bool hasRefreshToken() const;
    QCoro::Task<> runRefresh(std::shared_ptr<detail::RefreshFlight> flight, SignInEpoch::Ticket ticket);
    static void settleRefresh(const std::shared_ptr<detail::RefreshFlight> &flight, RefreshResult result,
                              QPointer<APIClient> client);

    const QUrl m_baseURL;
    const std::shared_ptr<TokenStoring> m_tokens;
    // Keeps m_session's thread alive; empty when the manager is the caller's.
    const std::shared_ptr<NetworkThread> m_network;
    // Null once its network thread stopped (the application is ending).
    const QPointer<QNetworkAccessManager> m_session;
    const double m_timeout;
    const std::function<void()> m_onUnauthenticated;
    // The running refresh (its identity is the flight object itself); absent when idle.
    std::shared_ptr<detail::RefreshFlight> m_refreshing;
    // Advanced by invalidate(): a refresh that started before stores nothing.
    SignInEpoch m_epoch;
    SslTrust m_sslConfiguration;
};

} // namespace brenvox
