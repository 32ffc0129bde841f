#pragma once

#include "workspace/DownloadHandler.h"
#include "workspace/DownloadList.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWebEngineDownloadRequest;

namespace brenvox {

class AlertPresenter;
class LauncherBadge;
class Notifier;

// Shows a finished download to the user.
class FileRevealer
{
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString &filePath) = 0;
};

// Selects the file in the desktop's file manager (org.freedesktop.FileManager1.ShowItems); when
// no file manager answers, opens the folder that holds it instead.
class DesktopFileRevealer : public QObject, public FileRevealer
{
    Q_OBJECT

public:
    using FolderOpener = std::function<void(const QUrl &folder)>;

    // Without a folder opener the desktop's default handler opens the folder.
    explicit DesktopFileRevealer(FolderOpener openFolder = {}, QObject *parent = nullptr);
    void reveal(const QString &filePath) override;

private:
    FolderOpener m_openFolder;
};

// A suggested file name made into a plain name: path separators, "..", control characters and
// leading dots are taken out, so the file can land nowhere but the folder and is never hidden.
// "download" when nothing is left.
QString downloadFileName(const QString &suggested);

// The first of name, "base (1).ext", "base (2).ext"… in folder that neither exists nor is in
// reserved (absolute paths). A name without extension gets "name (1)".
QString freeDownloadPath(const QDir &folder, const QString &name, const QSet<QString> &reserved);

struct DownloadSaverOptions
{
    QString folder; // empty: the user's Downloads folder
    AlertPresenter *alerts = nullptr; // "下載失敗" goes here
    FileRevealer *revealer = nullptr; // finished files are shown here
    // The combined progress of the running downloads goes here.
    LauncherBadge *badge = nullptr;
    // A file that finishes while the workspace is out of view is announced here ("下載完成",
    // whose click reveals it) instead of being revealed at once behind the user's back.
    Notifier *notifier = nullptr;
};

// Saves every download of the workspace and of the viewers in the Downloads folder under a free
// name and reveals it when it is complete. A name is reserved from the moment it is chosen until
// its download ends, on disk as an empty file of ours, so neither a second download of the same
// name nor another program takes it meanwhile (the engine writes beside it and renames its file
// over ours at the end). A failed download leaves nothing of ours behind and "下載失敗" is shown
// with the reason. A page starts only a few downloads without a click of the user.
//
// Chromium retries a broken transfer with a new request object of the same id(): downloads are
// tracked by id, and a request of a known id goes on in the same file.
class DownloadSaver : public DownloadList, public DownloadHandler
{
    Q_OBJECT

public:
    explicit DownloadSaver(DownloadSaverOptions options = {}, QObject *parent = nullptr);
    ~DownloadSaver() override;

    void downloadRequested(QWebEngineDownloadRequest *request) override;

    QString folder() const;
    // Paths chosen for downloads that have not ended yet.
    QSet<QString> reservedPaths() const;

    // How many finished files of this run are remembered for the tray.
    static constexpr int maxRecent = 5;
    QList<DownloadStatus> running() const override;
    // At most maxRecent.
    QStringList recent() const override { return m_recent; }
    void clearRecent() override { m_recent.clear(); }
    // The bytes received of all running downloads over their total (those of unknown size count
    // as nothing yet), 0 to 1; absent when none runs.
    std::optional<double> progress() const;
    void reveal(const QString &path) override;

    // The name under which "下載完成" for the n-th saved file is posted with Notifier::showOwn.
    static QString noticeName(quint64 n);

private:
    // The file that reserves a name: removed on failure only while it is still this one.
    struct FileIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
    };
    static std::optional<FileIdentity> identityOf(const QString &path);

    struct Running
    {
        QString path;
        std::optional<FileIdentity> reservation;
        QPointer<QWebEngineDownloadRequest> request;
        quint64 order = 0;
        qint64 receivedBytes = 0;
        qint64 totalBytes = -1;
    };

    // A free name in the folder, taken on disk; absent when the folder takes no file.
    std::optional<std::pair<QString, FileIdentity>> reserve(const QDir &folder, const QString &name) const;
    void onStateChanged(quint32 id, QWebEngineDownloadRequest *request);
    void onBytesChanged(quint32 id, QWebEngineDownloadRequest *request);
    void finished(const QString &path);
    void fail(const QString &path, const QString &reason);
    void updateProgress();

    DownloadSaverOptions m_options;
    QHash<quint32, Running> m_running;
    quint64 m_started = 0;
    quint64 m_saved = 0;
    QStringList m_recent;
    // What the launcher shows: sent again only on a visible change, not for every packet.
    std::optional<double> m_shownProgress;
};

} // namespace brenvox
