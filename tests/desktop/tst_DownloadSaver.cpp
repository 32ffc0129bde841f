// Downloads saved by the real engine over the loopback server into a scratch Downloads
// folder: free names, names reserved while a download runs, hostile names, broken transfers,
// the launcher's progress while they run, and "下載完成" for a file that finishes out of view.

#include "DesktopFakes.h"
#include "SettingsKeys.h"
#include "TestNotificationService.h"
#include "TestSupport.h"
#include "WebTestHarness.h"
#include "platform/LauncherBadgeLinux.h"
#include "platform/Notifier.h"
#include "platform/WorkspaceNotifier.h"
#include "shell/StatusBar.h"
#include "workspace/DownloadSaver.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace brenvox::test;

namespace {

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public Q_SLOTS:
    // Exported through ExportAllSlots, so the revealer's ShowItems call lands here. Each URI list
    // is appended for the test to compare with the file's encoded URL, and the startup id is
    // ignored.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }

public:
    QStringList shown;
};

// Records the Unity launcher updates that speak of progress.
class ProgressListener : public QObject
{
    Q_OBJECT

public:
    // (visible, progress) of each update, in order.
    QList<std::pair<bool, double>> updates;

public Q_SLOTS:
    // Connected to the launcher entry's Update signal. Only updates that carry progress-visible
    // are kept, each paired with its progress value, which reads as 0 when the key is absent.
    void update(const QString &, const QVariantMap &properties)
    {
        if (properties.contains(u"progress-visible"_qs))
            updates.append(
                { properties.value(u"progress-visible"_qs).toBool(), properties.value(u"progress"_qs).toDouble() });
    }
};

// Plain HTTP whose answers the test writes piece by piece: a download that stays half done until
// the test says, then completes or breaks off.
class TrickleServer : public QObject
{
    Q_OBJECT

public:
    // Binds to a free loopback port. url() builds addresses from that port, so it is only
    // meaningful after this returns true.
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &TrickleServer::accept);
        return m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_qs.arg(m_server.serverPort()).arg(path));
    }
    // The connection that asked for `path` (the latest one), once its request head is in.
    QTcpSocket *socket(const QString &path) const { return m_asked.value(path); }
    // Paths whose later requests (the engine's retries) are closed at once.
    QStringList refused;

private:
    // Takes every pending connection. It reads once straight away because request bytes may
    // already have arrived before readyRead was connected.
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            read(socket);
        }
    }
    void read(QTcpSocket *socket)
    {
        // Bytes gather per socket until the blank line that ends a request head. The buffer is
        // then cleared, so a later request on the same kept-alive connection starts clean.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The request line reads like "GET /one HTTP/1.1", so the second space-separated field is
        // the path, query included. A head with no space gives an empty path.
        const auto path = QString::fromLatin1(buffer.split(' ').value(1));
        buffer.clear();
        // Set by a test only after it has the first connection for a path, so from then on only
        // later requests, the engine's retries, are cut off.
        if (refused.contains(path)) {
            socket->abort();
            return;
        }
        // Replacing the entry makes socket(path) follow the latest request for that path. QPointer
        // turns null if the socket object is deleted.
        m_asked.insert(path, socket);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, QPointer<QTcpSocket>> m_asked;
};

// The tray menu's download lines as the tray would list them.
QStringList downloadLines(DownloadSaver *saver, QMenu *menu)
{
    StatusBar bar(nullptr, nullptr, nullptr, nullptr);
    bar.setDownloads(saver);
    bar.addDownloadItems(menu);
    QStringList lines;
    for (QAction *action : menu->actions())
        lines.append(action->isSeparator() ? u"-"_qs : action->text());
    return lines;
}

// The name goes in unescaped, so hostile names such as ../../x reach the saver exactly as written.
QByteArray attachment(const QByteArray &name)
{
    return "attachment; filename=\"" + name + "\"";
}

// Creates or overwrites the file with a few bytes so that its name counts as taken.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("taken");
}

} // namespace

