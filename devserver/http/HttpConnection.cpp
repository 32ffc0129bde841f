/*
 * Parses HTTP/1.1 requests from a socket one at a time and, after an upgrade, reads and writes
 * WebSocket frames on the same byte buffer. onReadyRead appends incoming bytes to m_buffer and
 * hands them to processBuffer (HTTP) or processFrames (WebSocket). processBuffer emits
 * requestReceived and sets m_busy, which holds back further parsing until respond,
 * respondRawAndClose, acceptWebSocket or fail clears it. finishResponse then either closes the
 * socket, or rearms the idle timer and schedules processBuffer again for bytes already buffered.
 * The flags m_busy, m_keepAlive, m_head, m_closing and m_webSocket are state shared by all these
 * paths.
 */
#include "HttpConnection.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace brenvox::devserver {

using namespace Qt::StringLiterals;

namespace {

// The single-shot timer starts at construction and again after each kept-alive answer. It stops
// while a request awaits its answer, and when it fires it calls drop().
constexpr int idleTimeoutMs = 120 * 1000;

// Token grammar for methods and header names: non-empty, with only letters, digits and the listed
// punctuation. For example "GET" passes, while "GE T" or an empty name fails.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Returns the first value stored under the name. processBuffer lower-cases every header name, so
// callers pass lower-case names and the comparison is exact. An absent header and an empty one
// both give an empty array.
QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (entry.first == name)
            return true;
    }
    return false;
}

// Walks every Cookie header, splits it on ';' and compares the trimmed text before the first '='.
// For "a=1; b=x=y", cookie("b") gives "x=y". Items without '=' or with an empty name are skipped,
// and the first match wins.
QByteArray HttpRequest::cookie(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key != "cookie")
            continue;
        for (const QByteArray &part : value.split(';')) {
            const QByteArray item = part.trimmed();
            const qsizetype eq = item.indexOf('=');
            if (eq > 0 && item.left(eq) == name)
                return item.mid(eq + 1);
        }
    }
    return {};
}

// The scheme matches case-insensitively and needs something after "bearer ". "Bearer abc" gives
// "abc", while a bare "Bearer" is trimmed to six bytes and gives empty.
QByteArray HttpRequest::bearer() const
{
    const QByteArray value = header("authorization").trimmed();
    if (value.size() > 7 && value.left(7).toLower() == "bearer ")
        return value.mid(7).trimmed();
    return {};
}

// Overwrites, in place, a header whose name matches case-insensitively; otherwise it appends the
// header. It returns the response so that calls can be chained.
HttpResponse &HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return *this;
        }
    }
    headers.append({ name, value });
    return *this;
}

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    HttpResponse r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    r.setHeader("Cache-Control", "no-store");
    return r;
}

HttpResponse HttpResponse::html(int status, const QByteArray &html)
{
    HttpResponse r;
    r.status = status;
    r.body = html;
    r.setHeader("Content-Type", "text/html; charset=utf-8");
    r.setHeader("Cache-Control", "no-store");
    return r;
}

HttpResponse HttpResponse::text(int status, const QByteArray &text)
{
    HttpResponse r;
    r.status = status;
    r.body = text;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    return r;
}

HttpResponse HttpResponse::redirect(int status, const QByteArray &location)
{
    HttpResponse r;
    r.status = status;
    r.setHeader("Location", location);
    r.setHeader("Cache-Control", "no-store");
    return r;
}

// Error answers are always compact JSON objects with error set to true, served no-store through
// json().
HttpResponse HttpResponse::apiError(int status, const QString &message, const QString &code)
{
    return json(status, QJsonObject { { u"error"_s, true }, { u"msg"_s, message }, { u"code"_s, code } });
}

// Unknown codes still get a non-empty phrase, so the status line keeps its shape; for example 418
// becomes "418 Status".
QByteArray HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Reparenting makes the connection own the socket, so deleting the connection deletes the socket.
// On disconnect, closed() is emitted first and deletion is scheduled second, in the order of the
// connects.
HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::closed);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, &HttpConnection::drop);
    m_idle.start();
    // Bytes may have arrived with the handshake already.
    QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

HttpConnection::~HttpConnection() = default;

bool HttpConnection::isOpen() const
{
    // m_socket is a QPointer and reads null once the socket is gone. m_closing makes the
    // connection count as closed as soon as closing has begun, before the socket leaves
    // ConnectedState.
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_closing;
}

