#include "HttpsTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace brenvox::test {

namespace {

void runOpenssl(const QString &dir, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

TestCertificates generateCertificates()
{
    static QTemporaryDir dir; // lives as long as the process, like the certificates
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString d = dir.path();
    writeFile(d + QStringLiteral("/ca.cnf"),
              "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = v3_ca\n"
              "[dn]\nCN = Brenvox Test CA\n"
              "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n");
    writeFile(d + QStringLiteral("/server.cnf"), "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = 127.0.0.1\n");
    writeFile(d + QStringLiteral("/server.ext"),
              "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
              "subjectAltName = IP:127.0.0.1,DNS:localhost\nauthorityKeyIdentifier = keyid\n");
    const QStringList ec { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
    runOpenssl(d,
               QStringList { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"),
                             QStringLiteral("ca.cnf"), QStringLiteral("-days"), QStringLiteral("3"),
                             QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                             QStringLiteral("ca.pem") }
                   + ec);
    runOpenssl(d,
               QStringList { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"),
                             QStringLiteral("server.cnf"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                             QStringLiteral("-out"), QStringLiteral("server.csr") }
                   + ec);
    runOpenssl(d,
               { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                 QStringLiteral("server.pem") });

    TestCertificates out;
    out.caFile = d + QStringLiteral("/ca.pem");
    out.ca = QSslCertificate(readFile(out.caFile), QSsl::Pem);
    out.server = QSslCertificate(readFile(d + QStringLiteral("/server.pem")), QSsl::Pem);
    out.serverKey = QSslKey(readFile(d + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    if (out.ca.isNull() || out.server.isNull() || out.serverKey.isNull())
        throw std::runtime_error("generated certificates do not load");
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

constexpr qsizetype kMaxHead = 64 * 1024;

} // namespace

const TestCertificates &TestCertificates::instance()
{
    static const TestCertificates certificates = generateCertificates();
    return certificates;
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(ca);
    return configuration;
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

QJsonObject HttpRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

namespace detail {

// One client connection: reads requests one after the other (keep-alive) and writes the answer
// its responder gives; while a request waits, the next one is not read.
class HttpConnection : public QObject
{
public:
    HttpConnection(QTcpSocket *socket, HttpsTestServer *server)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        readMore();
    }

    bool isPending(quint64 serial) const
    {
        return m_waiting && serial == m_serial && m_socket->state() == QAbstractSocket::ConnectedState;
    }

    void answer(quint64 serial, int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers,
                std::optional<qint64> claimedLength = std::nullopt)
    {
        if (!isPending(serial))
            return;
        m_waiting = false;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        bool hasType = false;
        for (const auto &h : headers) {
            hasType = hasType || h.first.compare("content-type", Qt::CaseInsensitive) == 0;
            out += h.first + ": " + h.second + "\r\n";
        }
        if (!hasType && !body.isEmpty())
            out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(claimedLength.value_or(body.size())) + "\r\n\r\n" + body;
        m_socket->write(out);
        if (claimedLength) {
            m_socket->disconnectFromHost();
            return;
        }
        // Whatever the client sent meanwhile is the next request.
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
    }

    void drop(quint64 serial)
    {
        if (!isPending(serial))
            return;
        m_waiting = false;
        m_socket->abort();
    }

    void close() { m_socket->abort(); }

private:
    void readMore()
    {
        m_buffer += m_socket->readAll();
        while (!m_waiting && parseOne()) { }
    }

    // Takes one complete request off the buffer and hands it to the server.
    bool parseOne()
    {
        if (!m_haveHead) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > kMaxHead)
                    m_socket->abort();
                return false;
            }
            const QList<QByteArray> lines = m_buffer.left(end).split('\n');
            m_buffer.remove(0, end + 4);
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            if (requestLine.size() != 3) {
                m_socket->abort();
                return false;
            }
            m_request = HttpRequest();
            m_request.method = requestLine.at(0);
            const QByteArray target = requestLine.at(1);
            const qsizetype q = target.indexOf('?');
            m_request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
            m_request.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    m_request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
            }
            m_bodyLength = m_request.header("content-length").toLongLong();
            m_haveHead = true;
        }
        if (m_buffer.size() < m_bodyLength)
            return false;
        m_request.body = m_buffer.left(m_bodyLength);
        m_buffer.remove(0, m_bodyLength);
        m_haveHead = false;
        m_waiting = true;
        ++m_serial;
        m_server->dispatch(m_request, HttpResponder(this, m_serial));
        return true;
    }

    QTcpSocket *m_socket;
    HttpsTestServer *m_server;
    QByteArray m_buffer;
    bool m_haveHead = false;
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_waiting = false;
    quint64 m_serial = 0;
};

} // namespace detail

HttpResponder::HttpResponder(detail::HttpConnection *connection, quint64 serial)
    : m_connection(connection)
    , m_serial(serial)
{
}

void HttpResponder::respond(int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (m_connection)
        m_connection->answer(m_serial, status, body, headers);
}

void HttpResponder::respondJson(int status, const QJsonObject &json)
{
    respond(status, QJsonDocument(json).toJson(QJsonDocument::Compact),
            { { QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") } });
}

void HttpResponder::respondAfter(int ms, int status, const QByteArray &body,
                                 const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (!m_connection)
        return;
    HttpResponder self = *this;
    QTimer::singleShot(ms, m_connection.data(),
                       [self, status, body, headers]() mutable { self.respond(status, body, headers); });
}

void HttpResponder::drop()
{
    if (m_connection)
        m_connection->drop(m_serial);
}

void HttpResponder::respondTruncated(int status, const QByteArray &body, qint64 claimedLength)
{
    if (m_connection)
        m_connection->answer(m_serial, status, body, {}, claimedLength);
}

bool HttpResponder::isPending() const
{
    return m_connection && m_connection->isPending(m_serial);
}

HttpsTestServer::HttpsTestServer(QObject *parent)
    : QObject(parent)
    , m_fallback([](const HttpRequest &, HttpResponder out) {
        out.respond(404, "not found", { { "Content-Type", "text/plain" } });
    })
{
}

HttpsTestServer::~HttpsTestServer() = default;

bool HttpsTestServer::listen(Transport transport)
{
    m_transport = transport;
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
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
        auto *server = new QSslServer(this);
        server->setSslConfiguration(configuration);
        m_server = server;
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::acceptPending);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsTestServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl HttpsTestServer::url(const QString &path) const
{
    const QString scheme = m_transport == Transport::plainHttp ? QStringLiteral("http") : QStringLiteral("https");
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(port()) + path);
}

void HttpsTestServer::route(const QString &path, HttpHandler handler)
{
    m_routes.insert(path, std::move(handler));
}

void HttpsTestServer::setFallback(HttpHandler handler)
{
    m_fallback = std::move(handler);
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

void HttpsTestServer::closeAllConnections()
{
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection)
            connection->close();
    }
    m_connections.removeAll(nullptr);
}

void HttpsTestServer::acceptPending()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        m_connections.append(new detail::HttpConnection(socket, this));
}

void HttpsTestServer::dispatch(const HttpRequest &request, HttpResponder responder)
{
    m_counts[request.path] += 1;
    m_requests.append(request);
    const auto route = m_routes.constFind(request.path);
    const HttpHandler handler = route != m_routes.constEnd() ? *route : m_fallback;
    handler(request, std::move(responder));
}

} // namespace brenvox::test