// init() gives every test a fresh scratch folder, saver, web harness and loaded page. A test that
// builds its own saver hands the profile back to m_saver before it returns.
class tst_DownloadSaver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fileName_data();
    void fileName();
    void freePath_data();
    void freePath();

    void takenNamesGiveTheNextFreeOne();
    void sameNameStartedTogetherGivesTwoFiles();
    void hostileSuggestedNameStaysInside();
    void anotherProgramsFileIsNeverTouched_data();
    void anotherProgramsFileIsNeverTouched();
    void brokenTransferFailsAndLeavesNothing();
    void missingFolderIsCreated();

    void revealerAsksTheFileManager();
    void revealerFallsBackToTheFolder();

    void progressWhileDownloadsRun();
    void signOutEndsRunningDownloads();
    void finishedOutOfViewIsAnnounced_data();
    void finishedOutOfViewIsAnnounced();

private:
    // Starts a download of `path` on the server in a page and returns the request's id.
    void download(const QString &path);
    // Hidden files are listed too and the list is sorted by name, so a leftover partial or dot
    // file shows up and comparisons do not depend on directory order.
    QStringList files() const;

    std::unique_ptr<HttpsTestServer> m_server;
    std::unique_ptr<WebHarness> m_web;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    RecordingAlerts m_alerts;
    RecordingRevealer m_revealer;
    std::unique_ptr<DownloadSaver> m_saver;
    WorkspacePage *m_page = nullptr;
};

// One server for the whole class. Each test adds its own routes to it.
void tst_DownloadSaver::initTestCase()
{
    // Plain HTTP: a download that needs a connection of its own cannot ask a page about the
    // test certificate, and parallel downloads need more than the page's connection.
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY(m_server->listen(HttpsTestServer::Transport::plainHttp));
    serveHtml(*m_server, u"/"_s, "<!doctype html><title>home</title><p>home</p>");
}

// The saver is installed as the profile's download handler before the page loads, so every
// download in a test goes through it and into m_folder.
void tst_DownloadSaver::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->filePath(u"Downloads"_s);
    QDir().mkpath(m_folder);
    m_alerts = {};
    m_revealer = {};
    m_saver = std::make_unique<DownloadSaver>(DownloadSaverOptions { m_folder, &m_alerts, &m_revealer });
    m_web = std::make_unique<WebHarness>();
    m_web->profiles->setDownloadHandler(m_saver.get());
    m_page = m_web->newPage();
    QVERIFY(WebHarness::load(m_page, m_server->url(u"/"_s)));
}

// Tears down in reverse order: pages and profiles first, so no download still refers to the saver,
// then the saver, then the scratch folder.
void tst_DownloadSaver::cleanup()
{
    m_page = nullptr;
    m_web.reset();
    m_saver.reset();
    m_dir.reset();
}

void tst_DownloadSaver::download(const QString &path)
{
    m_page->download(m_server->url(path));
}

QStringList tst_DownloadSaver::files() const
{
    return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Examples of the cleaning: "/etc/passwd" becomes "etcpasswd" because separators are dropped, not
// replaced; ". .bashrc" loses the leading dots and spaces; names left empty or made only of dots
// fall back to "download".
void tst_DownloadSaver::fileName_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"report.pdf"_s << u"report.pdf"_s;
    QTest::newRow("empty") << QString() << u"download"_s;
    QTest::newRow("climbing out") << u"../../x"_s << u"x"_s;
    QTest::newRow("absolute") << u"/etc/passwd"_s << u"etcpasswd"_s;
    QTest::newRow("backslashes") << u"..\\..\\x.txt"_s << u"x.txt"_s;
    QTest::newRow("hidden") << u".bashrc"_s << u"bashrc"_s;
    QTest::newRow("only dots") << u"..."_s << u"download"_s;
    QTest::newRow("control characters") << u"a\nb\tc\x01.txt"_s << u"abc.txt"_s;
    QTest::newRow("dots hidden by separators") << u"./.ssh/id"_s << u"sshid"_s;
    QTest::newRow("chinese") << u"訂單 報表.csv"_s << u"訂單 報表.csv"_s;
    QTest::newRow("hidden behind a space") << u". .bashrc"_s << u"bashrc"_s;
    QTest::newRow("hidden behind spaces and dots") << u" . . .profile"_s << u"profile"_s;
    // Invisible format characters: the first one makes "invoice\u202Efdp.sh" look like a PDF.
    QTest::newRow("right-to-left override") << u"invoice\u202Efdp.sh"_s << u"invoicefdp.sh"_s;
    QTest::newRow("embeddings and isolates")
        << u"\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069.txt"_s << u"abcdefg.txt"_s;
    // The trailing U+FEFF after the extension is removed as well, so "pdf.pdf" keeps a clean
    // ending.
    QTest::newRow("zero-width and marks") << u"\u200Bp\u200Cd\u200Df\u200E\u200F.pdf\uFEFF"_s << u"pdf.pdf"_s;
    // U+E0001 is a surrogate pair in QString, and both halves must go together.
    QTest::newRow("a format character outside the basic plane") << u"a\U000E0001b.txt"_s << u"ab.txt"_s;
    QTest::newRow("format characters hiding a leading dot") << u"\u200B.bashrc"_s << u"bashrc"_s;
}

