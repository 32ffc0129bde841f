#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

namespace brenvox::devserver {

struct HttpRequest;
struct HttpResponse;

namespace detail {
class DevServerImpl;
}

// Settings of one server. Lifetimes are in seconds; every one can also be changed while the
// server runs (setters below, or the control endpoint "config").
struct DevServerOptions
{
    // 0 picks a free port.
    quint16 port = 0;
    // Where the CA and server certificate live; empty means
    // <GenericDataLocation>/brenvox-devserver (for example ~/.local/share/brenvox-devserver).
    QString dataDir {};
    // A fixture file in the format of devserver/fixture.json; empty means the built-in copy.
    QString fixtureFile {};
    int accessTokenLifetime = 900;
    int handoffLifetime = 60;
    int lineCodeLifetime = 300;
    int selectionLifetime = 600;
    // Seconds between generated orders in every store whose workspace page is open; 0 means
    // orders come only on demand (emitOrder). The executable defaults to 30.
    int orderInterval = 0;
    // With a store (slug or decimal id), every tick is one order in that store alone, whether or
    // not a page is open: a steady stream whose every item can be told apart by its number.
    QString orderStore {};
    // Milliseconds between heartbeats on a workspace page's push channel (the WebSocket
    // "/s/{store}/api/socket"), by which the page tells a silent connection from a quiet one.
    int streamHeartbeatMs = 10000;
    // A second HTTPS listener on another port, so that test pages have a second origin next to
    // "https://localhost:PORT" (which is a different origin from "https://127.0.0.1:PORT").
    bool secondListener = true;
};

// One injected fault. It applies to the next `count` requests whose path equals `path` (a full
// path such as "/restaurant/app-api/me", an API path such as "/me" which also matches under the
// API base, or "*" for every path but the control endpoint's) and, when `method` is set, whose
// method matches. Every request still counts in requestCount(). QNetworkAccessManager sends an idempotent request again
// when its connection closes without an answer, so drop and truncate usually need count -1 (and clearFaults()). Every
// member has a default, so a designated initialiser may leave any out (g++ 12 warns otherwise).
struct Fault
{
    enum class Kind {
        status, // answer `status` with `body` (default: a JSON error body with "error", "msg", "code")
        delay, // wait `delayMs`, then answer normally
        hang, // accept the request and never answer
        hold, // keep the request until releaseHeld(), then answer normally
        drop, // close the connection without an answer
        truncate, // announce a longer body than is sent, then close
        nonJson, // answer `status` (default 200) with an HTML body
    };
    QString path {};
    QByteArray method {};
    Kind kind = Kind::status;
    int count = 1; // -1: every matching request until clearFaults()
    int status = 0; // 0: the kind's default, 500 for status and 200 for nonJson
    int delayMs = 0;
    QByteArray body {};

    static std::optional<Fault> fromJson(const QJsonObject &object);
};

// What expire() ends.
enum class Expiry {
    accessTokens, // access tokens answer 401 from now on; the refresh token still works
    signIn, // the whole sign-in ends, as after a logout: refresh tokens and web sessions die too
};

// brenvox-devserver: the reference application server and demo web workspace, startable in a
// test process. Everything runs on the thread that owns the object, through its event loop;
// a test that waits with QCoro::waitFor or QTRY_* keeps it serving.
//
//     brenvox::devserver::DevServer server;      // or DevServer server(options)
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     qputenv("BRENVOX_API_HOST", server.apiHost().toUtf8());
//     qputenv("BRENVOX_CA_FILE", server.caFile().toUtf8());
//     server.injectFault({.path = u"/me"_s, .kind = Fault::Kind::status, .status = 503});
//     QCOMPARE(server.requestCount(u"/auth/refresh"_s), 1);
//
// Demo accounts come from the fixture (see devserver/README.md). The same controls are offered
// over HTTPS on "/devserver/control/..." with the header "X-Devserver-Token: <controlToken()>",
// for a server running as a separate process (README table; DevServerControl in
// DevServerFixture.h calls them).
class DevServer : public QObject
{
    Q_OBJECT
public:
    explicit DevServer(QObject *parent = nullptr);
    explicit DevServer(const DevServerOptions &options, QObject *parent = nullptr);
    ~DevServer() override;

    // Creates the certificates when needed, loads the fixture and listens on 127.0.0.1.
    bool start();
    QString errorString() const;

