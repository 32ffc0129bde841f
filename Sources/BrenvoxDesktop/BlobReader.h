#pragma once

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

// What the page answered for one blob: its content as a data address, or why it could not.
struct BlobAnswer
{
    std::optional<QString> dataUrl;
    QString error; // the page's own error text when dataUrl is absent
};

// Reads a blob that a page holds, as a data address. The page fetches its own blob in the
// isolated world of its main frame (the page's scripts cannot see or forge the way back) and
// hands the result to UserContentController's isolated answer, tagged with a request id that
// only this reader knows. runJavaScript alone cannot wait for the promise this takes.
class BlobReader : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const BlobAnswer &)>;

    explicit BlobReader(UserContentController *content, QObject *parent = nullptr);
    ~BlobReader() override;

    // done runs once with the answer, on a later turn of the event loop. It never runs when the
    // page goes away first or gives no answer within the time limit.
    void read(QWebEnginePage *page, const QString &address, Done done);
    void setTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    int pendingCount() const { return int(m_pending.size()); }

    // The script run in the isolated world (public for tests).
    static QString script(const QString &requestId, const QString &address);

private:
    struct Pending
    {
        QPointer<QWebEnginePage> page;
        Done done;
    };

    void onAnswer(QWebEnginePage *page, const QString &requestId, const QString &payload);
    void forget(const QString &requestId);

    QPointer<UserContentController> m_content;
    QHash<QString, Pending> m_pending;
    std::chrono::milliseconds m_limit = std::chrono::minutes(2);
};

} // namespace brenvox
