#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <functional>

class QTcpServer;

namespace brenvox::devserver {
class HttpConnection;
}

namespace brenvox::test {

// A throwaway certificate authority and a server certificate for 127.0.0.1 / localhost, made once
// per test process by the devserver's certificate maker into a temporary folder. Only
// configurations built from clientConfiguration() trust it; nothing is installed anywhere.
struct TestCertificates
{
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QString caFile; // the CA as a PEM file, for code that takes a CA file path

    // Generates on first use; throws std::runtime_error when openssl is missing or fails.
    static const TestCertificates &instance();

    // The system's default TLS configuration plus the test CA (verification stays on).
    QSslConfiguration clientConfiguration() const;
};

// One request as the server read it.
struct HttpRequest
{
    QByteArray method;
    QString path; // percent-decoded, without the query
    QString query; // still encoded, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or a null QByteArray.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const { return !header(name).isNull(); }
    // The body as a JSON object (an empty object when it is not one).
    QJsonObject json() const;
};

// A handle to one request still waiting for its answer. Copyable; it may be kept and used later,
// from the test's thread. The first answer counts; later calls, or calls after the client went
// away, do nothing. Leaving a request unanswered keeps its connection open (a hanging server).
class HttpResponder
{
public:
    HttpResponder() = default;

    void respond(int status, const QByteArray &body = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    void respondJson(int status, const QJsonObject &json);
    // Answers after `ms` milliseconds.
    void respondAfter(int ms, int status, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // Closes the connection without any answer.
    void drop();
    // Sends the head with a Content-Length of `claimedLength`, then only `body`, then closes.
    void respondTruncated(int status, const QByteArray &body, qint64 claimedLength);
    // True while the request waits and its client is connected.
    bool isPending() const;

private:
    friend class HttpsTestServer;
    HttpResponder(devserver::HttpConnection *connection, quint64 serial);

    QPointer<devserver::HttpConnection> m_connection;
    quint64 m_serial = 0;
};

using HttpHandler = std::function<void(const HttpRequest &, HttpResponder)>;

// A scriptable HTTPS/1.1 server on 127.0.0.1 for tests: a handler per path (exact match, no
// query), 404 for any other path, keep-alive connections, requests counted per path.
// Handlers run on the server's thread (the test's) and may answer at once, later, never (hang),
// drop the connection or send a truncated body through their HttpResponder. Request bodies are
// read by Content-Length (what QNetworkAccessManager and QtWebEngine send); chunked uploads are
// not supported.
//
//     HttpsTestServer server;
//     QVERIFY(server.listen());
//     server.route(u"/me"_s, [](const HttpRequest &r, HttpResponder out) { out.respondJson(200, {…}); });
//     client.setSslConfiguration(server.clientSslConfiguration());
//     … server.url(u"/api"_s) …
class HttpsTestServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpsTestServer(QObject *parent = nullptr);
    ~HttpsTestServer() override;

    // Plain HTTP only where TLS itself is in the way: Chromium refuses service worker scripts
    // whose certificate needed an override, even an accepted one.
    enum class Transport { https, plainHttp };

    // Listens on 127.0.0.1 at a free port. False when the certificate or the socket failed.
    bool listen(Transport transport = Transport::https);
    quint16 port() const;
    // The server's address ("https://127.0.0.1:<port>", or "http:" for plain HTTP) and `path`.
    QUrl url(const QString &path = {}) const;
    QSslConfiguration clientSslConfiguration() const { return TestCertificates::instance().clientConfiguration(); }

    void route(const QString &path, HttpHandler handler);

    // Requests that arrived (complete head and body) for the path, and all of them in order.
    int requestCount(const QString &path) const { return m_counts.value(path); }
    QList<HttpRequest> requests() const { return m_requests; }
    QList<HttpRequest> requests(const QString &path) const;

private:
    void acceptPending();
    void dispatch(const HttpRequest &request, HttpResponder responder);

    QTcpServer *m_server = nullptr;
    Transport m_transport = Transport::https;
    QHash<QString, HttpHandler> m_routes;
    QHash<QString, int> m_counts;
    QList<HttpRequest> m_requests;
};

} // namespace brenvox::test
