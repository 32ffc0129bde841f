#include "APIClient.h"

#include "NetworkThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <climits>
#include <cmath>
#include <coroutine>
#include <vector>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// Off unless QT_LOGGING_RULES turns it on: each exchange's method, path, status and time. Never
// a header, a query or a body: they carry tokens, passwords and handoff codes.
Q_LOGGING_CATEGORY(lcApi, "brenvox.api", QtFatalMsg)

QString unreachableMessage()
{
    return u"無法連線，請稍後再試。"_s;
}

QString expiredMessage()
{
    return u"登入已失效，請重新登入。"_s;
}

// Whether the reply failed without a usable HTTP answer. QNetworkReply also reports HTTP error
// statuses as errors (400 as ProtocolInvalidOperationError, 404 as ContentNotFoundError, …);
// those carry a status and are read like any other answer.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    if (e > 0 && e < 100)
        return true; // connection, TLS, time-out, cancellation, broken transfer
    if (e > 100 && e < 200)
        return error != QNetworkReply::ProxyAuthenticationRequiredError;
    return error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

QJsonObject objectOf(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    return doc.isObject() ? doc.object() : QJsonObject();
}

int deadlineMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

} // namespace

namespace detail {

// One shared refresh: its result once known, and the requests waiting for it.
struct RefreshFlight
{
    std::optional<RefreshResult> result;
    std::vector<std::coroutine_handle<>> waiters;
};

struct RefreshFlightAwaiter
{
    std::shared_ptr<RefreshFlight> flight;

    bool await_ready() const noexcept { return flight->result.has_value(); }
    void await_suspend(std::coroutine_handle<> awaiting) { flight->waiters.push_back(awaiting); }
    RefreshResult await_resume() const { return *flight->result; }
};

// One exchange, handed from the client's thread to the manager's and back. The manager's thread
// writes `status`, `error` and `answer` before it hands the exchange back; the client's reads them
// after.
struct Exchange
{
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
    int deadlineMs = 0;
    SslTrust trust;
    std::coroutine_handle<> awaiting;

    QVariant status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray answer;
};

// Runs on the manager's thread: sends, bounds the exchange by its deadline, and resumes the
// awaiting request on the application's (the client's) thread; at once when that is this one.
void startExchange(QNetworkAccessManager *manager, const std::shared_ptr<Exchange> &exchange)
{
    QNetworkReply *reply = exchange->method == "GET" ? manager->get(exchange->request)
                                                     : manager->post(exchange->request, exchange->body);
    exchange->trust.watch(reply);

    // Owned by the reply so that it outlives its own timeout signal, whose abort() finishes it.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(exchange->deadlineMs);

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, deadline, exchange] {
        deadline->stop();
        exchange->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        exchange->error = reply->error();
        exchange->answer = reply->readAll();
        // Released later: finished() is still on the stack.
        reply->deleteLater();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [exchange] { exchange->awaiting.resume(); }, Qt::AutoConnection);
    });
}