quint16 HttpConnection::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void HttpConnection::onReadyRead()
{
    if (!m_socket)
        return;
    m_buffer.append(m_socket->readAll());
    if (m_webSocket) {
        processFrames();
        return;
    }
    // While a request awaits its answer, later bytes pile up here. Past 64 KiB + 4 MiB (4,259,840
    // bytes) no single request could still be valid, so the connection is aborted without an
    // answer. WebSocket mode returned above and skips this limit.
    if (m_buffer.size() > maxHeaderBytes + maxBodyBytes) {
        drop();
        return;
    }
    processBuffer();
}

void HttpConnection::processBuffer()
{
    // Only one request is parsed at a time. Bytes that arrive while an answer is pending stay in
    // m_buffer until finishResponse schedules this method again.
    if (m_busy || m_closing || m_webSocket || !m_socket)
        return;
    // Reset so that a fail() below sends its body even when the previous request was HEAD.
    m_head = false;
    const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
    // Without the blank line the head is incomplete, so wait for more bytes unless the partial
    // head is already too large.
    if (headerEnd < 0) {
        if (m_buffer.size() > maxHeaderBytes)
            fail(431);
        return;
    }
    if (headerEnd > maxHeaderBytes) {
        fail(431);
        return;
    }
    // Splitting on '\n' leaves a trailing '\r' on each line; the request line is trimmed and the
    // header lines are chopped below.
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Exactly three space-separated parts, e.g. "GET /a?b=1 HTTP/1.1"; a doubled space adds an
    // empty part and fails the count.
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[2].startsWith("HTTP/1.")) {
        fail(400);
        return;
    }
    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    // Only targets that start with '/' are accepted; absolute addresses and "*" get 400.
    if (!request.target.startsWith('/')) {
        fail(400);
        return;
    }
    // Any version other than exactly "HTTP/1.0" follows the HTTP/1.1 keep-alive rule below.
    const bool http10 = requestLine[2] == "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Rejects lines with no colon, a colon first, or a non-token name such as one holding a
        // space. This also rejects folded continuation lines.
        if (colon <= 0 || !isToken(line.left(colon))) {
            fail(400);
            return;
        }
        // Names are lower-cased here. Repeated headers are all kept, in arrival order.
        request.headers.append({ line.left(colon).toLower(), line.mid(colon + 1).trimmed() });
    }
    // No transfer coding is decoded, so such requests get 501 instead of a misread body.
    if (request.hasHeader("transfer-encoding")) {
        fail(501);
        return;
    }
    qsizetype length = 0;
    if (request.hasHeader("content-length")) {
        const QByteArray text = request.header("content-length");
        // The value must be 1 to 9 ASCII digits; "-1", "0x10" or ten digits become -1 and get 400.
        // Nine digits cannot overflow toLongLong.
        bool ok = !text.isEmpty();
        for (char c : text)
            ok = ok && c >= '0' && c <= '9';
        length = ok && text.size() <= 9 ? text.toLongLong() : -1;
        if (length < 0) {
            fail(400);
            return;
        }
        // Two different lengths leave the end of the body to guesswork.
        for (const auto &[name, value] : std::as_const(request.headers)) {
            if (name == "content-length" && value != text) {
                fail(400);
                return;
            }
        }
        // Checked from the header alone, before any body bytes are waited for.
        if (length > maxBodyBytes) {
            fail(413);
            return;
        }
    }
    // Example: with a 100-byte head, the body starts at byte 104, so Content-Length 10 needs 114
    // buffered bytes. Until then nothing is consumed, and the next read parses the head again.
    const qsizetype bodyStart = headerEnd + 4;
    if (m_buffer.size() < bodyStart + length)
        return;
    request.body = m_buffer.mid(bodyStart, length);
    // Removing exactly the consumed bytes leaves any pipelined next request at the start of the
    // buffer.
    m_buffer.remove(0, bodyStart + length);

    const qsizetype question = request.target.indexOf('?');
    const QByteArray rawPath = question < 0 ? request.target : request.target.left(question);
    // Only the path is percent-decoded; the query goes to QUrlQuery as received.
    request.path = QUrl::fromPercentEncoding(rawPath);
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(request.target.mid(question + 1)));
    request.peer = m_socket->peerAddress();
    request.localPort = m_socket->localPort();

    const QByteArray connection = request.header("connection").toLower();
    // HTTP/1.0 closes unless asked to keep alive, and HTTP/1.1 stays open unless told to close.
    // The substring test also matches these words inside a token list.
    m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
    // Remembered so that serialize() leaves out the body while still sending its length.
    m_head = request.method == "HEAD";
    // m_busy holds back further parsing until an answer. Stopping the idle timer lets the owner
    // answer as late as it likes, and the number is raised before the signal so handlers see the
    // current request's value.
    m_busy = true;
    ++m_requestNumber;
    m_idle.stop();
    Q_EMIT requestReceived(request);
}