void tst_DownloadSaver::fileName()
{
    QFETCH(QString, suggested);
    QFETCH(QString, expected);
    QCOMPARE(downloadFileName(suggested), expected);
}

// Each row creates the existing files and reserves paths that have no file. For example, with
// a.txt on disk and a (1).txt reserved, the next free name is a (2).txt. For a.tar.gz the counter
// goes before the last suffix only, giving a.tar (1).gz.
void tst_DownloadSaver::freePath_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("reserved");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << QStringList() << u"a.txt"_s << u"a.txt"_s;
    QTest::newRow("two taken") << QStringList { u"a.txt"_s, u"a (1).txt"_s } << QStringList() << u"a.txt"_s
                               << u"a (2).txt"_s;
    QTest::newRow("report") << QStringList { u"report.pdf"_s } << QStringList() << u"report.pdf"_s
                            << u"report (1).pdf"_s;
    QTest::newRow("no extension") << QStringList { u"README"_s } << QStringList() << u"README"_s << u"README (1)"_s;
    QTest::newRow("last extension only") << QStringList { u"a.tar.gz"_s } << QStringList() << u"a.tar.gz"_s
                                         << u"a.tar (1).gz"_s;
    QTest::newRow("reserved counts as taken")
        << QStringList { u"a.txt"_s } << QStringList { u"a (1).txt"_s } << u"a.txt"_s << u"a (2).txt"_s;
}

void tst_DownloadSaver::freePath()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, reserved);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QDir dir(m_folder);
    for (const auto &f : existing)
        touch(dir.filePath(f));
    QSet<QString> reservedPaths;
    // Reserved paths are compared in absolute form, matching the absolute path freeDownloadPath
    // returns.
    for (const auto &r : reserved)
        reservedPaths.insert(dir.absoluteFilePath(r));
    QCOMPARE(freeDownloadPath(dir, name, reservedPaths), dir.absoluteFilePath(expected));
}

