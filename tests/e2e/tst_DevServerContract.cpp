// The reference server's contract, driven over HTTPS by a client that trusts only its CA.
#include "DevServer.h"
#include "DevServerFixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

using namespace Qt::StringLiterals;
using brenvox::devserver::DevServer;
using brenvox::devserver::DevServerControl;
using brenvox::devserver::DevServerOptions;
using brenvox::devserver::DevServerProcess;
using brenvox::devserver::Expiry;
using brenvox::devserver::Fault;

namespace {

// The account with a single store signs in straight to tokens; the tests expect the password login
// to answer it with access and refresh tokens at once.
const QString oneStore = u"0911000111"_s;
const QString oneStorePassword = u"demo-one-store"_s;
// The account with three stores gets a selection token and a store list from the password login
// instead of tokens, so it is the one storeSelection and the selection rows use.
const QString threeStores = u"0922000222"_s;
const QString threeStoresPassword = u"demo-three-stores"_s;

// One finished exchange as the tests read it: the status and parsed JSON for checks, the raw body
// for non-JSON faults and pages, the headers for redirects and cookies, and the elapsed time for
// the delay fault.
struct Answer
{
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QJsonObject json;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Measured from just before sending until the loop ends, so it covers the whole wait, a
    // timeout included.
    qint64 elapsedMs = 0;

    // Header names are matched without regard to case, since HTTP allows any case; the first match
    // wins and an absent header gives an empty array, which the Location and Set-Cookie checks
    // then compare against.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// A test client: waits on a local loop (the server runs on the same thread, so it keeps serving).
class Client
{
public:
    // Keeps the server's client TLS configuration so every request from this client trusts the
    // server's CA and nothing else.
    explicit Client(const DevServer &server)
        : m_tls(server.clientSslConfiguration())
    {
        m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    // Sends one request and waits for it on a local loop; headers passed by the caller are set
    // after the JSON defaults, so a form Content-Type given by a test replaces the JSON one.
    Answer send(const QByteArray &method, const QString &url, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 10000)
    {
        QNetworkRequest request { QUrl(url) };
        request.setSslConfiguration(m_tls);
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Content-Type", "application/json");
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QElapsedTimer clock;
        clock.start();
        // sendCustomRequest takes the verb as given, which lets the tests send methods the route
        // does not accept and reach the 405 answer.
        QNetworkReply *reply = m_nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        // Whichever comes first ends the wait: the reply's finished signal or this timer; the hang
        // fault relies on the timer, with a shorter limit passed in by that test.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        answer.elapsedMs = clock.elapsed();
        // A reply still running after the loop ended timed out: it is aborted and reported as
        // TimeoutError with status 0 and no body, which is what the hang row expects.
        if (!reply->isFinished()) {
            reply->abort();
            answer.error = QNetworkReply::TimeoutError;
        } else {
            answer.error = reply->error();
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.body = reply->readAll();
            // A body that is not a JSON object leaves json empty, so value() lookups on it give
            // undefined values rather than failing.
            answer.json = QJsonDocument::fromJson(answer.body).object();
            answer.headers = reply->rawHeaderPairs();
        }
        // Deferred deletion lets the reply go once an event loop runs again, after the answer has
        // copied everything it needs.
        reply->deleteLater();
        return answer;
    }

    // Builds an API request under apiBase with an optional bearer; GET goes without a body and
    // every other verb sends the object as compact JSON, so an empty object is sent as {} rather
    // than as no body.
    Answer api(const QByteArray &method, const DevServer &server, const QString &path, const QJsonObject &body = {},
               const QByteArray &bearer = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!bearer.isEmpty())
            headers.append({ "Authorization", "Bearer " + bearer });
        return send(method, server.apiBase() + path,
                    method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    }

    QNetworkAccessManager &nam() { return m_nam; }

private:
    QNetworkAccessManager m_nam;
    QSslConfiguration m_tls;
};

// The device fields the sign-in endpoints require; passwordLogin removes device_id from a copy of
// these to get the 422 answer.
QJsonObject device()
{
    return { { u"device_id"_s, u"test-device"_s },
             { u"app_version"_s, u"0.1.0"_s },
             { u"device_kind"_s, u"desktop"_s } };
}

// Copies base and lets each key of more replace or add to it, so with(good, {password: nope})
// keeps the account and device fields and changes only the password.
QJsonObject with(QJsonObject base, const QJsonObject &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Reads a token field as bytes for the Authorization header; a missing field gives an empty array,
// which api() then sends without any bearer.
QByteArray tokenOf(const Answer &answer, const QString &key = u"access_token"_s)
{
    return answer.json.value(key).toString().toLatin1();
}

// The error shape every refusal is checked against: the status, error set to true, the expected
// code and a non-empty message; a failed check here ends only this helper, and QTest records the
// failure for the test function.
void verifyError(const Answer &answer, int status, const QString &code)
{
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json.value(u"error"_s), QJsonValue(true));
    QCOMPARE(answer.json.value(u"code"_s).toString(), code);
    QVERIFY(!answer.json.value(u"msg"_s).toString().isEmpty());
}

// The PKCE S256 challenge of a verifier: SHA-256 of its bytes in base64url without padding, which
// lineLogin checks against the RFC's own pair before using it.
QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

class tst_DevServerContract : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run while each test function gets a new server on it, so the CA made for
    // the first server is found again by every later one.
    QTemporaryDir m_dataDir;
    std::unique_ptr<DevServer> m_server;

    // Password login with the standard device fields, used wherever a test needs real tokens
    // through the public endpoint rather than the server's direct signIn.
    Answer login(Client &client, const QString &account, const QString &password)
    {
        return client.api("POST", *m_server, u"/auth/password"_s,
                          with(device(), { { u"login_account"_s, account }, { u"password"_s, password } }));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dataDir.isValid()); }

