/*
 * Tests APIClient against a local HTTPS server, covering address joining, request headers, how
 * statuses and bodies become errors, transport and TLS failures, logging, deadlines and the
 * access-token refresh protocol. Before each test, init builds a new server, token store and
 * client, with the network manager either on this thread or on a NetworkThread when
 * BRENVOX_TEST_NETWORK_THREAD is set. Tests register route handlers, drive requests with run
 * (waits) or capture (starts a task to await later), and check what the server recorded. A handler
 * that stores its HttpResponder instead of answering keeps that exchange pending, so a test can
 * fix the order in which answers, 401s and refreshes happen.
 */
#include "APIClient.h"
#include "CaFile.h"
#include "HttpsTestServer.h"
#include "NetworkThread.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace brenvox::test;

namespace {

// Every route is registered under this prefix and the client's base URL points at it, so a
// relative path such as "/me" must arrive at the server as kBase + "/me".
const QString kBase = u"/restaurant/app-api"_s;
const QString kMe = kBase + u"/me"_s;
// The client posts refreshes here, while its answered signal reports paths relative to the base,
// as "/auth/refresh" and "/me" in the signal handlers below.
const QString kRefresh = kBase + u"/auth/refresh"_s;
// Exact wording the client is expected to give for failures reported with status 0, and for the
// sign-out after an unusable or refused refresh; tests compare these literally, so changing the
// client's text breaks them.
const QString kUnreachable = u"無法連線，請稍後再試。"_s;
const QString kExpired = u"登入已失效，請重新登入。"_s;

// Smallest body the tests rely on to decode as Me; any route that must make /me succeed answers
// with it.
QJsonObject meJson()
{
    return QJsonDocument::fromJson(R"({"user":{"identityId":1,"displayName":"a","authMethod":"password"},)"
                                   R"("store":{"storeId":1,"name":"x"},"webUrl":"https://t/app","availableStores":[]})")
        .object();
}

// Body of a successful refresh; expires_in is fixed, and the tests only read back the two tokens
// the client stores from it.
QJsonObject tokenAnswer(const QString &access, const QString &refresh)
{
    return { { u"access_token"_s, access }, { u"refresh_token"_s, refresh }, { u"expires_in"_s, 3600 } };
}

// /me answers 401 unless the bearer is `good`.
HttpHandler meUnless(const QString &good)
{
    // The good token is captured by value because the handler outlives this call. The raw header
    // bytes are compared, so a missing bearer or any other token gets the 401 whose "token
    // expired" text secondUnauthorizedIsFinal expects as the final error message.
    return [good](const HttpRequest &request, HttpResponder out) {
        if (request.header("authorization") == "Bearer " + good.toUtf8())
            out.respondJson(200, meJson());
        else
            out.respondJson(401, { { u"msg"_s, u"token expired"_s } });
    };
}

// A plain HTTP server that answers every request with a 200 head and then its body one byte at a
// time, every `intervalMs`, for `bodyLength` bytes: never idle long enough for Qt's transfer
// timeout (an idle timeout), so only a deadline counted from the start of the exchange stops it.
class TricklingServer
{
public:
    // With 250 ms and 40 bytes, as in deadlineStopsATricklingServer, the whole body takes 40 × 250
    // ms = 10 s.
    TricklingServer(int intervalMs, int bodyLength)
        : m_intervalMs(intervalMs)
        , m_bodyLength(bodyLength)
    {
        // The server itself is the connection's context, so the lambda is disconnected when the
        // server is destroyed together with this object.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    // Port 0 lets the system choose a free port; url() reads it back from serverPort().
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()) + path);
    }
    int bodyBytesSent() const { return m_sent; }
    bool clientClosed() const { return m_closed; }

private:
    void accept()
    {
        // Loops because several connections may be queued by the time one newConnection signal is
        // handled.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Each socket gets its own buffer on the heap, shared by the lambdas below and freed
            // by the destroyed connection when the socket goes.
            auto *request = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, socket, [request] { delete request; });
            // Marks that the client closed the connection, which the deadline test polls; the
            // socket deletes itself later because deleting it inside its own signal is not
            // allowed.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_closed = true;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                // Checked before appending, so trickle starts exactly once per socket: on the read
                // where the blank line ending the headers first appears. Example: headers split
                // over two reads, neither containing the full terminator alone, give started false
                // both times and trickle on the second; bytes after that do not restart it.
                const bool started = request->contains("\r\n\r\n");
                request->append(socket->readAll());
                if (!started && request->contains("\r\n\r\n"))
                    trickle(socket);
            });
        }
    }

    void trickle(QTcpSocket *socket)
    {
        // Announcing the full Content-Length makes the client wait for all m_bodyLength bytes
        // instead of treating the head as a complete answer.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(m_bodyLength) + "\r\n\r\n");
        // Parented to the socket and using it as the lambda's context, so the timer stops and is
        // freed when the socket is deleted after a disconnect.
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
            // "{", white space, "}": a complete answer only at the very end.
            const int next = m_sent + 1;
            // For a 40-byte body: tick 1 writes "{", ticks 2 to 39 write a space, tick 40 writes
            // "}", so the bytes only form valid JSON once all have arrived.
            socket->write(next == 1 ? "{" : next == m_bodyLength ? "}" : " ");
            m_sent = next;
            // Stopping after the last byte keeps m_sent from ever exceeding m_bodyLength.
            if (next == m_bodyLength)
                timer->stop();
        });
        timer->start(m_intervalMs);
    }

    QTcpServer m_server;
    const int m_intervalMs;
    const int m_bodyLength;
    // Body bytes written so far, counted for the whole server rather than per socket;
    // bodyBytesSent returns it.
    int m_sent = 0;
    bool m_closed = false;
};

} // namespace

// Waits for what the server sees: generous, because a loaded machine can stall the loop for seconds
// and these waits assert what happens, not how fast.
constexpr int kServerWaitMs = 30'000;

