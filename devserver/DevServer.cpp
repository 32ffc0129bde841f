/*
 * Runs a local HTTPS test server built from a JSON fixture, with the public `DevServer` class
 * forwarding to a `DevServerImpl` that owns all state. `start()` prepares certificates, loads
 * stores, accounts and LINE identities from the fixture, creates the control token and opens one
 * or two loopback TLS listeners. Each accepted socket becomes an `HttpConnection` whose requests
 * reach `handle()`. `handle()` sends control paths to `DevServer::control`, logs every other
 * request, applies one queued fault if the log hands one out, and otherwise dispatches to the
 * socket handler or to `route()`. The URL helpers that read the listening port return meaningful
 * values only after `start()` succeeds.
 */
#include "DevServer.h"

#include "DevServerImpl.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>

// The minimum level is warnings, so the `qCInfo` lines in this file stay silent unless the
// category is enabled for info.
Q_LOGGING_CATEGORY(lcDevServer, "brenvox.devserver", QtWarningMsg)

// Q_INIT_RESOURCE must name the resource from the global namespace.
static void initDevServerResources()
{
    Q_INIT_RESOURCE(devserver);
}

namespace brenvox::devserver {

using namespace Qt::StringLiterals;

namespace detail {

// Fills eight random 32-bit words (32 bytes) from the system generator and appends them
// base64url-encoded without padding. The suffix is always 43 characters: ten full 3-byte groups
// give 40 characters, and the last 2 bytes give 3 more.
QByteArray randomToken(const char *prefix)
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray raw(reinterpret_cast<const char *>(words), sizeof(words));
    return QByteArray(prefix) + raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// `toHtmlEscaped` already covers `&`, `<`, `>` and double quotes. Single quotes are replaced as
// well, so the text can also sit inside single-quoted attributes.
QByteArray htmlEscape(const QString &text)
{
    return text.toHtmlEscaped().replace(u'\'', u"&#39;"_s).toUtf8();
}

// Decodes a form-encoded body. `+` becomes a space before percent-decoding, so a literal plus sent
// as %2B survives. For example, "a=1+2&&b" gives a = "1 2" and b with an empty value, and the
// empty piece between the ampersands is skipped.
QUrlQuery formBody(const QByteArray &body)
{
    QByteArray text = body;
    text.replace('+', ' ');
    QUrlQuery query;
    for (const QByteArray &pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1));
        query.addQueryItem(name, value);
    }
    return query;
}

// Gives nullopt for a missing key or any non-string value, so an empty string still counts as
// present.
std::optional<QString> stringField(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

namespace {

// Only used for the fault log line in `handle()`. The trailing return covers values outside the
// enum.
QString faultKindName(Fault::Kind kind)
{
    switch (kind) {
    case Fault::Kind::status:
        return u"status"_s;
    case Fault::Kind::delay:
        return u"delay"_s;
    case Fault::Kind::hang:
        return u"hang"_s;
    case Fault::Kind::hold:
        return u"hold"_s;
    case Fault::Kind::drop:
        return u"drop"_s;
    case Fault::Kind::truncate:
        return u"truncate"_s;
    case Fault::Kind::nonJson:
        return u"nonjson"_s;
    }
    return {};
}

} // namespace

// The options are clamped here just as in `setOrderInterval` and `setStreamHeartbeat`: the order
// interval to 0–86400 seconds and the heartbeat to 10–600000 ms. The order timer repeats, purge
// runs once a minute after `start()`, and the heartbeat timer is only connected here, not started.
DevServerImpl::DevServerImpl(const DevServerOptions &options)
    : m_options(options)
{
    m_options.orderInterval = std::clamp(m_options.orderInterval, 0, 86400);
    m_orderTimer.setSingleShot(false);
    connect(&m_orderTimer, &QTimer::timeout, this, &DevServerImpl::orderTick);
    m_purgeTimer.setInterval(60 * 1000);
    connect(&m_purgeTimer, &QTimer::timeout, this, &DevServerImpl::purge);
    m_options.streamHeartbeatMs = std::clamp(m_options.streamHeartbeatMs, 10, 600000);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &DevServerImpl::streamHeartbeat);
}

