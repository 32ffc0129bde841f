#include "AppAPI.h"
#include "HttpsTestServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

using namespace brenvox;
using namespace brenvox::test;

namespace {

const QString kBase = QStringLiteral("/restaurant/app-api");

QJsonObject tokens()
{
    return { { QStringLiteral("access_token"), QStringLiteral("a") },
             { QStringLiteral("refresh_token"), QStringLiteral("r") },
             { QStringLiteral("expires_in"), 3600 } };
}

QJsonObject me(qint64 storeId)
{
    QJsonObject out = QJsonDocument::fromJson(R"({"user":{"identityId":1,"displayName":"a","authMethod":"password"},)"
                                              R"("webUrl":"https://t/app","availableStores":[]})")
                          .object();
    out.insert(
        QStringLiteral("store"),
        QJsonObject { { QStringLiteral("storeId"), storeId }, { QStringLiteral("name"), QStringLiteral("店") } });
    return out;
}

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
    QNetworkAccessManager *m_nam = nullptr;
    std::shared_ptr<MemoryTokenStore> m_tokens;
    std::unique_ptr<AppAPI> m_api;

    void makeAPI(double timeout)
    {
        auto client = std::make_shared<APIClient>(m_server->url(kBase), m_tokens, m_nam, timeout, [] {});
        client->setSslConfiguration(m_server->clientSslConfiguration());
        m_api = std::make_unique<AppAPI>(client);
    }

    void answer(const QString &path, int status, const QJsonObject &json)
    {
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

    void init()
    {
        m_server = std::make_unique<HttpsTestServer>();
        QVERIFY(m_server->listen());
        m_tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("access"), QStringLiteral("refresh"));
        makeAPI(10.0);
    }

    void cleanup()
    {
        m_api.reset();
        m_server.reset();
    }

    void loginBodies_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("withOptionalDeviceFields");
        QTest::addColumn<QJsonObject>("expectedBody");
        const QJsonObject device { { QStringLiteral("device_id"), QStringLiteral("dev-1") },
                                   { QStringLiteral("app_version"), QStringLiteral("1.2.0") },
                                   { QStringLiteral("device_kind"), QStringLiteral("desktop") } };
        QJsonObject password = device;
        password.insert(QStringLiteral("login_account"), QStringLiteral("0912345678"));
        password.insert(QStringLiteral("password"), QStringLiteral("pw"));
        QJsonObject passwordFull = password;
        passwordFull.insert(QStringLiteral("device_name"), QStringLiteral("櫃台電腦"));
        passwordFull.insert(QStringLiteral("device_os"), QStringLiteral("Debian 12"));
        QJsonObject line = device;
        line.insert(QStringLiteral("code"), QStringLiteral("c0de"));
        line.insert(QStringLiteral("verifier"), QStringLiteral("v"));

        QTest::newRow("password, bare device") << QStringLiteral("/auth/password") << false << password;
        QTest::newRow("password, full device") << QStringLiteral("/auth/password") << true << passwordFull;
        QTest::newRow("line exchange") << QStringLiteral("/auth/line/web/exchange") << false << line;
        QTest::newRow("select store") << QStringLiteral("/auth/select") << false
                                      << QJsonObject { { QStringLiteral("selection_token"), QStringLiteral("sel") },
                                                       { QStringLiteral("slug"), QStringLiteral("xinyi") },
                                                       { QStringLiteral("device_id"), QStringLiteral("dev-1") } };
    }

