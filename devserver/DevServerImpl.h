#pragma once

#include "Accounts.h"
#include "Certificates.h"
#include "DevServer.h"
#include "HttpConnection.h"
#include "RequestLog.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSslServer>
#include <QTimer>
#include <functional>
#include <optional>

namespace brenvox::devserver::detail {

inline constexpr QStringView apiPrefix = u"/restaurant/app-api";
inline constexpr QStringView controlPrefix = u"/devserver/control/";
// How many distinct paths the request counters and the last-request table keep.
inline constexpr qsizetype maxRecordedPaths = 1000;
// The close code of a push channel whose sign-in has ended.
inline constexpr quint16 signedOutCloseCode = 4401;

struct Store
{
    qint64 storeId = 0;
    QString slug;
    QString name;
    QString icon; // "png", "svg", "broken" or empty
    qint64 baseUnread = 0;
};

struct Notification
{
    qint64 id = 0;
    qint64 storeId = 0;
    QString kind; // "order" or "chat"
    QString title;
    QString body;
    QString level;
    QString path;
    bool read = false;
    QDateTime createdAt;
};

struct Order
{
    qint64 id = 0;
    qint64 storeId = 0;
    QString number;
    QJsonArray items;
    qint64 total = 0;
    QString status;
    QDateTime createdAt;
};

// A workspace page's WebSocket push channel.
struct EventStream
{
    QPointer<HttpConnection> connection;
    QByteArray session;
    qint64 storeId = 0;
    QString path;
    // Every notification up to this one has been sent; a hang holds back what comes after.
    qint64 sentUpTo = 0;
};

class DevServerImpl : public QObject
{
    Q_OBJECT
public:
    explicit DevServerImpl(const DevServerOptions &options);

    bool start();
    void handle(HttpConnection *connection, const HttpRequest &request);
    void dispatch(HttpConnection *connection, const HttpRequest &request);
    HttpResponse route(const HttpRequest &request);

    // The JSON API (ApiRoutes.cpp).
    HttpResponse api(const HttpRequest &request, const QString &path);
    HttpResponse passwordLogin(const QJsonObject &body);
    HttpResponse lineExchange(const QJsonObject &body);
    HttpResponse selectStore(const QJsonObject &body);
    HttpResponse refresh(const QJsonObject &body);
    HttpResponse logout(const HttpRequest &request);
    HttpResponse me(const HttpRequest &request);
    HttpResponse webHandoff(const HttpRequest &request);
    HttpResponse switchStore(const HttpRequest &request, const QJsonObject &body);
    HttpResponse lineStart(const HttpRequest &request);
    HttpResponse lineDecision(const HttpRequest &request);
    HttpResponse loginAnswer(const Identity &identity, const QString &authMethod, const QString &deviceId);
    HttpResponse tokensFor(qint64 identityId, qint64 storeId, const QString &authMethod, const QString &deviceId);
    QJsonObject meFor(const SignIn &signIn) const;
    // The live sign-in of the bearer token; nullptr when missing, unknown or expired.
    SignIn *authenticate(const HttpRequest &request);

    // The web side (WebRoutes.cpp).
    HttpResponse redeemHandoff(const HttpRequest &request);
    HttpResponse workspace(const HttpRequest &request, const QString &slug, const QString &rest);
    HttpResponse workspaceApi(const HttpRequest &request, const Store &store, const QString &rest);
    HttpResponse icon(const QString &name);
    HttpResponse asset(const QString &name);
    HttpResponse hostile(const HttpRequest &request, const QString &name);
    // The desktop update feed and the download page it points at.
    HttpResponse updateFeed() const;
    HttpResponse downloadPage() const;
    WebSession *webSession(const HttpRequest &request, qint64 storeId);
    qint64 addNotification(qint64 storeId, const QString &kind);
    // What a page learns about notifications after `after`: {"notifications", "unread", "latest"}.
    QJsonObject eventsFor(const Store &store, const Identity &identity, qint64 after) const;
    // The workspace page's push channel, a WebSocket ("/s/{store}/api/socket"): the notifications
    // after "after" first, every new one as it is created, and a heartbeat.
    bool isSocketRequest(const HttpRequest &request) const;
    void openSocket(HttpConnection *connection, const HttpRequest &request);
    void pushNotification();
    void streamHeartbeat();
    // Ends the streams whose client or sign-in has gone.
    void pruneStreams();
    // The stream's session, nullptr when the connection or its sign-in has gone.
    WebSession *streamSession(const EventStream &stream);
    void orderTick();
    // Forgets codes and tokens that can no longer be used, so a long demo does not grow.
    void purge();
    QJsonObject notificationJson(const Notification &n) const;
    QJsonObject orderJson(const Order &o) const;

    // Control requests (the path below controlPrefix) go to the facade's route table
    // (ControlRoutes.cpp), which only calls DevServer's public members.
    std::function<HttpResponse(const HttpRequest &request, const QString &name)> m_control;

    bool loadFixture(const QByteArray &json);
    const Store *storeById(qint64 id) const;
    const Store *storeBySlug(const QString &slug) const;
    QString storeIconUrl(const Store &store) const;
    QString workspaceUrl(const Store &store) const;
    QDateTime now() const { return QDateTime::currentDateTimeUtc(); }

    DevServerOptions m_options;
    QString m_error;
    Certificates m_certs;
    QByteArray m_controlToken;
    QPointer<QSslServer> m_server;
    QPointer<QSslServer> m_second;
    QTimer m_orderTimer;
    QTimer m_purgeTimer;
    QTimer m_heartbeatTimer;
    QList<EventStream> m_streams;

    QList<Store> m_stores;
    Accounts m_accounts;
    QJsonArray m_menu;
    QJsonArray m_chats;

    qint64 m_nextNotification = 1;
    qint64 m_nextOrder = 1001;
    qint64 m_ticks = 0;
    QList<Notification> m_notifications;
    QList<Order> m_orders;

    RequestLog m_log;
    QList<std::pair<QPointer<HttpConnection>, HttpRequest>> m_held;
    QString m_lineFailure;
    QString m_handoffLanding;
    // The update feed's JSON object; a non-empty raw body replaces it (for malformed answers).
    QJsonObject m_updateFeed;
    QByteArray m_updateFeedBody;
};

inline constexpr QStringView updateFeedPath = u"/desktop/update.json";
inline constexpr QStringView downloadPath = u"/desktop/download/";

QByteArray randomToken(const char *prefix);
QByteArray htmlEscape(const QString &text);
// A compiled-in file, empty when missing.
QByteArray readResource(const QString &path);
// The text as an "application/x-www-form-urlencoded" body decodes it.
QUrlQuery formBody(const QByteArray &body);
std::optional<QString> stringField(const QJsonObject &object, const QString &key);

} // namespace brenvox::devserver::detail