    quint16 port() const;
    quint16 secondPort() const; // 0 without the second listener
    QString apiHost() const; // "127.0.0.1:PORT", the value for BRENVOX_API_HOST
    QString origin() const; // "https://127.0.0.1:PORT", the tenant origin
    QString apiBase() const; // origin() + "/restaurant/app-api"
    QString localhostOrigin() const; // "https://localhost:PORT": same listener, another origin
    QString secondOrigin() const; // "https://127.0.0.1:SECONDPORT"
    QString caFile() const;
    QList<QSslCertificate> caCertificates() const;
    // A TLS configuration that trusts only this server's CA (for a test's QNetworkAccessManager).
    QSslConfiguration clientSslConfiguration() const;
    QString controlToken() const;

    // Fault injection and test controls.
    void injectFault(const Fault &fault);
    void clearFaults();
    int faultCount() const;
    // Answers every request that a `hold` fault kept, now and in arrival order; how many.
    int releaseHeld();
    // Ends sign-ins: those of the login account (or LINE identity display name) given, or all.
    // Returns how many were affected.
    int expire(Expiry what, const QString &account = {});
    // A new order in the store (slug or decimal id; empty: every store whose workspace page is
    // open, or the first store when none is). Returns the new notification's id, 0 if none.
    qint64 emitOrder(const QString &store = {}, const QString &kind = QStringLiteral("order"));
    // Requests received for a path (same matching as Fault::path), optionally of one method.
    int requestCount(const QString &path, const QByteArray &method = {}) const;
    QJsonObject counters() const; // {"POST /restaurant/app-api/auth/refresh": 1, ...}
    void resetCounters();
    // When requests arrived: {"t" (wall clock, ms since the epoch), "method", "path"} of those at
    // or after sinceMs, oldest first; with a path (same matching as Fault::path, "*" for all),
    // only those. The log keeps the last tens of thousands.
    QJsonArray requestsSince(qint64 sinceMs, const QString &path = {}) const;
    // Every notification created so far, oldest first: {"id", "storeId", "kind", "title", "path",
    // "t" (creation, ms since the epoch)}.
    QJsonArray notifications() const;
    int webSessionCount() const;
    // The last request to a path: method, path, query, "authorization" (true/false), headers
    // "accept" and "content-type", and "body" (a JSON body with secret values replaced by
    // "<redacted>"; form and other bodies are not kept).
    QJsonObject lastRequest(const QString &path) const;
    // The next LINE start redirects at once with this failure reason (e.g. "line_unavailable").
    void setLineFailure(const QString &reason);
    // The next handoff redemption redirects here (a path on the tenant origin, or an absolute
    // https address) instead of the store's workspace, e.g. "/hostile/sub-frames.html".
    void setNextHandoffLanding(const QString &target);
    // A finished LINE consent for the fixture's LINE identity, as the consent page gives it:
    // the code to exchange with the verifier whose S256 challenge this is.
    QString lineAuthorize(const QString &challenge);
    // Signs an account in directly (no HTTP) in the store with this slug; returns the token pair
    // {"access_token", "refresh_token", "expires_in"}, or an empty object when it cannot.
    QJsonObject signIn(const QString &loginAccount, const QString &storeSlug = {});
    int liveSignIns() const;
    // The desktop update feed at updateFeedUrl(): this JSON object ({"version", "build", "url",
    // "notes"}; empty: a built-in 1.0.0 pointing at the server's download page), or a raw body
    // answered as it is (for malformed feeds).
    void setUpdateFeed(const QJsonObject &feed);
    void setUpdateFeedBody(const QByteArray &body);
    QString updateFeedUrl() const; // origin() + "/desktop/update.json"

    void setAccessTokenLifetime(int seconds);
    void setHandoffLifetime(int seconds);
    void setLineCodeLifetime(int seconds);
    void setSelectionLifetime(int seconds);
    void setOrderInterval(int seconds);
    void setOrderStore(const QString &store);
    void setStreamHeartbeat(int ms);
    // Workspace pages connected to the push channel now.
    int streamCount() const;

private:
    // The control endpoint: a table of routes over the public members above (ControlRoutes.cpp).
    HttpResponse control(const HttpRequest &request, const QString &name);

    std::unique_ptr<detail::DevServerImpl> d;
};

} // namespace brenvox::devserver