// With a.txt and a (1).txt already present, the download must land at a (2).txt with its own
// bytes. It must then be revealed once and leave no reservation behind.
void tst_DownloadSaver::takenNamesGiveTheNextFreeOne()
{
    touch(QDir(m_folder).filePath(u"a.txt"_s));
    touch(QDir(m_folder).filePath(u"a (1).txt"_s));
    serveStatic(*m_server, u"/a"_s, 200, "text/plain", "new content",
                { { "Content-Disposition", attachment("a.txt") } });
    QSignalSpy saved(m_saver.get(), &DownloadSaver::saved);
    download(u"/a"_s);
    QVERIFY(saved.wait(20000));
    const auto path = QDir(m_folder).absoluteFilePath(u"a (2).txt"_s);
    QCOMPARE(saved.first().first().toString(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new content"));
    QCOMPARE(m_revealer.revealed, QStringList { path });
    QVERIFY(m_saver->reservedPaths().isEmpty());
}

void tst_DownloadSaver::sameNameStartedTogetherGivesTwoFiles()
{
    // Both answers are held back until both downloads have asked for a name; then each body
    // follows in two parts, so neither file is complete while the other one is chosen.
    const QByteArray first(200000, 'A');
    const QByteArray second(200000, 'B');
    QList<HttpResponder> waiting;
    QList<QByteArray> bodies { first, second };
    // The responder is called once per request. The first call only parks its responder, and the
    // second releases both, so neither body starts before both names are chosen.
    m_server->route(u"/same"_s, [&](const HttpRequest &, HttpResponder out) {
        waiting.append(out);
        if (waiting.size() < 2)
            return;
        for (int i = 0; i < 2; ++i)
            waiting[i].respondAfter(
                300, 200, bodies[i],
                { { "Content-Type", "application/pdf" }, { "Content-Disposition", attachment("report.pdf") } });
    });
    // started fires when the saver has picked a path, so both must start before either finishes
    // for reservations to matter.
    QSignalSpy started(m_saver.get(), &DownloadSaver::started);
    QSignalSpy saved(m_saver.get(), &DownloadSaver::saved);
    // Two addresses (the HTTP cache holds back a second request for one address until the
    // first is complete) from two pages (the engine holds back a page's second automatic
    // download).
    auto *other = m_web->newPage();
    QVERIFY(WebHarness::load(other, m_server->url(u"/"_s)));
    const auto same = m_server->url(u"/same"_s).toString();
    m_page->download(QUrl(same + u"?1"_s));
    other->download(QUrl(same + u"?2"_s));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);
    // The second chooser sees report.pdf reserved though not yet on disk and takes report (1).pdf.
    // Which body ends up in which file is not fixed, so the contents are compared as a set.
    QCOMPARE(files(), (QStringList { u"report (1).pdf"_s, u"report.pdf"_s }));
    QSet<QByteArray> contents;
    for (const auto &name : files()) {
        QFile file(QDir(m_folder).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        contents.insert(file.readAll());
    }
    QCOMPARE(contents, (QSet<QByteArray> { first, second }));
    QVERIFY(m_alerts.alerts.isEmpty());
}

// ../../x must end up inside m_folder with a name that does not start with a dot, and nothing may
// appear in the scratch root above it.
void tst_DownloadSaver::hostileSuggestedNameStaysInside()
{
    serveStatic(*m_server, u"/x"_s, 200, "application/octet-stream", "payload",
                { { "Content-Disposition", attachment("../../x") } });
    QSignalSpy saved(m_saver.get(), &DownloadSaver::saved);
    download(u"/x"_s);
    QVERIFY(saved.wait(20000));
    const QFileInfo info(saved.first().first().toString());
    QCOMPARE(info.absolutePath(), QDir(m_folder).absolutePath());
    QVERIFY(!info.fileName().startsWith(QLatin1Char('.')));
    QVERIFY(info.exists());
    // The scratch root holds only the Downloads folder, so any file found here would have escaped
    // it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

void tst_DownloadSaver::anotherProgramsFileIsNeverTouched_data()
{
    QTest::addColumn<bool>("completes"); // or is cancelled by a sign-out
    QTest::newRow("the download completes") << true;
    QTest::newRow("the download is cancelled") << false;
}

void tst_DownloadSaver::anotherProgramsFileIsNeverTouched()
{
    // While a download runs, another program writes a file of the name it saw free.
    QFETCH(bool, completes);
    // The trickle server holds the body at 1000 of 4000 bytes, so the download stays running while
    // the other program acts.
    TrickleServer trickle;
    QVERIFY(trickle.listen());
    QSignalSpy started(m_saver.get(), &DownloadSaver::started);
    m_page->download(trickle.url(u"/long"_s));
    QTRY_VERIFY_WITH_TIMEOUT(trickle.socket(u"/long"_s), 20000);
    trickle.socket(u"/long"_s)
        ->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: 4000\r\nCache-Control: no-store\r\n"
                "Content-Disposition: attachment; filename=\"long.bin\"\r\n\r\n"
                + QByteArray(1000, 'l'));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
    const auto ours = started.first().first().toString();
    QTRY_VERIFY_WITH_TIMEOUT(m_saver->progress() > 0.0, 20000);

    QFile theirs(QDir(m_folder).filePath(u"long.bin"_s));
    // NewOnly refuses to open an existing file. wrote is therefore false when the saver already
    // holds a file at long.bin, and then there is nothing foreign to protect.
    const bool wrote = theirs.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (wrote) {
        theirs.write("another program's file");
        theirs.close();
    }

    if (completes) {
        QSignalSpy saved(m_saver.get(), &DownloadSaver::saved);
        // The remaining 3000 bytes make up the promised 4000 and complete the download. The saved
        // file must hold exactly those bytes, wherever the saver put it.
        trickle.socket(u"/long"_s)->write(QByteArray(3000, 'l'));
        QVERIFY(saved.wait(20000));
        QFile file(saved.first().first().toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(4000, 'l'));
    } else {
        // The pages go with the old profile, so the pointer is cleared before renew.
        m_page = nullptr;
        m_web->profiles->renew(m_web->releasePages());
        QTRY_COMPARE_WITH_TIMEOUT(m_saver->running().size(), 0, 20000);
        // Only what belonged to the download went.
        QTRY_COMPARE(files(), wrote ? QStringList { u"long.bin"_s } : QStringList {});
        // The download's own path must be gone after cancelling, unless it is the very file the
        // other program wrote.
        QVERIFY(!QFileInfo::exists(ours) || (wrote && ours == theirs.fileName()));
    }
    // In both branches the other program's content must survive unchanged.
    if (wrote) {
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        QCOMPARE(theirs.readAll(), QByteArray("another program's file"));
    }
}

void tst_DownloadSaver::brokenTransferFailsAndLeavesNothing()
{
    // The head promises 4 MB; the connection closes after 64 kB.
    m_server->route(u"/broken"_s, [](const HttpRequest &, HttpResponder out) {
        // The head promises 4 MB, but only 64 kB of body are sent before the connection is closed.
        out.respondTruncated(200, QByteArray(64 * 1024, 'x'), 4 * 1024 * 1024);
    });
    QSignalSpy failed(m_saver.get(), &DownloadSaver::failed);
    QSignalSpy saved(m_saver.get(), &DownloadSaver::saved);
    download(u"/broken"_s);
    // The failure gives exactly one alert with the 下載失敗 title and a non-empty text. QTRY on the
    // file list allows the partial file to be removed after the signal.
    QVERIFY(failed.wait(30000));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(m_alerts.alerts.size(), 1);
    QCOMPARE(m_alerts.alerts.first().first, u"下載失敗"_s);
    QVERIFY(!m_alerts.alerts.first().second.isEmpty());
    // No partial file, and the name is free again.
    QTRY_COMPARE(files(), QStringList());
    QVERIFY(m_saver->reservedPaths().isEmpty());
    QVERIFY(m_revealer.revealed.isEmpty());
}

// home/Downloads does not exist when the saver is made, and the download must be saved there all
// the same. The suggested name is not checked; only the folder is.
void tst_DownloadSaver::missingFolderIsCreated()
{
    const auto nested = m_dir->filePath(u"home/Downloads"_s);
    DownloadSaver saver(DownloadSaverOptions { nested, &m_alerts, &m_revealer });
    m_web->profiles->setDownloadHandler(&saver);
    serveStatic(*m_server, u"/empty-name"_s, 200, "application/octet-stream", "bytes");
    QSignalSpy saved(&saver, &DownloadSaver::saved);
    download(u"/empty-name"_s);
    QVERIFY(saved.wait(20000));
    QCOMPARE(QFileInfo(saved.first().first().toString()).absolutePath(), QDir(nested).absolutePath());
    // The shared saver is restored so the profile does not keep pointing at this local saver once
    // it goes out of scope.
    m_web->profiles->setDownloadHandler(m_saver.get());
}

// A fake FileManager1 is registered on the session bus. reveal must call ShowItems with the file's
// fully encoded URL, where the Chinese name and the space are percent-encoded, and must never use
// the folder callback.
void tst_DownloadSaver::revealerAsksTheFileManager()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        BRENVOX_SKIP_OUTSIDE_RIG("no session bus");
    FakeFileManager manager;
    QVERIFY(bus.registerObject(u"/org/freedesktop/FileManager1"_s, &manager, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(u"org.freedesktop.FileManager1"_s));
    QList<QUrl> folders;
    DesktopFileRevealer revealer([&](const QUrl &folder) { folders.append(folder); });
    const auto path = QDir(m_folder).filePath(u"報表 1.csv"_s);
    touch(path);
    revealer.reveal(path);
    QTRY_COMPARE(manager.shown.size(), 1);
    QCOMPARE(manager.shown.first(), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QVERIFY(folders.isEmpty());
    // Unregistering leaves no file manager on the bus, which revealerFallsBackToTheFolder relies
    // on.
    bus.unregisterService(u"org.freedesktop.FileManager1"_s);
    bus.unregisterObject(u"/org/freedesktop/FileManager1"_s);
}

// With no file manager answering, the revealer calls its callback with the URL of the file's
// folder. QTRY leaves time for an asynchronous D-Bus failure to arrive first.
void tst_DownloadSaver::revealerFallsBackToTheFolder()
{
    QList<QUrl> folders;
    DesktopFileRevealer revealer([&](const QUrl &folder) { folders.append(folder); });
    const auto path = QDir(m_folder).filePath(u"a.txt"_s);
    touch(path);
    revealer.reveal(path);
    QTRY_COMPARE_WITH_TIMEOUT(folders.size(), 1, 10000);
    QCOMPARE(folders.first(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void tst_DownloadSaver::progressWhileDownloadsRun()
{
    // A named connection of its own listens for the launcher entry's Update signal, while a real
    // LauncherBadgeLinux sends progress updates on the session bus.
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"progress-listener"_qs);
    QVERIFY2(bus.isConnected(), "run inside scripts/with-session.sh");
    ProgressListener listener;
    QVERIFY(bus.connect(QString(), u"/"_qs, u"com.canonical.Unity.LauncherEntry"_qs, u"Update"_qs, &listener,
                        SLOT(update(QString, QVariantMap))));
    LauncherBadgeLinux badge(u"app.brenvox.desktop.desktop"_qs);
    DownloadSaver saver(DownloadSaverOptions { m_folder, &m_alerts, &m_revealer, &badge });
    m_web->profiles->setDownloadHandler(&saver);
    TrickleServer trickle;
    QVERIFY(trickle.listen());

    // Two pages: the engine holds back a page's second automatic download.
    auto *other = m_web->newPage();
    QVERIFY(WebHarness::load(other, m_server->url(u"/"_s)));
    m_page->download(trickle.url(u"/one"_qs));
    other->download(trickle.url(u"/two"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(trickle.socket(u"/one"_qs) && trickle.socket(u"/two"_qs), 20000);
    // The engine's retries of the broken one get nowhere either.
    trickle.refused = { u"/two"_qs };
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4000\r\n"
                            "Cache-Control: no-store\r\nContent-Disposition: attachment; filename=\"";
    trickle.socket(u"/one"_qs)->write(head + "one.bin\"\r\n\r\n" + QByteArray(1000, 'a'));
    trickle.socket(u"/two"_qs)->write(head + "two.bin\"\r\n\r\n" + QByteArray(3000, 'b'));

    // Both half done: 4000 of 8000 bytes over the two.
    QTRY_COMPARE_WITH_TIMEOUT(saver.running().size(), 2, 20000);
    // one.bin has 1000 of 4000 bytes (25%) and two.bin has 3000 of 4000 (75%). Overall progress is
    // 4000 of 8000 bytes, which is 0.5.
    QTRY_COMPARE_WITH_TIMEOUT(saver.progress(), std::optional<double>(0.5), 20000);
    const auto running = saver.running();
    // Joining the two names checks both the order, one.bin first, and the names in a single
    // comparison.
    QCOMPARE(QFileInfo(running.at(0).path).fileName() + QFileInfo(running.at(1).path).fileName(), u"one.bintwo.bin"_qs);
    QCOMPARE(running.at(0).percent(), std::optional<int>(25));
    QCOMPARE(running.at(1).percent(), std::optional<int>(75));
    QTRY_VERIFY(!listener.updates.isEmpty() && listener.updates.last() == std::pair(true, 0.5));
    {
        QMenu menu;
        QCOMPARE(downloadLines(&saver, &menu),
                 (QStringList { u"-"_qs, u"one.bin（下載中 25%）"_qs, u"two.bin（下載中 75%）"_qs }));
        // Index 1 is the first download line after the leading separator. A running download is
        // listed but cannot be chosen.
        QVERIFY(!menu.actions().at(1)->isEnabled());
    }

    // The first completes: the bar stays for the second, at its own share.
    QSignalSpy saved(&saver, &DownloadSaver::saved);
    trickle.socket(u"/one"_qs)->write(QByteArray(3000, 'a'));
    QVERIFY(saved.wait(20000));
    QCOMPARE(saver.running().size(), 1);
    // Only two.bin is left, at 3000 of 4000 bytes, so overall progress becomes 0.75 and is not
    // carried over from the finished download.
    QCOMPARE(saver.progress(), std::optional<double>(0.75));
    QTRY_VERIFY(listener.updates.last() == std::pair(true, 0.75));
    const auto one = QDir(m_folder).absoluteFilePath(u"one.bin"_qs);
    QCOMPARE(saver.recent(), QStringList { one });
    {
        QMenu menu;
        // The finished download is listed after the running one, as a submenu whose only action
        // reveals the file.
        QCOMPARE(downloadLines(&saver, &menu), (QStringList { u"-"_qs, u"two.bin（下載中 75%）"_qs, u"one.bin"_qs }));
        QMenu *finished = menu.actions().at(2)->menu();
        QVERIFY(finished);
        QCOMPARE(finished->actions().size(), 1);
        QAction *reveal = finished->actions().first();
        QCOMPARE(reveal->text(), u"顯示於資料夾"_qs);
        QVERIFY(reveal->isEnabled());
        m_revealer.revealed.clear();
        reveal->trigger();
        QCOMPARE(m_revealer.revealed, QStringList { one });
    }

    // The second breaks off (and so does the engine's retry): the last one has ended, the bar goes.
    QSignalSpy failed(&saver, &DownloadSaver::failed);
    // Cutting the connection short of its Content-Length, with the retry refused, makes the last
    // running download fail.
    trickle.socket(u"/two"_qs)->abort();
    QVERIFY(failed.wait(30000));
    QVERIFY(saver.running().isEmpty());
    QCOMPARE(saver.progress(), std::nullopt);
    QTRY_COMPARE(listener.updates.last().first, false);
    // Every progress value sent along the way stayed within 0 to 1.
    for (const auto &[visible, progress] : listener.updates)
        QVERIFY(progress >= 0 && progress <= 1);
    // The failed one is not among the finished files.
    QCOMPARE(saver.recent().size(), 1);
    m_web->profiles->setDownloadHandler(m_saver.get());
    // The named connection is dropped so a later connectToBus with the same name starts fresh.
    QDBusConnection::disconnectFromBus(u"progress-listener"_qs);
}

// FakeLauncherBadge records every progress value it is given. The first 1000 of 4000 bytes give
// 0.25.
void tst_DownloadSaver::signOutEndsRunningDownloads()
{
    test::FakeLauncherBadge badge;
    DownloadSaver saver(DownloadSaverOptions { m_folder, &m_alerts, &m_revealer, &badge });
    m_web->profiles->setDownloadHandler(&saver);
    TrickleServer trickle;
    QVERIFY(trickle.listen());
    m_page->download(trickle.url(u"/long"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(trickle.socket(u"/long"_qs), 20000);
    trickle.socket(u"/long"_qs)
        ->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: 4000\r\nContent-Disposition: attachment; filename=\"long.bin\"\r\n\r\n"
                + QByteArray(1000, 'l'));
    QTRY_COMPARE_WITH_TIMEOUT(saver.progress(), std::optional<double>(0.25), 20000);

    // Signing out moves to a fresh profile; the old one goes with its pages and downloads.
    m_page = nullptr;
    // Renewing drops the old profile with its pages and running download. The saver must then
    // report nothing running, no progress, an empty last badge value, no reservation, nothing
    // recent and nothing revealed.
    m_web->profiles->renew(m_web->releasePages());
    QTRY_COMPARE_WITH_TIMEOUT(saver.running().size(), 0, 20000);
    QCOMPARE(saver.progress(), std::nullopt);
    QCOMPARE(badge.progress.last(), std::nullopt);
    QVERIFY(saver.reservedPaths().isEmpty());
    QVERIFY(saver.recent().isEmpty());
    QVERIFY(m_revealer.revealed.isEmpty());
    m_web->profiles->setDownloadHandler(m_saver.get());
}

void tst_DownloadSaver::finishedOutOfViewIsAnnounced_data()
{
    QTest::addColumn<bool>("inView");
    QTest::newRow("window in view: revealed at once") << true;
    QTest::newRow("window out of view: announced") << false;
}

void tst_DownloadSaver::finishedOutOfViewIsAnnounced()
{
    QFETCH(bool, inView);
    // Removing the banner setting leaves the notifier on its default behaviour for this run.
    QSettings().remove(SettingsKeys::notificationBanners);
    test::TestNotificationService service(test::TestNotificationService::uniqueServiceName());
    QVERIFY(service.start());
    Notifier notifier(QDBusConnection::sessionBus(), service.name());
    bool visible = false;
    // The notifier asks this callback whether the workspace is in view, and the saver's choice
    // between revealing and announcing depends on the answer.
    notifier.isWorkspaceVisible = [&visible] {
        return visible;
    };
    QList<qint64> opened;
    notifier.onOpen = [&](qint64, const QString &, qint64 id) {
        opened.append(id);
    };
    // A page notification beside ours: neither may be taken for the other.
    const auto order = [](qint64 id) {
        return DesktopNotification { id,
                                     u"新訂單"_qs,
                                     QString(),
                                     DesktopNotification::Level::push,
                                     12,
                                     QString(),
                                     u"/orders/"_qs + QString::number(id) };
    };
    // Shown while visible is still false, so the page notification really goes out beside the
    // download notice.
    notifier.show(order(1));
    visible = inView;
    DownloadSaver saver(DownloadSaverOptions { m_folder, &m_alerts, &m_revealer, nullptr, &notifier });
    m_web->profiles->setDownloadHandler(&saver);
    serveStatic(*m_server, u"/menu"_s, 200, "text/csv", "a,b", { { "Content-Disposition", attachment("menu.csv") } });
    QSignalSpy saved(&saver, &DownloadSaver::saved);
    download(u"/menu"_s);
    QVERIFY(saved.wait(20000));
    const auto path = QDir(m_folder).absoluteFilePath(u"menu.csv"_qs);
    QCOMPARE(saved.first().first().toString(), path);
    m_web->profiles->setDownloadHandler(m_saver.get());

    // Filters the recorded Notify calls down to download-complete notices by their summary.
    const auto notices = [&] {
        QList<QJsonObject> out;
        for (const auto &call : service.calls(u"Notify"_qs))
            if (call[u"summary"_qs].toString() == u"下載完成")
                out.append(call);
        return out;
    };
    // In view, the file is revealed at once. A later notification then proves that no notice was
    // sent, because calls arrive in order.
    if (inView) {
        QCOMPARE(m_revealer.revealed, QStringList { path });
        // Calls from one connection arrive in order: once a later one is there, ours never will be.
        visible = false;
        notifier.show(order(2));
        QTRY_COMPARE(service.calls(u"Notify"_qs).size(), 2);
        QVERIFY(notices().isEmpty());
        return;
    }
    QVERIFY(m_revealer.revealed.isEmpty());
    QTRY_COMPARE(notices().size(), 1);
    const auto notice = notices().first();
    QCOMPARE(notice[u"body"_qs].toString(), u"menu.csv"_qs);
    // Urgency 1 is the freedesktop notification spec's normal level.
    QCOMPARE(notice[u"hints"_qs].toObject()[u"urgency"_qs].toInt(), 1);
    QVERIFY(QTest::qWaitFor([&] { return notifier.isShowing(Notifier::ownIdentifier(DownloadSaver::noticeName(1))); },
                            5000));
    // The page's sign-out reset leaves ours alone.
    notifier.removeAllDelivered();
    QVERIFY(notifier.isShowing(Notifier::ownIdentifier(DownloadSaver::noticeName(1))));
    // Invoking the notice's default action must reveal the file and must not reach the page's
    // onOpen handler.
    service.invokeAction(notice[u"id"_qs].toInteger(), u"default"_qs);
    QTRY_COMPARE(m_revealer.revealed, QStringList { path });
    QVERIFY(opened.isEmpty());
}

BRENVOX_WEB_TEST_MAIN(tst_DownloadSaver)

#include "tst_DownloadSaver.moc"