void DevServerImpl::purge()
{
    m_accounts.purge(now());
}

bool DevServerImpl::start()
{
    // A second call fails rather than opening more listeners.
    if (m_server) {
        m_error = u"already started"_s;
        return false;
    }
    QString dataDir = m_options.dataDir;
    if (dataDir.isEmpty())
        dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/brenvox-devserver"_s;
    // Certificates are prepared before the fixture is read, so a certificate failure returns
    // before any fixture data is loaded.
    m_certs = Certificates::ensure(dataDir);
    if (!m_certs.ok()) {
        m_error = m_certs.error;
        return false;
    }

    QByteArray fixture;
    {
        // Without a fixture option, the built-in resource is read. `DevServer::start` registers
        // that resource before calling this.
        QFile file(m_options.fixtureFile.isEmpty() ? u":/devserver/fixture.json"_s : m_options.fixtureFile);
        if (!file.open(QIODevice::ReadOnly)) {
            m_error = u"cannot read the fixture "_s + file.fileName();
            return false;
        }
        fixture = file.readAll();
    }
    if (!loadFixture(fixture))
        return false;

    // With an empty prefix, the control token is just the 43-character random string that
    // `DevServer::control` compares against the x-devserver-token header.
    m_controlToken = randomToken("");

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_certs.serverCertificate);
    tls.setPrivateKey(m_certs.serverKey);
    // In server mode, `VerifyNone` means clients are not asked for certificates; only the server
    // presents one.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setAllowedNextProtocols({ QByteArray(QSslConfiguration::NextProtocolHttp1_1) });

    auto listen = [this, &tls](quint16 port) -> QSslServer * {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(tls);
        server->setHandshakeTimeout(10000);
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server] {
            // Drains every pending connection on each signal, since one signal can cover several
            // sockets.
            while (server->hasPendingConnections()) {
                auto *socket = qobject_cast<QSslSocket *>(server->nextPendingConnection());
                if (!socket)
                    continue;
                // The connection is parented to the impl, and each parsed request is forwarded to
                // `handle()`.
                auto *connection = new HttpConnection(socket, this);
                connect(connection, &HttpConnection::requestReceived, this,
                        [this, connection](const HttpRequest &request) { handle(connection, request); });
            }
        });
        if (!server->listen(QHostAddress::LocalHost, port)) {
            m_error = u"cannot listen on 127.0.0.1:"_s + QString::number(port) + u": "_s + server->errorString();
            delete server;
            return nullptr;
        }
        return server;
    };
    m_server = listen(m_options.port);
    if (!m_server)
        return false;
    // The optional second listener gets a system-chosen port, giving a distinct origin. If it
    // cannot bind, `start()` fails as a whole.
    if (m_options.secondListener) {
        m_second = listen(0);
        if (!m_second) {
            delete m_server;
            return false;
        }
    }
    // The interval is in seconds; 0 means no automatic orders.
    if (m_options.orderInterval > 0)
        m_orderTimer.start(m_options.orderInterval * 1000);
    m_purgeTimer.start();
    qCInfo(lcDevServer) << "listening on port" << m_server->serverPort();
    return true;
}

