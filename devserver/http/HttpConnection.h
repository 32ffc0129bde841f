#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

class QJsonObject;

namespace brenvox::devserver {

// One parsed HTTP/1.1 request. Header names are lower-cased; the path is percent-decoded.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;
    quint16 localPort = 0;

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Value of one cookie of the Cookie header, empty when absent.
    QByteArray cookie(QByteArrayView name) const;
    // The bearer token of the Authorization header, empty when there is none.
    QByteArray bearer() const;
};

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    HttpResponse &setHeader(const QByteArray &name, const QByteArray &value);

    static HttpResponse json(int status, const QJsonObject &object);
    static HttpResponse html(int status, const QByteArray &html);
    static HttpResponse text(int status, const QByteArray &text);
    static HttpResponse redirect(int status, const QByteArray &location);
    // The body an error answer of the JSON API carries: "error", "msg" and "code".
    static HttpResponse apiError(int status, const QString &message, const QString &code);

    static QByteArray reasonPhrase(int status);
};

// A minimal HTTP/1.1 server connection over TLS (a QSslSocket) or plain TCP: Content-Length
// bodies, keep-alive, one request at a time. The owner answers each request whenever it likes
// (at once, later, or never), which is what the fault injection needs; further requests on the
// same connection wait until then. A request may instead become a WebSocket (server side only).
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 4 * 1024 * 1024;

    explicit HttpConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~HttpConnection() override;

    void respond(const HttpResponse &response);
    // Sends the bytes as they are (a deliberately broken answer) and closes the connection.
    void respondRawAndClose(const QByteArray &bytes);
    // Closes the connection at once without an answer.
    void drop();
    // Whether the request asks to become a WebSocket (an Upgrade header naming "websocket").
    static bool wantsWebSocket(const HttpRequest &request);
    // Answers the request's WebSocket handshake (RFC 6455) with 101 and switches the connection
    // to frames: sendText() for messages, pings answered, client messages read and dropped. A
    // malformed handshake gets 400 (426 for another protocol version) and false.
    bool acceptWebSocket(const HttpRequest &request);
    // One text message; false when the connection is not an open WebSocket.
    bool sendText(const QByteArray &utf8);
    // Sends a close frame with the code and ends the connection.
    void closeWebSocket(quint16 code, const QByteArray &reason = {});
    bool isWebSocket() const { return m_webSocket && isOpen(); }

    bool isOpen() const;
    quint16 localPort() const;
    // True while the latest request waits for its answer and the client is still connected.
    bool isAwaitingResponse() const { return m_busy && !m_webSocket && isOpen(); }
    // How many requests were read so far: the number of the latest one, for handles kept beyond it.
    quint64 requestNumber() const { return m_requestNumber; }

Q_SIGNALS:
    void requestReceived(brenvox::devserver::HttpRequest request);
    void closed();

private:
    void onReadyRead();
    void processBuffer();
    void processFrames();
    void sendFrame(quint8 opcode, QByteArrayView payload);
    void fail(int status);
    void finishResponse();
    QByteArray serialize(const HttpResponse &response, bool keepAlive) const;

    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    QTimer m_idle;
    bool m_busy = false;
    bool m_keepAlive = true;
    bool m_head = false;
    bool m_closing = false;
    bool m_webSocket = false;
    quint64 m_requestNumber = 0;
};

} // namespace brenvox::devserver