    void loginBodies()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, withOptionalDeviceFields);
        QFETCH(QJsonObject, expectedBody);
        answer(endpoint, 200, tokens());
        DeviceInfo device { QStringLiteral("dev-1"), std::nullopt, std::nullopt, QStringLiteral("1.2.0") };
        if (withOptionalDeviceFields) {
            device.deviceName = QStringLiteral("櫃台電腦");
            device.deviceOS = QStringLiteral("Debian 12");
        }

        Outcome<LoginResponse> outcome;
        if (endpoint == QStringLiteral("/auth/password"))
            outcome = run(m_api->passwordLogin(QStringLiteral("0912345678"), QStringLiteral("pw"), device));
        else if (endpoint == QStringLiteral("/auth/line/web/exchange"))
            outcome = run(m_api->lineWebExchange(QStringLiteral("c0de"), QStringLiteral("v"), device));
        else
            outcome = run(m_api->selectStore(QStringLiteral("sel"), QStringLiteral("xinyi"), QStringLiteral("dev-1")));
        QVERIFY(outcome.ok());
        QCOMPARE(std::get<TokenPair>(*outcome.value), (TokenPair { QStringLiteral("a"), QStringLiteral("r"), 3600 }));

        const auto request = only(endpoint);
        QVERIFY(request);
        QCOMPARE(request->method, QByteArray("POST"));
        QCOMPARE(sortedKeys(request->json()), sortedKeys(expectedBody));
        QCOMPARE(request->json(), expectedBody);
    }

    void loginMayAskForAStore()
    {
        answer(QStringLiteral("/auth/password"), 200,
               QJsonObject { { QStringLiteral("requires_store_selection"), true },
                             { QStringLiteral("selection_token"), QStringLiteral("sel") },
                             { QStringLiteral("stores"),
                               QJsonArray { QJsonObject { { QStringLiteral("slug"), QStringLiteral("xinyi") },
                                                          { QStringLiteral("name"), QStringLiteral("信義店") },
                                                          { QStringLiteral("last_used"), false } } } } });
        const auto outcome = run(m_api->passwordLogin(QStringLiteral("a"), QStringLiteral("b"),
                                                      DeviceInfo { QStringLiteral("d"), {}, {}, QStringLiteral("1") }));
        QVERIFY(outcome.ok());
        const auto &select = std::get<SelectStore>(*outcome.value);
        QCOMPARE(select.selectionToken, QStringLiteral("sel"));
        QCOMPARE(select.stores.size(), 1);
        QCOMPARE(select.stores.first().id(), QStringLiteral("xinyi"));
    }

    void unauthorizedRefreshesOnlyForSignedInEndpoints()
    {
        answer(QStringLiteral("/auth/password"), 401, { { QStringLiteral("msg"), QStringLiteral("帳號或密碼錯誤") } });
        answer(QStringLiteral("/me"), 401, {});
        answer(QStringLiteral("/auth/refresh"), 200,
               { { QStringLiteral("access_token"), QStringLiteral("n") },
                 { QStringLiteral("refresh_token"), QStringLiteral("r2") } });

        const auto login = run(m_api->passwordLogin(QStringLiteral("a"), QStringLiteral("b"),
                                                    DeviceInfo { QStringLiteral("d"), {}, {}, QStringLiteral("1") }));
        const auto error = login.errorAs<APIError>();
        QVERIFY(error);
        QCOMPARE(error->status, 401);
        QCOMPARE(error->message, QStringLiteral("帳號或密碼錯誤"));
        QCOMPARE(m_server->requestCount(kBase + QStringLiteral("/auth/refresh")), 0);

        QVERIFY(!run(m_api->me()).ok());
        QCOMPARE(m_server->requestCount(kBase + QStringLiteral("/auth/refresh")), 1);
        QCOMPARE(m_server->requestCount(kBase + QStringLiteral("/me")), 2);
    }

    void signedInEndpoints()
    {
        answer(QStringLiteral("/me"), 200, me(1));
        answer(QStringLiteral("/store/switch"), 200, me(42));
        answer(QStringLiteral("/web-handoff"), 200,
               { { QStringLiteral("handoff_url"), QStringLiteral("https://t/handoff") },
                 { QStringLiteral("code"), QStringLiteral("h") },
                 { QStringLiteral("web_url"), QStringLiteral("https://t/app") } });

        const auto current = run(m_api->me());
        QVERIFY(current.ok());
        QCOMPARE(current.value->store.storeId, 1);
        QCOMPARE(only(QStringLiteral("/me")).value_or(HttpRequest()).method, QByteArray("GET"));

        const auto switched = run(m_api->switchStore(42));
        QVERIFY(switched.ok());
        QCOMPARE(switched.value->store.storeId, 42);
        QCOMPARE(only(QStringLiteral("/store/switch")).value_or(HttpRequest()).body, QByteArray(R"({"store_id":42})"));

        const auto handoff = run(m_api->webHandoff());
        QVERIFY(handoff.ok());
        QCOMPARE(
            *handoff.value,
            (WebHandoff { QStringLiteral("https://t/handoff"), QStringLiteral("h"), QStringLiteral("https://t/app") }));
        const auto handoffRequest = only(QStringLiteral("/web-handoff"));
        QVERIFY(handoffRequest);
        QCOMPARE(handoffRequest->body, QByteArray("{}"));
        QCOMPARE(handoffRequest->header("authorization"), QByteArray("Bearer access"));
    }

    void logoutNeverFails_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("ok") << QStringLiteral("ok");
        QTest::newRow("null answer") << QStringLiteral("null");
        QTest::newRow("error status") << QStringLiteral("500");
        QTest::newRow("hanging") << QStringLiteral("hang");
    }

    void logoutNeverFails()
    {
        QFETCH(QString, server);
        // Long enough for the request to reach a slow (sanitized, loaded) server before the
        // deadline cuts the hanging one.
        makeAPI(server == QStringLiteral("hang") ? 1.5 : 10.0);
        m_server->route(kBase + QStringLiteral("/auth/logout"), [server](const HttpRequest &, HttpResponder out) {
            if (server == QStringLiteral("ok"))
                out.respond(200);
            else if (server == QStringLiteral("null"))
                out.respond(200, "null");
            else if (server == QStringLiteral("500"))
                out.respond(500, "<html>");
        });
        QVERIFY(run(m_api->logout()).ok());
        const auto request = only(QStringLiteral("/auth/logout"));
        QVERIFY(request);
        QCOMPARE(request->body, QByteArray("{}"));
        QCOMPARE(request->header("authorization"), QByteArray("Bearer access"));
    }
};

QTEST_GUILESS_MAIN(tst_AppAPI)
#include "tst_AppAPI.moc"
