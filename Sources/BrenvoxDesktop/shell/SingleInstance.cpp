#include "shell/SingleInstance.h"

#include "AppConfig.h"
#include "InstanceMessage.h"
#include "LineWebLogin.h"
#include "LoadPolicy.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

bool readFrame(QLocalSocket &socket, QByteArray &buffer, QByteArray &payload, int timeoutMs)
{
    for (;;) {
        switch (takeFrame(buffer, payload)) {
        case FrameStatus::complete:
            return true;
        case FrameStatus::invalid:
            return false;
        case FrameStatus::incomplete:
            break;
        }
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        buffer += socket.readAll();
    }
}

} // namespace

// A later launch talking to us: its connection, the deadline for its message and what it sent so
// far live and die together. The socket is declared first so that it goes last, after the timer
// whose timeout names it.
struct SingleInstance::Peer
{
    std::unique_ptr<QLocalSocket> socket;
    QTimer deadline;
    QByteArray buffer;
};

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    m_peers.clear();
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultSocketPath()
{
    // The runtime folder belongs to the user alone (0700), so nobody else can put a socket there.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        // Qt found none it trusts. Not the shared temporary folder: another user could already
        // listen there under our name and take our links. A private folder in our home instead.
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + AppConfig::bundleId();
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder + u'/' + AppConfig::bundleId() + u".instance"_s;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::Role SingleInstance::settle(const QList<QUrl> &urls, std::chrono::milliseconds timeout,
                                            const ActivationToken &activation)
{
    m_error.clear();
    // Two processes started together must not both find nobody and then remove each other's
    // socket: the check and the takeover happen under a lock. Qt clears the lock of a dead
    // process by itself; without the lock we still go on rather than never starting.
    QLockFile lock(m_socketPath + u".lock"_s);
    lock.tryLock(int(timeout.count()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Delivery delivery = forward(m_socketPath, urls, timeout, activation);
        if (delivery == Delivery::delivered)
            return Role::forwarded;
        if (delivery == Delivery::unacknowledged) {
            m_error = u"另一個 brenvox 正在執行，但沒有回應。"_s;
            return Role::failed;
        }
        if (listen())
            return Role::primary;
        // Another process won the race for the socket; hand our addresses to it instead.
    }
    if (m_error.isEmpty())
        m_error = u"無法建立單一執行個體的通道：%1"_s.arg(m_socketPath);
    return Role::failed;
}

SingleInstance::Delivery SingleInstance::forward(const QString &socketPath, const QList<QUrl> &urls,
                                                 std::chrono::milliseconds timeout, const ActivationToken &activation)
{
    const int ms = int(timeout.count());
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(ms))
        return Delivery::noAnswer;
    socket.write(encodeInstanceMessage(InstanceMessage { urls, activation }));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(ms))
            return Delivery::unacknowledged;
    }
    QByteArray buffer;
    QByteArray payload;
    const bool acknowledged = readFrame(socket, buffer, payload, ms) && parseInstanceReply(payload);
    socket.disconnectFromServer();
    return acknowledged ? Delivery::delivered : Delivery::unacknowledged;
}

bool SingleInstance::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    }
    if (m_server->listen(m_socketPath))
        return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) {
        m_error = u"無法建立單一執行個體的通道：%1"_s.arg(m_server->errorString());
        return false;
    }
    // Nobody answered on it (we just tried), so it is left over from a process that died.
    QLocalServer::removeServer(m_socketPath);
    if (m_server->listen(m_socketPath))
        return true;
    m_error = u"無法建立單一執行個體的通道：%1"_s.arg(m_server->errorString());
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        const quint64 id = ++m_nextPeer;
        auto peer = std::make_unique<Peer>();
        // Ours alone from here, not the server's child as well.
        socket->setParent(nullptr);
        peer->socket.reset(socket);
        connect(socket, &QLocalSocket::disconnected, this, [this, id] { dropPeer(id); });
        connect(socket, &QLocalSocket::readyRead, this, [this, id] {
            if (const auto found = m_peers.find(id); found != m_peers.end())
                onReadyRead(*found->second);
        });
        // A peer that never completes its message does not stay connected.
        peer->deadline.setSingleShot(true);
        connect(&peer->deadline, &QTimer::timeout, this, [this, id, socket] {
            socket->abort();
            dropPeer(id);
        });
        peer->deadline.start(m_peerTimeout);
        Peer &added = *m_peers.emplace(id, std::move(peer)).first->second;
        if (socket->bytesAvailable() > 0)
            onReadyRead(added);
    }
}

void SingleInstance::dropPeer(quint64 id)
{
    QMetaObject::invokeMethod(
        this, [this, id] { m_peers.erase(id); }, Qt::QueuedConnection);
}

void SingleInstance::onReadyRead(Peer &peer)
{
    QLocalSocket *socket = peer.socket.get();
    peer.buffer += socket->readAll();
    QByteArray payload;
    switch (takeFrame(peer.buffer, payload)) {
    case FrameStatus::incomplete:
        return;
    case FrameStatus::invalid:
        socket->abort();
        return;
    case FrameStatus::complete:
        break;
    }
    peer.buffer.clear();
    // One message per connection; anything after it is ignored.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const auto message = parseInstanceMessage(payload);
    if (!message) {
        socket->abort();
        return;
    }
    socket->write(encodeInstanceReply());
    socket->disconnectFromServer();
    receive(message->urls, message->activation);
}

void SingleInstance::receive(const QList<QUrl> &urls, const ActivationToken &activation)
{
    QPointer<SingleInstance> self(this);
    if (!activation.isEmpty()) {
        Q_EMIT activationTokenReceived(activation);
        if (!self)
            return;
    }
    if (urls.isEmpty()) {
        Q_EMIT activationRequested();
        return;
    }
    QList<QUrl> links;
    QList<QUrl> callbacks;
    for (const QUrl &url : urls) {
        if (url.scheme() == urlScheme)
            links.append(url);
        else if (url.scheme() == LineWebLogin::callbackScheme)
            callbacks.append(url);
        // Other schemes are nobody's business here.
    }
    if (!links.isEmpty())
        Q_EMIT appLinksReceived(links);
    for (const QUrl &url : std::as_const(callbacks)) {
        if (!self)
            return;
        Q_EMIT lineCallbackReceived(url);
    }
}

} // namespace brenvox
