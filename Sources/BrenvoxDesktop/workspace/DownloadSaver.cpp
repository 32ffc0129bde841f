/*
 * Saves web engine downloads into one folder. Each new request is screened, given a cleaned name
 * that no other file uses, and that name is created on disk as an empty file; the request is then
 * accepted and tracked by id in m_running. The request's byte and state signals update its entry
 * and the combined progress sent to the launcher badge. When a request ends, its entry is dropped
 * and one of two things happens: the file joins the recent list and is announced or revealed, or
 * its reservation is removed and an alert is shown. A request with a known id takes over that
 * entry and its path.
 */
#include "workspace/DownloadSaver.h"

#include "Models.h"
#include "platform/LauncherBadge.h"
#include "platform/Notifier.h"
#include "platform/WorkspaceNotifier.h"
#include "workspace/WorkspacePage.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// kFailed is the alert title for a failed download and kDone the notification title for a finished
// one.
const auto kFailed = u"下載失敗"_s;
const auto kDone = u"下載完成"_s;
// Most file systems allow 255 bytes per name.
constexpr qsizetype kMaxNameBytes = 200;

QString reasonText(QWebEngineDownloadRequest *request)
{
    // Groups engine interrupt reasons into network, disk space, access, server and cancel texts;
    // any other reason falls through to the engine's own text.
    switch (request->interruptReason()) {
    case QWebEngineDownloadRequest::NetworkFailed:
    case QWebEngineDownloadRequest::NetworkDisconnected:
    case QWebEngineDownloadRequest::NetworkTimeout:
    case QWebEngineDownloadRequest::NetworkServerDown:
        return u"網路連線中斷，檔案沒有下載完成。"_s;
    case QWebEngineDownloadRequest::FileNoSpace:
        return u"磁碟空間不足。"_s;
    case QWebEngineDownloadRequest::FileAccessDenied:
        return u"無法寫入下載資料夾。"_s;
    case QWebEngineDownloadRequest::ServerFailed:
    case QWebEngineDownloadRequest::ServerBadContent:
    case QWebEngineDownloadRequest::ServerUnauthorized:
    case QWebEngineDownloadRequest::ServerForbidden:
    case QWebEngineDownloadRequest::ServerUnreachable:
        return u"伺服器無法提供這個檔案。"_s;
    case QWebEngineDownloadRequest::UserCanceled:
        return u"下載已取消。"_s;
    default:
        break;
    }
    const auto engine = request->interruptReasonString();
    // When the engine has no text either, the generic unknown-error message is used.
    return engine.isEmpty() ? unknownErrorMessage() : engine;
}

// Cuts a name that is too long for the file system, keeping its extension.
QString limitLength(const QString &name)
{
    // Measured in UTF-8 bytes, not characters: 100 CJK characters take 300 bytes. The 55 bytes
    // left below 255 also hold any " (n)" counter that freeDownloadPath adds.
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const QFileInfo info(name);
    const auto ext = info.suffix();
    // Example: "report.tar.gz" has suffix "gz", so base is "report.tar" and only that part is cut.
    auto base = ext.isEmpty() ? name : name.chopped(ext.size() + 1);
    const qsizetype room = kMaxNameBytes - (ext.isEmpty() ? 0 : ext.toUtf8().size() + 1);
    while (!base.isEmpty() && base.toUtf8().size() > room)
        base.chop(base.back().isLowSurrogate() && base.size() > 1 ? 2 : 1);
    // When the extension alone fills the room, base ends up empty and the empty result makes
    // downloadFileName fall back to "download".
    return ext.isEmpty() || base.isEmpty() ? base : base + u'.' + ext;
}

} // namespace

QString downloadFileName(const QString &suggested)
{
    QString name;
    name.reserve(suggested.size());
    const auto codePoints = suggested.toUcs4();
    // Works on code points, so a character outside the BMP is kept or dropped whole.
    for (const char32_t c : codePoints) {
        // Format characters are invisible: a right-to-left override shows "invoice\u202Efdp.sh"
        // as "invoicehs.pdf", and zero-width ones make two names look alike.
        const auto category = QChar::category(c);
        if (c == U'/' || c == U'\\' || category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_Surrogate)
            continue;
        name.append(QChar::fromUcs4(c));
    }
    // Every run of dots shrinks: "..." becomes "." and "...." disappears.
    while (name.contains(u".."_s))
        name.remove(u".."_s);
    // Dots and white space in any order: ". .bashrc" must not become ".bashrc".
    const auto leading = [](const QString &text) {
        return !text.isEmpty() && (text.front() == u'.' || text.front().isSpace());
    };
    while (leading(name))
        name.remove(0, 1);
    name = limitLength(name.trimmed());
    // Checked again after trimming and cutting.
    while (leading(name))
        name.remove(0, 1);
    // Example: "../../.." loses its slashes, then its dot pairs, leaving nothing, so "download" is
    // returned.
    return name.isEmpty() ? u"download"_s : name;
}