class tst_APIClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_server;
    // One per test: a connection kept alive by an earlier test must not carry into the next. The
    // whole suite runs twice: with the manager on this thread, and (BRENVOX_TEST_NETWORK_THREAD set)
    // on a network thread of its own, as the application runs it.
    std::unique_ptr<QNetworkAccessManager> m_ownNam;
    // Only one of m_ownNam and m_networkThread is set per test; the client takes the thread by
    // shared_ptr, but the manager only as a raw pointer, so the manager must outlive the client.
    std::shared_ptr<NetworkThread> m_networkThread;
    // Shared with the client: tests seed tokens before a request and afterwards read what the
    // client stored or cleared.
    std::shared_ptr<MemoryTokenStore> m_tokens;
    std::unique_ptr<APIClient> m_client;
    // Counts calls of the sign-out callback that makeClient installs; init sets it back to zero.
    int m_unauthenticated = 0;

    // Chooses the constructor for the suite's mode; trustOfTheServer calls it directly to get a
    // client without the test server's TLS settings.
    std::unique_ptr<APIClient> newClient(const QUrl &base, double timeout, std::function<void()> onUnauthenticated)
    {
        if (m_networkThread)
            return std::make_unique<APIClient>(base, m_tokens, m_networkThread, timeout, std::move(onUnauthenticated));
        return std::make_unique<APIClient>(base, m_tokens, m_ownNam.get(), timeout, std::move(onUnauthenticated));
    }

    // The timeout is in seconds: the tests use 10 by default, 1.5 for the deadline tests and -1 to
    // give up at once.
    std::unique_ptr<APIClient> makeClient(const QUrl &base, double timeout = 10.0)
    {
        auto client = newClient(base, timeout, [this] { ++m_unauthenticated; });
        // Without this the client does not trust the test server, as the "no extra CA file" row of
        // trustOfTheServer shows.
        client->setSslConfiguration(m_server->clientSslConfiguration());
        return client;
    }

    // Uses qFatal instead of QVERIFY because QVERIFY returns void on failure, which cannot compile
    // in a function returning a value; a wrong outcome therefore aborts the whole run.
    template<class T> static APIError expectAPIError(const Outcome<T> &outcome)
    {
        const auto error = outcome.template errorAs<APIError>();
        if (!error)
            qFatal("expected an APIError");
        return *error;
    }

