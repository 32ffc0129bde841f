/*
 * Test HTTP(S) server over the devserver's connection code. Each accepted socket becomes an
 * HttpConnection. Each request it parses is converted to the test's HttpRequest, counted and
 * logged, then given to the handler registered for that exact path, or answered 404. The handler
 * also receives an HttpResponder that holds a guarded pointer to the connection and the request
 * number at dispatch. Every answer first checks that the connection still exists, still awaits a
 * response and is on that same request, so a late or second answer does nothing. Certificates are
 * generated once per process and shared by every server.
 */
#include "HttpsTestServer.h"

#include "Certificates.h"
#include "HttpConnection.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace brenvox::test {

namespace {

TestCertificates generateCertificates()
{
    // Static, so the CA file and key paths that ensure() writes stay valid for the whole run. A
    // failure throws, and listen() turns the throw into false.
    static QTemporaryDir dir; // lives as long as the process, like the certificates
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    const auto made = devserver::Certificates::ensure(dir.path());
    if (!made.ok())
        throw std::runtime_error(made.error.toStdString());
    TestCertificates out;
    out.ca = made.caCertificates.first();
    out.server = made.serverCertificate;
    out.serverKey = made.serverKey;
    out.caFile = made.caFile;
    return out;
}

// The test's view of a request the shared connection read.
HttpRequest toTestRequest(const devserver::HttpRequest &read)
{
    HttpRequest request;
    request.method = read.method;
    request.path = read.path;
    // e.g. target "/search?q=a%20b" gives query "q=a%20b" still encoded; a target with no '?'
    // gives a null QString, and "/x?" gives an empty one.
    const qsizetype question = read.target.indexOf('?');
    request.query = question < 0 ? QString() : QString::fromLatin1(read.target.mid(question + 1));
    request.headers = read.headers;
    request.body = read.body;
    return request;
}

bool isPendingOn(const devserver::HttpConnection *connection, quint64 serial)
{
    // The serial ties an answer to one request on a keep-alive connection. Once request 1 is
    // answered and request 2 has been read, a responder kept for request 1 sees another
    // requestNumber and is ignored.
    return connection && connection->isAwaitingResponse() && connection->requestNumber() == serial;
}

} // namespace

const TestCertificates &TestCertificates::instance()
{
    // A function-local static: generated on the first call only. If generation throws, the static
    // is not initialised and the next call tries again.
    static const TestCertificates certificates = generateCertificates();
    return certificates;
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adds the test CA to the default configuration, so system roots and peer verification are
    // kept.
    configuration.addCaCertificate(ca);
    return configuration;
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    // Linear scan; the first header whose name matches case-insensitively wins.
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

QJsonObject HttpRequest::json() const
{
    // Invalid JSON or a non-object document such as an array yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

HttpResponder::HttpResponder(devserver::HttpConnection *connection, quint64 serial)
    : m_connection(connection)
    , m_serial(serial)
{
}

void HttpResponder::respond(int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (!isPendingOn(m_connection, m_serial))
        return;
    devserver::HttpResponse response;
    response.status = status;
    response.headers = headers;
    response.body = body;
    // Application/json is added only when the body is non-empty and no header already names a
    // content type, in any letter case.
    bool hasType = false;
    for (const auto &h : headers)
        hasType = hasType || h.first.compare("content-type", Qt::CaseInsensitive) == 0;
    if (!hasType && !body.isEmpty())
        response.headers.append({ "Content-Type"_ba, "application/json"_ba });
    m_connection->respond(response);
}

void HttpResponder::respondJson(int status, const QJsonObject &json)
{
    respond(status, QJsonDocument(json).toJson(QJsonDocument::Compact),
            { { "Content-Type"_ba, "application/json"_ba } });
}

void HttpResponder::respondAfter(int ms, int status, const QByteArray &body,
                                 const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (!m_connection)
        return;
    // The lambda captures a copy of the responder, not this. The timer's context is the
    // connection, so the answer is dropped with the connection, and respond() checks again at
    // firing time that the request still waits.
    HttpResponder self = *this;
    QTimer::singleShot(ms, m_connection.data(),
                       [self, status, body, headers]() mutable { self.respond(status, body, headers); });
}

void HttpResponder::drop()
{
    if (isPendingOn(m_connection, m_serial))
        m_connection->drop();
}

void HttpResponder::respondTruncated(int status, const QByteArray &body, qint64 claimedLength)
{
    if (!isPendingOn(m_connection, m_serial))
        return;
    // e.g. status 200 with 10 bytes of body and claimedLength 100: the head promises 100 bytes,
    // only 10 follow, and the connection closes, so the client meets a short body.
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + devserver::HttpResponse::reasonPhrase(status) + "\r\n";
    if (!body.isEmpty())
        head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(claimedLength) + "\r\n\r\n";
    m_connection->respondRawAndClose(head + body);
}

bool HttpResponder::isPending() const
{
    return isPendingOn(m_connection, m_serial);
}

HttpsTestServer::HttpsTestServer(QObject *parent)
    : QObject(parent)
{
}

HttpsTestServer::~HttpsTestServer() = default;

bool HttpsTestServer::listen(Transport transport)
{
    m_transport = transport;
    // Plain HTTP needs no certificates; the HTTPS branch may fail here when certificate generation
    // throws.
    if (transport == Transport::plainHttp) {
        m_server = new QTcpServer(this);
    } else {
        const TestCertificates *certificates = nullptr;
        try {
            certificates = &TestCertificates::instance();
        } catch (const std::exception &e) {
            qWarning("HttpsTestServer: %s", e.what());
            return false;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificates->server);
        configuration.setPrivateKey(certificates->serverKey);
        // Applies to the server side: it asks no certificate of the client.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
        auto *server = new QSslServer(this);
        server->setSslConfiguration(configuration);
        m_server = server;
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::acceptPending);
    // Port 0 lets the system choose a free port; port() reads back the one chosen.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsTestServer::port() const
{
    // 0 until listen() has run.
    return m_server ? m_server->serverPort() : 0;
}

QUrl HttpsTestServer::url(const QString &path) const
{
    const QString scheme = m_transport == Transport::plainHttp ? u"http"_s : u"https"_s;
    return QUrl(scheme + u"://127.0.0.1:"_s + QString::number(port()) + path);
}

void HttpsTestServer::route(const QString &path, HttpHandler handler)
{
    // A second route for the same path replaces the first handler.
    m_routes.insert(path, std::move(handler));
}

QList<HttpRequest> HttpsTestServer::requests(const QString &path) const
{
    QList<HttpRequest> out;
    for (const auto &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void HttpsTestServer::acceptPending()
{
    // Drains every queued socket; each connection is parented to the server and goes with it.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new devserver::HttpConnection(socket, this);
        connect(connection, &devserver::HttpConnection::requestReceived, this,
                [this, connection](const devserver::HttpRequest &request) {
                    // The request number is read as the request arrives, which pins the responder
                    // to this request.
                    dispatch(toTestRequest(request), HttpResponder(connection, connection->requestNumber()));
                });
    }
}

void HttpsTestServer::dispatch(const HttpRequest &request, HttpResponder responder)
{
    // Counted and logged before routing, so paths answered 404 show up in requestCount and
    // requests as well.
    m_counts[request.path] += 1;
    m_requests.append(request);
    const auto route = m_routes.constFind(request.path);
    if (route == m_routes.constEnd()) {
        responder.respond(404, "not found", { { "Content-Type", "text/plain" } });
        return;
    }
    (*route)(request, std::move(responder));
}

} // namespace brenvox::test
