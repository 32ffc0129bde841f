// One brenvox per user: the channel in-process, and the real executable as a second process.
#include "InstanceMessage.h"
#include "TestSupport.h"
#include "shell/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace std::chrono_literals;

namespace {

// A socket file whose process is gone: bound, never listened on, closed without unlinking.
bool makeStaleSocket(const QString &path)
{
    // The descriptor only needs to be bound: bind() alone creates the socket file, and with no
    // listen() any later connect to that path is refused, as for a process that has died.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
    // The >= check keeps at least one byte of the zero-initialised sun_path free, so the copied
    // name stays NUL-terminated even though memcpy copies no terminator.
    if (size_t(native.size()) >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    memcpy(address.sun_path, native.constData(), native.size());
    // Closing without unlink() leaves the file on disk, so the final check confirms that the stale
    // file the tests rely on exists.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

// forward() blocks until the first instance answers; the first instance here is our own event
// loop, so the delivery runs on a thread while the loop keeps turning.
SingleInstance::Delivery forwardFromThread(const QString &path, const QList<QUrl> &urls)
{
    // Holds -1 until the worker stores the Delivery value; the atomic makes the store visible to
    // this thread once the worker has finished.
    std::atomic<int> result { -1 };
    // The lambda captures path, urls and result by reference, which holds because this function
    // does not return until the thread has been waited on and deleted.
    QThread *thread = QThread::create([&] { result = int(SingleInstance::forward(path, urls, 5s)); });
    thread->start();
    // QTRY_VERIFY_WITH_TIMEOUT returns from its enclosing function on failure, which a function
    // returning Delivery cannot do, so it sits in a void lambda; on timeout only the lambda
    // returns and the wait below still runs.
    [&] {
        // The QTRY loop keeps processing events while it polls, so the SingleInstance in this
        // thread can accept and answer the worker's connection.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 15000);
    }();
    thread->wait();
    delete thread;
    return SingleInstance::Delivery(result.load());
}

QString appPath()
{
    // Empty when BRENVOX_APP is unset; the tests that start the real executable skip in that case.
    return qEnvironmentVariable("BRENVOX_APP");
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The app puts its socket in the user's runtime folder.
        qputenv("XDG_RUNTIME_DIR", m_dir->path().toLocal8Bit());
        // Limits the folder to its owner (read, write, enter) as a user's runtime folder is; the
        // next check confirms that defaultSocketPath() then places the socket inside it.
        QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_path = SingleInstance::defaultSocketPath();
        QVERIFY(m_path.startsWith(m_dir->path()));
    }

    void socketNeverInASharedFolder()
    {
        // Neither the runtime folder nor Qt's own stand-in for it (in the temporary folder) is ours,
        // so Qt gives none: the socket must not fall back to the shared temporary folder, where
        // another user could already listen under our name.
        if (::geteuid() != 0)
            BRENVOX_SKIP_OUTSIDE_RIG("needs root to give folders away");
        // The layout needs root: a world-writable sticky folder standing in for TMPDIR, a runtime
        // folder owned by another uid, and Qt's runtime-<user> fallback inside TMPDIR also given
        // to that uid.
        const QString shared = m_dir->filePath(u"tmp"_s);
        const QString foreign = m_dir->filePath(u"foreign"_s);
        const QString standIn = shared + u"/runtime-"_s + qEnvironmentVariable("USER", u"root"_s);
        QVERIFY(QDir().mkpath(foreign) && QDir().mkpath(standIn));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        QVERIFY(::chown(QFile::encodeName(standIn).constData(), 65534, 65534) == 0);
        // Every variable changed here is saved first and restored straight after
        // defaultSocketPath(), before any assertion, so a failing check cannot leave later tests
        // pointing into these folders.
        const QByteArray tmpBefore = qgetenv("TMPDIR");
        qputenv("XDG_RUNTIME_DIR", foreign.toLocal8Bit());
        qputenv("TMPDIR", shared.toLocal8Bit());
        const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", m_dir->filePath(u"cache"_s).toLocal8Bit());
        const QString path = SingleInstance::defaultSocketPath();
        if (cacheBefore.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", cacheBefore);
        qputenv("XDG_RUNTIME_DIR", m_dir->path().toLocal8Bit());
        if (tmpBefore.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpBefore);

        // The socket's folder must belong to the effective user and give no write or enter rights
        // to group or others.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        QVERIFY2(!path.startsWith(foreign) && !path.startsWith(shared), qPrintable(path));
        QVERIFY2(folder.isDir() && folder.ownerId() == ::geteuid(), qPrintable(path));
        QCOMPARE(
            folder.permissions()
                & (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
            QFileDevice::Permissions());
    }

    void routesWhatArrives_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("callbacks");
        QTest::addColumn<int>("activations");
        // With no addresses a second launch only asks for one activation; the other rows expect no
        // activation at all.
        QTest::newRow("relaunch without addresses") << QStringList {} << QStringList {} << QStringList {} << 1;
        QTest::newRow("deep links in order")
            << QStringList { u"brenvox://store/7/orders/1"_s, u"brenvox://store/7/chats"_s }
            << QStringList { u"brenvox://store/7/orders/1"_s, u"brenvox://store/7/chats"_s } << QStringList {} << 0;
        // An auth callback address goes to its own signal and not to the app links, so each list
        // expects only its own URLs.
        QTest::newRow("LINE callback") << QStringList { u"brenvox-desktop://auth/line?code=abc"_s } << QStringList {}
                                       << QStringList { u"brenvox-desktop://auth/line?code=abc"_s } << 0;
        // Any scheme other than the two app schemes is dropped without a signal, not even an
        // activation.
        QTest::newRow("other schemes ignored") << QStringList { u"https://example.com/"_s, u"file:///etc/passwd"_s }
                                               << QStringList {} << QStringList {} << 0;
    }

    void routesWhatArrives()
    {
        QFETCH(QStringList, urls);
        QFETCH(QStringList, links);
        QFETCH(QStringList, callbacks);
        QFETCH(int, activations);
        SingleInstance first(m_path);
        // An empty socket path means nobody answers, so this instance becomes primary and starts
        // listening.
        QCOMPARE(first.settle({}), SingleInstance::Role::primary);
        QVERIFY(first.isListening());
        // Only this user may connect.
        QCOMPARE(
            QFileInfo(m_path).permissions()
                & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
            QFileDevice::Permissions());

        QList<QUrl> sent;
        for (const QString &url : urls)
            sent << QUrl(url);
        // From a later launch over the socket, and from the first process's own command line.
        for (const bool remote : { true, false }) {
            // The spies are made anew on each pass, so each pass's counts start from zero.
            QSignalSpy activated(&first, &SingleInstance::activationRequested);
            QSignalSpy linked(&first, &SingleInstance::appLinksReceived);
            QSignalSpy called(&first, &SingleInstance::lineCallbackReceived);
            if (remote)
                QCOMPARE(forwardFromThread(m_path, sent), SingleInstance::Delivery::delivered);
            else
                first.receive(sent);
            QTRY_COMPARE(activated.size(), activations);
            QStringList gotLinks;
            // Links may arrive in one signal or in several; flattening the lists in order lets
            // both cases match the expected order.
            for (const auto &arguments : std::as_const(linked))
                for (const QUrl &url : arguments.first().value<QList<QUrl>>())
                    gotLinks << url.toString();
            QCOMPARE(gotLinks, links);
            QStringList gotCallbacks;
            for (const auto &arguments : std::as_const(called))
                gotCallbacks << arguments.first().toUrl().toString();
            QCOMPARE(gotCallbacks, callbacks);
        }
    }

    void staleSocketIsReplaced()
    {
        // The stale file sits where the listener must go, so becoming primary proves settle()
        // removed it and listened again.
        QVERIFY(makeStaleSocket(m_path));
        SingleInstance first(m_path);
        QCOMPARE(first.settle({}), SingleInstance::Role::primary);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        QCOMPARE(forwardFromThread(m_path, {}), SingleInstance::Delivery::delivered);
        QTRY_COMPARE(activated.size(), 1);
    }

    void nobodyThere()
    {
        // No socket file exists in the fresh folder, so the call reports noAnswer within its 500
        // ms limit.
        QCOMPARE(SingleInstance::forward(m_path, { QUrl(u"brenvox://x"_s) }, 500ms),
                 SingleInstance::Delivery::noAnswer);
    }

    void foreignPeerIsDropped()
    {
        SingleInstance first(m_path);
        QCOMPARE(first.settle({}), SingleInstance::Role::primary);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        // An announced length beyond the limit: the connection is closed, nothing is routed.
        QLocalSocket peer;
        peer.connectToServer(m_path);
        QVERIFY(peer.waitForConnected(2000));
        QByteArray header(4, Qt::Uninitialized);
        // The frame header is a 4-byte big-endian length; one more than
        // InstanceProtocol::maxPayload has to close the connection before any payload is read.
        qToBigEndian<quint32>(quint32(InstanceProtocol::maxPayload + 1), header.data());
        peer.write(header + "xxxx");
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);

        // Another version of the message: also dropped without an answer.
        QLocalSocket other;
        other.connectToServer(m_path);
        QVERIFY(other.waitForConnected(2000));
        // A properly framed message with an unknown version number is refused just like the
        // oversized frame.
        const QByteArray payload = "{\"version\":9,\"urls\":[]}";
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(payload.size()), frame.data());
        other.write(frame + payload);
        QTRY_COMPARE(other.state(), QLocalSocket::UnconnectedState);
        // Zero bytes available shows the peer was closed without any answer being written.
        QCOMPARE(other.bytesAvailable(), 0);
        QCOMPARE(activated.size(), 0);

        // The channel still serves a proper peer.
        QCOMPARE(forwardFromThread(m_path, {}), SingleInstance::Delivery::delivered);
        QTRY_COMPARE(activated.size(), 1);
    }

    // A peer that sends half a message and then nothing is cut off at its deadline; one that
    // leaves is let go at once. None of them stays held.
    void peersAreLetGo()
    {
        SingleInstance first(m_path);
        // The timeout is set before settle() so the peers accepted below get the short deadline.
        first.setPeerTimeout(300ms);
        QCOMPARE(first.settle({}), SingleInstance::Role::primary);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        QLocalSocket stalled;
        stalled.connectToServer(m_path);
        QVERIFY(stalled.waitForConnected(2000));
        const QByteArray frame = encodeInstanceMessage(InstanceMessage {});
        // All but the last byte of a valid frame: the server holds an unfinished message and waits
        // for the rest.
        stalled.write(frame.left(frame.size() - 1));
        QTRY_COMPARE(first.peerCount(), 1);

        QLocalSocket leaving;
        leaving.connectToServer(m_path);
        QVERIFY(leaving.waitForConnected(2000));
        QTRY_COMPARE(first.peerCount(), 2);
        leaving.disconnectFromServer();
        // The count falls back to one as soon as the leaving peer disconnects, without waiting for
        // the deadline.
        QTRY_COMPARE(first.peerCount(), 1);

        // After the 300 ms deadline the server closes the stalled peer itself, which takes the
        // count to zero with no activation.
        QTRY_COMPARE(stalled.state(), QLocalSocket::UnconnectedState);
        QTRY_COMPARE(first.peerCount(), 0);
        QCOMPARE(activated.size(), 0);

        // The rest of a message after the deadline reaches nobody; a new peer is served.
        QCOMPARE(forwardFromThread(m_path, {}), SingleInstance::Delivery::delivered);
        QTRY_COMPARE(activated.size(), 1);
        QTRY_COMPARE(first.peerCount(), 0);
    }

    void silentFirstInstanceIsNotReplaced()
    {
        // A process holds the socket but does not answer: a later one must not take it over.
        QLocalServer hung;
        // A plain QLocalServer queues the connection but never answers, so the socket is held yet
        // silent.
        QVERIFY(hung.listen(m_path));
        SingleInstance later(m_path);
        // With no answer within 300 ms settle() fails instead of deleting the socket file and
        // listening, so the hung server keeps its socket.
        QCOMPARE(later.settle({}, 300ms), SingleInstance::Role::failed);
        QVERIFY(!later.errorString().isEmpty());
        QVERIFY(!later.isListening());
        QVERIFY(hung.isListening());
    }

    void secondProcessForwardsAndExits_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("store link") << u"brenvox://store/7/orders/12"_s;
        QTest::newRow("open link") << u"brenvox://open?path=/orders"_s;
    }

