// Bridge throughput: the page can post bursts (a full Go menu, badge updates, notifications),
// and every navigation goes through the load policy.
#include "Bridge.h"
#include "LoadPolicy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds one nav:set message with maxNavEntries items, serialised compactly as the page would post
// it. Each title has leading spaces and a trailing newline, and each path carries a query. It is
// the largest message in the mix and is also measured on its own below.
QString fullNavSet()
{
    QJsonArray items;
    for (int i = 0; i < maxNavEntries; ++i) {
        items.append(QJsonObject { { u"title"_s, QString(u"  訂單管理 "_s + QString::number(i) + u"\n"_s) },
                                   { u"path"_s, QString(u"/orders/"_s + QString::number(i) + u"?tab=new"_s) } });
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject { { u"type"_s, u"nav:set"_s }, { u"items"_s, items } })
                                 .toJson(QJsonDocument::Compact));
}

// What a busy evening sends: mostly badges and sounds, some notifications, one menu.
QStringList typicalMix()
{
    // The messages are spelled out as finished strings, so the loop times parsing only; fullNavSet
    // runs once, when the list is built.
    return {
        u"{\"type\":\"ready\"}"_s,
        u"{\"type\":\"badge:set\",\"count\":12}"_s,
        u"{\"type\":\"sound\",\"kind\":\"order\"}"_s,
        u"{\"type\":\"notification:show\",\"id\":90211,\"title\":\"新訂單 #A-1043\",\"body\":\"外帶 2 份，"
        "19:30 取餐\",\"level\":\"alert\",\"storeId\":3,\"storeName\":\"信義店\",\"path\":\"/orders/1043\"}"_s,
        u"{\"type\":\"notification:clear\",\"id\":90207}"_s,
        u"{\"type\":\"store:switch\",\"storeId\":5,\"path\":\"/chats?unread=1\"}"_s,
        u"{\"type\":\"open\",\"url\":\"https://shop.example/receipts/1043.pdf\"}"_s,
        u"{\"type\":\"badge:set\",\"count\":13}"_s,
        fullNavSet(),
        u"{\"type\":\"window:drag\"}"_s,
    };
}

void BM_parseNativeMessage_mix(benchmark::State &state)
{
    const QStringList messages = typicalMix();
    for (auto _ : state) {
        for (const QString &message : messages)
            benchmark::DoNotOptimize(parseNativeMessage(message));
    }
    // Items count single messages, so the reported rate is messages per second across the mix, not
    // mixes per second.
    state.SetItemsProcessed(state.iterations() * messages.size());
}
BENCHMARK(BM_parseNativeMessage_mix);

void BM_parseNativeMessage_navSet60(benchmark::State &state)
{
    const QString message = fullNavSet();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseNativeMessage(message));
    state.SetItemsProcessed(state.iterations());
    // Bytes are counted as the message's UTF-8 size, while the parser is handed the QString
    // itself.
    state.SetBytesProcessed(state.iterations() * message.toUtf8().size());
}
BENCHMARK(BM_parseNativeMessage_navSet60);

void BM_parseNativeMessage_badge(benchmark::State &state)
{
    const QString message = u"{\"type\":\"badge:set\",\"count\":12}"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(parseNativeMessage(message));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_parseNativeMessage_badge);

// The addresses cover several forms: an ordinary tenant page, and an uppercase scheme and host
// with a user and an explicit port. They also include another host, a non-default port, a blob, a
// mailto, about:blank and the app's own scheme.
const QStringList addresses = {
    u"https://shop.example/app/orders/1043?tab=new"_s,
    u"HTTPS://staff@Shop.Example:443/app"_s,
    u"https://cdn.other.example/img/logo.png"_s,
    u"http://shop.example:8080/"_s,
    u"blob:https://shop.example/5f1c0a9e-2b7d"_s,
    u"mailto:owner@shop.example"_s,
    u"about:blank"_s,
    u"brenvox://auth/web-handoff-failed?reason=used"_s,
};

void BM_originOf(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &address : addresses)
            benchmark::DoNotOptimize(originOf(address));
    }
    state.SetItemsProcessed(state.iterations() * addresses.size());
}
BENCHMARK(BM_originOf);

void BM_loadDecision(benchmark::State &state)
{
    const std::optional<QString> tenant(u"https://shop.example"_s);
    for (auto _ : state) {
        for (const QString &address : addresses) {
            // Each address is decided twice against the same tenant origin, once with the flag
            // true and once false, hence the factor 2 in the item count.
            benchmark::DoNotOptimize(loadDecision(address, true, tenant));
            benchmark::DoNotOptimize(loadDecision(address, false, tenant));
        }
    }
    state.SetItemsProcessed(state.iterations() * addresses.size() * 2);
}
BENCHMARK(BM_loadDecision);

void BM_hostMessageScript(benchmark::State &state)
{
    // Navigate appears with and without its optional second value, one path holding double quotes
    // and non-ASCII text, next to the two other message kinds.
    const QList<HostMessage> messages = {
        Navigate { u"/orders/1043?tab=new&from=\"通知\""_s, 90211 },
        Navigate { u"/chats"_s, std::nullopt },
        WindowState { true },
        PaletteOpen {},
    };
    for (auto _ : state) {
        for (const HostMessage &message : messages)
            benchmark::DoNotOptimize(hostMessageScript(message));
    }
    state.SetItemsProcessed(state.iterations() * messages.size());
}
BENCHMARK(BM_hostMessageScript);

} // namespace

// BENCHMARK_MAIN supplies main; unlike bench_core_api, no Qt application object is created here.
BENCHMARK_MAIN();