QString freeDownloadPath(const QDir &folder, const QString &name, const QSet<QString> &reserved)
{
    // Same base/extension split as limitLength: "a.tar.gz" is tried next as "a.tar (1).gz".
    const auto ext = QFileInfo(name).suffix();
    const auto base = ext.isEmpty() ? name : name.chopped(ext.size() + 1);
    auto candidate = folder.absoluteFilePath(name);
    // Tries report.pdf, report (1).pdf, report (2).pdf and so on, and stops only at a path that is
    // neither reserved nor on disk.
    for (int n = 1;; ++n) {
        if (!reserved.contains(candidate) && !QFileInfo::exists(candidate))
            return candidate;
        QString next = base + u" ("_s + QString::number(n) + u')';
        if (!ext.isEmpty())
            next += u'.' + ext;
        candidate = folder.absoluteFilePath(next);
    }
}

DesktopFileRevealer::DesktopFileRevealer(FolderOpener openFolder, QObject *parent)
    : QObject(parent)
    , m_openFolder(std::move(openFolder))
{
    if (!m_openFolder)
        m_openFolder = [](const QUrl &folder) {
            QDesktopServices::openUrl(folder);
        };
}

void DesktopFileRevealer::reveal(const QString &filePath)
{
    const QFileInfo info(filePath);
    const auto folder = QUrl::fromLocalFile(info.absolutePath());
    auto message = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                                  u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    // ShowItems takes a list of file URIs and a startup id, here left empty.
    message << QStringList { QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) } << QString();
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus, the folder opens at once.
    if (!bus.isConnected()) {
        m_openFolder(folder);
        return;
    }
    // An error reply or the 5000 ms timeout both end in isError, and the folder opens instead.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (call->isError())
            m_openFolder(folder);
    });
}

DownloadSaver::DownloadSaver(DownloadSaverOptions options, QObject *parent)
    : DownloadList(parent)
    , m_options(std::move(options))
{
}

DownloadSaver::~DownloadSaver() = default;

QString DownloadSaver::folder() const
{
    // A configured folder wins; otherwise the platform's Downloads location; otherwise
    // ~/Downloads.
    if (!m_options.folder.isEmpty())
        return m_options.folder;
    auto path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty())
        path = QDir::home().filePath(u"Downloads"_s);
    return path;
}

QSet<QString> DownloadSaver::reservedPaths() const
{
    QSet<QString> paths;
    for (const auto &r : m_running)
        paths.insert(r.path);
    return paths;
}

void DownloadSaver::downloadRequested(QWebEngineDownloadRequest *request)
{
    const auto id = request->id();
    QString path;
    // A retry: the entry now follows the new request, so the old request's signals fail the
    // request check in the handlers and are ignored.
    if (const auto it = m_running.find(id); it != m_running.end()) {
        // Chromium's retry of a broken transfer: same download, same file.
        path = it->path;
        it->request = request;
    } else {
        // A page that floods downloads without a click of the user gets no more of them.
        if (auto *page = qobject_cast<WorkspacePage *>(request->page()); page && !page->admit(OpenKind::download)) {
            request->cancel();
            return;
        }
        const QDir dir(folder());
        if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
            request->cancel();
            // No path exists yet, so the failure is reported with an empty path.
            fail(QString(), u"無法建立下載資料夾。"_s);
            return;
        }
        const auto reserved = reserve(dir, downloadFileName(request->suggestedFileName()));
        if (!reserved) {
            request->cancel();
            fail(QString(), u"無法寫入下載資料夾。"_s);
            return;
        }
        path = reserved->first;
        // ++m_started gives each download a rising order, which running() sorts by; the total
        // starts as unknown (-1).
        m_running.insert(id, Running { path, reserved->second, request, ++m_started, 0, -1 });
    }
    const QFileInfo info(path);
    // The engine is pointed at exactly the reserved folder and name.
    request->setDownloadDirectory(info.absolutePath());
    request->setDownloadFileName(info.fileName());
    // Connected on each request object, retries included; the captured id and request let the
    // handlers tell a replaced request from the current one.
    connect(request, &QWebEngineDownloadRequest::stateChanged, this,
            [this, id, request] { onStateChanged(id, request); });
    connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, this,
            [this, id, request] { onBytesChanged(id, request); });
    connect(request, &QWebEngineDownloadRequest::totalBytesChanged, this,
            [this, id, request] { onBytesChanged(id, request); });
    // Decided here: the request is gone once this handler returns.
    request->accept();
    Q_EMIT started(path);
    // Publishes the new entry's bytes and progress at once, before any signal from the engine
    // arrives.
    onBytesChanged(id, request);
}

std::optional<DownloadSaver::FileIdentity> DownloadSaver::identityOf(const QString &path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a symlink, a folder or any other non-regular file gives no
    // identity.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity { quint64(info.st_dev), quint64(info.st_ino) };
}

