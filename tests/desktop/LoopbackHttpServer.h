/*
 * A loopback HTTP server for web view tests. The constructor listens on a free local port and
 * accepts each new connection. Every socket's bytes gather in m_buffers until the request head
 * ends. The path, with its query dropped, is then logged in m_requests and answered from m_routes,
 * or with a 404 if no route matches, and the connection is closed. Register routes before the page
 * under test loads, because each request is answered once, from the routes as they stand.
 */
#pragma once

// A plain HTTP/1.1 server on 127.0.0.1 for web view tests: one canned answer per path.
// Two instances on two ports are two origins.

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace brenvox::test {

class LoopbackHttpServer : public QObject
{
public:
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr)
        : QObject(parent)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (auto *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        });
        // No port is given, so the system picks a free one; port() reports it, and returns 0 if
        // listening failed.
        m_server.listen(QHostAddress::LocalHost);
    }

    // A second route for the same path replaces the first; paths are matched exactly, without the
    // query.
    void route(const QString &path, Response response) { m_routes.insert(path, std::move(response)); }
    void html(const QString &path, const QByteArray &body, int status = 200)
    {
        route(path, { status, "text/html; charset=utf-8", body, {} });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:") + QString::number(port()); }
    QUrl url(const QString &path) const { return QUrl(origin() + path); }
    QList<QString> requests() const { return m_requests; }

private:
    void onReadyRead(QTcpSocket *socket)
    {
        // A request head can arrive over several reads, so each socket keeps its own buffer until
        // the blank line shows up.
        auto &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const auto head = buffer.left(end);
        // Bodies are not needed by these tests; answer once the head is complete.
        buffer.clear();
        // For "GET /a/b?x=1 HTTP/1.1" the target is "/a/b?x=1" and the path is "/a/b"; a request
        // line with no space gives an empty path.
        const auto requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const auto target = requestLine.value(1);
        const auto path = QString::fromUtf8(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
        m_requests.append(path);

        Response response { 404, "text/plain", "not found", {} };
        if (m_routes.contains(path))
            response = m_routes.value(path);
        // The reason phrase is "Status" whatever the code.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\nConnection: close\r\n";
        // Extra headers come after the fixed ones, so a name repeated here is sent twice.
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n" + response.body;
        socket->write(out);
        socket->disconnectFromHost();
        // The socket deletes itself once the peer is gone, and its buffer entry is dropped just
        // below.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_buffers.remove(socket);
    }

    QTcpServer m_server;
    QHash<QString, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QString> m_requests;
};

} // namespace brenvox::test