// Content-Length and Connection are always added here, after the response's own headers. For
// example, text(404, "x") gives "HTTP/1.1 404 Not Found", its Content-Type, "Content-Length: 1"
// and a Connection line.
QByteArray HttpConnection::serialize(const HttpResponse &response, bool keepAlive) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + HttpResponse::reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    // For HEAD the Content-Length still gives the size of the body, but no body bytes are written.
    if (!m_head)
        out += response.body;
    return out;
}

void HttpConnection::respond(const HttpResponse &response)
{
    // Does nothing unless a request is pending and the socket is open, so a second answer, or one
    // given after a disconnect, is dropped.
    if (!m_busy || !isOpen())
        return;
    m_socket->write(serialize(response, m_keepAlive));
    finishResponse();
}

void HttpConnection::respondRawAndClose(const QByteArray &bytes)
{
    // No status line or headers are added. Keep-alive is forced off so that finishResponse closes
    // afterwards.
    if (!m_busy || !isOpen())
        return;
    m_socket->write(bytes);
    m_keepAlive = false;
    finishResponse();
}

bool HttpConnection::wantsWebSocket(const HttpRequest &request)
{
    // Upgrade may list several protocols; any comma-separated token equal to "websocket", ignoring
    // case, counts.
    for (const QByteArray &token : request.header("upgrade").split(',')) {
        if (token.trimmed().compare("websocket", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool HttpConnection::acceptWebSocket(const HttpRequest &request)
{
    if (!m_busy || m_webSocket || !isOpen())
        return false;
    bool upgrade = false;
    // Connection must include an "upgrade" token, possibly alongside others such as "keep-alive,
    // Upgrade".
    for (const QByteArray &token : request.header("connection").split(','))
        upgrade = upgrade || token.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0;
    const QByteArray key = request.header("sec-websocket-key").trimmed();
    // The key must be valid base64 for exactly 16 bytes. The 400 goes through respond(), which
    // also finishes the request.
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    if (request.method != "GET" || !wantsWebSocket(request) || !upgrade || !decoded || decoded.decoded.size() != 16) {
        respond(HttpResponse::text(400, "Bad WebSocket handshake\n"));
        return false;
    }
    // Other versions get 426 with a header naming the one version supported.
    if (request.header("sec-websocket-version").trimmed() != "13") {
        HttpResponse refused = HttpResponse::text(426, "WebSocket version 13 only\n");
        refused.setHeader("Sec-WebSocket-Version", "13");
        respond(refused);
        return false;
    }
    // The accept value is the base64 SHA-1 of the key as sent, joined with the handshake's fixed
    // GUID.
    const QByteArray accept
        = QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
              .toBase64();
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: "
                    + accept + "\r\n\r\n");
    // The 101 reply bypasses respond(), so the flags are set here: the request is done, keep-alive
    // is off, and onReadyRead now routes bytes to processFrames.
    m_busy = false;
    m_keepAlive = false;
    m_webSocket = true;
    // Frames the client sent right behind its handshake.
    QTimer::singleShot(0, this, &HttpConnection::processFrames);
    return true;
}

bool HttpConnection::sendText(const QByteArray &utf8)
{
    // Opcode 0x1 sends the text as one final frame, without any UTF-8 check.
    if (!isWebSocket())
        return false;
    sendFrame(0x1, utf8);
    return true;
}

void HttpConnection::closeWebSocket(quint16 code, const QByteArray &reason)
{
    if (!isWebSocket())
        return;
    QByteArray payload;
    // The code goes in big-endian order, followed by at most 123 reason bytes, which keeps the
    // payload within the 125-byte limit for control frames; 1000 becomes 0x03 0xE8. Setting
    // m_closing then makes isWebSocket() false.
    payload.append(char(code >> 8)).append(char(code & 0xff)).append(reason.left(123));
    sendFrame(0x8, payload);
    m_closing = true;
    m_socket->disconnectFromHost();
}

void HttpConnection::sendFrame(quint8 opcode, QByteArrayView payload)
{
    // A server's frames are never masked.
    QByteArray frame;
    // The FIN bit plus the opcode: every message goes out as a single frame.
    frame.append(char(0x80 | opcode));
    const qsizetype size = payload.size();
    // Sizes below 126 fit in one byte, sizes up to 65535 use 126 plus two big-endian bytes, and
    // larger ones use 127 plus eight; 300 bytes gives 0x7E 0x01 0x2C.
    if (size < 126) {
        frame.append(char(size));
    } else if (size <= 0xffff) {
        frame.append(char(126)).append(char(size >> 8)).append(char(size & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(size) >> shift) & 0xff));
    }
    frame.append(payload);
    m_socket->write(frame);
}

void HttpConnection::processFrames()
{
    // The page sends nothing but control frames; anything bigger than a heartbeat's worth is
    // read and dropped, and a frame too big to be sane ends the connection.
    constexpr quint64 maxFrameBytes = 64 * 1024;
    // Consumes whole frames from the start of the buffer. It returns to wait whenever the header,
    // extended length, mask or payload is still incomplete, so a frame split across reads is
    // parsed once its last byte arrives.
    while (isWebSocket()) {
        if (m_buffer.size() < 2)
            return;
        const auto byte = [this](qsizetype i) {
            return quint8(m_buffer.at(i));
        };
        const bool fin = byte(0) & 0x80;
        const quint8 opcode = byte(0) & 0x0f;
        const bool masked = byte(1) & 0x80;
        quint64 length = byte(1) & 0x7f;
        qsizetype at = 2;
        // 126 and 127 announce a 16-bit or 64-bit big-endian length that follows.
        if (length == 126 || length == 127) {
            const int bytes = length == 126 ? 2 : 8;
            if (m_buffer.size() < at + bytes)
                return;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | byte(at + i);
            at += bytes;
        }
        // Clients mask every frame and negotiated no extension; control frames are short and whole.
        const bool control = opcode & 0x08;
        // Rejects with 1002 any frame that is unmasked, has an RSV bit set, is a fragmented or
        // over-125-byte control frame, or uses opcode 3 to 7 or one above 10.
        if (!masked || (byte(0) & 0x70) || (control && (!fin || length > 125)) || (opcode > 0x2 && opcode < 0x8)
            || opcode > 0xa) {
            closeWebSocket(1002);
            return;
        }
        // Checked before the payload is waited for, so an oversized length ends the connection at
        // once instead of being buffered.
        if (length > maxFrameBytes) {
            closeWebSocket(1009);
            return;
        }
        // Waits until the 4-byte mask and the whole payload are buffered.
        if (quint64(m_buffer.size()) < at + 4 + length)
            return;
        const QByteArray mask = m_buffer.mid(at, 4);
        QByteArray payload = m_buffer.mid(at + 4, qsizetype(length));
        m_buffer.remove(0, at + 4 + qsizetype(length));
        // Unmasks with the four key bytes in turn.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        if (opcode == 0x8) {
            // Echo the client's code, as the closing handshake asks.
            closeWebSocket(payload.size() >= 2 ? quint16((quint8(payload[0]) << 8) | quint8(payload[1])) : 1000);
            return;
        }
        // A ping gets a pong with the same payload. Text, binary, continuation and pong frames are
        // discarded.
        if (opcode == 0x9)
            sendFrame(0xa, payload);
    }
}

// Closes when keep-alive is off. Otherwise it rearms the idle timer and parses any buffered
// request on the next event-loop turn, not from inside respond().
void HttpConnection::finishResponse()
{
    m_busy = false;
    if (!m_keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    m_idle.start();
    QTimer::singleShot(0, this, &HttpConnection::processBuffer);
}

// Sends a plain-text reason, e.g. fail(431) sends "Request Header Fields Too Large\n" with
// Connection: close. Buffered bytes are then never parsed, because m_closing is set.
void HttpConnection::fail(int status)
{
    HttpResponse r = HttpResponse::text(status, HttpResponse::reasonPhrase(status) + '\n');
    m_socket->write(serialize(r, false));
    m_busy = false;
    m_closing = true;
    m_socket->disconnectFromHost();
}

// Aborts without an answer, discarding unsent data, and schedules deletion. The idle timer fires
// into this method.
void HttpConnection::drop()
{
    m_closing = true;
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

} // namespace brenvox::devserver