bool DevServerImpl::loadFixture(const QByteArray &json)
{
    // Previous stores and identities are cleared first, so each load replaces them rather than
    // merging.
    m_stores.clear();
    m_accounts.identities.clear();
    m_accounts.lineIdentities.clear();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        m_error = u"the fixture is not a JSON object: "_s + parseError.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    // Stores are read before accounts because each account's store list is checked with
    // `storeById`. LINE identities come after accounts for the same reason. For example, an
    // account with "stores": [1, 7] and no store 7 fails the load.
    for (const QJsonValue &v : root.value(u"stores"_s).toArray()) {
        const QJsonObject o = v.toObject();
        // Missing numbers read as 0 and missing strings as empty, so the check below rejects a
        // store without an id, slug or name.
        Store s { o.value(u"storeId"_s).toInteger(), o.value(u"slug"_s).toString(), o.value(u"name"_s).toString(),
                  o.value(u"icon"_s).toString(), o.value(u"unread"_s).toInteger() };
        if (s.storeId < 1 || s.slug.isEmpty() || s.name.isEmpty()) {
            m_error = u"a fixture store needs storeId, slug and name"_s;
            return false;
        }
        m_stores.append(s);
    }
    for (const QJsonValue &v : root.value(u"accounts"_s).toArray()) {
        const QJsonObject o = v.toObject();
        Identity i;
        i.identityId = o.value(u"identityId"_s).toInteger();
        i.displayName = o.value(u"displayName"_s).toString();
        i.loginAccount = o.value(u"loginAccount"_s).toString();
        i.password = o.value(u"password"_s).toString();
        i.lastUsedStore = o.value(u"lastUsedStore"_s).toInteger();
        for (const QJsonValue &id : o.value(u"stores"_s).toArray()) {
            if (!storeById(id.toInteger())) {
                m_error = u"a fixture account names an unknown store"_s;
                return false;
            }
            i.stores.append(id.toInteger());
        }
        // Runs after the store loop, so an unknown store id is reported before a missing
        // `identityId` or `displayName`.
        if (i.identityId < 1 || i.displayName.isEmpty() || i.stores.isEmpty()) {
            m_error = u"a fixture account needs identityId, displayName and stores"_s;
            return false;
        }
        m_accounts.identities.append(i);
    }
    for (const QJsonValue &v : root.value(u"lineIdentities"_s).toArray()) {
        const QJsonObject o = v.toObject();
        LineIdentity l { o.value(u"lineUserId"_s).toString(), o.value(u"identityId"_s).toInteger() };
        if (!m_accounts.identityById(l.identityId)) {
            m_error = u"a fixture LINE identity names an unknown account"_s;
            return false;
        }
        m_accounts.lineIdentities.append(l);
    }
    // Menu and chats are stored as given, without validation.
    m_menu = root.value(u"menu"_s).toArray();
    m_chats = root.value(u"chats"_s).toArray();
    // After a successful load there is at least one store and one account. `emitOrder` relies on
    // `m_stores` being non-empty.
    if (m_stores.isEmpty() || m_accounts.identities.isEmpty()) {
        m_error = u"the fixture has no stores or no accounts"_s;
        return false;
    }
    return true;
}

// Linear search returning a pointer into `m_stores`. The pointer stays valid only until the list
// is next changed, for example by another fixture load.
const Store *DevServerImpl::storeById(qint64 id) const
{
    for (const Store &s : m_stores) {
        if (s.storeId == id)
            return &s;
    }
    return nullptr;
}

const Store *DevServerImpl::storeBySlug(const QString &slug) const
{
    for (const Store &s : m_stores) {
        if (s.slug == slug)
            return &s;
    }
    return nullptr;
}

QString DevServerImpl::workspaceUrl(const Store &store) const
{
    return u"https://127.0.0.1:"_s + QString::number(m_server->serverPort()) + u"/s/"_s + store.slug + u"/app/"_s;
}

// Only "png", "svg" and "broken" produce a URL. Any other icon value returns an empty string.
QString DevServerImpl::storeIconUrl(const Store &store) const
{
    const QString base = u"https://127.0.0.1:"_s + QString::number(m_server->serverPort()) + u"/icons/"_s + store.slug;
    if (store.icon == u"png")
        return base + u".png"_s;
    if (store.icon == u"svg")
        return base + u".svg"_s;
    if (store.icon == u"broken")
        return base + u"-broken.png"_s;
    return {};
}

