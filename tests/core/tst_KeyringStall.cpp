// The keyring store against a gnome-keyring of its own that the test stops (SIGSTOP) and resumes:
// a Secret Service that answers nothing, as a hung daemon or one waiting on its unlock prompt.
#include "TokenStore.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using namespace brenvox;

class tst_KeyringStall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        for (const auto &tool : { u"dbus-daemon"_s, u"gnome-keyring-daemon"_s }) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                // When BRENVOX_IN_SESSION is set, a missing daemon fails the run instead of
                // skipping it, so a rig that is meant to have both daemons cannot pass by
                // skipping.
                if (qEnvironmentVariableIsSet("BRENVOX_IN_SESSION"))
                    QFAIL(qPrintable(tool + u" is missing in the test rig"_s));
                QSKIP("dbus-daemon or gnome-keyring-daemon is missing (scripts/deps.sh installs them)");
            }
        }
        QVERIFY(m_home.isValid());
        // A bus of our own, so that stopping its keyring stops nobody else's.
        const auto config = qEnvironmentVariable("BRENVOX_DBUS_CONFIG");
        // --nofork keeps the daemon as this QProcess's child, and --print-address=1 writes the bus
        // address to standard output, where the first line read below picks it up.
        m_bus.start(u"dbus-daemon"_s,
                    { config.isEmpty() ? u"--session"_s : u"--config-file="_s + config, u"--nofork"_s,
                      u"--print-address=1"_s });
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        const QString address = QString::fromUtf8(m_bus.readLine().trimmed());
        QVERIFY(!address.isEmpty());
        // libsecret connects to the session bus on first use, which is after this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        // The keyring daemon gets the private bus and keeps its files under the temporary home, so
        // its collection starts empty and goes away with the directory.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_home.path());
        m_keyring.setProcessEnvironment(environment);
        m_keyring.start(u"gnome-keyring-daemon"_s, { u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s });
        QVERIFY(m_keyring.waitForStarted());
        // With --unlock the daemon reads a password from standard input. Closing the channel ends
        // that input so the daemon can go on to unlock.
        m_keyring.write("brenvox-test");
        m_keyring.closeWriteChannel();
        // The tests may begin only once the daemon owns org.freedesktop.secrets on the private
        // bus.
        QTRY_VERIFY_WITH_TIMEOUT(secretsOwned(address), 10000);
    }

    void cleanupTestCase()
    {
        // The keyring is stopped first, then the bus. SIGCONT comes first because a failed row may
        // have left the keyring stopped, and a stopped process does not act on SIGTERM until it is
        // continued.
        for (auto *process : { &m_keyring, &m_bus }) {
            if (process->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(process->processId()), SIGCONT);
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    // Each row names the store call made while the keyring is stopped, and the token a fresh read
    // should find once the keyring resumes. An empty optional means nothing is stored.
    void nothingWaitsForAStoppedKeyring_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<std::optional<QString>>("afterwards");
        QTest::newRow("read at start-up") << u"load"_s << std::optional<QString>(u"before"_s);
        QTest::newRow("new token of a renewal") << u"write"_s << std::optional<QString>(u"after"_s);
        QTest::newRow("sign-out") << u"clear"_s << std::optional<QString>();
    }

    void nothingWaitsForAStoppedKeyring()
    {
        QFETCH(QString, operation);
        QFETCH(std::optional<QString>, afterwards);
        // A fresh service name for each row keeps the rows from reading each other's entries.
        const QString service = u"app.brenvox.desktop.test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        KeychainTokenStore store(service, u"127.0.0.1:4443"_s);
        // "before" is written and settled while the keyring still answers, so every row starts
        // from a stored token.
        store.setRefreshToken(u"before"_s);
        QVERIFY(store.waitUntilSettled(10s));
        KeychainTokenStore later(service, u"127.0.0.1:4443"_s);

        stopKeyring(true);
        // The guard resumes the keyring if a check below returns early, so cleanup and later rows
        // never meet a stopped daemon.
        const auto resume = qScopeGuard([this] { stopKeyring(false); });
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        // Every 10 ms tick needs the event loop to run. Twenty ticks, at least 200 ms, show that
        // the calls above returned and that nothing blocks on the stopped daemon.
        ticker.start(10);

        std::optional<StoredRefreshToken> read;
        if (operation == u"load"_s) {
            later.load(this, [&read](const StoredRefreshToken &stored) { read = stored; });
            // The in-memory token stays empty until the keyring answers the load.
            QCOMPARE(later.refreshToken(), std::nullopt);
        } else if (operation == u"write"_s) {
            store.setRefreshToken(u"after"_s);
            QCOMPARE(store.refreshToken(), afterwards); // known at once
        } else {
            store.clear();
            QCOMPARE(store.refreshToken(), afterwards);
        }
        // The event loop turns while the keyring holds the operation.
        QTRY_VERIFY(ticks >= 20);
        QVERIFY(!read);
        // At least one of the two stores must still report an unfinished operation at this point.
        QVERIFY(!store.waitUntilSettled(0ms) || !later.waitUntilSettled(0ms));

        stopKeyring(false);
        if (operation == u"load"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 20000);
            QCOMPARE(read->access, KeyringAccess::ok);
            QCOMPARE(read->token, afterwards);
            QCOMPARE(later.refreshToken(), afterwards);
        } else {
            QVERIFY(store.waitUntilSettled(20s));
            // What the keyring holds now, as the next start reads it.
            KeychainTokenStore next(service, u"127.0.0.1:4443"_s);
            std::optional<StoredRefreshToken> stored;
            next.load(this, [&stored](const StoredRefreshToken &value) { stored = value; });
            QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 20000);
            QCOMPARE(stored->access, KeyringAccess::ok);
            QCOMPARE(stored->token, afterwards);
        }
        // Clearing the entry leaves nothing behind in the keyring.
        store.clear();
        QVERIFY(store.waitUntilSettled(10s));
    }

private:
    static bool secretsOwned(const QString &address)
    {
        QProcess gdbus;
        gdbus.start(u"gdbus"_s,
                    { u"call"_s, u"--address"_s, address, u"--dest"_s, u"org.freedesktop.DBus"_s, u"--object-path"_s,
                      u"/org/freedesktop/DBus"_s, u"--method"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                      u"org.freedesktop.secrets"_s });
        // NameHasOwner answers with a boolean that gdbus prints, so "true" in the output means the
        // name is taken.
        return gdbus.waitForFinished(5000) && gdbus.readAllStandardOutput().contains("true");
    }

    // SIGSTOP freezes the daemon without closing its bus connection, so calls sent to it wait with
    // no reply. SIGCONT lets it answer again.
    void stopKeyring(bool stop) { ::kill(pid_t(m_keyring.processId()), stop ? SIGSTOP : SIGCONT); }

    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
};

QTEST_GUILESS_MAIN(tst_KeyringStall)
#include "tst_KeyringStall.moc"