    // A fresh server per test function keeps tokens, faults, counters and configuration from one
    // test out of the next.
    void init()
    {
        DevServerOptions options;
        options.dataDir = m_dataDir.path();
        m_server = std::make_unique<DevServer>(options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }

    // Dropping the server stops it before the next init starts another on the same data folder.
    void cleanup() { m_server.reset(); }

    void certificateTrust()
    {
        // The client trusts only the devserver's CA, and the certificate names 127.0.0.1 and localhost.
        Client client(*m_server);
        // The three origins are served by one server; the localhost and second origins give the
        // tests distinct origins for the handoff and socket checks.
        QCOMPARE(client.send("GET", m_server->origin() + u"/"_s).status, 200);
        QCOMPARE(client.send("GET", m_server->localhostOrigin() + u"/"_s).status, 200);
        QCOMPARE(client.send("GET", m_server->secondOrigin() + u"/"_s).status, 200);
        QFile caFile(m_server->caFile());
        QVERIFY(caFile.open(QIODevice::ReadOnly));
        QCOMPARE(QSslCertificate::fromData(caFile.readAll()), m_server->caCertificates());
        // The server also writes where its CA file is, so an outside process can find the file
        // from the data folder alone.
        QFile pointer(m_dataDir.filePath(u"ca-file.txt"_s));
        QVERIFY(pointer.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(pointer.readAll()).trimmed(), m_server->caFile());

        // A client without the CA refuses the server.
        QNetworkAccessManager plain;
        QNetworkRequest request { QUrl(m_server->origin() + u"/"_s) };
        // The system's CA list alone does not include the server's own CA, so the handshake must
        // fail.
        QSslConfiguration systemOnly = QSslConfiguration::defaultConfiguration();
        systemOnly.setCaCertificates(QSslConfiguration::systemCaCertificates());
        request.setSslConfiguration(systemOnly);
        QNetworkReply *reply = plain.get(request);
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        reply->deleteLater();

        // A second server on the same data folder reuses the same CA.
        DevServerOptions options;
        options.dataDir = m_dataDir.path();
        DevServer second(options);
        QVERIFY(second.start());
        // The second server reads the CA from the shared folder, and without a fixed port it takes
        // a different free port from the first.
        QCOMPARE(second.caCertificates(), m_server->caCertificates());
        QVERIFY(second.port() != m_server->port());
        // A port in use is an error, not a crash; nothing works on a server that did not start.
        options.port = m_server->port();
        DevServer taken(options);
        QVERIFY(!taken.start());
        QVERIFY(taken.errorString().contains(QString::number(m_server->port())));
        QCOMPARE(taken.emitOrder(), 0);
        QVERIFY(taken.signIn(oneStore).isEmpty());
    }

    // Each row pairs a fixture with a piece of the error text the failed start must report; the
    // last row writes no file at all.
    void badFixture_data()
    {
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{stores") << u"not a JSON object"_s;
        QTest::newRow("a list") << QByteArray("[]") << u"not a JSON object"_s;
        QTest::newRow("empty") << QByteArray("{}") << u"no stores"_s;
        QTest::newRow("store without slug")
            << QByteArray(R"({"stores":[{"storeId":1,"name":"A"}],"accounts":[]})") << u"storeId, slug and name"_s;
        QTest::newRow("account with unknown store")
            << QByteArray(R"({"stores":[{"storeId":1,"slug":"a","name":"A"}],)"
                          R"("accounts":[{"identityId":1,"displayName":"X","stores":[2]}]})")
            << u"unknown store"_s;
        QTest::newRow("LINE identity of nobody")
            << QByteArray(R"({"stores":[{"storeId":1,"slug":"a","name":"A"}],)"
                          R"("accounts":[{"identityId":1,"displayName":"X","stores":[1]}],)"
                          R"("lineIdentities":[{"identityId":9}]})")
            << u"unknown account"_s;
        QTest::newRow("missing file") << QByteArray() << u"cannot read"_s;
    }

    void badFixture()
    {
        QFETCH(QByteArray, fixture);
        QFETCH(QString, error);
        DevServerOptions options;
        options.dataDir = m_dataDir.path();
        options.fixtureFile = m_dataDir.filePath(u"fixture-under-test.json"_s);
        // Any file left by an earlier row is removed first, so the empty-fixture row really tests
        // a missing file.
        QFile::remove(options.fixtureFile);
        if (!fixture.isEmpty()) {
            QFile file(options.fixtureFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fixture);
        }
        DevServer server(options);
        QVERIFY(!server.start());
        QVERIFY2(server.errorString().contains(error), qPrintable(server.errorString()));
        // A server whose fixture was refused reports port 0, as it never listened.
        QCOMPARE(server.port(), 0);
    }

    // Rows with an empty code expect success; the others give the status and error code of the
    // refusal, from wrong credentials (401) through malformed fields (422) to unparsable or
    // non-object JSON (400).
    void passwordLogin_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Serialises a row's object the way the client would send it, compact and without a
        // trailing newline.
        auto body = [](const QJsonObject &o) {
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        const QJsonObject good
            = with(device(), { { u"login_account"_s, oneStore }, { u"password"_s, oneStorePassword } });
        QTest::newRow("one store gives tokens") << body(good) << 200 << QString();
        QTest::newRow("three stores ask for a choice")
            << body(with(good, { { u"login_account"_s, threeStores }, { u"password"_s, threeStoresPassword } })) << 200
            << QString();
        QTest::newRow("wrong password") << body(with(good, { { u"password"_s, u"nope"_s } })) << 401
                                        << u"invalid_credentials"_s;
        QTest::newRow("password of another account")
            << body(with(good, { { u"password"_s, threeStoresPassword } })) << 401 << u"invalid_credentials"_s;
        QTest::newRow("unknown account") << body(with(good, { { u"login_account"_s, u"0900000000"_s } })) << 401
                                         << u"invalid_credentials"_s;
        // The account sent as a number rather than text is a type error, so it is refused as 422
        // before any credential check.
        QTest::newRow("account is a number")
            << body(with(good, { { u"login_account"_s, 911000111 } })) << 422 << u"invalid_request"_s;
        QTest::newRow("password missing")
            << body(with(device(), { { u"login_account"_s, oneStore } })) << 422 << u"invalid_request"_s;
        QJsonObject noDevice = good;
        noDevice.remove(u"device_id"_s);
        QTest::newRow("device_id missing") << body(noDevice) << 422 << u"invalid_request"_s;
        QTest::newRow("device_name not text")
            << body(with(good, { { u"device_name"_s, 5 } })) << 422 << u"invalid_request"_s;
        QTest::newRow("empty object") << QByteArray("{}") << 422 << u"invalid_request"_s;
        // An empty body is not broken JSON here: the row expects 422 like an empty object, while a
        // list or a cut-off object gets 400.
        QTest::newRow("no body") << QByteArray() << 422 << u"invalid_request"_s;
        QTest::newRow("a list") << QByteArray("[1,2]") << 400 << u"invalid_json"_s;
        QTest::newRow("broken JSON") << QByteArray("{\"login_account\":") << 400 << u"invalid_json"_s;
        QTest::newRow("nested nulls") << QByteArray("{\"login_account\":null,\"password\":{}}") << 422
                                      << u"invalid_request"_s;
    }

    void passwordLogin()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        Client client(*m_server);
        const Answer answer = client.send("POST", m_server->apiBase() + u"/auth/password"_s, body);
        if (!code.isEmpty()) {
            verifyError(answer, status, code);
            return;
        }
        QCOMPARE(answer.status, 200);
        // The three-store row is told apart by requires_store_selection: it must carry a selection
        // token and exactly three stores, one of them marked last used, and no access token.
        if (answer.json.value(u"requires_store_selection"_s).toBool()) {
            QVERIFY(!answer.json.value(u"selection_token"_s).toString().isEmpty());
            const QJsonArray stores = answer.json.value(u"stores"_s).toArray();
            QCOMPARE(stores.size(), 3);
            int lastUsed = 0;
            for (const QJsonValue &s : stores) {
                QVERIFY(s[u"slug"_s].isString());
                QVERIFY(s[u"name"_s].isString());
                QVERIFY(s[u"last_used"_s].isBool());
                lastUsed += s[u"last_used"_s].toBool() ? 1 : 0;
            }
            QCOMPARE(lastUsed, 1);
            QVERIFY(!answer.json.contains(u"access_token"_s));
        } else {
            QVERIFY(!tokenOf(answer).isEmpty());
            QVERIFY(!tokenOf(answer, u"refresh_token"_s).isEmpty());
            QVERIFY(answer.json.value(u"expires_in"_s).isDouble());
        }
    }

    void storeSelection()
    {
        Client client(*m_server);
        const Answer choice = login(client, threeStores, threeStoresPassword);
        const QString token = choice.json.value(u"selection_token"_s).toString();
        // The selection request for a slug and a selection token, with the device id the endpoint
        // needs.
        auto select = [&](const QString &slug, const QString &selectionToken) {
            return client.api("POST", *m_server, u"/auth/select"_s,
                              { { u"selection_token"_s, selectionToken },
                                { u"slug"_s, slug },
                                { u"device_id"_s, u"test-device"_s } });
        };
        // Each refusal here leaves the selection token unused, since the later select with daan
        // still succeeds with it.
        verifyError(select(u"shilin"_s, token), 422, u"store_not_found"_s); // not one of this account's stores
        verifyError(select(u"nowhere"_s, token), 422, u"store_not_found"_s);
        verifyError(select(u"daan"_s, u"st_forged"_s), 401, u"selection_expired"_s);
        // A slug sent as a number is a type error and gets 422 rather than store_not_found.
        verifyError(
            client.api("POST", *m_server, u"/auth/select"_s, { { u"selection_token"_s, token }, { u"slug"_s, 101 } }),
            422, u"invalid_request"_s);

        const Answer tokens = select(u"daan"_s, token);
        QCOMPARE(tokens.status, 200);
        QCOMPARE(tokens.json.value(u"requires_store_selection"_s), QJsonValue(false));
        const Answer me = client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens));
        // The store chosen by slug daan is the one with id 101 for this account.
        QCOMPARE(me.json[u"store"_s][u"storeId"_s].toInteger(), 101);
        // The selection token is single use.
        verifyError(select(u"daan"_s, token), 401, u"selection_expired"_s);
        // The next login remembers the store last used.
        const QJsonArray stores = login(client, threeStores, threeStoresPassword).json.value(u"stores"_s).toArray();
        // After choosing daan, exactly that store comes back marked last used and every other one
        // unmarked.
        for (const QJsonValue &s : stores)
            QCOMPARE(s[u"last_used"_s].toBool(), s[u"slug"_s].toString() == u"daan");
    }