    void secondProcessForwardsAndExits()
    {
        if (appPath().isEmpty())
            BRENVOX_SKIP_OUTSIDE_RIG("BRENVOX_APP is not set");
        QFETCH(QString, link);
        SingleInstance first(m_path);
        QCOMPARE(first.settle({}), SingleInstance::Role::primary);
        QSignalSpy linked(&first, &SingleInstance::appLinksReceived);

        QProcess second;
        // The app gets the test's runtime folder, so it finds this process's socket at m_path and
        // forwards the link to it.
        second.setProcessEnvironment(appEnvironment());
        QSignalSpy finished(&second, &QProcess::finished);
        second.start(appPath(), { link });
        QVERIFY(finished.wait(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // Exit code 0 after a normal exit means the second process handed its link on and quit
        // without starting a second instance.
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(linked.size(), 1);
        QCOMPARE(linked.first().first().value<QList<QUrl>>(), QList<QUrl> { QUrl(link) });
    }

    void processOnStaleSocketBecomesFirst()
    {
        if (appPath().isEmpty())
            BRENVOX_SKIP_OUTSIDE_RIG("BRENVOX_APP is not set");
        QVERIFY(makeStaleSocket(m_path));
        QProcess app;
        app.setProcessEnvironment(appEnvironment());
        app.start(appPath(), {});
        QVERIFY(app.waitForStarted(10000));
        // Once it listens, a delivery is acknowledged by it (our own loop plays no part).
        QTRY_COMPARE_WITH_TIMEOUT(SingleInstance::forward(m_path, {}, 500ms), SingleInstance::Delivery::delivered,
                                  15000);
        QCOMPARE(app.state(), QProcess::Running);
        app.kill();
        QVERIFY(app.waitForFinished(10000));
    }

    void simultaneousStartsLeaveOneInstance()
    {
        if (appPath().isEmpty())
            BRENVOX_SKIP_OUTSIDE_RIG("BRENVOX_APP is not set");
        QVERIFY(makeStaleSocket(m_path));
        std::vector<std::unique_ptr<QProcess>> apps;
        // Three copies start at once against the same stale socket: exactly one must win and the
        // other two must forward and exit.
        for (int i = 0; i < 3; ++i) {
            apps.push_back(std::make_unique<QProcess>());
            apps.back()->setProcessEnvironment(appEnvironment());
            apps.back()->start(appPath(), {});
        }
        const auto finished = [&apps] {
            int count = 0;
            for (const auto &app : apps)
                count += app->state() == QProcess::NotRunning ? 1 : 0;
            return count;
        };
        // Waits until two have ended; any process that has ended must have left normally with code
        // 0.
        QTRY_COMPARE_WITH_TIMEOUT(finished(), 2, 20000);
        for (const auto &app : apps) {
            if (app->state() == QProcess::NotRunning) {
                QCOMPARE(app->exitStatus(), QProcess::NormalExit);
                QCOMPARE(app->exitCode(), 0);
            }
        }
        // The one left is the instance that answers.
        QCOMPARE(SingleInstance::forward(m_path, {}, 2s), SingleInstance::Delivery::delivered);
        // The pause shows that the delivery above did not make the surviving instance exit: two
        // processes ended, no more.
        QTest::qWait(200);
        QCOMPARE(finished(), 2);
        for (const auto &app : apps) {
            // Killing every process also covers the ones already finished, so no copy outlives the
            // test.
            app->kill();
            app->waitForFinished(10000);
        }
    }

    void configurationErrorsStopStartUp_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("host with a blank") << u"BRENVOX_API_HOST"_s << u"bad host"_s;
        QTest::newRow("empty host") << u"BRENVOX_API_HOST"_s << QString();
        QTest::newRow("host with a path") << u"BRENVOX_API_HOST"_s << u"evil.example/x"_s;
        QTest::newRow("missing CA file") << u"BRENVOX_CA_FILE"_s << u"/nonexistent/ca.pem"_s;
        QTest::newRow("CA file without certificates") << u"BRENVOX_CA_FILE"_s << u"/dev/null"_s;
    }

    void configurationErrorsStopStartUp()
    {
        if (appPath().isEmpty())
            BRENVOX_SKIP_OUTSIDE_RIG("BRENVOX_APP is not set");
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QProcessEnvironment environment = appEnvironment();
        environment.insert(variable, value);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(appPath(), {});
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        // Exit code 2 with the variable named on stderr; no socket file afterwards shows the app
        // stopped before the single-instance step.
        QCOMPARE(app.exitCode(), 2);
        QVERIFY2(QString::fromUtf8(app.readAllStandardError()).contains(variable), "the message names the setting");
        // Nothing else started: no single-instance socket.
        QVERIFY(!QFileInfo::exists(m_path));
    }

private:
    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Same runtime folder as the test, so the app's socket path is m_path; offscreen needs no
        // display.
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_dir->path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // The host and CA overrides are removed, so only the variable added by a test row is set.
        environment.remove(u"BRENVOX_API_HOST"_s);
        environment.remove(u"BRENVOX_CA_FILE"_s);
        return environment;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