std::optional<std::pair<QString, DownloadSaver::FileIdentity>> DownloadSaver::reserve(const QDir &folder,
                                                                                      const QString &name) const
{
    QSet<QString> taken = reservedPaths();
    // Another program may take a free name between the look and the creation: then the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = freeDownloadPath(folder, name, taken);
        QFile file(path);
        // NewOnly fails when the file exists, so the check and the creation are one step.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            if (const auto identity = identityOf(path))
                return std::pair { path, *identity };
            return std::nullopt;
        }
        // A failure for any reason other than an existing file, such as no write permission, ends
        // the search.
        if (!QFileInfo::exists(path))
            return std::nullopt;
        // An existing name is added to taken, so freeDownloadPath moves on to the next counter;
        // after 100 names the search gives up.
        taken.insert(path);
    }
    return std::nullopt;
}

void DownloadSaver::onBytesChanged(quint32 id, QWebEngineDownloadRequest *request)
{
    const auto it = m_running.find(id);
    if (it == m_running.end() || it->request != request)
        return;
    it->receivedBytes = request->receivedBytes();
    // A total of 0 or less is stored as -1, meaning unknown.
    it->totalBytes = request->totalBytes() > 0 ? request->totalBytes() : -1;
    updateProgress();
}

QList<DownloadStatus> DownloadSaver::running() const
{
    QList<std::pair<quint64, DownloadStatus>> ordered;
    for (const auto &r : m_running)
        ordered.append({ r.order, DownloadStatus { r.path, r.receivedBytes, r.totalBytes } });
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<DownloadStatus> out;
    for (const auto &[order, status] : ordered)
        out.append(status);
    return out;
}

std::optional<double> DownloadSaver::progress() const
{
    if (m_running.isEmpty())
        return std::nullopt;
    qint64 received = 0;
    qint64 total = 0;
    for (const auto &r : m_running) {
        if (r.totalBytes <= 0)
            continue;
        // Example: A at 50 of 100 and B of unknown size give 50/100 = 0.5. When only downloads of
        // unknown size run, the result is 0.0, not absent.
        received += std::min(r.receivedBytes, r.totalBytes);
        total += r.totalBytes;
    }
    return total > 0 ? double(received) / double(total) : 0.0;
}

void DownloadSaver::updateProgress()
{
    const auto now = progress();
    // The list signal fires on every call; only the badge is rate-limited.
    Q_EMIT progressChanged();
    if (!m_options.badge)
        return;
    // Chromium reports every few kilobytes; the launcher needs a whole percent to see a change.
    const bool changed = now.has_value() != m_shownProgress.has_value()
        || (now && (std::abs(*now - *m_shownProgress) >= 0.01 || (*now == 1.0 && *m_shownProgress != 1.0)));
    if (!changed)
        return;
    m_shownProgress = now;
    m_options.badge->setProgress(now);
}

void DownloadSaver::reveal(const QString &path)
{
    if (m_options.revealer)
        m_options.revealer->reveal(path);
}

QString DownloadSaver::noticeName(quint64 n)
{
    return u"download-"_s + QString::number(n);
}

void DownloadSaver::finished(const QString &path)
{
    m_recent.prepend(path);
    // Keeps the maxRecent newest paths, newest first.
    while (m_recent.size() > maxRecent)
        m_recent.removeLast();
    const quint64 n = ++m_saved;
    bool announced = false;
    if (Notifier *notifier = m_options.notifier; notifier && !notifier->isWorkspaceVisible()) {
        // Through the QPointer, a click after the saver is destroyed does nothing.
        const QPointer<DownloadSaver> self(this);
        OwnNotification notice { kDone, QFileInfo(path).fileName(), false, [self, path] {
                                    if (self)
                                        self->reveal(path);
                                } };
        // If showOwn reports that nothing was shown, the file is revealed at once below.
        announced = notifier->showOwn(noticeName(n), notice);
    }
    // In view, or nobody to announce it: shown in the file manager at once, as always.
    if (!announced)
        reveal(path);
    Q_EMIT saved(path);
}

void DownloadSaver::onStateChanged(quint32 id, QWebEngineDownloadRequest *request)
{
    const auto it = m_running.find(id);
    // A request that a retry has replaced no longer speaks for the download.
    if (it == m_running.end() || it->request != request)
        return;
    const auto state = request->state();
    if (state != QWebEngineDownloadRequest::DownloadCompleted && state != QWebEngineDownloadRequest::DownloadCancelled
        && state != QWebEngineDownloadRequest::DownloadInterrupted)
        return;
    // Copied before erase, which invalidates the iterator.
    const auto path = it->path;
    const auto reservation = it->reservation;
    m_running.erase(it);
    // The ended download leaves the progress before the file is announced or the failure is shown.
    updateProgress();
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        finished(path);
        return;
    }
    // Only our own reservation goes; the engine removes its partial file itself.
    if (reservation && identityOf(path) == reservation)
        QFile::remove(path);
    fail(path, reasonText(request));
}

void DownloadSaver::fail(const QString &path, const QString &reason)
{
    // The alert is optional; the failed signal is always emitted.
    if (m_options.alerts)
        m_options.alerts->showAlert(kFailed, reason);
    Q_EMIT failed(path, reason);
}

} // namespace brenvox