void DevServerImpl::handle(HttpConnection *connection, const HttpRequest &request)
{
    // Control requests skip logging and fault lookup, so test setup calls neither show in counters
    // nor consume faults.
    if (request.path.startsWith(controlPrefix)) {
        const QString name = request.path.mid(controlPrefix.size());
        // `m_control` is set in the `DevServer` constructor; without it the request gets 404.
        connection->respond(m_control ? m_control(request, name)
                                      : HttpResponse::apiError(404, u"找不到這個服務。"_s, u"not_found"_s));
        return;
    }
    // The request is logged before the fault lookup, so faulted requests still appear in counters
    // and the request log.
    m_log.record(request, now().toMSecsSinceEpoch());
    const std::optional<Fault> fault = m_log.takeFault(request);
    if (!fault) {
        dispatch(connection, request);
        return;
    }
    qCInfo(lcDevServer) << "fault" << faultKindName(fault->kind) << "for" << request.path;
    switch (fault->kind) {
    case Fault::Kind::status: {
        // A fault status of 0 means 500. A non-empty fault body replaces the error body but keeps
        // the status.
        HttpResponse response = HttpResponse::apiError(fault->status ? fault->status : 500,
                                                       u"伺服器暫時無法處理，請稍後再試。"_s, u"injected"_s);
        if (!fault->body.isEmpty())
            response.body = fault->body;
        connection->respond(response);
        return;
    }
    case Fault::Kind::delay: {
        // The `QPointer` skips a connection deleted during the wait. `dispatch` bypasses logging
        // and fault lookup, so the delayed request is neither logged twice nor faulted again.
        QPointer<HttpConnection> guard(connection);
        QTimer::singleShot(fault->delayMs, this, [this, guard, request] {
            if (guard && guard->isOpen())
                dispatch(guard, request);
        });
        return;
    }
    // No response is sent, so the client waits until its own timeout or until it closes.
    case Fault::Kind::hang:
        return;
    case Fault::Kind::hold:
        // Kept with a guarded pointer until `DevServer::releaseHeld` dispatches it.
        m_held.append({ QPointer<HttpConnection>(connection), request });
        return;
    case Fault::Kind::drop:
        connection->drop();
        return;
    case Fault::Kind::truncate:
        // The headers promise 4096 bytes, but only a short fragment of a JSON body is written
        // before the connection closes.
        connection->respondRawAndClose("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n"
                                       "Connection: close\r\n\r\n{\"access_token\":\"tr");
        return;
    case Fault::Kind::nonJson: {
        // Defaults to status 200 with an HTML page, so a client expecting JSON gets a successful
        // status carrying markup.
        const int status = fault->status ? fault->status : 200;
        connection->respond(HttpResponse::html(
            status,
            fault->body.isEmpty() ? QByteArray("<html><body><h1>Gateway says hello</h1></body></html>") : fault->body));
        return;
    }
    }
}

void DevServerImpl::dispatch(HttpConnection *connection, const HttpRequest &request)
{
    // Socket upgrade requests are recognised before normal routing and never reach `route()`.
    if (isSocketRequest(request)) {
        openSocket(connection, request);
        return;
    }
    connection->respond(route(request));
}

HttpResponse DevServerImpl::route(const HttpRequest &request)
{
    const QString &path = request.path;
    // The API prefix matches on its own or followed by a slash, so a path that merely begins with
    // the same letters falls through.
    if (path == apiPrefix || path.startsWith(apiPrefix + u'/'))
        return api(request, path.mid(apiPrefix.size()));
    if (path == u"/web/handoff")
        return redeemHandoff(request);
    // For example, "/s/acme/app/x" gives slug "acme" and rest "/app/x". "/s/acme" gives slug
    // "acme" and an empty rest.
    if (path.startsWith(u"/s/")) {
        const QString rest = path.mid(3);
        const qsizetype slash = rest.indexOf(u'/');
        return workspace(request, slash < 0 ? rest : rest.left(slash), slash < 0 ? QString() : rest.mid(slash));
    }
    // Only the routes below are limited to GET and HEAD. The API, handoff and workspace routes
    // above receive any method.
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::text(405, "Method Not Allowed\n");
    if (path.startsWith(u"/icons/"))
        return icon(path.mid(7));
    if (path.startsWith(u"/static/"))
        return asset(path.mid(8));
    if (path.startsWith(u"/hostile/"))
        return hostile(request, path.mid(9));
    if (path == updateFeedPath)
        return updateFeed();
    if (path == downloadPath)
        return downloadPage();
    if (path == u"/")
        return asset(u"index.html"_s);
    return HttpResponse::html(404, "<!doctype html><meta charset=utf-8><title>404</title><h1>找不到這個頁面</h1>");
}