    // The profile behind an access token from a password login, then the refusals: no bearer or an
    // unknown one (401), a wrong verb (405) and an unknown path (404).
    void meRecord()
    {
        Client client(*m_server);
        const QByteArray access = tokenOf(login(client, oneStore, oneStorePassword));
        const Answer me = client.api("GET", *m_server, u"/me"_s, {}, access);
        QCOMPARE(me.status, 200);
        const QJsonObject user = me.json.value(u"user"_s).toObject();
        QCOMPARE(user.value(u"identityId"_s).toInteger(), 1);
        QCOMPARE(user.value(u"displayName"_s).toString(), u"林美玲"_s);
        QCOMPARE(user.value(u"loginAccount"_s).toString(), oneStore);
        QCOMPARE(user.value(u"authMethod"_s).toString(), u"password"_s);
        QCOMPARE(me.json[u"store"_s][u"name"_s].toString(), u"巷口麵店 士林店"_s);
        // The workspace address is built from the server's origin and the store's slug.
        QCOMPARE(me.json.value(u"webUrl"_s).toString(), m_server->origin() + u"/s/shilin/app/"_s);
        const QJsonArray available = me.json.value(u"availableStores"_s).toArray();
        // A one-store account lists just that store as available, marked current, and without an
        // icon field.
        QCOMPARE(available.size(), 1);
        QCOMPARE(available.first()[u"current"_s], QJsonValue(true));
        QVERIFY(!available.first().toObject().contains(u"icon"_s));

        verifyError(client.api("GET", *m_server, u"/me"_s), 401, u"unauthenticated"_s);
        verifyError(client.api("GET", *m_server, u"/me"_s, {}, "at_unknown"), 401, u"unauthenticated"_s);
        verifyError(client.api("POST", *m_server, u"/me"_s, {}, access), 405, u"method_not_allowed"_s);
        verifyError(client.api("GET", *m_server, u"/nothing"_s, {}, access), 404, u"not_found"_s);
    }

