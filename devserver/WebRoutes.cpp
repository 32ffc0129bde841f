// The web side: handoff redemption, the demo workspace and its page API, icons, test pages.
#include "DevServerImpl.h"
#include "HostileFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace brenvox::devserver::detail {

using namespace Qt::StringLiterals;

namespace {

// Name of the cookie that carries a web session token: redeemHandoff sets it, and webSession and
// openSocket read it back.
constexpr QByteArrayView webCookie = "bvx_web";
const QByteArray handoffFailed = "brenvox://auth/web-handoff-failed";

// Every way redeemHandoff can fail (wrong method, empty, unknown or expired code, or a sign-in
// that is no longer alive) returns this same 303. The response therefore never tells which check
// failed. The HTML body is a fallback page with a link back to the app.
HttpResponse handoffFailure()
{
    HttpResponse response = HttpResponse::redirect(303, handoffFailed);
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.body = "<!doctype html><meta charset=utf-8><title>無法進入工作區</title>"
                    "<p>無法進入工作區。<a href=\"brenvox://auth/web-handoff-failed\">返回 App</a></p>";
    return response;
}

// The type is chosen by the name's suffix alone. Any other suffix gets application/octet-stream,
// though asset only lets js, css, html and svg names reach this.
QByteArray contentType(const QString &name)
{
    if (name.endsWith(u".html"))
        return "text/html; charset=utf-8";
    if (name.endsWith(u".js"))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(u".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(u".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

// Draws a 64×64 icon: a rounded square in one of the four colours, with a white circle on it. The
// colour is picked by qHash(seed) modulo the palette size, so the same seed always gets the same
// colour. Returns the PNG bytes, or an empty array if encoding fails.
QByteArray storePng(const QString &seed)
{
    const QList<QColor> palette { QColor(0xE8, 0x5D, 0x2A), QColor(0x2A, 0x8C, 0xE8), QColor(0x3B, 0xA5, 0x5C),
                                  QColor(0x9B, 0x59, 0xB6) };
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.at(qHash(seed) % palette.size()));
    painter.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(18, 18, 28, 28));
    // The painter is ended before the image is encoded, so all drawing is in the image when it is
    // saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

// An empty array means the file could not be opened. Callers treat empty as not found, so an
// existing but empty resource is answered the same way.
QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks the session up by the cookie's token. It counts only if it belongs to the store of the
// requested workspace and its sign-in is still alive; a session of another store yields null. The
// pointer points into webSessions and holds only while that hash is unchanged.
WebSession *DevServerImpl::webSession(const HttpRequest &request, qint64 storeId)
{
    const auto it = m_accounts.webSessions.find(request.cookie(webCookie));
    if (it == m_accounts.webSessions.end() || it->storeId != storeId || !m_accounts.signIns.value(it->signInId).alive)
        return nullptr;
    return &it.value();
}

HttpResponse DevServerImpl::redeemHandoff(const HttpRequest &request)
{
    if (request.method != "POST")
        return handoffFailure();
    // The code comes from the url-encoded form field "code", fully decoded; a missing field gives
    // an empty code, which is refused below.
    const QByteArray code = formBody(request.body).queryItemValue(u"code"_s, QUrl::FullyDecoded).toLatin1();
    const auto it = m_accounts.handoffs.constFind(code);
    if (code.isEmpty() || it == m_accounts.handoffs.cend())
        return handoffFailure();
    // Copied out before the erase, since erasing invalidates the iterator.
    const Pending pending = *it;
    m_accounts.handoffs.erase(it); // single use, also when it has expired
    // A handoff whose expiry equals the current time already counts as expired.
    if (pending.expiresAt <= now() || !m_accounts.signIns.value(pending.signInId).alive)
        return handoffFailure();

    const QByteArray session = randomToken("ws_");
    m_accounts.webSessions.insert(session, WebSession { pending.signInId, pending.storeId, now() });
    // By default the browser lands on the store's workspace; a landing set in m_handoffLanding can
    // override that.
    QString target = workspaceUrl(*storeById(pending.storeId));
    // std::exchange takes the landing and clears it, so it applies to this one redemption only.
    const QString landing = std::exchange(m_handoffLanding, QString());
    if (landing.startsWith(u"https://"))
        target = landing;
    else if (landing.startsWith(u'/') && !landing.startsWith(u"//"))
        target = u"https://127.0.0.1:"_s + QString::number(m_server->serverPort()) + landing;
    HttpResponse response = HttpResponse::redirect(303, target.toUtf8());
    // HttpOnly keeps the token from page scripts; Secure limits it to https; Path=/ sends it to
    // every workspace and API path of this origin.
    response.setHeader("Set-Cookie",
                       webCookie.toByteArray() + '=' + session + "; Path=/; Secure; HttpOnly; SameSite=Lax");
    return response;
}

HttpResponse DevServerImpl::workspace(const HttpRequest &request, const QString &slug, const QString &rest)
{
    const Store *store = storeBySlug(slug);
    // Every path under /app is answered with the same app.html. Only GET and HEAD are allowed, and
    // an unknown slug gets an HTML 404 page rather than a JSON error.
    if (rest == u"/app" || rest.startsWith(u"/app/")) {
        if (request.method != "GET" && request.method != "HEAD")
            return HttpResponse::text(405, "Method Not Allowed\n");
        if (!store)
            return HttpResponse::html(404,
                                      "<!doctype html><meta charset=utf-8><title>404</title><h1>找不到這間公司</h1>");
        return HttpResponse::html(200, readResource(u":/devserver/web/app.html"_s));
    }
    if (rest.startsWith(u"/api/")) {
        if (!store)
            return HttpResponse::apiError(404, u"找不到這間公司。"_s, u"store_not_found"_s);
        // mid(4) strips "/api", so "/api/orders" reaches workspaceApi as "/orders".
        return workspaceApi(request, *store, rest.mid(4));
    }
    return HttpResponse::html(404, "<!doctype html><meta charset=utf-8><title>404</title><h1>找不到這個頁面</h1>");
}

// storeName is empty when the notification's store id is unknown.
QJsonObject DevServerImpl::notificationJson(const Notification &n) const
{
    const Store *store = storeById(n.storeId);
    return { { u"id"_s, n.id },
             { u"storeId"_s, n.storeId },
             { u"storeName"_s, store ? store->name : QString() },
             { u"kind"_s, n.kind },
             { u"title"_s, n.title },
             { u"body"_s, n.body },
             { u"level"_s, n.level },
             { u"path"_s, n.path },
             { u"read"_s, n.read },
             { u"createdAt"_s, n.createdAt.toString(Qt::ISODate) } };
}

QJsonObject DevServerImpl::orderJson(const Order &o) const
{
    return {
        { u"id"_s, o.id },       { u"number"_s, o.number }, { u"items"_s, o.items },
        { u"total"_s, o.total }, { u"status"_s, o.status }, { u"createdAt"_s, o.createdAt.toString(Qt::ISODate) }
    };
}

HttpResponse DevServerImpl::workspaceApi(const HttpRequest &request, const Store &store, const QString &rest)
{
    // Every API route needs a session for this very store. Each authenticated call refreshes
    // lastSeen, which orderTick reads to decide whether a page is still open (seen within 15
    // seconds).
    WebSession *session = webSession(request, store.storeId);
    if (!session)
        return HttpResponse::apiError(401, u"登入狀態已失效，請重新登入。"_s, u"unauthenticated"_s);
    session->lastSeen = now();
    const SignIn &signIn = m_accounts.signIns[session->signInId];
    const Identity *identity = m_accounts.identityById(signIn.identityId);
    const bool get = request.method == "GET";

    // unread is the store's baseUnread plus its unread notifications. latest is the highest
    // notification id across all stores, so a page can tell when anything new exists.
    qint64 unread = store.baseUnread;
    qint64 latest = 0;
    for (const Notification &n : std::as_const(m_notifications)) {
        latest = std::max(latest, n.id);
        unread += n.storeId == store.storeId && !n.read ? 1 : 0;
    }

    if (rest == u"/ready" && request.method == "POST")
        return HttpResponse::json(200, { { u"ok"_s, true } });
    if (rest == u"/session" && get) {
        QJsonArray stores;
        // Lists every store of the signed-in identity; "current" marks the one whose workspace
        // made the request.
        for (qint64 id : identity->stores) {
            const Store *s = storeById(id);
            stores.append(QJsonObject { { u"storeId"_s, s->storeId },
                                        { u"slug"_s, s->slug },
                                        { u"name"_s, s->name },
                                        { u"current"_s, s->storeId == store.storeId } });
        }
        return HttpResponse::json(
            200,
            { { u"user"_s, QJsonObject { { u"displayName"_s, identity->displayName } } },
              { u"store"_s,
                QJsonObject { { u"storeId"_s, store.storeId }, { u"slug"_s, store.slug }, { u"name"_s, store.name } } },
              { u"stores"_s, stores },
              { u"unread"_s, unread },
              { u"latestNotificationId"_s, latest } });
    }
    // A missing or non-numeric "after" parses as 0, so every notification of the user's stores is
    // returned.
    if (rest == u"/events" && get)
        return HttpResponse::json(200,
                                  eventsFor(store, *identity, request.query.queryItemValue(u"after"_s).toLongLong()));
    if (rest == u"/orders" && get) {
        QJsonArray list;
        // Walked in reverse, so the newest orders come first.
        for (auto it = m_orders.crbegin(); it != m_orders.crend(); ++it) {
            if (it->storeId == store.storeId)
                list.append(orderJson(*it));
        }
        return HttpResponse::json(200, { { u"orders"_s, list } });
    }
    if (rest.startsWith(u"/orders/") && get) {
        // mid(8) drops "/orders/". An id that does not parse becomes 0 and is looked up like any
        // other id.
        const qint64 id = rest.mid(8).toLongLong();
        for (const Order &o : std::as_const(m_orders)) {
            if (o.id == id && o.storeId == store.storeId)
                return HttpResponse::json(200, orderJson(o));
        }
        return HttpResponse::apiError(404, u"找不到這筆訂單。"_s, u"not_found"_s);
    }
    if (rest == u"/chats" && get)
        return HttpResponse::json(200, { { u"chats"_s, m_chats } });
    if (rest == u"/notifications" && get) {
        QJsonArray list;
        for (auto it = m_notifications.crbegin(); it != m_notifications.crend(); ++it) {
            if (it->storeId == store.storeId)
                list.append(notificationJson(*it));
        }
        return HttpResponse::json(200, { { u"notifications"_s, list }, { u"unread"_s, unread } });
    }
    // With a numeric "id", only that notification of this store is marked read. Without one, all
    // of them are, and the store's baseUnread is cleared too. For example, baseUnread 3 and 2
    // unread notifications give 5; marking all gives 5 − 3 − 2 = 0.
    if (rest == u"/notifications/read" && request.method == "POST") {
        const QJsonValue id = QJsonDocument::fromJson(request.body).object().value(u"id"_s);
        if (!id.isDouble()) {
            for (Store &s : m_stores) {
                if (s.storeId == store.storeId) {
                    unread -= s.baseUnread;
                    s.baseUnread = 0;
                }
            }
        }
        for (Notification &n : m_notifications) {
            if (n.storeId == store.storeId && !n.read && (!id.isDouble() || id.toInteger() == n.id)) {
                n.read = true;
                --unread;
            }
        }
        return HttpResponse::json(200, { { u"unread"_s, unread } });
    }
    if (rest == u"/files/report.csv" && get) {
        // Starts with the UTF-8 byte order mark and ends lines with CRLF. Number and status are
        // written unquoted, one row per order of this store, in stored order.
        QByteArray csv = "\xEF\xBB\xBF訂單編號,狀態,金額\r\n";
        for (const Order &o : std::as_const(m_orders)) {
            if (o.storeId == store.storeId)
                csv += o.number.toUtf8() + ',' + o.status.toUtf8() + ',' + QByteArray::number(o.total) + "\r\n";
        }
        HttpResponse response;
        response.body = csv;
        response.setHeader("Content-Type", "text/csv; charset=utf-8");
        response.setHeader("Content-Disposition", "attachment; filename=\"report.csv\"");
        return response;
    }
    if (rest == u"/files/menu.xlsx" && get) {
        // A type no web view shows: it must turn into a download without an attachment header.
        HttpResponse response;
        response.body = QByteArray("PK\x03\x04 demo spreadsheet", 22);
        response.setHeader("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        return response;
    }
    return HttpResponse::apiError(404, u"找不到這個服務。"_s, u"not_found"_s);
}

// unread counts this store only, and latest spans every store. The list holds each notification
// newer than `after` from any store the identity belongs to, oldest first.
QJsonObject DevServerImpl::eventsFor(const Store &store, const Identity &identity, qint64 after) const
{
    qint64 unread = store.baseUnread;
    qint64 latest = 0;
    QJsonArray list;
    for (const Notification &n : std::as_const(m_notifications)) {
        latest = std::max(latest, n.id);
        unread += n.storeId == store.storeId && !n.read ? 1 : 0;
        // Notifications of every store the user works for, as a real workspace pushes them; a
        // click on one of another store makes the shell switch store first.
        if (n.id > after && identity.stores.contains(n.storeId))
            list.append(notificationJson(n));
    }
    return { { u"notifications"_s, list }, { u"unread"_s, unread }, { u"latest"_s, latest } };
}

bool DevServerImpl::isSocketRequest(const HttpRequest &request) const
{
    // Exactly /s/<slug>/api/socket with a slug of one path segment; a trailing slash or a longer
    // path does not match.
    static const QRegularExpression re(u"^/s/[^/]+/api/socket$"_s);
    return re.match(request.path).hasMatch();
}

void DevServerImpl::openSocket(HttpConnection *connection, const HttpRequest &request)
{
    // Section 2 of "/s/demo/api/socket" is "demo": section 0 is the empty text before the first
    // slash, and section 1 is "s".
    const Store *store = storeBySlug(request.path.section(u'/', 2, 2));
    if (!store) {
        connection->respond(HttpResponse::apiError(404, u"找不到這間公司。"_s, u"store_not_found"_s));
        return;
    }
    // All refusals are sent as plain HTTP responses, before any upgrade. The checks run in this
    // order: store, upgrade request, origin, session.
    if (!HttpConnection::wantsWebSocket(request)) {
        HttpResponse refused = HttpResponse::apiError(426, u"這個位址只接受 WebSocket 連線。"_s, u"upgrade_required"_s);
        refused.setHeader("Upgrade", "websocket");
        connection->respond(refused);
        return;
    }
    // Only the workspace's own pages: a page elsewhere could otherwise open it with the user's
    // cookie (cross-site WebSocket hijacking), as no CORS rule applies to a WebSocket.
    const QString port = QString::number(request.localPort);
    // A missing Origin header gives an empty origin, which matches neither allowed value and is
    // refused.
    const QString origin = QString::fromLatin1(request.header("origin"));
    if (origin != u"https://127.0.0.1:"_s + port && origin != u"https://localhost:"_s + port) {
        connection->respond(HttpResponse::apiError(403, u"不接受其他網站的連線。"_s, u"bad_origin"_s));
        return;
    }
    WebSession *session = webSession(request, store->storeId);
    if (!session) {
        connection->respond(HttpResponse::apiError(401, u"登入狀態已失效，請重新登入。"_s, u"unauthenticated"_s));
        return;
    }
    const Identity *identity = m_accounts.identityById(m_accounts.signIns.value(session->signInId).identityId);
    // The first batch is computed before the upgrade, using the page's "after" so it can catch up
    // on what it missed. It is sent only once the upgrade has succeeded.
    QJsonObject first = eventsFor(*store, *identity, request.query.queryItemValue(u"after"_s).toLongLong());
    // When the upgrade fails, nothing is sent and no stream is registered.
    if (!connection->acceptWebSocket(request))
        return;
    session->lastSeen = now();
    first.insert(u"type"_s, u"events"_s);
    // heartbeatMs tells the page how often to expect heartbeat messages.
    first.insert(u"heartbeatMs"_s, m_options.streamHeartbeatMs);
    connection->sendText(QJsonDocument(first).toJson(QJsonDocument::Compact));
    // The stream keeps the cookie token, not a session pointer, so streamSession can find out
    // later that the session is gone. sentUpTo starts at the first batch's latest, so pushes carry
    // only newer notifications.
    m_streams.append(EventStream { connection, request.cookie(webCookie), store->storeId, request.path,
                                   first.value(u"latest"_s).toInteger() });
    // The first open stream starts the heartbeat; pruneStreams stops it once no stream is left.
    if (!m_heartbeatTimer.isActive())
        m_heartbeatTimer.start(m_options.streamHeartbeatMs);
}

// Unlike webSession, this does not compare stores. A stream counts as live while its connection is
// an open WebSocket and its session's sign-in is alive.
WebSession *DevServerImpl::streamSession(const EventStream &stream)
{
    if (!stream.connection || !stream.connection->isWebSocket())
        return nullptr;
    const auto it = m_accounts.webSessions.find(stream.session);
    if (it == m_accounts.webSessions.end() || !m_accounts.signIns.value(it->signInId).alive)
        return nullptr;
    return &it.value();
}

void DevServerImpl::pushNotification()
{
    pruneStreams();
    // Ids come from an increasing counter, so the last notification has the highest id.
    const qint64 latest = m_notifications.isEmpty() ? 0 : m_notifications.constLast().id;
    for (EventStream &stream : m_streams) {
        WebSession *session = streamSession(stream);
        // A hung server sends nothing; what it held back goes out once it answers again.
        if (!session || stream.sentUpTo >= latest || m_log.hangs(stream.path))
            continue;
        const Identity *identity = m_accounts.identityById(m_accounts.signIns.value(session->signInId).identityId);
        const Store *store = storeById(stream.storeId);
        if (!identity || !store)
            continue;
        // The batch is built from sentUpTo, not from the page's own "after", so each notification
        // goes out once per stream.
        QJsonObject events = eventsFor(*store, *identity, stream.sentUpTo);
        // Advanced even when the batch turns out empty, so notifications of other users' stores
        // are not looked at again.
        stream.sentUpTo = latest;
        if (events.value(u"notifications"_s).toArray().isEmpty())
            continue;
        events.insert(u"type"_s, u"events"_s);
        stream.connection->sendText(QJsonDocument(events).toJson(QJsonDocument::Compact));
    }
}

void DevServerImpl::pruneStreams()
{
    // Walked backwards, so removeAt does not shift entries that are still to be visited.
    for (qsizetype i = m_streams.size() - 1; i >= 0; --i) {
        const EventStream &stream = m_streams.at(i);
        if (streamSession(stream))
            continue;
        // The page tells this code from a lost connection and asks at once whether it is signed out.
        if (stream.connection)
            stream.connection->closeWebSocket(signedOutCloseCode, "signed out");
        m_streams.removeAt(i);
    }
    if (m_streams.isEmpty())
        m_heartbeatTimer.stop();
}

void DevServerImpl::streamHeartbeat()
{
    // pushNotification runs first and prunes dead streams, so only live ones get a heartbeat.
    pushNotification();
    for (const EventStream &stream : std::as_const(m_streams)) {
        WebSession *session = streamSession(stream);
        if (!session || m_log.hangs(stream.path))
            continue;
        // A page on the socket sends no requests, yet it is open: it keeps its store's orders coming.
        session->lastSeen = now();
        // A message, not a ping frame: the page's script sees only messages.
        stream.connection->sendText(R"({"type":"heartbeat"})");
    }
}

// Appends a notification with the next id and pushes it to open streams at once; returns its id. A
// "chat" links to the first chat in m_chats. Any other kind creates a new order in the store, and
// the notification links to that order.
qint64 DevServerImpl::addNotification(qint64 storeId, const QString &kind)
{
    auto *random = QRandomGenerator::global();
    Notification n;
    n.id = m_nextNotification++;
    n.storeId = storeId;
    n.kind = kind;
    n.createdAt = now();
    if (kind == u"chat") {
        static const QStringList lines { u"請問今天營業到幾點？"_s, u"可以幫我把辣度調低嗎？"_s,
                                         u"外送大概多久會到？"_s };
        // With no chats, the empty object makes the chat id default to 1 and the customer name
        // default to the fallback text.
        const QJsonObject chat = m_chats.isEmpty() ? QJsonObject() : m_chats.first().toObject();
        const qint64 chatId = chat.value(u"id"_s).toInteger(1);
        n.title = u"客服訊息"_s;
        n.body = chat.value(u"customer"_s).toString(u"客人"_s) + u"："_s + lines.at(random->bounded(lines.size()));
        n.level = u"push"_s;
        n.path = u"/chats/"_s + QString::number(chatId);
    } else {
        Order o;
        o.id = m_nextOrder++;
        o.storeId = storeId;
        o.number = u"#"_s + QString::number(o.id);
        o.status = u"新訂單"_s;
        o.createdAt = now();
        // One to three order lines, each of a random dish with a quantity of 1 or 2. The total is
        // the sum of quantity × price: 2 × 120 + 1 × 80 = 320. An empty menu gives an order with
        // no lines and a total of 0.
        const int lines = 1 + random->bounded(3);
        for (int i = 0; i < lines && !m_menu.isEmpty(); ++i) {
            const QJsonObject dish = m_menu.at(random->bounded(m_menu.size())).toObject();
            const int qty = 1 + random->bounded(2);
            o.items.append(QJsonObject {
                { u"name"_s, dish.value(u"name"_s) }, { u"qty"_s, qty }, { u"price"_s, dish.value(u"price"_s) } });
            o.total += qty * dish.value(u"price"_s).toInteger();
        }
        m_orders.append(o);
        n.title = u"新訂單 "_s + o.number;
        n.body = QString::number(o.items.size()) + u" 項餐點，合計 NT$ "_s + QString::number(o.total);
        n.level = u"alert"_s;
        n.path = u"/orders/"_s + QString::number(o.id);
    }
    m_notifications.append(n);
    pushNotification();
    return n.id;
}

void DevServerImpl::orderTick()
{
    // For every open workspace page: mostly an order in its own store, now and then a chat
    // message, and now and then an order in another store of the same user.
    ++m_ticks;
    // When orderStore is set, it is tried as a slug first, then as a numeric store id. Every tick
    // then adds one order there and nothing else; an unknown store adds nothing.
    if (!m_options.orderStore.isEmpty()) {
        const Store *store = storeBySlug(m_options.orderStore);
        if (!store)
            store = storeById(m_options.orderStore.toLongLong());
        if (store)
            addNotification(store->storeId, u"order"_s);
        return;
    }
    auto *random = QRandomGenerator::global();
    QList<qint64> done;
    for (const WebSession &w : std::as_const(m_accounts.webSessions)) {
        // Only sessions seen within the last 15 seconds count. `done` makes a sign-in with several
        // sessions get one notification per tick.
        if (!w.lastSeen.isValid() || w.lastSeen.secsTo(now()) >= 15 || done.contains(w.signInId))
            continue;
        done.append(w.signInId);
        const Identity *identity = m_accounts.identityById(m_accounts.signIns.value(w.signInId).identityId);
        qint64 storeId = w.storeId;
        // On every fourth tick, a user with several stores gets the notification in a random one
        // of them, which may be the current store. On every third tick it is a chat message, so
        // tick 12 does both.
        if (identity && identity->stores.size() > 1 && m_ticks % 4 == 0)
            storeId = identity->stores.at(random->bounded(identity->stores.size()));
        addNotification(storeId, m_ticks % 3 == 0 ? u"chat"_s : u"order"_s);
    }
}

HttpResponse DevServerImpl::icon(const QString &name)
{
    // The lazy first group leaves "-broken" to the second: "shop-broken.png" gives "shop" and
    // "-broken", while "shop.png" gives "shop" and an empty group.
    static const QRegularExpression re(u"^([a-z0-9-]+?)(-broken)?\\.(png|svg)$"_s);
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return HttpResponse::text(404, "Not Found\n");
    HttpResponse response;
    response.setHeader("Cache-Control", "max-age=300");
    if (!m.captured(2).isEmpty()) {
        // A broken icon is text labelled image/png.
        response.body = "this is not a picture";
        response.setHeader("Content-Type", "image/png");
        return response;
    }
    const QByteArray png = storePng(m.captured(1));
    if (m.captured(3) == u"png") {
        response.body = png;
        response.setHeader("Content-Type", "image/png");
        return response;
    }
    // An SVG that only wraps one raster picture, its Base64 broken into lines as exporters do.
    QByteArray base64 = png.toBase64();
    // A newline goes after every 76 characters. After an insert at 76, the next index 76 + 77 =
    // 153 steps over the inserted newline. The bound is read again each pass as the array grows.
    for (qsizetype i = 76; i < base64.size(); i += 77)
        base64.insert(i, '\n');
    response.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                    "width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
                    "  <image width=\"64\" height=\"64\" xlink:href=\"data:image/png;base64,"
        + base64 + "\"/>\n</svg>\n";
    response.setHeader("Content-Type", "image/svg+xml");
    return response;
}

HttpResponse DevServerImpl::asset(const QString &name)
{
    // Lowercase letters, digits and hyphens before one suffix, so a name cannot reach a subfolder
    // or a parent folder of :/devserver/web/.
    static const QRegularExpression re(u"^[a-z0-9-]+\\.(js|css|html|svg)$"_s);
    if (!re.match(name).hasMatch())
        return HttpResponse::text(404, "Not Found\n");
    const QByteArray bytes = readResource(u":/devserver/web/"_s + name);
    if (bytes.isEmpty())
        return HttpResponse::text(404, "Not Found\n");
    HttpResponse response;
    response.body = bytes;
    response.setHeader("Content-Type", contentType(name));
    response.setHeader("Cache-Control", "no-cache");
    return response;
}

HttpResponse DevServerImpl::hostile(const HttpRequest &request, const QString &name)
{
    Q_UNUSED(request)
    const QByteArray port = QByteArray::number(m_server->serverPort());
    // The attack page's files: a decompression bomb as a PNG and wrapped in an SVG (5000 × 5000
    // grey pixels, 100 MB once unpacked), an icon address that redirects to another host, and a
    // download whose name hides its type behind a right-to-left override.
    if (name == u"bomb.png" || name == u"bomb.svg") {
        // Built once, on first use, and then kept for the rest of the process.
        static const QByteArray bomb = decompressionBombPng(5000, 5000);
        HttpResponse response;
        const bool svg = name.endsWith(u".svg");
        response.body = svg ? svgWrapping(bomb, 64, 64) : bomb;
        response.setHeader("Content-Type", svg ? "image/svg+xml" : "image/png");
        return response;
    }
    if (name == u"icon-elsewhere.png")
        return HttpResponse::redirect(302, "https://localhost:" + port + "/icons/elsewhere.png");
    if (name == u"invoice") {
        HttpResponse response;
        response.body = "#!/bin/sh\necho not an invoice\n";
        response.setHeader("Content-Type", "application/octet-stream");
        response.setHeader("Content-Disposition", "attachment; filename*=UTF-8''invoice%E2%80%AEfdp.sh");
        return response;
    }
    static const QRegularExpression re(u"^[a-z0-9-]+\\.html$"_s);
    if (!re.match(name).hasMatch())
        return HttpResponse::text(404, "Not Found\n");
    // Only names matching the pattern are looked up, and only in the hostile subfolder.
    QByteArray page = readResource(u":/devserver/web/hostile/"_s + name);
    if (page.isEmpty())
        return HttpResponse::text(404, "Not Found\n");
    // Placeholders become this server's origins. SECOND_ORIGIN is the second server when one
    // exists, and this server's localhost origin otherwise.
    page.replace("{{TENANT_ORIGIN}}", QByteArray("https://127.0.0.1:" + port));
    page.replace("{{LOCALHOST_ORIGIN}}", QByteArray("https://localhost:" + port));
    page.replace("{{SECOND_ORIGIN}}",
                 m_second ? "https://127.0.0.1:" + QByteArray::number(m_second->serverPort())
                          : QByteArray("https://localhost:" + port));
    return HttpResponse::html(200, page);
}

} // namespace brenvox::devserver::detail
