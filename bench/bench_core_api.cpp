// Record decoding and one request/response round trip through APIClient against the loopback
// HTTPS test server, so that later changes to either can be compared.
#include "APIClient.h"
#include "HttpsTestServer.h"
#include "Models.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// Compact /me body with `stores` entries in availableStores. Only store 0 is marked current, and
// unread grows by 3 per store (store 3 has 9). The arguments 0, 10 and 200 therefore scale only
// the store list, while the user and store parts stay the same.
QByteArray meBytes(int stores)
{
    QJsonArray available;
    for (int i = 0; i < stores; ++i) {
        available.append(QJsonObject { { u"storeId"_s, i },
                                       { u"name"_s, u"分店 %1"_s.arg(i) },
                                       { u"icon"_s, u"https://cdn.example/icons/%1.png"_s.arg(i) },
                                       { u"current"_s, i == 0 },
                                       { u"unread"_s, i * 3 } });
    }
    const QJsonObject me {
        { u"user"_s,
          QJsonObject { { u"identityId"_s, 12345 },
                        { u"displayName"_s, u"王小明"_s },
                        { u"loginAccount"_s, u"0912345678"_s },
                        { u"authMethod"_s, u"password"_s } } },
        { u"store"_s, QJsonObject { { u"storeId"_s, 0 }, { u"name"_s, u"分店 0"_s } } },
        { u"webUrl"_s, u"https://tenant.example/app"_s },
        { u"availableStores"_s, available },
    };
    return QJsonDocument(me).toJson(QJsonDocument::Compact);
}

void BM_DecodeMe(benchmark::State &state)
{
    // The body is built once, outside the timed loop; each iteration times both the JSON parse and
    // the Me decode.
    const QByteArray bytes = meBytes(int(state.range(0)));
    for (auto _ : state) {
        Me me = Me::fromJson(parseJsonValue(bytes));
        benchmark::DoNotOptimize(me);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
// The arguments are store counts, giving an empty, a small and a large availableStores.
BENCHMARK(BM_DecodeMe)->Arg(0)->Arg(10)->Arg(200);

void BM_DecodeLoginResponse(benchmark::State &state)
{
    // A login answer asking for store selection among three stores, the first with an icon and
    // marked last used. No byte or item counts are set, so only the time per decode is reported.
    const QByteArray bytes
        = R"({"requires_store_selection":true,"selection_token":"sel-0123456789","stores":[)"
          R"({"slug":"xinyi","name":"信義店","icon":"https://cdn.example/a.png","last_used":true},)"
          R"({"slug":"daan","name":"大安店","last_used":false},{"slug":"banqiao","name":"板橋店","last_used":false}]})";
    for (auto _ : state) {
        LoginResponse response = decodeLoginResponse(parseJsonValue(bytes));
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_DecodeLoginResponse);

// One GET "/me" with a bearer over a kept-alive TLS connection, decoded into Me.
void BM_APIClientRoundTrip(benchmark::State &state)
{
    // Server, routes and client are set up before the timed loop, so each run pays for them once
    // and they stay out of the measurement.
    test::HttpsTestServer server;
    if (!server.listen()) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    const QByteArray body = meBytes(int(state.range(0)));
    server.route(u"/api/me"_s, [body](const test::HttpRequest &, test::HttpResponder out) {
        out.respond(200, body, { { "Content-Type"_ba, "application/json"_ba } });
    });
    QNetworkAccessManager nam;
    // An in-memory token store seeded with two short strings, so no sign-in is needed; the
    // callback passed last does nothing.
    APIClient client(server.url(u"/api"_s), std::make_shared<MemoryTokenStore>(u"t"_s, u"r"_s), &nam, 20.0, [] {});
    client.setSslConfiguration(server.clientSslConfiguration());
    // The first exchange pays for the TLS handshake; keep it out of the measurement.
    if (!test::run(client.get<Me>(u"/me"_s, true)).ok()) {
        state.SkipWithError("warm-up request failed");
        return;
    }
    for (auto _ : state) {
        auto outcome = test::run(client.get<Me>(u"/me"_s, true));
        // A failure marks the run as errored and stops it, so a broken request is never reported
        // as a fast one.
        if (!outcome.ok()) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_APIClientRoundTrip)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// A client whose deadline is already over: how soon a request fails, with a server that would
// answer only after five seconds.
void BM_APIClientNegativeTimeout(benchmark::State &state)
{
    test::HttpsTestServer server;
    if (!server.listen()) {
        state.SkipWithError("the loopback server did not start");
        return;
    }
    // The route answers only after 5000 ms, and the client is given -1.0 where the round trip
    // passes 20.0. A request that still succeeds ends the run as an error.
    server.route(u"/api/me"_s, [](const test::HttpRequest &, test::HttpResponder out) { out.respondAfter(5000, 200); });
    QNetworkAccessManager nam;
    APIClient client(server.url(u"/api"_s), std::make_shared<MemoryTokenStore>(u"t"_s, u"r"_s), &nam, -1.0, [] {});
    client.setSslConfiguration(server.clientSslConfiguration());
    // Only failures are expected here; the time per iteration is how long the client takes to give
    // up.
    for (auto _ : state) {
        auto outcome = test::run(client.get<Me>(u"/me"_s, true));
        if (outcome.ok()) {
            state.SkipWithError("the request did not fail");
            break;
        }
    }
}
BENCHMARK(BM_APIClientNegativeTimeout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The network classes used by the benchmarks need a Qt application object, so it exists before
    // any of them runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unknown command-line arguments end the process with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