HttpResponse DevServerImpl::updateFeed() const
{
    // A raw body from `setUpdateFeedBody` wins over the object and is sent unchanged, even if it
    // is not JSON.
    if (!m_updateFeedBody.isEmpty()) {
        HttpResponse response = HttpResponse::text(200, m_updateFeedBody);
        response.setHeader("Content-Type", "application/json");
        return response;
    }
    QJsonObject feed = m_updateFeed;
    // With nothing set, the feed points at the download page on the main port.
    if (feed.isEmpty()) {
        const QString url = u"https://127.0.0.1:"_s + QString::number(m_server->serverPort()) + downloadPath;
        feed = QJsonObject { { u"version"_s, u"1.0.0"_s },
                             { u"build"_s, u"1"_s },
                             { u"url"_s, url },
                             { u"notes"_s, u"示範伺服器的版本資訊。"_s } };
    }
    return HttpResponse::json(200, feed);
}

HttpResponse DevServerImpl::downloadPage() const
{
    return HttpResponse::html(200,
                              "<!doctype html><meta charset=utf-8><title>brenvox</title>"
                              "<h1>下載 brenvox</h1><p>示範伺服器沒有安裝檔。</p>");
}

} // namespace detail

std::optional<Fault> Fault::fromJson(const QJsonObject &object)
{
    Fault fault;
    const QJsonValue path = object.value(u"path"_s);
    // The path must start with '/' or be exactly "*".
    if (!path.isString() || (!path.toString().startsWith(u'/') && path.toString() != u"*"))
        return std::nullopt;
    fault.path = path.toString();
    // The method is uppercased; a missing method becomes an empty byte array.
    fault.method = object.value(u"method"_s).toString().toUpper().toLatin1();
    static const QHash<QString, Kind> kinds { { u"status"_s, Kind::status },     { u"delay"_s, Kind::delay },
                                              { u"hang"_s, Kind::hang },         { u"drop"_s, Kind::drop },
                                              { u"truncate"_s, Kind::truncate }, { u"nonjson"_s, Kind::nonJson },
                                              { u"hold"_s, Kind::hold } };
    // The kind defaults to "status"; an unknown kind name rejects the whole fault.
    const QString kind = object.value(u"kind"_s).toString(u"status"_s);
    if (!kinds.contains(kind))
        return std::nullopt;
    fault.kind = kinds.value(kind);
    fault.count = object.value(u"count"_s).toInt(1);
    fault.status = object.value(u"status"_s).toInt(0);
    fault.delayMs = object.value(u"delayMs"_s).toInt(0);
    fault.body = object.value(u"body"_s).toString().toUtf8();
    // Accepted values are a count of -1 or at least 1, a status of 0 or 100–599, and a
    // non-negative delay. For example, {"path":"/x","kind":"delay","delayMs":250} is accepted with
    // count 1 and status 0, while "count": 0 is rejected.
    if (fault.count == 0 || fault.count < -1 || (fault.status != 0 && (fault.status < 100 || fault.status > 599))
        || fault.delayMs < 0)
        return std::nullopt;
    return fault;
}

DevServer::DevServer(QObject *parent)
    : DevServer(DevServerOptions(), parent)
{
}

DevServer::DevServer(const DevServerOptions &options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<detail::DevServerImpl>(options))
{
    // The impl becomes a child of the facade. The lambda lets `handle()` reach
    // `DevServer::control` without the impl holding the route table.
    d->setParent(this);
    d->m_control = [this](const HttpRequest &request, const QString &name) {
        return control(request, name);
    };
}

