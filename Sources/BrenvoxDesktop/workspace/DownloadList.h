#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace brenvox {

// A running download as the tray lists it.
struct DownloadStatus
{
    QString path;
    qint64 receivedBytes = 0;
    qint64 totalBytes = -1; // -1 while unknown

    // 0 to 100, or absent while the size is unknown.
    std::optional<int> percent() const
    {
        if (totalBytes <= 0)
            return std::nullopt;
        return int(std::clamp<qint64>(receivedBytes * 100 / totalBytes, 0, 100));
    }
};

// The downloads of this run as the tray lists them, without the web engine.
class DownloadList : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The running downloads, oldest first.
    virtual QList<DownloadStatus> running() const = 0;
    // The files saved in this run, newest first.
    virtual QStringList recent() const = 0;
    // A sign-out: the next user does not see what the last one saved.
    virtual void clearRecent() = 0;
    // Shows a saved file in the file manager.
    virtual void reveal(const QString &path) = 0;

Q_SIGNALS:
    void started(const QString &path);
    void saved(const QString &path);
    void failed(const QString &path, const QString &reason);
    // A download started, moved on or ended.
    void progressChanged();
};

} // namespace brenvox
