/*
 * Exercises AppAPI against a local HTTPS test server. Each test registers canned JSON answers per
 * path, runs one API call to completion, then checks both the parsed result and the single request
 * the server recorded. init builds a fresh server, a memory token store seeded with
 * "access"/"refresh" and an API for every test, and cleanup tears them down, so routes and request
 * logs never carry over between tests. The cases cover login body shapes, store selection, which
 * endpoints refresh on 401, the signed-in endpoints, and logout succeeding whatever the server
 * does.
 */
#include "AppAPI.h"
#include "HttpsTestServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace brenvox::test;

namespace {

// Every route, recorded-request lookup and the client's base URL use this prefix, so the tests
// write paths relative to it.
const QString kBase = u"/restaurant/app-api"_s;

// The token answer shared by every login endpoint; loginBodies expects it to parse into TokenPair
// {"a", "r", 3600}.
QJsonObject tokens()
{
    return { { u"access_token"_s, u"a"_s }, { u"refresh_token"_s, u"r"_s }, { u"expires_in"_s, 3600 } };
}

// Only the store id varies, so a test can tell which endpoint answered by reading storeId back (1
// from /me, 42 from /store/switch).
QJsonObject me(qint64 storeId)
{
    QJsonObject out = QJsonDocument::fromJson(R"({"user":{"identityId":1,"displayName":"a","authMethod":"password"},)"
                                              R"("webUrl":"https://t/app","availableStores":[]})")
                          .object();
    out.insert(u"store"_s, QJsonObject { { u"storeId"_s, storeId }, { u"name"_s, u"店"_s } });
    return out;
}

// Comparing sorted key lists before the whole objects makes a missing or extra field fail as a key
// mismatch before any value mismatch.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

class tst_AppAPI : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpsTestServer> m_server;
    // Set once in initTestCase from sharedNetworkManager and never deleted here.
    QNetworkAccessManager *m_nam = nullptr;
    std::shared_ptr<MemoryTokenStore> m_tokens;
    std::unique_ptr<AppAPI> m_api;

    // Replaces m_api with a client on the current server; the timeout goes straight to APIClient
    // (10 normally, 1.5 for the hanging logout row).
    void makeAPI(double timeout)
    {
        auto client = std::make_shared<APIClient>(m_server->url(kBase), m_tokens, m_nam, timeout, [] {});
        // Gives the client the test server's own client-side SSL configuration so requests can
        // reach the local HTTPS server.
        client->setSslConfiguration(m_server->clientSslConfiguration());
        m_api = std::make_unique<AppAPI>(client);
    }

    void answer(const QString &path, int status, const QJsonObject &json)
    {
        // The lambda captures status and json by value because it runs later, after answer has
        // returned.
        m_server->route(kBase + path, [=](const HttpRequest &, HttpResponder out) { out.respondJson(status, json); });
    }

    // The one request that reached `path`, or nothing when there were none or several.
    std::optional<HttpRequest> only(const QString &path) const
    {
        const auto requests = m_server->requests(kBase + path);
        return requests.size() == 1 ? std::optional<HttpRequest>(requests.first()) : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { m_nam = sharedNetworkManager(); }

    // A new server per test means only() and requestCount start from zero recorded requests.
    void init()
    {
        m_server = std::make_unique<HttpsTestServer>();
        QVERIFY(m_server->listen());
        m_tokens = std::make_shared<MemoryTokenStore>(u"access"_s, u"refresh"_s);
        makeAPI(10.0);
    }

    // Releases the API before the server it points at; m_tokens and m_nam stay until the next init
    // or the end.
    void cleanup()
    {
        m_api.reset();
        m_server.reset();
    }

    // Expected bodies are layered: three device fields are common to both device logins, password
    // adds credentials, the full row adds device_name and device_os, and store selection sends
    // only selection_token, slug and device_id.
    void loginBodies_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("withOptionalDeviceFields");
        QTest::addColumn<QJsonObject>("expectedBody");
        const QJsonObject device { { u"device_id"_s, u"dev-1"_s },
                                   { u"app_version"_s, u"1.2.0"_s },
                                   { u"device_kind"_s, u"desktop"_s } };
        QJsonObject password = device;
        password.insert(u"login_account"_s, u"0912345678"_s);
        password.insert(u"password"_s, u"pw"_s);
        QJsonObject passwordFull = password;
        passwordFull.insert(u"device_name"_s, u"櫃台電腦"_s);
        passwordFull.insert(u"device_os"_s, u"Debian 12"_s);
        QJsonObject line = device;
        line.insert(u"code"_s, u"c0de"_s);
        line.insert(u"verifier"_s, u"v"_s);

        QTest::newRow("password, bare device") << u"/auth/password"_s << false << password;
        QTest::newRow("password, full device") << u"/auth/password"_s << true << passwordFull;
        QTest::newRow("line exchange") << u"/auth/line/web/exchange"_s << false << line;
        QTest::newRow("select store") << u"/auth/select"_s << false
                                      << QJsonObject { { u"selection_token"_s, u"sel"_s },
                                                       { u"slug"_s, u"xinyi"_s },
                                                       { u"device_id"_s, u"dev-1"_s } };
    }

    void loginBodies()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, withOptionalDeviceFields);
        QFETCH(QJsonObject, expectedBody);
        answer(endpoint, 200, tokens());
        // Name and OS start empty, so the bare rows expect those keys to be left out entirely, not
        // sent as null.
        DeviceInfo device { u"dev-1"_s, std::nullopt, std::nullopt, u"1.2.0"_s };
        if (withOptionalDeviceFields) {
            device.deviceName = u"櫃台電腦"_s;
            device.deviceOS = u"Debian 12"_s;
        }

