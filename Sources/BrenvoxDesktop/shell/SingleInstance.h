#pragma once

#include "InstanceMessage.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace brenvox {

// One `brenvox` per user. The first process listens on a local socket in the user's runtime
// folder that only this user can open; a later process hands its addresses there and exits.
//
// settle(), under a lock file next to the socket:
//           connect to the socket → a first instance answered: deliver, `forwarded`.
//           no answer (absent or stale socket) → remove it, listen: `primary`.
//           an instance took the socket meanwhile → deliver to it: `forwarded`.
//           connected but the delivery was not acknowledged → `failed` (never steal a live socket).
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { primary, forwarded, failed };

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The per-user socket of this app: in the user's runtime folder, named after the bundle id.
    static QString defaultSocketPath();

    // Blocks briefly (before the event loop runs, nothing else is waiting). `timeout` bounds each
    // step of the delivery.
    Role settle(const QList<QUrl> &urls, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                const ActivationToken &activation = {});

    enum class Delivery { delivered, noAnswer, unacknowledged };
    // Only the delivery half of settle(); needs no application object, so a process that merely
    // forwards never touches the display. `activation` is the launcher's token for the window.
    static Delivery forward(const QString &socketPath, const QList<QUrl> &urls,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5),
                            const ActivationToken &activation = {});

    QString socketPath() const { return m_socketPath; }
    // How long a later launch may take to send its message before it is dropped.
    void setPeerTimeout(std::chrono::milliseconds timeout) { m_peerTimeout = timeout; }
    // The later launches connected now.
    int peerCount() const { return int(m_peers.size()); }
    bool isListening() const;
    // Why settle() failed, for the start-up message.
    QString errorString() const { return m_error; }

public Q_SLOTS:
    // Routes addresses as if a later launch had sent them: the first process passes its own
    // command line here once the event loop runs, so a link that started the app is not lost.
    void receive(const QList<QUrl> &urls, const ActivationToken &activation = {});

Q_SIGNALS:
    // The launcher's token of a later launch, before the signals below that may bring the window
    // forward with it; not emitted when the launch brought none.
    void activationTokenReceived(const brenvox::ActivationToken &activation);
    // A later launch without addresses: bring the main window forward.
    void activationRequested();
    // brenvox:// deep links, in the order given; start-up routes them.
    void appLinksReceived(const QList<QUrl> &links);
    // brenvox-desktop:// callbacks (LINE Login), each on its own.
    void lineCallbackReceived(const QUrl &url);

private:
    struct Peer;

    bool listen();
    void onNewConnection();
    void onReadyRead(Peer &peer);
    // Drops the peer from the event loop: it may be in a signal of its own socket or timer.
    void dropPeer(quint64 id);

    const QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QString m_error;
    std::chrono::milliseconds m_peerTimeout = std::chrono::seconds(10);
    std::map<quint64, std::unique_ptr<Peer>> m_peers;
    quint64 m_nextPeer = 0;
};

} // namespace brenvox
