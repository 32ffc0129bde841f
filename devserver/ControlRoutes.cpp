// The control endpoint: each route calls the DevServer members a test in process would call.
#include "DevServer.h"
#include "HttpConnection.h"

#include <QJsonDocument>
#include <algorithm>
#include <array>

namespace brenvox::devserver {

using namespace Qt::StringLiterals;

namespace {

// Bundles what every route handler needs. When the request has no body, `body` is an empty object,
// so handlers read missing keys as their defaults.
struct ControlCall
{
    DevServer &server;
    const HttpRequest &request;
    QJsonObject body;
};

// ORs the XOR of every byte pair, so the loop always runs the full length whatever position
// differs. A length mismatch or an empty `a` returns false before any byte is compared.
bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The `ok` key is inserted last, so it overwrites any `ok` passed in `extra`.
HttpResponse ok(const QJsonObject &extra = {})
{
    QJsonObject o = extra;
    o.insert(u"ok"_s, true);
    return HttpResponse::json(200, o);
}

HttpResponse invalidRequest()
{
    return HttpResponse::apiError(422, u"請求內容不正確。"_s, u"invalid_request"_s);
}

// Serialises the array compactly as text, then sets the content type so clients still read it as
// JSON.
HttpResponse jsonArray(const QJsonArray &array)
{
    HttpResponse response = HttpResponse::text(200, QJsonDocument(array).toJson(QJsonDocument::Compact));
    response.setHeader("Content-Type", "application/json");
    return response;
}

HttpResponse addFault(ControlCall &c)
{
    // `fromJson` yields nullopt for any rule it rejects, and this route reports that as 422.
    const std::optional<Fault> fault = Fault::fromJson(c.body);
    if (!fault)
        return HttpResponse::apiError(422, u"故障設定不正確。"_s, u"invalid_request"_s);
    c.server.injectFault(*fault);
    return ok();
}

HttpResponse clearFaults(ControlCall &c)
{
    c.server.clearFaults();
    return ok();
}

HttpResponse expire(ControlCall &c)
{
    // `what` defaults to "signin" when absent. A missing `account` is passed on as an empty
    // string.
    const QString what = c.body.value(u"what"_s).toString(u"signin"_s);
    if (what != u"signin" && what != u"access")
        return invalidRequest();
    const int n = c.server.expire(what == u"access" ? Expiry::accessTokens : Expiry::signIn,
                                  c.body.value(u"account"_s).toString());
    return ok({ { u"affected"_s, n } });
}

HttpResponse order(ControlCall &c)
{
    const QJsonValue store = c.body.value(u"store"_s);
    // Accepts the store as a number or a string. For example, 3 becomes "3", which `emitOrder`
    // tries first as a slug and then as a numeric id.
    const QString storeText = store.isDouble() ? QString::number(store.toInteger()) : store.toString();
    const QString kind = c.body.value(u"kind"_s).toString(u"order"_s);
    // Only "order" and "chat" are accepted here, even though `emitOrder` would map any other kind
    // to "order".
    if (kind != u"order" && kind != u"chat")
        return invalidRequest();
    const qint64 id = c.server.emitOrder(storeText, kind);
    // `emitOrder` returns 0 when the store matches neither a slug nor an id, or when the server
    // has not started.
    if (id == 0)
        return HttpResponse::apiError(404, u"找不到這間公司。"_s, u"store_not_found"_s);
    return ok({ { u"notificationId"_s, id } });
}

HttpResponse counters(ControlCall &c)
{
    return HttpResponse::json(200, c.server.counters());
}

HttpResponse resetCounters(ControlCall &c)
{
    c.server.resetCounters();
    return ok();
}

HttpResponse lastRequest(ControlCall &c)
{
    // The path is fully percent-decoded, so it is compared in the same decoded form as the logged
    // paths.
    const QJsonObject found = c.server.lastRequest(c.request.query.queryItemValue(u"path"_s, QUrl::FullyDecoded));
    if (found.isEmpty())
        return HttpResponse::apiError(404, u"沒有這個路徑的請求。"_s, u"not_found"_s);
    return HttpResponse::json(200, found);
}

HttpResponse requestLog(ControlCall &c)
{
    // A missing or non-numeric `since` parses as 0, so the whole log is returned, filtered by
    // `path`.
    return jsonArray(c.server.requestsSince(c.request.query.queryItemValue(u"since"_s).toLongLong(),
                                            c.request.query.queryItemValue(u"path"_s, QUrl::FullyDecoded)));
}

HttpResponse notifications(ControlCall &c)
{
    return jsonArray(c.server.notifications());
}

HttpResponse config(ControlCall &c)
{
    // Each setter runs only when its key holds a number, so absent or non-numeric keys leave the
    // current value untouched. Negative numbers are floored to 0: for example, -5 sets a lifetime
    // of 0.
    const std::array<std::pair<QString, void (DevServer::*)(int)>, 5> setters { {
        { u"accessTokenLifetime"_s, &DevServer::setAccessTokenLifetime },
        { u"handoffLifetime"_s, &DevServer::setHandoffLifetime },
        { u"lineCodeLifetime"_s, &DevServer::setLineCodeLifetime },
        { u"selectionLifetime"_s, &DevServer::setSelectionLifetime },
        { u"orderInterval"_s, &DevServer::setOrderInterval }, // clamped to a day by the setter
    } };
    for (const auto &[key, set] : setters) {
        if (c.body.value(key).isDouble())
            (c.server.*set)(std::max(0, c.body.value(key).toInt()));
    }
    // The heartbeat is not floored here; the setter clamps it to 10 to 600000 ms.
    if (c.body.value(u"streamHeartbeatMs"_s).isDouble())
        c.server.setStreamHeartbeat(c.body.value(u"streamHeartbeatMs"_s).toInt());
    if (c.body.value(u"orderStore"_s).isString())
        c.server.setOrderStore(c.body.value(u"orderStore"_s).toString());
    return ok();
}

HttpResponse line(ControlCall &c)
{
    // A missing `error` passes an empty string.
    c.server.setLineFailure(c.body.value(u"error"_s).toString());
    return ok();
}

HttpResponse handoffLanding(ControlCall &c)
{
    c.server.setNextHandoffLanding(c.body.value(u"target"_s).toString());
    return ok();
}

HttpResponse updateFeed(ControlCall &c)
{
    // A string `body` is stored as raw UTF-8 bytes and served verbatim, so a feed that is not JSON
    // can be served. Otherwise the whole request object becomes the feed.
    if (c.body.value(u"body"_s).isString())
        c.server.setUpdateFeedBody(c.body.value(u"body"_s).toString().toUtf8());
    else
        c.server.setUpdateFeed(c.body);
    return ok();
}

HttpResponse signIn(ControlCall &c)
{
    const QJsonObject tokens
        = c.server.signIn(c.body.value(u"account"_s).toString(), c.body.value(u"store"_s).toString());
    // `signIn` signals failure with an empty object, reported as 422.
    if (tokens.isEmpty())
        return invalidRequest();
    return HttpResponse::json(200, tokens);
}

HttpResponse state(ControlCall &c)
{
    return HttpResponse::json(200,
                              { { u"signIns"_s, c.server.liveSignIns() },
                                { u"webSessions"_s, c.server.webSessionCount() },
                                { u"faults"_s, c.server.faultCount() } });
}

struct Route
{
    QByteArrayView method;
    QStringView name;
    HttpResponse (*answer)(ControlCall &);
};

// Routes are matched on both name and method, so "faults" and "counters" each have a POST or GET
// entry and a DELETE entry.
constexpr Route routes[] = {
    { "POST", u"faults", addFault },
    { "DELETE", u"faults", clearFaults },
    { "POST", u"expire", expire },
    { "POST", u"order", order },
    { "GET", u"counters", counters },
    { "DELETE", u"counters", resetCounters },
    { "GET", u"requests", lastRequest },
    { "GET", u"log", requestLog },
    { "GET", u"notifications", notifications },
    { "POST", u"config", config },
    { "POST", u"line", line },
    { "POST", u"handoff-landing", handoffLanding },
    { "POST", u"update-feed", updateFeed },
    { "POST", u"signin", signIn },
    { "GET", u"state", state },
};

} // namespace

HttpResponse DevServer::control(const HttpRequest &request, const QString &name)
{
    // Only loopback peers, and only with the token printed at start.
    if (!request.peer.isLoopback() || !sameSecret(request.header("x-devserver-token"), controlToken().toLatin1()))
        return HttpResponse::apiError(403, u"控制權杖不正確。"_s, u"forbidden"_s);
    // An empty body parses to a null document, and `object()` then gives an empty object.
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    // Any non-empty body that is not a JSON object, including an array or unparsable text, gets
    // 400 before the route lookup. A bad body to an unknown route therefore answers 400, not 404.
    if (!request.body.isEmpty() && !doc.isObject())
        return HttpResponse::apiError(400, u"請求內容不正確。"_s, u"invalid_request"_s);
    // Linear search that takes the first entry whose name and method both match.
    const auto route = std::find_if(std::begin(routes), std::end(routes),
                                    [&](const Route &r) { return r.name == name && r.method == request.method; });
    if (route == std::end(routes))
        return HttpResponse::apiError(404, u"找不到這個服務。"_s, u"not_found"_s);
    ControlCall call { *this, request, doc.object() };
    return route->answer(call);
}

} // namespace brenvox::devserver
