#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QWebEnginePage;

namespace brenvox {

class UserContentController;

// What the page answered for one blob: its bytes and type, or why it could not.
struct BlobAnswer
{
    std::optional<QByteArray> bytes;
    QString mimeType;
    // Larger than the reader takes: the page was asked to download it instead.
    bool tooLarge = false;
    QString error; // the page's own error text when there are no bytes
};

// Reads a blob that a page holds. The page fetches its own blob in the isolated world of its main
// frame (the page's scripts cannot see or forge the way back) and hands it over in pieces of
// about a megabyte, each to UserContentController's isolated answer, tagged with a request id that
// only this reader knows. Pieces are decoded as they come, so the main thread never parses one
// huge text and only the bytes themselves are held. A blob above the size limit is not read: the
// page downloads it instead. runJavaScript alone cannot wait for the promise this takes.
class BlobReader : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const BlobAnswer &)>;

    static constexpr qint64 defaultMaxBytes = 50 * 1024 * 1024;
    // A multiple of three: every piece is Base64 of its own.
    static constexpr qint64 pieceBytes = 3 * 350 * 1024;

    explicit BlobReader(UserContentController *content, QObject *parent = nullptr);
    ~BlobReader() override;

    // done runs once with the answer, on a later turn of the event loop. It never runs when the
    // page goes away first or gives no answer within the time limit.
    void read(QWebEnginePage *page, const QString &address, Done done);
    void setTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    int pendingCount() const { return int(m_pending.size()); }

    // The script run in the isolated world (public for tests).
    static QString script(const QString &requestId, const QString &address, qint64 maxBytes);

private:
    struct Pending
    {
        QPointer<QWebEnginePage> page;
        Done done;
        QByteArray bytes;
        int nextPiece = 0;
    };

    void onAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload);
    void finish(const QString &requestId, BlobAnswer answer);
    void forget(const QString &requestId);

    QPointer<UserContentController> m_content;
    QHash<QString, Pending> m_pending;
    std::chrono::milliseconds m_limit = std::chrono::minutes(2);
    qint64 m_maxBytes = defaultMaxBytes;
};

} // namespace brenvox