    void accessTokenExpiry()
    {
        // The lifetime set here is what the login reports as expires_in, so the test can wait out
        // a token of one second.
        m_server->setAccessTokenLifetime(1);
        Client client(*m_server);
        const Answer tokens = login(client, oneStore, oneStorePassword);
        QCOMPARE(tokens.json.value(u"expires_in"_s).toInt(), 1);
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens)).status, 200);
        // Polls /me for up to five seconds until the one-second token is refused.
        QTRY_COMPARE_WITH_TIMEOUT(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens)).status, 401, 5000);
        // The refresh token still renews the sign-in.
        m_server->setAccessTokenLifetime(900);
        const Answer renewed = client.api("POST", *m_server, u"/auth/refresh"_s,
                                          { { u"refresh_token"_s, tokens.json.value(u"refresh_token"_s) } });
        QCOMPARE(renewed.status, 200);
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(renewed)).status, 200);
    }

    // Each refresh returns a new access and refresh token pair and kills the refresh token it
    // used, so reusing any earlier refresh token is refused.
    void refreshRotation()
    {
        Client client(*m_server);
        const Answer first = login(client, oneStore, oneStorePassword);
        auto refresh = [&](const QJsonValue &token) {
            return client.api("POST", *m_server, u"/auth/refresh"_s, { { u"refresh_token"_s, token } });
        };
        const Answer second = refresh(first.json.value(u"refresh_token"_s));
        QCOMPARE(second.status, 200);
        QVERIFY(tokenOf(second) != tokenOf(first));
        QVERIFY(tokenOf(second, u"refresh_token"_s) != tokenOf(first, u"refresh_token"_s));
        QVERIFY(second.json.value(u"expires_in"_s).isDouble());

        // A used refresh token is dead, and stays dead; the new one works once.
        verifyError(refresh(first.json.value(u"refresh_token"_s)), 401, u"unauthenticated"_s);
        const Answer third = refresh(second.json.value(u"refresh_token"_s));
        QCOMPARE(third.status, 200);
        verifyError(refresh(second.json.value(u"refresh_token"_s)), 401, u"unauthenticated"_s);
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(third)).status, 200);

        verifyError(refresh(u"rt_unknown"_s), 401, u"unauthenticated"_s);
        // A refresh token that is a number is a malformed request (400) rather than an unknown
        // token (401).
        verifyError(refresh(42), 400, u"invalid_request"_s);
        // With no body object the client sends {}, so the refresh token is missing altogether.
        verifyError(client.api("POST", *m_server, u"/auth/refresh"_s), 400, u"invalid_request"_s);
        // Seven POSTs reached /auth/refresh in this test: second, the reuse of first, third, the
        // reuse of second, the unknown token, the number and the empty body; none were GETs.
        QCOMPARE(m_server->requestCount(u"/auth/refresh"_s), 7);
        QCOMPARE(m_server->requestCount(u"/auth/refresh"_s, "GET"), 0);
        // The refresh carries no bearer here; the server records whether one came.
        QCOMPARE(m_server->lastRequest(u"/auth/refresh"_s).value(u"authorization"_s), QJsonValue(false));
        // The server's record of the last password login hides the password but keeps the other
        // fields as sent.
        QCOMPARE(m_server->lastRequest(u"/auth/password"_s)[u"body"_s][u"password"_s].toString(), u"<redacted>"_s);
        QCOMPARE(m_server->lastRequest(u"/auth/password"_s)[u"body"_s][u"device_kind"_s].toString(), u"desktop"_s);
    }

    void logout()
    {
        Client client(*m_server);
        const Answer tokens = login(client, oneStore, oneStorePassword);
        const Answer other = login(client, threeStores, threeStoresPassword);
        QVERIFY(other.json.value(u"requires_store_selection"_s).toBool());
        // Only the one-store login made a sign-in; the three-store login is still waiting for a
        // store choice and counts for nothing yet.
        QCOMPARE(m_server->liveSignIns(), 1);
        // A logout without a bearer names no sign-in and is refused.
        verifyError(client.api("POST", *m_server, u"/auth/logout"_s, {}), 401, u"unauthenticated"_s);
        QCOMPARE(client.api("POST", *m_server, u"/auth/logout"_s, {}, tokenOf(tokens)).status, 200);
        QCOMPARE(m_server->liveSignIns(), 0);
        verifyError(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens)), 401, u"unauthenticated"_s);
        verifyError(client.api("POST", *m_server, u"/auth/refresh"_s,
                               { { u"refresh_token"_s, tokens.json.value(u"refresh_token"_s) } }),
                    401, u"unauthenticated"_s);
        // After the logout the same access token names nothing, so a second logout gets 401 too.
        verifyError(client.api("POST", *m_server, u"/auth/logout"_s, {}, tokenOf(tokens)), 401, u"unauthenticated"_s);
    }

    void logoutWithExpiredAccessToken()
    {
        // The session logs out with whatever access token it holds; an expired one still names the sign-in.
        m_server->setAccessTokenLifetime(0);
        Client client(*m_server);
        const Answer tokens = login(client, oneStore, oneStorePassword);
        verifyError(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens)), 401, u"unauthenticated"_s);
        QCOMPARE(client.api("POST", *m_server, u"/auth/logout"_s, {}, tokenOf(tokens)).status, 200);
        QCOMPARE(m_server->liveSignIns(), 0);
    }

    // Rows for /store/switch from a sign-in that starts on store 102: a whole number switches,
    // even written as 101.0, while text, fractions, booleans, a missing id and a number too large
    // to be an id are 422, an id that exists nowhere 404, and another account's store 403.
    void storeSwitch_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("own store") << QByteArray(R"({"store_id":103})") << 200 << QString();
        QTest::newRow("integral double") << QByteArray(R"({"store_id":101.0})") << 200 << QString();
        QTest::newRow("id as text") << QByteArray(R"({"store_id":"103"})") << 422 << u"invalid_request"_s;
        QTest::newRow("fraction") << QByteArray(R"({"store_id":101.5})") << 422 << u"invalid_request"_s;
        QTest::newRow("boolean") << QByteArray(R"({"store_id":true})") << 422 << u"invalid_request"_s;
        QTest::newRow("missing") << QByteArray("{}") << 422 << u"invalid_request"_s;
        QTest::newRow("unknown store") << QByteArray(R"({"store_id":999})") << 404 << u"store_not_found"_s;
        QTest::newRow("another account's store") << QByteArray(R"({"store_id":201})") << 403 << u"forbidden"_s;
        QTest::newRow("huge number") << QByteArray(R"({"store_id":1e300})") << 422 << u"invalid_request"_s;
    }

    void storeSwitch()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        Client client(*m_server);
        // The server's direct sign-in for the three-store account, already on the store with slug
        // xinyi, skips the selection flow.
        const QByteArray access
            = m_server->signIn(threeStores, u"xinyi"_s).value(u"access_token"_s).toString().toLatin1();
        QVERIFY(!access.isEmpty());
        const Answer answer = client.send("POST", m_server->apiBase() + u"/store/switch"_s, body,
                                          { { "Authorization", "Bearer " + access } });
        if (!code.isEmpty()) {
            verifyError(answer, status, code);
            // After any refusal the sign-in is still on store 102, the one it started on.
            QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, access).json[u"store"_s][u"storeId"_s].toInteger(),
                     102);
            return;
        }
        QCOMPARE(answer.status, 200);
        // The expected id is read back from the row's own body; for 101.0 the integral double
        // converts to 101.
        const qint64 wanted = QJsonDocument::fromJson(body).object().value(u"store_id"_s).toInteger();
        QCOMPARE(answer.json[u"store"_s][u"storeId"_s].toInteger(), wanted);
        // Exactly the new store is marked current in the available list.
        for (const QJsonValue &s : answer.json.value(u"availableStores"_s).toArray())
            QCOMPARE(s[u"current"_s].toBool(), s[u"storeId"_s].toInteger() == wanted);
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, access).json[u"store"_s][u"storeId"_s].toInteger(), wanted);
        // The handoff now leads to the new store's workspace.
        const Answer handoff = client.api("POST", *m_server, u"/web-handoff"_s, {}, access);
        QCOMPARE(handoff.json.value(u"web_url"_s).toString(), answer.json.value(u"webUrl"_s).toString());
    }

    void webHandoff()
    {
        // The handoff turns an API sign-in into a web session: its code is redeemed by a form POST
        // at handoff_url, which answers 303 to web_url and sets a cookie for that store.
        Client client(*m_server);
        const QByteArray access = m_server->signIn(oneStore).value(u"access_token"_s).toString().toLatin1();
        const Answer handoff = client.api("POST", *m_server, u"/web-handoff"_s, {}, access);
        QCOMPARE(handoff.status, 200);
        const QString handoffUrl = handoff.json.value(u"handoff_url"_s).toString();
        const QString webUrl = handoff.json.value(u"web_url"_s).toString();
        const QByteArray code = handoff.json.value(u"code"_s).toString().toLatin1();
        QVERIFY(handoffUrl.startsWith(m_server->origin()));
        QCOMPARE(webUrl, m_server->origin() + u"/s/shilin/app/"_s);
        QVERIFY(!code.isEmpty());
        verifyError(client.api("POST", *m_server, u"/web-handoff"_s), 401, u"unauthenticated"_s);

        // Form posts override the client's JSON Content-Type, as a browser's form submission would
        // send it.
        const QList<QPair<QByteArray, QByteArray>> form { { "Content-Type", "application/x-www-form-urlencoded" } };
        // Before redemption the workspace's own API refuses.
        QCOMPARE(client.send("GET", m_server->origin() + u"/s/shilin/api/session"_s).status, 401);
        const Answer redeemed
            = client.send("POST", handoffUrl, "code=" + QUrl::toPercentEncoding(QString::fromLatin1(code)), form);
        QCOMPARE(redeemed.status, 303);
        QCOMPARE(QString::fromUtf8(redeemed.header("Location")), webUrl);
        const QByteArray cookie = redeemed.header("Set-Cookie");
        QVERIFY(cookie.contains("Secure"));
        QVERIFY(cookie.contains("HttpOnly"));
        // The cookie signs the workspace in, for this store only.
        const Answer session = client.send("GET", m_server->origin() + u"/s/shilin/api/session"_s);
        QCOMPARE(session.status, 200);
        QCOMPARE(session.json[u"store"_s][u"storeId"_s].toInteger(), 201);
        // The cookie is for shilin only: daan's session endpoint refuses it.
        QCOMPARE(client.send("GET", m_server->origin() + u"/s/daan/api/session"_s).status, 401);
        // Any path under web_url serves the workspace page, which loads the app script.
        const Answer page = client.send("GET", webUrl + u"orders/1001"_s);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("/static/app.js"));

        // Single use: the same code again sends the top frame to the failure address.
        const Answer again = client.send("POST", handoffUrl, "code=" + code, form);
        QCOMPARE(again.status, 303);
        QCOMPARE(again.header("Location"), "brenvox://auth/web-handoff-failed");
        QCOMPARE(client.send("POST", handoffUrl, "code=hc_forged", form).header("Location"),
                 "brenvox://auth/web-handoff-failed");
        QCOMPARE(client.send("POST", handoffUrl, "", form).header("Location"), "brenvox://auth/web-handoff-failed");
        QCOMPARE(client.send("GET", handoffUrl + u"?code="_s + QString::fromLatin1(code)).header("Location"),
                 "brenvox://auth/web-handoff-failed");

        // An expired code fails too.
        m_server->setHandoffLifetime(0);
        const Answer stale = client.api("POST", *m_server, u"/web-handoff"_s, {}, access);
        QTest::qWait(1100);
        QCOMPARE(client.send("POST", handoffUrl, "code=" + stale.json.value(u"code"_s).toString().toLatin1(), form)
                     .header("Location"),
                 "brenvox://auth/web-handoff-failed");

        // Ending the sign-in ends the web session with it.
        QCOMPARE(m_server->expire(Expiry::signIn), 1);
        QCOMPARE(client.send("GET", m_server->origin() + u"/s/shilin/api/session"_s).status, 401);
    }

    void handoffLanding()
    {
        Client client(*m_server);
        const QByteArray access = m_server->signIn(oneStore).value(u"access_token"_s).toString().toLatin1();
        // The landing applies to the next redemption only: the loop expects the hostile page first
        // and the store's workspace for the second handoff.
        m_server->setNextHandoffLanding(u"/hostile/sub-frames.html"_s);
        const QList<QPair<QByteArray, QByteArray>> form { { "Content-Type", "application/x-www-form-urlencoded" } };
        const QStringList landings { m_server->origin() + u"/hostile/sub-frames.html"_s,
                                     m_server->origin() + u"/s/shilin/app/"_s };
        for (const QString &expected : landings) {
            const Answer handoff = client.api("POST", *m_server, u"/web-handoff"_s, {}, access);
            const Answer redeemed = client.send("POST", handoff.json.value(u"handoff_url"_s).toString(),
                                                "code=" + handoff.json.value(u"code"_s).toString().toLatin1(), form);
            QCOMPARE(QString::fromUtf8(redeemed.header("Location")), expected);
        }
        // The hostile page frames pages from the localhost and second origins, so a test can post
        // from origins other than the workspace's.
        const Answer page = client.send("GET", m_server->origin() + u"/hostile/sub-frames.html"_s);
        QVERIFY(page.body.contains(QByteArray(m_server->localhostOrigin().toUtf8() + "/hostile/frame-post.html")));
        QVERIFY(page.body.contains(QByteArray(m_server->secondOrigin().toUtf8() + "/hostile/frame-post.html")));
    }

    void lineLogin()
    {
        Client client(*m_server);
        // RFC 7636, appendix B.
        const QString verifier = u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s;
        const QString challenge = u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s;
        QCOMPARE(challengeOf(verifier), challenge);

        // The LINE start page takes the challenge in the query and shows a consent form whose
        // hidden request field carries the pending request.
        const Answer page = client.send("GET", m_server->apiBase() + u"/auth/line/web?challenge="_s + challenge);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("同意"));
        QVERIFY(page.body.contains("取消"));
        // Pulls the value of the hidden request field out of the consent page's HTML.
        const QRegularExpression requestField(u"name=\"request\" value=\"([^\"]+)\""_s);
        const QString request = requestField.match(QString::fromUtf8(page.body)).captured(1);
        QVERIFY(!request.isEmpty());
        const QList<QPair<QByteArray, QByteArray>> form { { "Content-Type", "application/x-www-form-urlencoded" } };
        const Answer consent = client.send("POST", m_server->apiBase() + u"/auth/line/web/decision"_s,
                                           "request=" + request.toLatin1() + "&decision=allow", form);
        QCOMPARE(consent.status, 303);
        const QUrl callback(QString::fromUtf8(consent.header("Location")));
        QCOMPARE(callback.scheme(), u"brenvox-desktop"_s);
        QCOMPARE(callback.host(), u"auth"_s);
        QCOMPARE(callback.path(), u"/line"_s);
        const QString code = QUrlQuery(callback).queryItemValue(u"code"_s, QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());
        // The consent request is used up.
        QCOMPARE(client
                     .send("POST", m_server->apiBase() + u"/auth/line/web/decision"_s,
                           "request=" + request.toLatin1() + "&decision=allow", form)
                     .header("Location"),
                 "brenvox-desktop://auth/line?error=line_expired");

        // Exchanges a code and a verifier with the device fields for tokens, as the desktop app
        // does after the callback.
        auto exchange = [&](const QString &c, const QString &v) {
            return client.api("POST", *m_server, u"/auth/line/web/exchange"_s,
                              with(device(), { { u"code"_s, c }, { u"verifier"_s, v } }));
        };
        const Answer tokens = exchange(code, verifier);
        QCOMPARE(tokens.status, 200);
        const Answer me = client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens));
        QCOMPARE(me.json[u"user"_s][u"authMethod"_s].toString(), u"line"_s);
        // A LINE sign-in has no login account in its profile.
        QVERIFY(!me.json[u"user"_s].toObject().contains(u"loginAccount"_s));
        // The code is accepted once.
        verifyError(exchange(code, verifier), 400, u"line_invalid"_s);

        // The verifier must match the challenge; a wrong one also uses the code up.
        const QString other = m_server->lineAuthorize(challenge);
        verifyError(exchange(other, u"x"_s.repeated(43)), 400, u"invalid_verifier"_s);
        verifyError(exchange(other, verifier), 400, u"line_invalid"_s);
        // A plain challenge (the verifier itself) is not S256.
        verifyError(exchange(m_server->lineAuthorize(verifier), verifier), 400, u"invalid_verifier"_s);
        verifyError(exchange(u"lc_forged"_s, verifier), 400, u"line_invalid"_s);
        // A code sent as a number is a type error, 422, not an invalid code.
        verifyError(client.api("POST", *m_server, u"/auth/line/web/exchange"_s, with(device(), { { u"code"_s, 5 } })),
                    422, u"invalid_request"_s);
        // A zero code lifetime and a wait just over a second make the next code expired, which
        // gets line_expired rather than line_invalid.
        m_server->setLineCodeLifetime(0);
        const QString stale = m_server->lineAuthorize(challenge);
        QTest::qWait(1100);
        verifyError(exchange(stale, verifier), 400, u"line_expired"_s);
    }

    // Each row names the start query, an optional consent decision, a failure the server is told
    // to simulate (empty where none) and the error the redirect must carry.
    void lineStartFailures_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        const QString challenge = u"challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s;
        QTest::newRow("user cancels") << challenge << u"deny"_s << QString() << u"line_cancelled"_s;
        QTest::newRow("no challenge") << QString() << QString() << QString() << u"line_invalid"_s;
        QTest::newRow("short challenge") << u"challenge=abc"_s << QString() << QString() << u"line_invalid"_s;
        QTest::newRow("service down") << challenge << QString() << u"line_unavailable"_s << u"line_unavailable"_s;
        QTest::newRow("not configured") << challenge << QString() << u"line_unconfigured"_s << u"line_unconfigured"_s;
    }

    void lineStartFailures()
    {
        QFETCH(QString, query);
        QFETCH(QString, decision);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        Client client(*m_server);
        m_server->setLineFailure(failure);
        // Refusals at the start come back as a redirect to the GET; only when the row has a
        // decision is the form answered, and the redirect comes from that POST.
        Answer answer = client.send("GET", m_server->apiBase() + u"/auth/line/web?"_s + query);
        if (!decision.isEmpty()) {
            const QRegularExpression requestField(u"name=\"request\" value=\"([^\"]+)\""_s);
            const QString request = requestField.match(QString::fromUtf8(answer.body)).captured(1);
            answer = client.send("POST", m_server->apiBase() + u"/auth/line/web/decision"_s,
                                 "request=" + request.toLatin1() + "&decision=" + decision.toLatin1(),
                                 { { "Content-Type", "application/x-www-form-urlencoded" } });
        }
        // Either redirect form is accepted, since the start and the decision answer with different
        // codes.
        QVERIFY(answer.status == 302 || answer.status == 303);
        QCOMPARE(QString::fromUtf8(answer.header("Location")), u"brenvox-desktop://auth/line?error="_s + reason);
    }

    // Rows give a fault, the status expected, whether the body must parse as JSON and whether an
    // HTTP answer arrives at all; truncate, drop and hang give none.
    void faults_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("answered");
        QTest::newRow("status 503") << QJsonObject { { u"kind"_s, u"status"_s }, { u"status"_s, 503 } } << 503 << true
                                    << true;
        QTest::newRow("status 401 without body")
            << QJsonObject { { u"kind"_s, u"status"_s }, { u"status"_s, 401 }, { u"body"_s, u" "_s } } << 401 << false
            << true;
        QTest::newRow("non-JSON 200") << QJsonObject { { u"kind"_s, u"nonjson"_s } } << 200 << false << true;
        QTest::newRow("non-JSON 502") << QJsonObject { { u"kind"_s, u"nonjson"_s }, { u"status"_s, 502 } } << 502
                                      << false << true;
        QTest::newRow("delay") << QJsonObject { { u"kind"_s, u"delay"_s }, { u"delayMs"_s, 300 } } << 200 << true
                               << true;
        QTest::newRow("truncated") << QJsonObject { { u"kind"_s, u"truncate"_s } } << 200 << false << false;
        QTest::newRow("dropped") << QJsonObject { { u"kind"_s, u"drop"_s } } << 0 << false << false;
        QTest::newRow("hang") << QJsonObject { { u"kind"_s, u"hang"_s } } << 0 << false << false;
    }

    void faults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(bool, json);
        QFETCH(bool, answered);
        Client client(*m_server);
        const QByteArray access = m_server->signIn(oneStore).value(u"access_token"_s).toString().toLatin1();
        fault.insert(u"path"_s, u"/me"_s);
        // QNetworkAccessManager sends a GET again when the connection closes without an answer,
        // so the faults that close it apply to every request until cleared.
        const bool closes = !answered;
        fault.insert(u"count"_s, closes ? -1 : 2);
        // Over the control endpoint, as a test of the executable would.
        QVERIFY(DevServerControl::forServer(*m_server).injectFault(fault));

        const bool hang = fault.value(u"kind"_s).toString() == u"hang";
        // Two requests under the fault; a hang waits only 1500 ms so its timeout comes quickly,
        // and unanswered rows check only that the request failed.
        for (int i = 0; i < 2; ++i) {
            const Answer answer = client.send("GET", m_server->apiBase() + u"/me"_s, {},
                                              { { "Authorization", "Bearer " + access } }, hang ? 1500 : 10000);
            QCOMPARE(answer.status, status);
            if (!answered) {
                QVERIFY(answer.error != QNetworkReply::NoError);
                if (hang)
                    QCOMPARE(answer.error, QNetworkReply::TimeoutError);
                continue;
            }
            // The delay row must still answer normally, but no sooner than the 300 ms it asked
            // for.
            if (fault.value(u"kind"_s).toString() == u"delay")
                QVERIFY(answer.elapsedMs >= 300);
            QCOMPARE(!QJsonDocument::fromJson(answer.body).isNull(), json);
        }
        // The third answer is normal again, and every request was counted.
        if (closes)
            m_server->clearFaults();
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, access).status, 200);
        // The counts are checked only where no resend happened: three GETs to /me, found both by
        // the short path and by the full path under the API base.
        if (!closes) {
            QCOMPARE(m_server->requestCount(u"/me"_s), 3);
            QCOMPARE(m_server->requestCount(u"/restaurant/app-api/me"_s, "GET"), 3);
        }
    }

    // A fault matched by path and method stays on for every POST to /auth/refresh, answering 500
    // with the code injected, until cleared.
    void faultMatching()
    {
        Client client(*m_server);
        Fault fault;
        fault.path = u"/auth/refresh"_s;
        fault.method = "POST";
        fault.count = -1;
        fault.status = 500;
        m_server->injectFault(fault);
        const QJsonObject tokens = m_server->signIn(oneStore);
        for (int i = 0; i < 3; ++i) {
            verifyError(client.api("POST", *m_server, u"/auth/refresh"_s,
                                   { { u"refresh_token"_s, tokens[u"refresh_token"_s] } }),
                        500, u"injected"_s);
        }
        // Other paths are untouched; clearing ends the fault.
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, tokens[u"access_token"_s].toString().toLatin1()).status,
                 200);
        m_server->clearFaults();
        // The refresh token was never spent while the fault answered, so once cleared the same
        // token still renews.
        QCOMPARE(
            client.api("POST", *m_server, u"/auth/refresh"_s, { { u"refresh_token"_s, tokens[u"refresh_token"_s] } })
                .status,
            200);
    }

    // An empty token row stands for the server's real token; the dash means no token header at
    // all.
    void controlEndpoint_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        QTest::newRow("right token") << QByteArray() << 200;
        QTest::newRow("wrong token") << QByteArray("not-the-token") << 403;
        QTest::newRow("no token") << QByteArray("-") << 403;
    }

    void controlEndpoint()
    {
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        if (token.isEmpty())
            token = m_server->controlToken().toLatin1();
        Client client(*m_server);
        QList<QPair<QByteArray, QByteArray>> headers;
        // Only a real token value is sent as the X-Devserver-Token header.
        if (token != "-")
            headers.append({ "X-Devserver-Token", token });
        const Answer answer = client.send("POST", m_server->origin() + u"/devserver/control/faults"_s,
                                          R"({"path":"/me","kind":"status","status":503})", headers);
        QCOMPARE(answer.status, status);
        if (status != 200) {
            QCOMPARE(answer.json.value(u"code"_s).toString(), u"forbidden"_s);
            // A refused caller cannot read the counters either.
            QCOMPARE(client.send("GET", m_server->origin() + u"/devserver/control/counters"_s, {}, headers).status,
                     403);
        }
        // Only the accepted call installed a fault.
        const QByteArray access = m_server->signIn(oneStore).value(u"access_token"_s).toString().toLatin1();
        // The 503 fault on /me was installed only when the call was accepted; otherwise /me
        // answers normally.
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, access).status, status == 200 ? 503 : 200);
    }

    void controlCalls()
    {
        DevServerControl control = DevServerControl::forServer(*m_server);
        Client client(*m_server);
        const Answer tokens = login(client, oneStore, oneStorePassword);
        int status = 0;
        // A path given as a number is refused with 422; an unknown control path gets 404.
        control.call("POST", u"faults"_s, QJsonObject { { u"path"_s, 5 } }, &status);
        QCOMPARE(status, 422);
        control.call("GET", u"nothing"_s, {}, &status);
        QCOMPARE(status, 404);

        // Counts are kept by method and path; the password login above is the one counted, and
        // resetting sets it back to zero.
        QCOMPARE(control.requestCount(u"POST"_s, u"/auth/password"_s), 1);
        QVERIFY(control.resetCounters());
        QCOMPARE(control.requestCount(u"POST"_s, u"/auth/password"_s), 0);

        // Access tokens expire; the refresh still works.
        QCOMPARE(control.expire(u"access"_s), 1);
        QCOMPARE(client.api("GET", *m_server, u"/me"_s, {}, tokenOf(tokens)).status, 401);
        const Answer renewed = client.api("POST", *m_server, u"/auth/refresh"_s,
                                          { { u"refresh_token"_s, tokens.json.value(u"refresh_token"_s) } });
        QCOMPARE(renewed.status, 200);
        QCOMPARE(control.requestCount(u"POST"_s, u"/auth/refresh"_s), 1);
        // The whole sign-in ends; only the named account's.
        QCOMPARE(control.expire(u"signin"_s, threeStores), 0);
        QCOMPARE(control.expire(u"signin"_s, oneStore), 1);
        QCOMPARE(client
                     .api("POST", *m_server, u"/auth/refresh"_s,
                          { { u"refresh_token"_s, renewed.json.value(u"refresh_token"_s) } })
                     .status,
                 401);

        // An interval whose milliseconds would overflow the timer's int is held to a day.
        QVERIFY(control.setConfig({ { u"orderInterval"_s, 2147483 } }));
        // A configured lifetime is reported by the next login as expires_in.
        QVERIFY(control.setConfig({ { u"accessTokenLifetime"_s, 7 } }));
        QCOMPARE(login(client, oneStore, oneStorePassword).json.value(u"expires_in"_s).toInt(), 7);
        // emitOrder returns the id of the new notification, greater than 0 for a known slug and 0
        // for an unknown one.
        QVERIFY(control.emitOrder(u"shilin"_s) > 0);
        QCOMPARE(control.emitOrder(u"nowhere"_s), 0);
        // The line control call sets the failure that the next LINE start reports; a challenge of
        // 43 characters is valid, so the redirect comes from the simulated failure.
        QCOMPARE(control.call("POST", u"line"_s, { { u"error"_s, u"line_unavailable"_s } }).value(u"ok"_s),
                 QJsonValue(true));
        QCOMPARE(client.send("GET", m_server->apiBase() + u"/auth/line/web?challenge="_s + u"a"_s.repeated(43))
                     .header("Location"),
                 "brenvox-desktop://auth/line?error=line_unavailable");
    }

    void orders()
    {
        Client client(*m_server);
        const QByteArray access = m_server->signIn(oneStore).value(u"access_token"_s).toString().toLatin1();
        const Answer handoff = client.api("POST", *m_server, u"/web-handoff"_s, {}, access);
        // Redeeming the handoff puts the shilin session cookie in the client's jar for the
        // workspace API calls below.
        client.send("POST", handoff.json.value(u"handoff_url"_s).toString(),
                    "code=" + handoff.json.value(u"code"_s).toString().toLatin1(),
                    { { "Content-Type", "application/x-www-form-urlencoded" } });
        const QString api = m_server->origin() + u"/s/shilin/api"_s;
        // The latest notification id before anything is emitted is the baseline for the events
        // query.
        const qint64 latest = client.send("GET", api + u"/session"_s).json.value(u"latestNotificationId"_s).toInteger();

        // Ids grow with each notification, so the order follows the baseline and the chat follows
        // the order; with no arguments the order goes to store 201.
        const qint64 order = m_server->emitOrder();
        const qint64 chat = m_server->emitOrder(u"201"_s, u"chat"_s);
        QVERIFY(order > latest);
        QVERIFY(chat > order);
        const Answer events = client.send("GET", api + u"/events?after="_s + QString::number(latest));
        const QJsonArray list = events.json.value(u"notifications"_s).toArray();
        QCOMPARE(list.size(), 2);
        const QJsonObject first = list.at(0).toObject();
        QCOMPARE(first.value(u"id"_s).toInteger(), order);
        QCOMPARE(first.value(u"storeId"_s).toInteger(), 201);
        QCOMPARE(first.value(u"level"_s).toString(), u"alert"_s);
        QVERIFY(first.value(u"path"_s).toString().startsWith(u"/orders/"_s));
        // An order notification has level alert and a chat has level push.
        QCOMPARE(list.at(1)[u"level"_s].toString(), u"push"_s);
        QCOMPARE(events.json.value(u"unread"_s).toInteger(), 2);
        // The unread count reaches /me too.
        QCOMPARE(
            client.api("GET", *m_server, u"/me"_s, {}, access).json[u"availableStores"_s][0][u"unread"_s].toInteger(),
            2);
        const QString orderPath = first.value(u"path"_s).toString();
        QCOMPARE(client.send("GET", api + orderPath).status, 200);
        // Marking everything read drops the unread count to 0.
        QCOMPARE(client.send("POST", api + u"/notifications/read"_s, "{}").json.value(u"unread"_s).toInteger(), 0);

        // The demo timer feeds every open workspace page.
        const qint64 before = client.send("GET", api + u"/session"_s).json.value(u"latestNotificationId"_s).toInteger();
        // An interval of 1 starts the demo timer until at least one new notification appears after
        // the baseline; 0 stops it again.
        m_server->setOrderInterval(1);
        QTRY_VERIFY_WITH_TIMEOUT(client.send("GET", api + u"/events?after="_s + QString::number(before))
                                         .json.value(u"notifications"_s)
                                         .toArray()
                                         .size()
                                     >= 1,
                                 5000);
        m_server->setOrderInterval(0);

        const Answer csv = client.send("GET", api + u"/files/report.csv"_s);
        QCOMPARE(csv.status, 200);
        // The report is served as a download, with an attachment Content-Disposition.
        QVERIFY(csv.header("Content-Disposition").startsWith("attachment"));
    }

    // The page's web-session cookie header for shilin, as a browser sends it with the handshake.
    QByteArray workspaceCookie(Client &client)
    {
        // Signs in, redeems a handoff through the client so its jar holds the web session, then
        // joins the jar's cookies for shilin as name=value pairs separated by semicolons, the form
        // of a Cookie header.
        const QByteArray access = m_server->signIn(oneStore).value(u"access_token"_s).toString().toLatin1();
        const Answer handoff = client.api("POST", *m_server, u"/web-handoff"_s, {}, access);
        client.send("POST", handoff.json.value(u"handoff_url"_s).toString(),
                    "code=" + handoff.json.value(u"code"_s).toString().toLatin1(),
                    { { "Content-Type", "application/x-www-form-urlencoded" } });
        QByteArrayList pairs;
        for (const QNetworkCookie &c :
             client.nam().cookieJar()->cookiesForUrl(QUrl(m_server->origin() + u"/s/shilin/"_s)))
            pairs.append(c.name() + '=' + c.value());
        return pairs.join("; ");
    }

    // The push channel's handshake: only with the page's web session for that store and from the
    // server's own origin (a WebSocket has no CORS to keep other sites out).
    void pushChannelHandshake_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("withCookie");
        QTest::addColumn<QByteArray>("statusLine");
        // The headers of a WebSocket upgrade without a version; Connection carries keep-alive as
        // well, as browsers send it, so Upgrade must be found in a list of tokens.
        const QByteArray ws = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        const QByteArray v13 = ws + "Sec-WebSocket-Version: 13\r\n";
        const QByteArray own = v13 + "Origin: {own}\r\n";
        // The shilin socket path with after=0; the rows that change the path point at another
        // store or an unknown one.
        const QByteArray path = "/s/shilin/api/socket?after=0";
        QTest::newRow("own origin") << path << own << true << QByteArray("HTTP/1.1 101");
        QTest::newRow("localhost") << path << v13 + "Origin: {localhost}\r\n" << true << QByteArray("HTTP/1.1 101");
        QTest::newRow("no cookie") << path << own << false << QByteArray("HTTP/1.1 401");
        QTest::newRow("other store") << QByteArray("/s/daan/api/socket") << own << true << QByteArray("HTTP/1.1 401");
        QTest::newRow("unknown store") << QByteArray("/s/nowhere/api/socket") << own << true
                                       << QByteArray("HTTP/1.1 404");
        QTest::newRow("second origin") << path << v13 + "Origin: {second}\r\n" << true << QByteArray("HTTP/1.1 403");
        QTest::newRow("other site") << path << v13 + "Origin: https://evil.example\r\n"
                                    << true << QByteArray("HTTP/1.1 403");
        QTest::newRow("no origin") << path << v13 << true << QByteArray("HTTP/1.1 403");
        QTest::newRow("no upgrade") << path << QByteArray("Origin: {own}\r\n") << true << QByteArray("HTTP/1.1 426");
        QTest::newRow("version 8") << path << ws + "Sec-WebSocket-Version: 8\r\nOrigin: {own}\r\n"
                                   << true << QByteArray("HTTP/1.1 426");
        // A shorter key cannot carry the 16 bytes RFC 6455 requires, so the handshake is refused
        // with 400.
        QTest::newRow("bad key") << path << QByteArray(own).replace("dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ=") << true
                                 << QByteArray("HTTP/1.1 400");
    }

    void pushChannelHandshake()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, headers);
        QFETCH(bool, withCookie);
        QFETCH(QByteArray, statusLine);
        Client client(*m_server);
        const QByteArray cookie = workspaceCookie(client);
        // The placeholders become the server's three origins, which are known only once it runs.
        headers.replace("{own}", m_server->origin().toLatin1())
            .replace("{localhost}", m_server->localhostOrigin().toLatin1())
            .replace("{second}", m_server->secondOrigin().toLatin1());
        if (withCookie)
            headers += "Cookie: " + cookie + "\r\n";
        QSslSocket socket;
        socket.setSslConfiguration(m_server->clientSslConfiguration());
        socket.connectToHostEncrypted(u"127.0.0.1"_s, m_server->port());
        QTRY_VERIFY(socket.isEncrypted());
        // The handshake is written by hand so each row can send exactly the headers it tests.
        socket.write("GET " + path + " HTTP/1.1\r\nHost: " + m_server->apiHost().toLatin1() + "\r\n" + headers
                     + "\r\n");
        QByteArray received;
        // Reads until the blank line ending the response headers, whose status line decides the
        // row.
        QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).contains("\r\n\r\n"), 5000);
        QVERIFY2(received.startsWith(statusLine), received.constData());
        if (!statusLine.endsWith("101")) {
            // A refused handshake opens no stream on the server.
            QCOMPARE(m_server->streamCount(), 0);
            return;
        }
        // The accept value of RFC 6455's own example key.
        QVERIFY(received.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
        // Drops the handshake headers so only frame bytes remain for the check of the first frame.
        received.remove(0, received.indexOf("\r\n\r\n") + 4);
        QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).size() >= 2, 5000);
        QCOMPARE(quint8(received[0]), quint8(0x81)); // the first batch: one whole text frame
        QCOMPARE(m_server->streamCount(), 1);
        // A client frame without a mask breaks the protocol: the server closes with 1002.
        received.clear();
        socket.write(QByteArray::fromHex("810568656c6c6f"));
        // Waits for the close frame carrying 1002, then for the server to drop the connection and
        // the stream.
        QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).contains(QByteArray::fromHex("880203ea")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QTRY_COMPARE(m_server->streamCount(), 0);
    }

    // The push channel: the notifications after "after" at once, each new one as it is created,
    // and a heartbeat that a hung server does not send; the end of the sign-in closes it.
    void pushChannel()
    {
        Client client(*m_server);
        const QByteArray cookie = workspaceCookie(client);
        const qint64 missed = m_server->emitOrder(u"shilin"_s);
        // A 100 ms heartbeat makes several beats arrive within the test's waits.
        m_server->setStreamHeartbeat(100);
        // After is one below the order emitted before connecting: if missed is 5, after is 4, so
        // the first batch carries exactly notification 5.
        const QUrl url(u"wss://127.0.0.1:%1/s/shilin/api/socket?after=%2"_s.arg(m_server->port()).arg(missed - 1));

        QWebSocket socket(m_server->origin());
        socket.setSslConfiguration(m_server->clientSslConfiguration());
        QList<QJsonObject> messages;
        int heartbeats = 0;
        // Heartbeats are only counted, so messages holds just the event batches and their indexes
        // stay fixed.
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(u"type"_s) == u"heartbeat"_s)
                ++heartbeats;
            else
                messages.append(message);
        });
        QNetworkRequest request(url);
        request.setRawHeader("Cookie", cookie);
        socket.open(request);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
        QCOMPARE(messages[0][u"type"_s].toString(), u"events"_s);
        QCOMPARE(messages[0][u"notifications"_s][0][u"id"_s].toInteger(), missed);
        QCOMPARE(messages[0][u"heartbeatMs"_s].toInt(), 100);
        QCOMPARE(m_server->streamCount(), 1);

        // Orders and chats arrive as they are created, without a request.
        const qint64 order = m_server->emitOrder(u"shilin"_s);
        const qint64 chat = m_server->emitOrder(u"shilin"_s, u"chat"_s);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 3, 5000);
        QCOMPARE(messages[1][u"notifications"_s].toArray().size(), 1);
        QCOMPARE(messages[1][u"notifications"_s][0][u"id"_s].toInteger(), order);
        QCOMPARE(messages[2][u"notifications"_s][0][u"id"_s].toInteger(), chat);
        // Each batch reports the latest id and the unread count, which must match what the session
        // endpoint says at the same time.
        QCOMPARE(messages[2][u"latest"_s].toInteger(), chat);
        QCOMPARE(
            messages[2][u"unread"_s].toInteger(),
            client.send("GET", m_server->origin() + u"/s/shilin/api/session"_s).json.value(u"unread"_s).toInteger());

        QTRY_VERIFY_WITH_TIMEOUT(heartbeats >= 2, 5000);
        bool ponged = false;
        connect(&socket, &QWebSocket::pong, this, [&] { ponged = true; });
        socket.ping("are you there");
        QTRY_VERIFY_WITH_TIMEOUT(ponged, 5000);

        // A second page's socket, closed by its page, leaves the server's list.
        {
            QWebSocket second(m_server->origin());
            second.setSslConfiguration(m_server->clientSslConfiguration());
            second.open(request);
            // The second socket uses the same request and cookie, so the server counts two streams
            // until the page closes it.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->streamCount(), 2, 5000);
            second.close();
            QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->streamCount(), 1, 5000);

        // A hung server falls silent on its open sockets too: neither heartbeat nor order.
        m_server->injectFault({ .path = u"*"_s, .kind = Fault::Kind::hang, .count = -1 });
        // The wait lets a beat sent before the hang land before the count is taken as the
        // baseline.
        QTest::qWait(150); // a heartbeat already on its way may still land
        const int before = heartbeats;
        // An order emitted during the hang is held back, so neither it nor any heartbeat reaches
        // the page for the next 500 ms.
        const qint64 held = m_server->emitOrder(u"shilin"_s);
        QTest::qWait(500);
        QCOMPARE(heartbeats, before);
        QCOMPARE(messages.size(), 3);
        // Answering again, it sends what it held back, then its heartbeat.
        m_server->clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(heartbeats > before, 5000);
        // Once the fault is cleared the held order arrives as the fourth batch.
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages[3][u"notifications"_s][0][u"id"_s].toInteger(), held);

        // The end of the sign-in closes the socket with the code the page asks its session by.
        m_server->expire(Expiry::signIn, oneStore);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(int(socket.closeCode()), 4401);
        QCOMPARE(m_server->streamCount(), 0);
    }

    void icons()
    {
        Client client(*m_server);
        // The three-store account's store list gives one icon each, in the order PNG, SVG and a
        // broken image.
        const QJsonArray stores = login(client, threeStores, threeStoresPassword).json.value(u"stores"_s).toArray();
        QStringList icons;
        for (const QJsonValue &s : stores)
            icons.append(s[u"icon"_s].toString());
        QCOMPARE(icons.size(), 3);

        const Answer png = client.send("GET", icons.at(0));
        QVERIFY(icons.at(0).endsWith(u".png"_s));
        QVERIFY(!QImage::fromData(png.body).isNull());

        const Answer svg = client.send("GET", icons.at(1));
        QVERIFY(icons.at(1).endsWith(u".svg"_s));
        QCOMPARE(svg.header("Content-Type"), "image/svg+xml");
        // The SVG wraps one embedded PNG as a base64 data address; line breaks inside the base64
        // are removed before decoding.
        QCOMPARE(svg.body.count("<image"), 1);
        const QRegularExpression href(u"href=\"data:image/png;base64,([^\"]+)\""_s);
        QString wrapped = href.match(QString::fromLatin1(svg.body)).captured(1);
        wrapped.remove(u'\n');
        // Dropping the .svg ending and adding .png gives the same icon as a plain PNG, which must
        // decode to the same image.
        const QString samePng = icons.at(1).chopped(4) + u".png"_s;
        QCOMPARE(QImage::fromData(QByteArray::fromBase64(wrapped.toLatin1())),
                 QImage::fromData(client.send("GET", samePng).body));

        // The broken icon is still served with status 200, but its body does not decode as an
        // image.
        const Answer broken = client.send("GET", icons.at(2));
        QCOMPARE(broken.status, 200);
        QVERIFY(QImage::fromData(broken.body).isNull());
    }

    // Bodies of the wrong shape or type, numbers too large for any id, and bytes that are not
    // UTF-8, each sent to every POST endpoint below.
    void wrongTypesNeverCrash_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("text") << QByteArray("\"text\"");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("nested") << QByteArray(R"({"a":[{}],"b":{"c":null}})");
        QTest::newRow("every field mistyped")
            << QByteArray(R"({"login_account":[],"password":{},"code":null,"verifier":1,"selection_token":true,)"
                          R"("slug":[],"refresh_token":{},"store_id":"x","device_id":{},"app_version":3})");
        QTest::newRow("huge numbers") << QByteArray(R"({"store_id":1e999,"device_id":"d","code":"x","verifier":"y"})");
        QTest::newRow("not UTF-8") << QByteArray("{\"login_account\":\"\xff\xfe\",\"password\":\"\xc3\"}");
    }

    void wrongTypesNeverCrash()
    {
        QFETCH(QByteArray, body);
        Client client(*m_server);
        // A real bearer lets the body reach the endpoints that need a sign-in rather than stop at
        // 401.
        const QByteArray access = m_server->signIn(threeStores).value(u"access_token"_s).toString().toLatin1();
        const QStringList paths { u"/auth/password"_s, u"/auth/line/web/exchange"_s,
                                  u"/auth/select"_s,   u"/auth/refresh"_s,
                                  u"/auth/logout"_s,   u"/web-handoff"_s,
                                  u"/store/switch"_s };
        for (const QString &path : paths) {
            const Answer answer
                = client.send("POST", m_server->apiBase() + path, body, { { "Authorization", "Bearer " + access } });
            // Any answer below 500 passes, success included; every refusal must still have the
            // error shape.
            QVERIFY2(answer.status >= 200 && answer.status < 500, qPrintable(path));
            if (answer.status >= 400) {
                QVERIFY2(answer.json.value(u"error"_s).toBool(), qPrintable(path));
                QVERIFY2(answer.json.value(u"msg"_s).isString(), qPrintable(path));
                QVERIFY2(answer.json.value(u"code"_s).isString(), qPrintable(path));
            }
        }
    }

    // Raw requests the HTTP parser must refuse with the status named in each row: 400 for broken
    // syntax or lengths, 501 for chunked bodies, 413 for an oversized length and 431 for a header
    // line of 70000 bytes that never ends.
    void malformedHttp_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nno colon\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
                                    << QByteArray("HTTP/1.1 400");
        QTest::newRow("two lengths") << QByteArray(
            "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 50\r\n\r\n{}")
                                     << QByteArray("HTTP/1.1 400");
        QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 << QByteArray("HTTP/1.1 501");
        QTest::newRow("too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n")
                                   << QByteArray("HTTP/1.1 413");
        QTest::newRow("huge header") << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a'))
                                     << QByteArray("HTTP/1.1 431");
    }

    void malformedHttp()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, statusLine);
        QSslSocket socket;
        socket.setSslConfiguration(m_server->clientSslConfiguration());
        socket.connectToHostEncrypted(u"127.0.0.1"_s, m_server->port());
        QTRY_VERIFY(socket.isEncrypted());
        // The bytes go straight onto the TLS socket, bypassing any client that would build a valid
        // request.
        socket.write(bytes);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll()).contains("\r\n\r\n"), 5000);
        QVERIFY2(received.startsWith(statusLine), received.constData());
        // The server lives on.
        Client client(*m_server);
        QCOMPARE(client.send("GET", m_server->origin() + u"/"_s).status, 200);
    }

    void requestTablesStayBounded()
    {
        // Paths are the client's choice: a stream of new ones must not grow the counters for ever.
        Client client(*m_server);
        // 1100 distinct paths against a limit of at most 1001 counter entries; the counts must
        // still add up to every request sent, and an early path keeps its count of 1.
        const int sent = 1100;
        for (int i = 0; i < sent; ++i)
            QCOMPARE(client.send("GET", m_server->origin() + u"/nowhere/"_s + QString::number(i)).status, 404);
        const QJsonObject counters = m_server->counters();
        QVERIFY(counters.size() <= 1001);
        int total = 0;
        for (const QJsonValue &n : counters)
            total += n.toInt();
        QCOMPARE(total, sent);
        QCOMPARE(m_server->requestCount(u"/nowhere/7"_s), 1);
    }

    void executable()
    {
        // The executable prints its port and friends, serves, and stops on SIGTERM.
        DevServerProcess process(
            { u"--data-dir"_s, m_dataDir.path(), u"--order-interval"_s, u"0"_s, u"--access-token-lifetime"_s, u"5"_s });
        QVERIFY2(process.start(), qPrintable(process.errorString()));
        QVERIFY(process.port() != 0);
        // The process finds the same CA file as the in-process server since both use the same data
        // folder.
        QCOMPARE(process.caFile(), m_server->caFile());
        QCOMPARE(process.apiBase(), process.origin() + u"/restaurant/app-api"_s);
        QVERIFY(!process.controlToken().isEmpty());
        // Control of the process goes through its published token, as for any test of the
        // executable.
        const DevServerControl control = process.control();
        QVERIFY(control.resetCounters());
        QVERIFY(control.injectFault(QJsonObject { { u"path"_s, u"/me"_s }, { u"status"_s, 418 } }));
        // After the reset and a fault that only sets up /me, no GET to /me has been counted.
        QCOMPARE(control.requestCount(u"GET"_s, u"/me"_s), 0);
        process.stop();
    }
};

// Runs the test class under a core application, whose event loop the QTRY macros and the client's
// local loops spin.
QTEST_GUILESS_MAIN(tst_DevServerContract)
#include "tst_DevServerContract.moc"