private Q_SLOTS:

    // Qt Test calls this before each test function, so every test starts with an empty server, an
    // empty token store and a new client.
    void init()
    {
        m_server = std::make_unique<HttpsTestServer>();
        QVERIFY(m_server->listen());
        if (qEnvironmentVariableIsSet("BRENVOX_TEST_NETWORK_THREAD"))
            m_networkThread = std::make_shared<NetworkThread>();
        else
            m_ownNam = std::make_unique<QNetworkAccessManager>();
        m_tokens = std::make_shared<MemoryTokenStore>();
        m_unauthenticated = 0;
        // Default client at kBase with a 10 s timeout; tests needing another base, timeout or
        // token store build their own.
        m_client = makeClient(m_server->url(kBase));
    }

    // The client goes first so that it has let go of its exchanges before the server, thread and
    // manager it uses are destroyed.
    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        m_networkThread.reset();
        m_ownNam.reset();
    }

    // A base with or without a final slash must give the same path, with no doubled slash; a bare
    // "/" base gives "/me".
    void joinsBaseAndPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("without final slash") << kBase << kMe;
        QTest::newRow("with final slash") << kBase + u'/' << kMe;
        QTest::newRow("host only") << u"/"_s << u"/me"_s;
    }

    void joinsBaseAndPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, expectedPath);
        // Only the expected path has a route, so a wrongly joined address is not counted and the
        // request count stays 0.
        m_server->route(expectedPath, [](const HttpRequest &, HttpResponder out) { out.respondJson(200, meJson()); });
        auto client = makeClient(m_server->url(base));
        const auto outcome = run(client->get<Me>(u"/me"_s, true));
        QVERIFY(outcome.ok());
        QCOMPARE(m_server->requestCount(expectedPath), 1);
    }

    // An empty stored token is treated like none: no bearer is sent, and the header reads back
    // empty.
    void sendsJsonHeadersAndBearer_data()
    {
        QTest::addColumn<std::optional<QString>>("access");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("stored token") << std::optional<QString>(u"tok"_s) << QByteArray("Bearer tok");
        QTest::newRow("no token") << std::optional<QString>() << QByteArray();
        QTest::newRow("empty token") << std::optional<QString>(QString()) << QByteArray();
    }

    void sendsJsonHeadersAndBearer()
    {
        QFETCH(std::optional<QString>, access);
        QFETCH(QByteArray, authorization);
        m_tokens->setAccessToken(access);
        m_server->route(kMe, [](const HttpRequest &, HttpResponder out) { out.respondJson(200, meJson()); });
        m_server->route(kBase + u"/login"_s, [](const HttpRequest &, HttpResponder out) { out.respond(200); });

        QVERIFY(run(m_client->get<Me>(u"/me"_s, true)).ok());
        QVERIFY(
            run(m_client->post<EmptyResponse>(u"/login"_s, QMap<QString, QString> { { u"k"_s, u"v"_s } }, false)).ok());
        QVERIFY(run(m_client->post<EmptyResponse>(u"/login"_s, QJsonObject { { u"store_id"_s, 42 } }, false)).ok());

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        for (const auto &request : requests) {
            QCOMPARE(request.header("accept"), QByteArray("application/json"));
            QCOMPARE(request.header("content-type"), QByteArray("application/json"));
            QCOMPARE(request.header("authorization"), authorization);
        }
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QVERIFY(requests.at(0).body.isEmpty());
        QCOMPARE(requests.at(1).method, QByteArray("POST"));
        QCOMPARE(requests.at(1).json(), (QJsonObject { { u"k"_s, u"v"_s } }));
        // Compared as raw bytes, so the body must be compact JSON with no spacing.
        QCOMPARE(requests.at(2).body, QByteArray(R"({"store_id":42})"));
    }

    // Rules the rows pin down: the message is the body's "msg" when present, otherwise "連線失敗（HTTP
    // n）"; code is kept only when it is a string, so "code":7 gives nullopt; a 200 fails only when
    // "error" is true or a nonzero number; an empty 200 and a 204 decode as EmptyResponse.
    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qint64>("errorStatus");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("code");
        const std::optional<QString> none;

        QTest::newRow("404 html") << 404 << QByteArray("<html>nope</html>") << true << qint64(404)
                                  << u"連線失敗（HTTP 404）"_s << none;
        QTest::newRow("422 msg and code")
            << 422 << QByteArray(R"({"msg":"帳號或密碼錯誤","code":"bad_credentials"})") << true << qint64(422)
            << u"帳號或密碼錯誤"_s << std::optional<QString>(u"bad_credentials"_s);
        QTest::newRow("422 numeric code")
            << 422 << QByteArray(R"({"msg":"m","code":7})") << true << qint64(422) << u"m"_s << none;
        QTest::newRow("422 without msg") << 422 << QByteArray(R"({"code":"c"})") << true << qint64(422)
                                         << u"連線失敗（HTTP 422）"_s << std::optional<QString>(u"c"_s);
        QTest::newRow("500 empty") << 500 << QByteArray() << true << qint64(500) << u"連線失敗（HTTP 500）"_s << none;
        QTest::newRow("401 without auth")
            << 401 << QByteArray(R"({"msg":"請先登入"})") << true << qint64(401) << u"請先登入"_s << none;
        QTest::newRow("401 without auth, no msg")
            << 401 << QByteArray() << true << qint64(401) << u"連線失敗（HTTP 401）"_s << none;
        QTest::newRow("200 error true") << 200 << QByteArray(R"({"error":true,"msg":"店家已停用"})") << true
                                        << qint64(200) << u"店家已停用"_s << none;
        QTest::newRow("200 error 2") << 200 << QByteArray(R"({"error":2})") << true << qint64(200)
                                     << u"連線失敗（HTTP 200）"_s << none;
        QTest::newRow("200 error 0") << 200 << QByteArray(R"({"error":0})") << false << qint64(0) << QString() << none;
        QTest::newRow("200 error false") << 200 << QByteArray(R"({"error":false})") << false << qint64(0) << QString()
                                         << none;
        QTest::newRow("200 error string")
            << 200 << QByteArray(R"({"error":"yes"})") << false << qint64(0) << QString() << none;
        QTest::newRow("200 empty") << 200 << QByteArray() << false << qint64(0) << QString() << none;
        QTest::newRow("204") << 204 << QByteArray() << false << qint64(0) << QString() << none;
    }

    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(qint64, errorStatus);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, code);
        // A refresh token is present so the checks at the end show that no answer here, not even
        // the 401 rows, starts a refresh or changes it.
        m_tokens->setRefreshToken(u"r"_s);
        m_server->route(kBase + u"/x"_s, [=](const HttpRequest &, HttpResponder out) { out.respond(status, body); });

        const auto outcome = run(m_client->post<EmptyResponse>(u"/x"_s, QJsonObject(), false));
        QCOMPARE(!outcome.ok(), fails);
        if (fails) {
            const APIError error = expectAPIError(outcome);
            QCOMPARE(error.status, errorStatus);
            QCOMPARE(error.message, message);
            QCOMPARE(error.code, code);
        }
        QCOMPARE(m_server->requestCount(kRefresh), 0);
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r"_s));
    }

    // An empty 200 body is decoded as an empty object, so the error names the first key Me needs,
    // "user", instead of reporting unreadable JSON.
    void emptyAnswerDecodesAsEmptyObject()
    {
        m_server->route(kMe, [](const HttpRequest &, HttpResponder out) { out.respond(200); });
        const auto outcome = run(m_client->get<Me>(u"/me"_s, true));
        const auto error = outcome.errorAs<DecodingError>();
        QVERIFY(error);
        QCOMPARE(error->key, u"user"_s);

        // A body that is not JSON is a DecodingError too, not an APIError.
        m_server->route(kMe, [](const HttpRequest &, HttpResponder out) { out.respond(200, "not json"); });
        QVERIFY(run(m_client->get<Me>(u"/me"_s, true)).errorAs<DecodingError>());
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("dropped") << u"drop"_s;
        QTest::newRow("truncated body") << u"truncate"_s;
    }

    // Both a dropped connection and a body cut short must surface as status 0, the unreachable
    // message and no code.
    void transportFailures()
    {
        QFETCH(QString, kind);
        m_server->route(kMe, [kind](const HttpRequest &, HttpResponder out) {
            if (kind == u"drop"_s)
                out.drop();
            else
                out.respondTruncated(200, R"({"user":)", 500);
        });
        const APIError error = expectAPIError(run(m_client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        QCOMPARE(error.code, std::nullopt);
    }

    void trustOfTheServer_data()
    {
        QTest::addColumn<QList<QSslCertificate>>("extra");
        QTest::addColumn<bool>("reached");
        // The "unrelated CA" row needs at least one system certificate, hence the check here in
        // the data function.
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QVERIFY(!system.isEmpty());
        QTest::newRow("the extra CA file names its CA") << QList { TestCertificates::instance().ca } << true;
        // Without the test CA the server is a stranger: TLS verification stays on.
        QTest::newRow("no extra CA file") << QList<QSslCertificate>() << false;
        QTest::newRow("an unrelated CA") << QList { system.first() } << false;
        // The server's own certificate is no authority for anything but itself, and it is that.
        QTest::newRow("the server's own certificate") << QList { TestCertificates::instance().server } << true;
    }

    void trustOfTheServer()
    {
        QFETCH(QList<QSslCertificate>, extra);
        QFETCH(bool, reached);
        m_server->route(kMe, [](const HttpRequest &, HttpResponder out) { out.respondJson(200, meJson()); });
        // Built with newClient, so it has default TLS settings unless a row adds certificates, and
        // its sign-out callback does nothing.
        auto client = newClient(m_server->url(kBase), 10.0, [] {});
        if (!extra.isEmpty())
            client->setSslConfiguration(SslTrust::withAdditionalCaCertificates(extra));
        const auto outcome = run(client->get<Me>(u"/me"_s, true));
        if (reached) {
            QVERIFY(outcome.ok());
            QCOMPARE(m_server->requestCount(kMe), 1);
            return;
        }
        const APIError error = expectAPIError(outcome);
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        // A failed TLS handshake happens before any HTTP request, so the route never sees one.
        QCOMPARE(m_server->requestCount(kMe), 0);
    }

    // With brenvox.api on, one line per exchange: method, path without its query, the status or
    // "no answer", the time. The tokens, the password and the code in the query never show.
    void logsEachExchangeWithoutSecrets()
    {
        // Collects the lines logged under the category for the rest of this function.
        const test::LogCapture log("brenvox.api");

        m_tokens->setRefreshToken(u"refresh-secret"_s);
        // No access token is stored, so the client refreshes before /me; that is why the expected
        // lines begin with the refresh POST.
        m_server->route(kRefresh, [](const HttpRequest &, HttpResponder out) {
            out.respondJson(200, tokenAnswer(u"access-secret"_s, u"refresh-secret-2"_s));
        });
        m_server->route(kMe, meUnless(u"access-secret"_s));
        m_server->route(kBase + u"/login"_s, [](const HttpRequest &, HttpResponder out) { out.respond(422); });
        m_server->route(kBase + u"/gone"_s, [](const HttpRequest &, HttpResponder out) { out.drop(); });

        QVERIFY(run(m_client->get<Me>(u"/me"_s, true)).ok());
        QVERIFY(!run(m_client->post<EmptyResponse>(u"/login?code=handoff-secret"_s,
                                                   QMap<QString, QString> { { u"password"_s, u"password-secret"_s } },
                                                   false))
                     .ok());
        QVERIFY(!run(m_client->get<EmptyResponse>(u"/gone"_s, false)).ok());

        // Group 3 is either a three-digit status or "no answer: <word>"; section(':', 0, 0) below
        // cuts the latter to "no answer", so "no answer: x" is compared as "no answer" whatever
        // the word.
        static const QRegularExpression shape(uR"(^(GET|POST) (/\S*) (\d{3}|no answer: \w+) \d+ ms$)"_s);
        QStringList said;
        for (const QString &line : log.lines()) {
            const auto match = shape.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // Together with the expected "/login 422" line this shows the query, holding
            // "handoff-secret", is left out of the logged path.
            QVERIFY2(!line.contains(u"secret"_s), qPrintable(line));
            said.append(match.captured(1) + u' ' + match.captured(2) + u' ' + match.captured(3).section(u':', 0, 0));
        }
        QCOMPARE(said,
                 (QStringList { u"POST "_s + kRefresh + u" 200"_s, u"GET "_s + kMe + u" 200"_s,
                                u"POST "_s + kBase + u"/login 422"_s, u"GET "_s + kBase + u"/gone no answer"_s }));
    }

    // The space makes the address unusable, so the client fails with status 0 without sending
    // anything.
    void unusableAddressSendsNothing()
    {
        const APIError error = expectAPIError(run(m_client->get<Me>(u"/m e"_s, true)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void deadlineAbortsAHangingServer()
    {
        // Keeping the responder leaves the exchange unanswered; the handler captures it by
        // reference, which is fine because held lives until this test returns.
        HttpResponder held;
        m_server->route(kMe, [&held](const HttpRequest &, HttpResponder out) { held = out; });
        // Long enough for the request to reach a slow (sanitized, loaded) server first.
        auto client = makeClient(m_server->url(kBase), 1.5);
        const APIError error = expectAPIError(run(client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        QCOMPARE(m_server->requestCount(kMe), 1);
        // The exchange was cancelled: the client closed its connection.
        QTRY_VERIFY_WITH_TIMEOUT(!held.isPending(), kServerWaitMs);
    }

    void deadlineStopsATricklingServer()
    {
        // A byte every quarter second keeps the exchange busy well past the 1.5 s deadline (the
        // whole answer would take ten seconds).
        TricklingServer trickling(250, 40);
        QVERIFY(trickling.listen());
        auto client = makeClient(trickling.url(kBase), 1.5);
        const APIError error = expectAPIError(run(client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        // The server had begun the body, and the client cut it short.
        QVERIFY(trickling.bodyBytesSent() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(trickling.clientClosed(), kServerWaitMs);
        // Fewer than 40 bytes means the closing "}" was never sent, so the body was not completed.
        QVERIFY(trickling.bodyBytesSent() < 40);
    }

    void negativeTimeoutFiresAtOnce()
    {
        // The server would answer only after 5 s, but with a negative timeout the request is
        // abandoned before it reaches the route.
        m_server->route(kMe, [](const HttpRequest &, HttpResponder out) { out.respondAfter(5000, 200); });
        auto client = makeClient(m_server->url(kBase), -1.0);
        const APIError error = expectAPIError(run(client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 0);
        // Given up before the question reached the server, not after a wait for its answer.
        QCOMPARE(m_server->requestCount(kMe), 0);
    }

    void clientGoneMidRequest_data()
    {
        QTest::addColumn<bool>("duringRefresh");
        QTest::newRow("waiting for the answer") << false;
        QTest::newRow("waiting for the refresh") << true;
    }

    // Destroys the client while its request waits on either /me or the refresh, then answers; the
    // captured task must still finish, report status 0 and never call the sign-out callback.
    void clientGoneMidRequest()
    {
        QFETCH(bool, duringRefresh);
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        HttpResponder held;
        if (duringRefresh) {
            m_server->route(kMe, meUnless(u"new"_s));
            m_server->route(kRefresh, [&held](const HttpRequest &, HttpResponder out) { held = out; });
        } else {
            m_server->route(kMe, [&held](const HttpRequest &, HttpResponder out) { held = out; });
        }
        // capture starts the request without waiting, so the client can be destroyed while it is
        // in flight.
        auto task = capture(m_client->get<Me>(u"/me"_s, true));
        QTRY_VERIFY_WITH_TIMEOUT(held.isPending(), kServerWaitMs);
        // Reset before answering, so the answer arrives after the client is gone.
        m_client.reset();
        if (duringRefresh)
            held.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));
        else
            held.respondJson(401, {});
        // The caller is not left waiting for ever.
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kServerWaitMs);
        const APIError error = expectAPIError(QCoro::waitFor(std::move(task)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        // One refresh request when the refresh was the held step, none when /me was.
        QCOMPARE(m_server->requestCount(kRefresh), duringRefresh ? 1 : 0);
        QCOMPARE(m_unauthenticated, 0);
    }

    // On a network thread, a refresh (a new TLS connection and a POST, the two steps Qt otherwise
    // hands to the manager's thread) reaches a server while this thread is too busy to help.
    void exchangeGoesOnWhileThisThreadIsBusy()
    {
        // The server runs on a thread of its own so it can answer while this thread is blocked on
        // the semaphore below.
        QThread serverThread;
        serverThread.start();
        QObject serverSide;
        serverSide.moveToThread(&serverThread);
        std::unique_ptr<HttpsTestServer> server;
        QSemaphore arrived;
        QByteArray arrivedBody;
        // Created through a blocking queued call so the server and its sockets belong to the
        // server thread, and listen has finished before this thread goes on.
        QMetaObject::invokeMethod(
            &serverSide,
            [&] {
                server = std::make_unique<HttpsTestServer>();
                if (!server->listen())
                    return;
                server->route(kRefresh, [&](const HttpRequest &request, HttpResponder out) {
                    // The body is stored before release, so after tryAcquire succeeds this thread
                    // reads it safely.
                    arrivedBody = request.body;
                    out.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));
                    arrived.release();
                });
            },
            Qt::BlockingQueuedConnection);
        // Destroys the server on its own thread before stopping that thread, also when a QVERIFY
        // below returns early.
        const auto stopServer = qScopeGuard([&] {
            QMetaObject::invokeMethod(
                &serverSide, [&] { server.reset(); }, Qt::BlockingQueuedConnection);
            serverThread.quit();
            serverThread.wait();
        });
        // If listen failed the setup lambda returned before routing, and the port is still 0.
        QVERIFY(server->port() != 0);

        m_tokens->setRefreshToken(u"r1"_s);
        // This client gets its own NetworkThread, so the test covers the network thread in both
        // suite modes.
        auto client
            = std::make_unique<APIClient>(server->url(kBase), m_tokens, std::make_shared<NetworkThread>(), 10.0, [] {});
        client->setSslConfiguration(server->clientSslConfiguration());
        auto refresh = capture(client->refresh());
        // This thread runs no event loop until the server has the whole request.
        QVERIFY2(arrived.tryAcquire(1, 10000), "the refresh waited for the client's thread");
        QCOMPARE(QJsonDocument::fromJson(arrivedBody).object().value(u"refresh_token"_s).toString(), u"r1"_s);
        // waitFor runs the event loop again, letting the result reach this thread.
        const auto outcome = QCoro::waitFor(std::move(refresh));
        QVERIFY(outcome.ok());
        QCOMPARE(*outcome.value, RefreshResult::ok);
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r2"_s));
    }

    // The last client of a network thread goes while an exchange is open: the thread ends and
    // the waiting request still finishes.
    void networkThreadGoneMidRequest()
    {
        HttpResponder held;
        m_server->route(kMe, [&held](const HttpRequest &, HttpResponder out) { held = out; });
        // The NetworkThread is created here and handed over, so the client is its only owner and
        // reset() below ends the thread.
        auto client = std::make_unique<APIClient>(m_server->url(kBase), m_tokens, std::make_shared<NetworkThread>(),
                                                  10.0, [] {});
        client->setSslConfiguration(m_server->clientSslConfiguration());
        auto task = capture(client->get<Me>(u"/me"_s, true));
        QTRY_VERIFY_WITH_TIMEOUT(held.isPending(), kServerWaitMs);
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kServerWaitMs);
        const APIError error = expectAPIError(QCoro::waitFor(std::move(task)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        // The exchange was cancelled: the client closed its connection.
        QTRY_VERIFY_WITH_TIMEOUT(!held.isPending(), kServerWaitMs);
    }

    // /me is sent twice, first with "old" and then with "new"; the refresh carries no bearer,
    // sends {"refresh_token":"r1"} as JSON, and both rotated tokens are stored.
    void refreshesOnceAndRepeats()
    {
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        m_server->route(kMe, meUnless(u"new"_s));
        m_server->route(kRefresh, [](const HttpRequest &, HttpResponder out) {
            out.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));
        });

        const auto outcome = run(m_client->get<Me>(u"/me"_s, true));
        QVERIFY(outcome.ok());
        QCOMPARE(m_server->requestCount(kMe), 2);
        const auto refreshes = m_server->requests(kRefresh);
        QCOMPARE(refreshes.size(), 1);
        QVERIFY(!refreshes.at(0).hasHeader("authorization"));
        QCOMPARE(refreshes.at(0).json(), (QJsonObject { { u"refresh_token"_s, u"r1"_s } }));
        QCOMPARE(refreshes.at(0).header("content-type"), QByteArray("application/json"));
        QCOMPARE(m_tokens->accessToken(), std::optional<QString>(u"new"_s));
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r2"_s));
    }

    // Without an access token in memory (as at every start with a stored sign-in) a request could
    // only come back 401: the requests wait for one refresh and then go out once each.
    void refreshesFirstWithoutAccessToken()
    {
        m_tokens->setRefreshToken(u"r1"_s);
        QList<int> refreshesSeenByMe;
        // Records how many refreshes the server had seen when each /me arrived; {1, 1} shows both
        // requests waited for the single refresh instead of going out first with no token.
        m_server->route(kMe, [this, &refreshesSeenByMe](const HttpRequest &request, HttpResponder out) {
            refreshesSeenByMe.append(m_server->requestCount(kRefresh));
            meUnless(u"new"_s)(request, out);
        });
        m_server->route(kRefresh, [](const HttpRequest &, HttpResponder out) {
            out.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));
        });
        auto first = capture(m_client->get<Me>(u"/me"_s, true));
        auto second = capture(m_client->get<Me>(u"/me"_s, true));
        QVERIFY(QCoro::waitFor(std::move(first)).ok());
        QVERIFY(QCoro::waitFor(std::move(second)).ok());
        QCOMPARE(refreshesSeenByMe, QList<int>({ 1, 1 }));
        QCOMPARE(m_server->requestCount(kRefresh), 1);
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r2"_s));
    }

    // The retry after a successful refresh is refused again; that second 401 is returned as the
    // server's own error, with no second refresh and no sign-out.
    void secondUnauthorizedIsFinal()
    {
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        m_server->route(kMe, meUnless(u"never"_s));
        m_server->route(kRefresh, [](const HttpRequest &, HttpResponder out) {
            out.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));
        });
        const APIError error = expectAPIError(run(m_client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 401);
        QCOMPARE(error.message, u"token expired"_s);
        QCOMPARE(m_server->requestCount(kRefresh), 1);
        QCOMPARE(m_server->requestCount(kMe), 2);
        QCOMPARE(m_unauthenticated, 0);
    }

    // Three requests with "old" get three 401s; they share one held refresh, so after it is
    // answered each retries once: 3 + 3 = 6 requests to /me.
    void concurrentUnauthorizedShareOneRefresh()
    {
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        m_server->route(kMe, meUnless(u"new"_s));
        HttpResponder heldRefresh;
        m_server->route(kRefresh, [&heldRefresh](const HttpRequest &, HttpResponder out) { heldRefresh = out; });

        // The client reports an answer right before its request resumes, so once it has reported
        // three 401s, all three requests are waiting for the refresh.
        int unauthorizedAnswers = 0;
        connect(m_client.get(), &APIClient::answered, this, [&unauthorizedAnswers](const QString &path, int status) {
            if (path == u"/me"_s && status == 401)
                ++unauthorizedAnswers;
        });

        auto a = capture(m_client->get<Me>(u"/me"_s, true));
        auto b = capture(m_client->get<Me>(u"/me"_s, true));
        auto c = capture(m_client->get<Me>(u"/me"_s, true));
        // All three 401s arrive while the one refresh waits for the server.
        QTRY_COMPARE_WITH_TIMEOUT(unauthorizedAnswers, 3, kServerWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(heldRefresh.isPending(), kServerWaitMs);
        QCOMPARE(m_server->requestCount(kRefresh), 1);
        heldRefresh.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));

        QVERIFY(QCoro::waitFor(std::move(a)).ok());
        QVERIFY(QCoro::waitFor(std::move(b)).ok());
        QVERIFY(QCoro::waitFor(std::move(c)).ok());
        QCOMPARE(m_server->requestCount(kRefresh), 1);
        QCOMPARE(m_server->requestCount(kMe), 6);

        // A 401 after that refresh ended starts a new one.
        m_tokens->setAccessToken(u"stale"_s);
        m_server->route(kRefresh, [](const HttpRequest &, HttpResponder out) {
            out.respondJson(200, tokenAnswer(u"new"_s, u"r3"_s));
        });
        QVERIFY(run(m_client->get<Me>(u"/me"_s, true)).ok());
        QCOMPARE(m_server->requestCount(kRefresh), 2);
    }

    void refreshStorm_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refresh refused") << false;
        QTest::newRow("refresh accepted") << true;
    }

    // Twenty requests refused with 401 at once share one refresh, round after round. A refusal goes
    // out together with the last few 401s (held back by the server, fewer or more each round), so
    // they land just before, just after or while its waiters act. An acceptance waits until the
    // client has seen every 401: one arriving after the refresh ended would rightly start another.
    void refreshStorm()
    {
        // Each round sends 20 requests, refused with 401 until a single refresh decides the
        // outcome; 150 rounds vary the timing of late 401s.
        QFETCH(bool, accepted);
        constexpr int rounds = 150;
        constexpr int callers = 20;

        QString validAccess; // the bearer /me accepts
        QString liveRefresh; // the refresh token the server still takes
        int servedWithValidBearer = 0;
        int arrivals = 0;
        int heldBack = 0; // this round's last 401s answered only with the refusal
        bool refusalSent = false; // a request that reaches the server after it is answered at once
        QList<HttpResponder> held;
        // Requests with the round's valid bearer succeed; while no refusal has been sent, arrivals
        // past callers - heldBack are held, the rest get 401. Example: round 7 in refused mode
        // gives heldBack 1, so only the 20th arrival is held; once refusalSent is true, every
        // request is answered at once.
        m_server->route(kMe, [&](const HttpRequest &request, HttpResponder out) {
            if (request.header("authorization") == "Bearer " + validAccess.toUtf8()) {
                ++servedWithValidBearer;
                out.respondJson(200, meJson());
            } else if (!refusalSent && ++arrivals > callers - heldBack) {
                held.append(out);
            } else {
                out.respondJson(401, {});
            }
        });

        int unauthorizedSeen = 0;
        HttpResponder heldRefresh;
        QJsonObject refreshAnswer;
        // Called both when the refresh arrives and on each 401 the client reports, so the accepted
        // refresh is answered by whichever of the two comes last; the pending check keeps it from
        // being answered twice.
        auto answerRefreshWhenAllRefused = [&] {
            if (unauthorizedSeen == callers && heldRefresh.isPending())
                heldRefresh.respondJson(200, refreshAnswer);
        };
        m_server->route(kRefresh, [&](const HttpRequest &request, HttpResponder out) {
            // Besides refused rounds, any refresh not carrying this round's live token is refused,
            // so a second refresh sending the rotated token would turn the accepted round into
            // failures.
            if (!accepted || request.json().value(u"refresh_token"_s).toString() != liveRefresh) {
                refusalSent = true;
                out.respondJson(401, {});
                // std::exchange empties held before the late 401s go out, so the list starts empty
                // in the next round.
                for (HttpResponder &late : std::exchange(held, {}))
                    late.respondJson(401, {});
                return;
            }
            heldRefresh = out;
            answerRefreshWhenAllRefused();
        });
        // The client reports an answer right before its request resumes.
        connect(m_client.get(), &APIClient::answered, this, [&](const QString &path, int status) {
            if (path == u"/me"_s && status == 401) {
                ++unauthorizedSeen;
                answerRefreshWhenAllRefused();
            }
        });

        for (int round = 0; round < rounds; ++round) {
            const QString n = QString::number(round);
            const QString roundName = u"round "_s + n;
            const QString nextRefresh = u"r-next-"_s + n;
            // Each round has distinct tokens: round 3 uses access "old-3", refresh "r-3", valid
            // bearer "a-3" and rotated refresh "r-next-3".
            m_tokens->setAccessToken(QString(u"old-"_s + n));
            liveRefresh = u"r-"_s + n;
            m_tokens->setRefreshToken(liveRefresh);
            validAccess = u"a-"_s + n;
            refreshAnswer = tokenAnswer(validAccess, nextRefresh);
            unauthorizedSeen = 0;
            servedWithValidBearer = 0;
            arrivals = 0;
            refusalSent = false;
            // The manager keeps six connections to a host: one stays free for the refresh.
            heldBack = accepted ? 0 : round % 6;
            m_unauthenticated = 0;
            // The server's count is cumulative across rounds, so each round measures the
            // difference.
            const int refreshesBefore = m_server->requestCount(kRefresh);

            std::vector<QCoro::Task<Outcome<Me>>> tasks;
            for (int i = 0; i < callers; ++i)
                tasks.push_back(capture(m_client->get<Me>(u"/me"_s, true)));
            for (auto &task : tasks) {
                const Outcome<Me> outcome = QCoro::waitFor(std::move(task));
                if (accepted) {
                    QVERIFY2(outcome.ok(), qPrintable(roundName));
                } else {
                    const APIError error = expectAPIError(outcome);
                    QCOMPARE(error.status, 401);
                    QCOMPARE(error.message, kExpired);
                }
            }

            // Exactly one refresh per round, whether refused or accepted.
            const int refreshes = m_server->requestCount(kRefresh) - refreshesBefore;
            QVERIFY2(refreshes == 1, qPrintable(roundName + u": " + QString::number(refreshes) + u" refreshes"));
            if (accepted) {
                QCOMPARE(servedWithValidBearer, callers);
                QCOMPARE(m_tokens->accessToken(), std::optional<QString>(validAccess));
                QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(nextRefresh));
                QCOMPARE(m_unauthenticated, 0);
            } else {
                // In refused rounds every caller is signed out: both tokens cleared and the
                // callback run once per caller, 20 times.
                QCOMPARE(m_tokens->accessToken(), std::nullopt);
                QCOMPARE(m_tokens->refreshToken(), std::nullopt);
                QCOMPARE(m_unauthenticated, callers);
            }
        }
    }

    void callerRightAfterTheRefreshAnswerJoinsIt_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refresh refused") << false;
        QTest::newRow("refresh accepted") << true;
    }

    // What runs after the refresh's answer arrived but before its waiters acted on it (a 401 of
    // another request) must share that result: a second refresh would send the refresh token that
    // was just refused, or rotate the new one again.
    void callerRightAfterTheRefreshAnswerJoinsIt()
    {
        // The refresh is answered at once here, either with new tokens or with 401, depending on
        // the row.
        QFETCH(bool, accepted);
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        m_server->route(kMe, meUnless(u"new"_s));
        m_server->route(kRefresh, [accepted](const HttpRequest &, HttpResponder out) {
            if (accepted)
                out.respondJson(200, tokenAnswer(u"new"_s, u"r2"_s));
            else
                out.respondJson(401, {});
        });

        // The client reports the refresh's answer before the refresh itself sees it, so a call
        // queued from here runs right after the answer, ahead of anything the refresh queues.
        std::optional<QCoro::Task<Outcome<RefreshResult>>> late;
        QObject context;
        // The late guard queues only one extra refresh, on the first report of the refresh path;
        // the context object ends the connection when this test returns.
        connect(m_client.get(), &APIClient::answered, &context, [&](const QString &path, int) {
            if (path != u"/auth/refresh"_s || late)
                return;
            QMetaObject::invokeMethod(
                &context, [&] { late.emplace(capture(m_client->refresh())); }, Qt::QueuedConnection);
        });

        // run waits until /me has finished; the extra refresh may still be queued at that point,
        // hence the QTRY below.
        const auto outcome = run(m_client->get<Me>(u"/me"_s, true));
        QTRY_VERIFY_WITH_TIMEOUT(late.has_value(), kServerWaitMs);
        const auto joined = QCoro::waitFor(std::move(*late));
        QVERIFY(joined.ok());
        // The joined call reports the same result as the refresh it joined: ok when accepted,
        // rejected when refused.
        QCOMPARE(*joined.value, accepted ? RefreshResult::ok : RefreshResult::rejected);
        QCOMPARE(outcome.ok(), accepted);
        // A single refresh request shows the late caller joined it instead of sending the refused
        // or rotated token again.
        QCOMPARE(m_server->requestCount(kRefresh), 1);
        QCOMPARE(m_tokens->refreshToken(), accepted ? std::optional<QString>(u"r2"_s) : std::optional<QString>());
    }

    void missingRefreshTokenSignsOut_data()
    {
        QTest::addColumn<std::optional<QString>>("refresh");
        QTest::newRow("none") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
    }

    void missingRefreshTokenSignsOut()
    {
        QFETCH(std::optional<QString>, refresh);
        // The client holds the token store it was built with, so a new store needs a new client.
        m_tokens = std::make_shared<MemoryTokenStore>(u"old"_s, refresh);
        m_client = makeClient(m_server->url(kBase));
        m_server->route(kMe, meUnless(u"new"_s));
        // With no usable refresh token, the 401 signs out at once: one callback call, the access
        // token cleared and no refresh sent.
        const APIError error = expectAPIError(run(m_client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 401);
        QCOMPARE(error.message, kExpired);
        QCOMPARE(error.code, std::nullopt);
        QCOMPARE(m_unauthenticated, 1);
        QCOMPARE(m_tokens->accessToken(), std::nullopt);
        QCOMPARE(m_server->requestCount(kRefresh), 0);
    }

    void refreshOutcomes_data()
    {
        // Example: "400 {\"code\":\"unauthenticated\"}" splits at the first space into status 400
        // and that JSON body.
        QTest::addColumn<QString>("answer"); // "drop" or "<status> <json>"
        QTest::addColumn<RefreshResult>("expected");
        // The rows show: a 401, or "code":"unauthenticated" even on a 200, means rejected; a 500,
        // a missing, empty or non-string token, or a dropped connection means transient; an
        // "error" flag in a refresh answer is ignored.
        QTest::newRow("401") << u"401 {}"_s << RefreshResult::rejected;
        QTest::newRow("400 unauthenticated") << uR"(400 {"code":"unauthenticated"})"_s << RefreshResult::rejected;
        QTest::newRow("200 unauthenticated")
            << uR"(200 {"code":"unauthenticated","access_token":"a","refresh_token":"b"})"_s << RefreshResult::rejected;
        QTest::newRow("500") << u"500 {}"_s << RefreshResult::transient;
        QTest::newRow("200 without refresh_token") << uR"(200 {"access_token":"a"})"_s << RefreshResult::transient;
        QTest::newRow("200 empty access_token")
            << uR"(200 {"access_token":"","refresh_token":"b"})"_s << RefreshResult::transient;
        QTest::newRow("200 numeric token")
            << uR"(200 {"access_token":1,"refresh_token":"b"})"_s << RefreshResult::transient;
        QTest::newRow("200 error flag ignored")
            << uR"(200 {"error":true,"access_token":"a","refresh_token":"b"})"_s << RefreshResult::ok;
        QTest::newRow("dropped") << u"drop"_s << RefreshResult::transient;
    }

    void refreshOutcomes()
    {
        QFETCH(QString, answer);
        QFETCH(RefreshResult, expected);
        m_tokens = std::make_shared<MemoryTokenStore>(u"old"_s, u"r1"_s);
        m_client = makeClient(m_server->url(kBase));
        m_server->route(kRefresh, [answer](const HttpRequest &, HttpResponder out) {
            if (answer == u"drop"_s)
                return out.drop();
            out.respond(answer.section(u' ', 0, 0).toInt(), answer.section(u' ', 1).toUtf8());
        });
        const auto outcome = run(m_client->refresh());
        // refresh() reports its result as a value, so the outcome is ok in every row, even
        // rejected and dropped.
        QVERIFY(outcome.ok());
        QCOMPARE(*outcome.value, expected);
        if (expected == RefreshResult::ok) {
            QCOMPARE(m_tokens->accessToken(), std::optional<QString>(u"a"_s));
            QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"b"_s));
        } else {
            // refresh() itself never clears or stores; that is the request's business.
            QCOMPARE(m_tokens->accessToken(), std::optional<QString>(u"old"_s));
            QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r1"_s));
        }
    }

    // Two requests get 401 and wait on one held refresh; refusing it must sign out both: two
    // callback calls, both tokens cleared, still one refresh.
    void rejectedRefreshSignsOutEveryWaiter()
    {
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"dead"_s);
        m_server->route(kMe, meUnless(u"new"_s));
        HttpResponder heldRefresh;
        m_server->route(kRefresh, [&heldRefresh](const HttpRequest &, HttpResponder out) { heldRefresh = out; });
        auto a = capture(m_client->get<Me>(u"/me"_s, true));
        auto b = capture(m_client->get<Me>(u"/me"_s, true));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kMe), 2, kServerWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(heldRefresh.isPending(), kServerWaitMs);
        heldRefresh.respondJson(401, {});

        for (auto *task : { &a, &b }) {
            const APIError error = expectAPIError(QCoro::waitFor(std::move(*task)));
            QCOMPARE(error.status, 401);
            QCOMPARE(error.message, kExpired);
        }
        QCOMPARE(m_unauthenticated, 2);
        QCOMPARE(m_tokens->accessToken(), std::nullopt);
        QCOMPARE(m_tokens->refreshToken(), std::nullopt);
        QCOMPARE(m_server->requestCount(kRefresh), 1);
    }

    // A 503 refresh is transient: the request fails as unreachable, tokens stay as they were and
    // there is no sign-out.
    void transientRefreshKeepsTokens()
    {
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        m_server->route(kMe, meUnless(u"new"_s));
        m_server->route(kRefresh, [](const HttpRequest &, HttpResponder out) { out.respond(503); });
        const APIError error = expectAPIError(run(m_client->get<Me>(u"/me"_s, true)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        QCOMPARE(m_unauthenticated, 0);
        QCOMPARE(m_tokens->accessToken(), std::optional<QString>(u"old"_s));
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r1"_s));
    }

    void invalidateDiscardsARunningRefresh_data()
    {
        // How the server answers the refresh that invalidate() left behind.
        QTest::addColumn<int>("oldStatus");
        QTest::addColumn<QJsonObject>("oldAnswer");
        QTest::newRow("new tokens") << 200 << tokenAnswer(u"new"_s, u"r2"_s);
        QTest::newRow("refused with 401") << 401 << QJsonObject();
        QTest::newRow("refused as unauthenticated") << 400 << QJsonObject { { u"code"_s, u"unauthenticated"_s } };
    }

    // Sequence: a request's 401 starts a refresh, a direct refresh joins it, invalidate() follows,
    // a new refresh starts separately, new tokens are stored, and only then is the old refresh
    // answered.
    void invalidateDiscardsARunningRefresh()
    {
        QFETCH(int, oldStatus);
        QFETCH(QJsonObject, oldAnswer);
        m_tokens->setAccessToken(u"old"_s);
        m_tokens->setRefreshToken(u"r1"_s);
        m_server->route(kMe, meUnless(u"new"_s));
        HttpResponder heldRefresh;
        m_server->route(kRefresh, [&heldRefresh](const HttpRequest &, HttpResponder out) { heldRefresh = out; });

        // The request's 401 starts the refresh; a direct caller joins it.
        auto request = capture(m_client->get<Me>(u"/me"_s, true));
        QTRY_VERIFY_WITH_TIMEOUT(heldRefresh.isPending(), kServerWaitMs);
        // Joins the running refresh before invalidate(); it must end transient whatever the old
        // answer says.
        auto joined = capture(m_client->refresh());
        m_client->invalidate();

        // A refresh after invalidate() does not join the old one.
        HttpResponder secondRefresh;
        m_server->route(kRefresh, [&secondRefresh](const HttpRequest &, HttpResponder out) { secondRefresh = out; });
        // A second refresh request reaching the server shows this call did not join the
        // invalidated one.
        auto fresh = capture(m_client->refresh());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kRefresh), 2, kServerWaitMs);

        // Meanwhile the next sign-in stored its tokens; the old refresh's answer must not touch them.
        m_tokens->setAccessToken(u"next"_s);
        m_tokens->setRefreshToken(u"next-r"_s);
        // Whatever this answer says, the tokens stored just above must stay, with no sign-out.
        heldRefresh.respondJson(oldStatus, oldAnswer);
        const APIError error = expectAPIError(QCoro::waitFor(std::move(request)));
        QCOMPARE(error.status, 0);
        QCOMPARE(error.message, kUnreachable);
        QCOMPARE(*QCoro::waitFor(std::move(joined)).value, RefreshResult::transient);
        QCOMPARE(m_tokens->accessToken(), std::optional<QString>(u"next"_s));
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"next-r"_s));
        QCOMPARE(m_unauthenticated, 0);

        // The old refresh ending must not free the new one's slot: a third caller still joins it.
        auto third = capture(m_client->refresh());
        // The short wait gives a wrongly started third refresh time to reach the server before the
        // count is checked.
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(kRefresh), 2);
        QTRY_VERIFY_WITH_TIMEOUT(secondRefresh.isPending(), kServerWaitMs);
        // Answering the second refresh completes both its callers with ok and stores r3.
        secondRefresh.respondJson(200, tokenAnswer(u"n2"_s, u"r3"_s));
        QCOMPARE(*QCoro::waitFor(std::move(fresh)).value, RefreshResult::ok);
        QCOMPARE(*QCoro::waitFor(std::move(third)).value, RefreshResult::ok);
        QCOMPARE(m_tokens->refreshToken(), std::optional<QString>(u"r3"_s));
    }
};

BRENVOX_TLS_TEST_MAIN(tst_APIClient)
#include "tst_APIClient.moc"