DevServer::~DevServer()
{
    // The impl is a child too; release it from the unique_ptr before QObject deletes children.
    d->setParent(nullptr);
}

bool DevServer::start()
{
    // Registers the resources before the impl reads the default fixture from them.
    initDevServerResources();
    return d->start();
}

QString DevServer::errorString() const
{
    return d->m_error;
}

quint16 DevServer::port() const
{
    return d->m_server ? d->m_server->serverPort() : 0;
}

quint16 DevServer::secondPort() const
{
    return d->m_second ? d->m_second->serverPort() : 0;
}

QString DevServer::apiHost() const
{
    return u"127.0.0.1:"_s + QString::number(port());
}

QString DevServer::origin() const
{
    return u"https://127.0.0.1:"_s + QString::number(port());
}

QString DevServer::apiBase() const
{
    return origin() + detail::apiPrefix;
}

// Same port under a different host name, so it is a separate origin from `origin()`.
QString DevServer::localhostOrigin() const
{
    return u"https://localhost:"_s + QString::number(port());
}

QString DevServer::secondOrigin() const
{
    return secondPort() ? u"https://127.0.0.1:"_s + QString::number(secondPort()) : QString();
}

QString DevServer::caFile() const
{
    return d->m_certs.caFile;
}

QList<QSslCertificate> DevServer::caCertificates() const
{
    return d->m_certs.caCertificates;
}

// Trusts only the CA certificates from the server's certificate set and turns peer verification
// on.
QSslConfiguration DevServer::clientSslConfiguration() const
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(caCertificates());
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}

QString DevServer::controlToken() const
{
    return QString::fromLatin1(d->m_controlToken);
}

void DevServer::injectFault(const Fault &fault)
{
    d->m_log.injectFault(fault);
}

void DevServer::clearFaults()
{
    d->m_log.clearFaults();
}

int DevServer::faultCount() const
{
    return int(d->m_log.faultCount());
}

int DevServer::releaseHeld()
{
    // The held list is emptied in one step before dispatching. Requests on closed or deleted
    // connections are dropped without being counted: for example, 3 held with 1 closed returns 2.
    const auto held = std::exchange(d->m_held, {});
    int answered = 0;
    for (const auto &[connection, request] : held) {
        if (connection && connection->isOpen()) {
            d->dispatch(connection, request);
            ++answered;
        }
    }
    return answered;
}

int DevServer::expire(Expiry what, const QString &account)
{
    // Returns the account store's count of ended items; pruning streams afterwards does not change
    // it.
    const int ended = d->m_accounts.expire(what, account, d->now());
    d->pruneStreams();
    return ended;
}

qint64 DevServer::emitOrder(const QString &store, const QString &kind)
{
    // Also covers the fixture guarantee below: `m_server` is only set after `loadFixture`
    // succeeded.
    if (!d->m_server)
        return 0; // not started
    const QString k = kind == u"chat" ? kind : u"order"_s;
    // A slug match comes first, then a numeric id. For example, "3" uses a store whose slug is "3"
    // if one exists, otherwise store id 3.
    if (!store.isEmpty()) {
        const detail::Store *s = d->storeBySlug(store);
        bool numeric = false;
        const qint64 id = store.toLongLong(&numeric);
        if (!s && numeric)
            s = d->storeById(id);
        return s ? d->addNotification(s->storeId, k) : 0;
    }
    QList<qint64> open;
    // Without a store, each store with a web session seen in the last 15 seconds gets one
    // notification, with no store repeated.
    for (const detail::WebSession &w : std::as_const(d->m_accounts.webSessions)) {
        if (w.lastSeen.isValid() && w.lastSeen.secsTo(d->now()) < 15 && !open.contains(w.storeId))
            open.append(w.storeId);
    }
    // Falls back to the first fixture store, which exists because a successful load needs at least
    // one store.
    if (open.isEmpty())
        open.append(d->m_stores.first().storeId);
    // Only the id of the last notification added is returned.
    qint64 last = 0;
    for (qint64 id : std::as_const(open))
        last = d->addNotification(id, k);
    return last;
}