struct ExchangeAwaiter
{
    QNetworkAccessManager *manager;
    std::shared_ptr<Exchange> exchange;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        exchange->awaiting = awaiting;
        // Started at once when the manager is on this thread.
        QMetaObject::invokeMethod(
            manager, [manager = manager, exchange = exchange] { startExchange(manager, exchange); },
            Qt::AutoConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace detail

APIClient::APIClient(QUrl baseURL, std::shared_ptr<TokenStoring> tokens, QNetworkAccessManager *session,
                     double timeoutSeconds, std::function<void()> onUnauthenticated, QObject *parent)
    : APIClient(std::move(baseURL), std::move(tokens), nullptr, session, timeoutSeconds, std::move(onUnauthenticated),
                parent)
{
}

APIClient::APIClient(QUrl baseURL, std::shared_ptr<TokenStoring> tokens, std::shared_ptr<NetworkThread> network,
                     double timeoutSeconds, std::function<void()> onUnauthenticated, QObject *parent)
    : APIClient(std::move(baseURL), std::move(tokens), network, network->manager(), timeoutSeconds,
                std::move(onUnauthenticated), parent)
{
}

APIClient::APIClient(QUrl baseURL, std::shared_ptr<TokenStoring> tokens, std::shared_ptr<NetworkThread> network,
                     QNetworkAccessManager *session, double timeoutSeconds, std::function<void()> onUnauthenticated,
                     QObject *parent)
    : QObject(parent)
    , m_baseURL(std::move(baseURL))
    , m_tokens(std::move(tokens))
    , m_network(std::move(network))
    , m_session(session)
    , m_timeout(timeoutSeconds)
    , m_onUnauthenticated(std::move(onUnauthenticated))
{
}

APIClient::~APIClient() = default;

std::shared_ptr<APIClient> APIClient::withTokens(std::shared_ptr<TokenStoring> tokens) const
{
    // Not make_shared: the constructor that takes both is private.
    std::shared_ptr<APIClient> client(
        new APIClient(m_baseURL, std::move(tokens), m_network, m_session, m_timeout, nullptr));
    client->m_sslConfiguration = m_sslConfiguration;
    return client;
}

QByteArray APIClient::serialise(const QMap<QString, QString> &body)
{
    QJsonObject object;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        object.insert(it.key(), it.value());
    return serialise(object);
}

QByteArray APIClient::serialise(const QJsonObject &json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QCoro::Task<APIClient::Answer> APIClient::send(QString path, QByteArray method, std::optional<QByteArray> body,
                                               bool bearer)
{
    // The base's slashes at both ends go, the path is appended as given: "https://h/api/" and
    // "https://h/api" both give "https://h/api/me" for "/me".
    QString text = m_baseURL.toString(QUrl::FullyEncoded);
    while (text.startsWith(u'/'))
        text.remove(0, 1);
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text + path, QUrl::StrictMode);
    if (!url.isValid() || !m_session)
        throw APIError(0, unreachableMessage());

    auto exchange = std::make_shared<detail::Exchange>();
    QNetworkRequest &request = exchange->request;
    request.setUrl(url);
    request.setRawHeader("Accept"_ba, "application/json"_ba);
    request.setRawHeader("Content-Type"_ba, "application/json"_ba);
    if (bearer) {
        const std::optional<QString> access = m_tokens->accessToken();
        if (access && !access->isEmpty())
            request.setRawHeader("Authorization"_ba, "Bearer " + access->toUtf8());
    }
    if (m_sslConfiguration)
        request.setSslConfiguration(m_sslConfiguration.configuration());
    exchange->deadlineMs = deadlineMilliseconds(m_timeout);
    // Qt's own transfer timeout is an idle timeout; the deadline is what bounds the exchange.
    request.setTransferTimeout(exchange->deadlineMs);
    // get() and post() are the only ways in, so the method is one of the two.
    exchange->method = method;
    exchange->body = body.value_or(QByteArray());
    exchange->trust = m_sslConfiguration;

    // The client may be gone when the exchange ends (tests, shutdown).
    const QPointer<APIClient> self(this);
    QElapsedTimer elapsed;
    elapsed.start();
    // A named awaiter: g++ 12 loses a temporary awaiter's state across the suspension.
    detail::ExchangeAwaiter awaiter { m_session, exchange };
    co_await awaiter;

    const int status = exchange->status.isValid() ? exchange->status.toInt() : 0;
    const bool gotAnswer = exchange->status.isValid() && !isTransportError(exchange->error);
    if (self)
        Q_EMIT self->answered(path, gotAnswer ? status : 0);
    if (!gotAnswer) {
        qCDebug(lcApi).noquote() << method << url.path() << "no answer:"
                                 << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(exchange->error)
                                 << elapsed.elapsed() << "ms";
        throw APIError(0, unreachableMessage());
    }
    qCDebug(lcApi).noquote() << method << url.path() << status << elapsed.elapsed() << "ms";
    co_return Answer { std::move(exchange->answer), status };
}

QCoro::Task<QByteArray> APIClient::request(QString path, QByteArray method, std::optional<QByteArray> body, bool auth,
                                           bool retried)
{
    // The client may be gone when an exchange ends (tests, shutdown); touch nothing of it then.
    const QPointer<APIClient> self(this);
    // The access token lives in memory only, so a start with a stored sign-in has none: sent
    // without one, the request would only come back 401 before the same refresh.
    const bool refreshFirst = auth && !retried && !hasAccessToken() && hasRefreshToken();
    Answer answer { {}, 401 };
    if (!refreshFirst)
        answer = co_await send(path, method, body, true);
    if (!self)
        throw APIError(0, unreachableMessage());

    if (answer.status == 401 && auth && !retried) {
        const RefreshResult outcome = co_await refresh();
        if (!self)
            throw APIError(0, unreachableMessage());
        if (outcome == RefreshResult::ok) {
            // Final: a second 401 is reported below, not refreshed again.
            QByteArray repeated = co_await request(std::move(path), std::move(method), std::move(body), auth, true);
            co_return repeated;
        }
        if (outcome == RefreshResult::rejected) {
            m_tokens->clear();
            if (m_onUnauthenticated)
                m_onUnauthenticated();
            throw APIError(401, expiredMessage());
        }
        throw APIError(0, unreachableMessage());
    }

    const QJsonObject map = objectOf(answer.body);
    const QJsonValue error = map.value(u"error"_s);
    const bool errorFlag = (error.isBool() && error.toBool()) || (error.isDouble() && error.toDouble() != 0.0);
    if (answer.status < 200 || answer.status > 299 || errorFlag) {
        const QJsonValue msg = map.value(u"msg"_s);
        const QJsonValue code = map.value(u"code"_s);
        throw APIError(answer.status,
                       msg.isString() ? msg.toString() : u"連線失敗（HTTP "_s + QString::number(answer.status) + u'）',
                       code.isString() ? std::optional<QString>(code.toString()) : std::nullopt);
    }
    co_return answer.body;
}

bool APIClient::hasAccessToken() const
{
    const std::optional<QString> access = m_tokens->accessToken();
    return access && !access->isEmpty();
}

bool APIClient::hasRefreshToken() const
{
    const std::optional<QString> refresh = m_tokens->refreshToken();
    return refresh && !refresh->isEmpty();
}

QCoro::Task<RefreshResult> APIClient::refresh()
{
    std::shared_ptr<detail::RefreshFlight> flight = m_refreshing;
    if (!flight) {
        // Check and claim the slot without suspending in between: one refresh in flight at most.
        flight = std::make_shared<detail::RefreshFlight>();
        m_refreshing = flight;
        runRefresh(flight, m_epoch.ticket());
    }
    // A named awaiter: g++ 12 loses a temporary awaiter's state across the suspension.
    detail::RefreshFlightAwaiter awaiter { flight };
    const RefreshResult result = co_await awaiter;
    co_return result;
}

QCoro::Task<> APIClient::runRefresh(std::shared_ptr<detail::RefreshFlight> flight, SignInEpoch::Ticket ticket)
{
    const QPointer<APIClient> self(this);
    const RefreshResult result = co_await performRefresh(ticket);
    settleRefresh(flight, result, self);
}

void APIClient::settleRefresh(const std::shared_ptr<detail::RefreshFlight> &flight, RefreshResult result,
                              QPointer<APIClient> client)
{
    // From here on a caller that joins gets the result at once. The slot stays taken until every
    // waiter has acted on the result (cleared the tokens, or sent its repeat with the new bearer):
    // a 401 arriving before that would otherwise start a second refresh, with a refresh token that
    // was just refused or just rotated.
    flight->result = result;
    auto settle = [flight, client] {
        for (std::coroutine_handle<> waiter : std::exchange(flight->waiters, {}))
            waiter.resume();
        // invalidate() or a newer refresh may own the slot by now; leave theirs alone.
        if (client && client->m_refreshing == flight)
            client->m_refreshing.reset();
    };
    // Waiters resume from the event loop, not from inside the reply's finished signal, all in one
    // go. Their context is the application, not the client: a client destroyed before the queued
    // call runs must not leave its waiters suspended for ever.
    if (QObject *const context = QCoreApplication::instance())
        QMetaObject::invokeMethod(context, settle, Qt::QueuedConnection);
    else
        settle();
}

QCoro::Task<RefreshResult> APIClient::performRefresh(SignInEpoch::Ticket ticket)
{
    const std::optional<QString> refreshToken = m_tokens->refreshToken();
    if (!refreshToken || refreshToken->isEmpty())
        co_return RefreshResult::rejected;

    const QByteArray body = serialise(QJsonObject { { u"refresh_token"_s, *refreshToken } });
    Answer answer;
    try {
        // The refresh must not carry the (expired) bearer.
        answer = co_await send(u"/auth/refresh"_s, "POST"_ba, body, false);
    } catch (...) {
        co_return RefreshResult::transient;
    }

    // Signed out (and maybe in again) while this was on its way: its answer belongs to nobody.
    // Not even a refusal counts, or its waiters would clear the tokens of the next sign-in.
    if (!ticket.isCurrent())
        co_return RefreshResult::transient;
    const QJsonObject map = objectOf(answer.body);
    if (answer.status == 401)
        co_return RefreshResult::rejected;
    const QJsonValue code = map.value(u"code"_s);
    if (code.isString() && code.toString() == u"unauthenticated"_s)
        co_return RefreshResult::rejected;
    if (answer.status < 200 || answer.status > 299)
        co_return RefreshResult::transient;

    const QJsonValue access = map.value(u"access_token"_s);
    const QJsonValue refresh = map.value(u"refresh_token"_s);
    if (!access.isString() || access.toString().isEmpty() || !refresh.isString() || refresh.toString().isEmpty())
        co_return RefreshResult::transient;

    m_tokens->setAccessToken(access.toString());
    m_tokens->setRefreshToken(refresh.toString());
    co_return RefreshResult::ok;
}

void APIClient::invalidate()
{
    m_epoch.advance();
    // The running refresh is not cancelled; the epoch makes it store nothing.
    m_refreshing.reset();
}

} // namespace brenvox