        Outcome<LoginResponse> outcome;
        if (endpoint == u"/auth/password"_s)
            outcome = run(m_api->passwordLogin(u"0912345678"_s, u"pw"_s, device));
        else if (endpoint == u"/auth/line/web/exchange"_s)
            outcome = run(m_api->lineWebExchange(u"c0de"_s, u"v"_s, device));
        else
            outcome = run(m_api->selectStore(u"sel"_s, u"xinyi"_s, u"dev-1"_s));
        QVERIFY(outcome.ok());
        // A plain token answer must land in the TokenPair alternative; std::get would throw if the
        // variant held the store-selection one.
        QCOMPARE(std::get<TokenPair>(*outcome.value), (TokenPair { u"a"_s, u"r"_s, 3600 }));

        const auto request = only(endpoint);
        QVERIFY(request);
        QCOMPARE(request->method, QByteArray("POST"));
        QCOMPARE(sortedKeys(request->json()), sortedKeys(expectedBody));
        QCOMPARE(request->json(), expectedBody);
    }

    // An answer with requires_store_selection makes passwordLogin yield the SelectStore
    // alternative, whose store id comes from the slug.
    void loginMayAskForAStore()
    {
        answer(u"/auth/password"_s, 200,
               QJsonObject {
                   { u"requires_store_selection"_s, true },
                   { u"selection_token"_s, u"sel"_s },
                   { u"stores"_s,
                     QJsonArray { QJsonObject {
                         { u"slug"_s, u"xinyi"_s }, { u"name"_s, u"信義店"_s }, { u"last_used"_s, false } } } } });
        const auto outcome = run(m_api->passwordLogin(u"a"_s, u"b"_s, DeviceInfo { u"d"_s, {}, {}, u"1"_s }));
        QVERIFY(outcome.ok());
        const auto &select = std::get<SelectStore>(*outcome.value);
        QCOMPARE(select.selectionToken, u"sel"_s);
        QCOMPARE(select.stores.size(), 1);
        QCOMPARE(select.stores.first().id(), u"xinyi"_s);
    }

    // A 401 from the login endpoint surfaces as APIError carrying the server's msg and triggers no
    // refresh, while a 401 from /me triggers one refresh and one retry, so /me is hit twice and
    // still fails.
    void unauthorizedRefreshesOnlyForSignedInEndpoints()
    {
        answer(u"/auth/password"_s, 401, { { u"msg"_s, u"帳號或密碼錯誤"_s } });
        answer(u"/me"_s, 401, {});
        answer(u"/auth/refresh"_s, 200, { { u"access_token"_s, u"n"_s }, { u"refresh_token"_s, u"r2"_s } });

        const auto login = run(m_api->passwordLogin(u"a"_s, u"b"_s, DeviceInfo { u"d"_s, {}, {}, u"1"_s }));
        const auto error = login.errorAs<APIError>();
        QVERIFY(error);
        QCOMPARE(error->status, 401);
        QCOMPARE(error->message, u"帳號或密碼錯誤"_s);
        QCOMPARE(m_server->requestCount(kBase + u"/auth/refresh"_s), 0);

        QVERIFY(!run(m_api->me()).ok());
        QCOMPARE(m_server->requestCount(kBase + u"/auth/refresh"_s), 1);
        QCOMPARE(m_server->requestCount(kBase + u"/me"_s), 2);
    }

    void signedInEndpoints()
    {
        answer(u"/me"_s, 200, me(1));
        answer(u"/store/switch"_s, 200, me(42));
        answer(u"/web-handoff"_s, 200,
               { { u"handoff_url"_s, u"https://t/handoff"_s },
                 { u"code"_s, u"h"_s },
                 { u"web_url"_s, u"https://t/app"_s } });

        const auto current = run(m_api->me());
        QVERIFY(current.ok());
        QCOMPARE(current.value->store.storeId, 1);
        // value_or turns a missing or repeated request into a default request whose method fails
        // the comparison, instead of dereferencing an empty optional.
        QCOMPARE(only(u"/me"_s).value_or(HttpRequest()).method, QByteArray("GET"));

        const auto switched = run(m_api->switchStore(42));
        QVERIFY(switched.ok());
        QCOMPARE(switched.value->store.storeId, 42);
        // Compared byte for byte, so store_id must be sent as a JSON number in compact form.
        QCOMPARE(only(u"/store/switch"_s).value_or(HttpRequest()).body, QByteArray(R"({"store_id":42})"));

        const auto handoff = run(m_api->webHandoff());
        QVERIFY(handoff.ok());
        QCOMPARE(*handoff.value, (WebHandoff { u"https://t/handoff"_s, u"h"_s, u"https://t/app"_s }));
        const auto handoffRequest = only(u"/web-handoff"_s);
        QVERIFY(handoffRequest);
        QCOMPARE(handoffRequest->body, QByteArray("{}"));
        // The bearer value is the access token the memory store was seeded with in init.
        QCOMPARE(handoffRequest->header("authorization"), QByteArray("Bearer access"));
    }

    void logoutNeverFails_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("ok") << u"ok"_s;
        QTest::newRow("null answer") << u"null"_s;
        QTest::newRow("error status") << u"500"_s;
        // The hang route never responds, so only the client's timeout ends the request.
        QTest::newRow("hanging") << u"hang"_s;
    }

    void logoutNeverFails()
    {
        QFETCH(QString, server);
        // Long enough for the request to reach a slow (sanitized, loaded) server before the
        // deadline cuts the hanging one.
        makeAPI(server == u"hang"_s ? 1.5 : 10.0);
        // For "hang" none of the branches respond, leaving the request open until the 1.5 second
        // deadline.
        m_server->route(kBase + u"/auth/logout"_s, [server](const HttpRequest &, HttpResponder out) {
            if (server == u"ok"_s)
                out.respond(200);
            else if (server == u"null"_s)
                out.respond(200, "null");
            else if (server == u"500"_s)
                out.respond(500, "<html>");
        });
        // Every row, including the 500 and the timeout, must still report success.
        QVERIFY(run(m_api->logout()).ok());
        const auto request = only(u"/auth/logout"_s);
        QVERIFY(request);
        QCOMPARE(request->body, QByteArray("{}"));
        QCOMPARE(request->header("authorization"), QByteArray("Bearer access"));
    }
};

BRENVOX_TLS_TEST_MAIN(tst_AppAPI)
#include "tst_AppAPI.moc"