int DevServer::requestCount(const QString &path, const QByteArray &method) const
{
    return d->m_log.requestCount(path, method);
}

QJsonObject DevServer::counters() const
{
    return d->m_log.counters();
}

void DevServer::resetCounters()
{
    d->m_log.reset();
}

QJsonObject DevServer::lastRequest(const QString &path) const
{
    return d->m_log.lastRequest(path);
}

QJsonArray DevServer::requestsSince(qint64 sinceMs, const QString &path) const
{
    return d->m_log.requestsSince(sinceMs, path);
}

QJsonArray DevServer::notifications() const
{
    QJsonArray out;
    // The `t` field is the creation time in milliseconds since the epoch.
    for (const detail::Notification &n : std::as_const(d->m_notifications)) {
        out.append(QJsonObject { { u"id"_s, n.id },
                                 { u"storeId"_s, n.storeId },
                                 { u"kind"_s, n.kind },
                                 { u"title"_s, n.title },
                                 { u"path"_s, n.path },
                                 { u"t"_s, n.createdAt.toMSecsSinceEpoch() } });
    }
    return out;
}

int DevServer::webSessionCount() const
{
    return int(d->m_accounts.webSessions.size());
}

void DevServer::setLineFailure(const QString &reason)
{
    d->m_lineFailure = reason;
}

void DevServer::setNextHandoffLanding(const QString &target)
{
    d->m_handoffLanding = target;
}

int DevServer::liveSignIns() const
{
    return d->m_accounts.liveSignIns();
}

void DevServer::setUpdateFeed(const QJsonObject &feed)
{
    d->m_updateFeed = feed;
    // The raw body is cleared so this object takes effect, since `updateFeed()` prefers a
    // non-empty raw body.
    d->m_updateFeedBody.clear();
}

void DevServer::setUpdateFeedBody(const QByteArray &body)
{
    // The object is kept; setting an empty body falls back to it.
    d->m_updateFeedBody = body;
}

QString DevServer::updateFeedUrl() const
{
    return origin() + detail::updateFeedPath;
}

void DevServer::setAccessTokenLifetime(int seconds)
{
    // Not clamped here; the control route floors negative values at 0.
    d->m_options.accessTokenLifetime = seconds;
}

void DevServer::setHandoffLifetime(int seconds)
{
    d->m_options.handoffLifetime = seconds;
}

void DevServer::setLineCodeLifetime(int seconds)
{
    d->m_options.lineCodeLifetime = seconds;
}

void DevServer::setSelectionLifetime(int seconds)
{
    d->m_options.selectionLifetime = seconds;
}

void DevServer::setOrderStore(const QString &store)
{
    d->m_options.orderStore = store;
}

void DevServer::setOrderInterval(int seconds)
{
    d->m_options.orderInterval = std::clamp(seconds, 0, 86400);
    // Restarting applies the new interval immediately. With 0 the timer stays stopped.
    d->m_orderTimer.stop();
    if (d->m_options.orderInterval > 0)
        d->m_orderTimer.start(d->m_options.orderInterval * 1000);
}

void DevServer::setStreamHeartbeat(int ms)
{
    d->m_options.streamHeartbeatMs = std::clamp(ms, 10, 600000);
    // Only a running timer is restarted with the new interval; a stopped one stays stopped.
    if (d->m_heartbeatTimer.isActive())
        d->m_heartbeatTimer.start(d->m_options.streamHeartbeatMs);
}

int DevServer::streamCount() const
{
    // Counts only streams whose connection still exists and is a WebSocket.
    return int(std::count_if(d->m_streams.cbegin(), d->m_streams.cend(),
                             [](const detail::EventStream &s) { return s.connection && s.connection->isWebSocket(); }));
}

} // namespace brenvox::devserver
