#include "TokenStore.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// Items the Secret Service holds for (service, "refresh_token"), asked over D-Bus independently
// of libsecret.
int itemCount(const QString &service)
{
    QProcess gdbus;
    gdbus.start(u"gdbus"_s,
                { u"call"_s, u"--session"_s, u"--dest"_s, u"org.freedesktop.secrets"_s, u"--object-path"_s,
                  u"/org/freedesktop/secrets"_s, u"--method"_s, u"org.freedesktop.Secret.Service.SearchItems"_s,
                  u"{'service': '%1', 'account': 'refresh_token'}"_s.arg(service) });
    if (!gdbus.waitForFinished(10000) || gdbus.exitCode() != 0)
        return -1;
    return int(gdbus.readAllStandardOutput().count("/org/freedesktop/secrets/collection/"));
}

// Points the Secret Service's "default" alias at a collection; answers the one it pointed at.
QString setDefaultCollection(const QString &path)
{
    auto call = [](const QStringList &arguments) {
        QProcess gdbus;
        gdbus.start(u"gdbus"_s,
                    QStringList { u"call"_s, u"--session"_s, u"--dest"_s, u"org.freedesktop.secrets"_s,
                                  u"--object-path"_s, u"/org/freedesktop/secrets"_s, u"--method"_s }
                        + arguments);
        gdbus.waitForFinished(10000);
        return QString::fromUtf8(gdbus.readAllStandardOutput());
    };
    const QString before = call({ u"org.freedesktop.Secret.Service.ReadAlias"_s, u"default"_s }).section(u'\'', 1, 1);
    call({ u"org.freedesktop.Secret.Service.SetAlias"_s, u"default"_s, path });
    return before;
}

QString uniqueService()
{
    return u"app.brenvox.desktop.test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What the keyring holds for a store's key, read as a start of the application reads it.
StoredRefreshToken stored(KeychainTokenStore &store)
{
    std::optional<StoredRefreshToken> answer;
    QObject context;
    store.load(&context, [&answer](const StoredRefreshToken &value) { answer = value; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 20000))
        return { std::nullopt, KeyringAccess::unavailable };
    return *answer;
}

std::optional<QString> storedToken(const QString &service, const QString &host = QString(),
                                   bool readsUnkeyedItem = false)
{
    KeychainTokenStore reader(service, host, readsUnkeyedItem);
    return stored(reader).token;
}

bool settled(KeychainTokenStore &store)
{
    return store.waitUntilSettled(std::chrono::seconds(20));
}

} // namespace

class tst_TokenStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (itemCount(u"probe"_s) >= 0)
            return;
        // The test rig starts a Secret Service: without one there, a silent skip would hide it.
        if (qEnvironmentVariableIsSet("BRENVOX_IN_SESSION"))
            QFAIL("no Secret Service answers inside the test rig");
        QSKIP("no Secret Service on this bus; run inside scripts/with-session.sh");
    }

    void keychainAddsThenUpdatesInPlace_data()
    {
        QTest::addColumn<bool>("defaultMovesBetween");
        QTest::newRow("same default keyring") << false;
        // The user's default keyring changed since the item was added: the item is still the one
        // to update, not a reason for a second one.
        QTest::newRow("default keyring changed") << true;
    }

    void keychainAddsThenUpdatesInPlace()
    {
        QFETCH(bool, defaultMovesBetween);
        const QString service = uniqueService();
        KeychainTokenStore store(service);
        QCOMPARE(stored(store).token, std::nullopt);
        QCOMPARE(itemCount(service), 0);

        store.setRefreshToken(u"first"_s);
        QVERIFY(settled(store));
        QCOMPARE(itemCount(service), 1);
        QString previousDefault;
        if (defaultMovesBetween)
            previousDefault = setDefaultCollection(u"/org/freedesktop/secrets/collection/session"_s);
        const auto restore = qScopeGuard([&previousDefault] {
            if (!previousDefault.isEmpty())
                setDefaultCollection(previousDefault);
        });
        store.setRefreshToken(u"second"_s);
        QVERIFY(settled(store));
        QCOMPARE(itemCount(service), 1);
        QCOMPARE(storedToken(service), std::optional<QString>(u"second"_s));
        store.clear();
        QVERIFY(settled(store));
    }

    void keychainSurvivesANewStoreObject()
    {
        const QString service = uniqueService();
        {
            KeychainTokenStore earlier(service);
            earlier.setAccessToken(u"access"_s);
            earlier.setRefreshToken(u"令牌-r1"_s);
        }
        KeychainTokenStore later(service);
        QCOMPARE(later.refreshToken(), std::nullopt); // nothing is known before the read
        const StoredRefreshToken read = stored(later);
        QCOMPARE(read.access, KeyringAccess::ok);
        QCOMPARE(read.token, std::optional<QString>(u"令牌-r1"_s));
        QCOMPARE(later.accessToken(), std::nullopt); // the access token lives in memory only
        QCOMPARE(later.refreshToken(), std::optional<QString>(u"令牌-r1"_s));
        later.clear();
        QVERIFY(settled(later));
    }

    void keychainServicesStayApart()
    {
        KeychainTokenStore a(uniqueService());
        KeychainTokenStore b(uniqueService());
        a.setRefreshToken(u"for-a"_s);
        QVERIFY(settled(a));
        QCOMPARE(stored(b).token, std::nullopt);
        b.setRefreshToken(u"for-b"_s);
        QVERIFY(settled(b));
        QCOMPARE(stored(a).token, std::optional<QString>(u"for-a"_s));
        a.clear();
        QVERIFY(settled(a));
        QCOMPARE(stored(b).token, std::optional<QString>(u"for-b"_s));
        b.clear();
        QVERIFY(settled(b));
    }

    void keychainKeyedByServer_data()
    {
        QTest::addColumn<QString>("writtenFor"); // empty: an item kept before tokens had a host
        QTest::addColumn<QString>("readFor");
        QTest::addColumn<bool>("readsUnkeyedItem");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> token(u"r1"_s);
        // A start against another server must not send it this server's token.
        QTest::newRow("another server's token")
            << u"api.brenvox.test"_s << u"127.0.0.1:8443"_s << false << std::optional<QString>();
        QTest::newRow("its own server's token") << u"127.0.0.1:8443"_s << u"127.0.0.1:8443"_s << false << token;
        // Sign-ins kept before survive on the default server, and only there.
        QTest::newRow("old item, default server") << QString() << u"api.brenvox.test"_s << true << token;
        QTest::newRow("old item, another server")
            << QString() << u"127.0.0.1:8443"_s << false << std::optional<QString>();
    }

    void keychainKeyedByServer()
    {
        QFETCH(QString, writtenFor);
        QFETCH(QString, readFor);
        QFETCH(bool, readsUnkeyedItem);
        QFETCH(std::optional<QString>, expected);
        const QString service = uniqueService();
        KeychainTokenStore writer(service, writtenFor);
        const auto cleanUp = qScopeGuard([&writer] {
            writer.clear();
            settled(writer);
        });
        writer.setRefreshToken(u"r1"_s);
        QVERIFY(settled(writer));
        QCOMPARE(storedToken(service, readFor, readsUnkeyedItem), expected);
    }

    void keychainReplacesTheOldItem_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("a new token") << false;
        QTest::newRow("a sign-out") << true;
    }

    void keychainReplacesTheOldItem()
    {
        QFETCH(bool, signOut);
        const QString service = uniqueService();
        KeychainTokenStore old(service);
        old.setRefreshToken(u"old"_s);
        QVERIFY(settled(old));

        KeychainTokenStore current(service, u"api.brenvox.test"_s, true);
        QCOMPARE(stored(current).token, std::optional<QString>(u"old"_s));
        if (signOut)
            current.clear();
        else
            current.setRefreshToken(u"new"_s);
        QVERIFY(settled(current));
        // No stale old item is left for a later start to find.
        QCOMPARE(itemCount(service), signOut ? 0 : 1);
        QCOMPARE(storedToken(service, u"api.brenvox.test"_s, true),
                 signOut ? std::nullopt : std::optional<QString>(u"new"_s));
        current.clear();
        QVERIFY(settled(current));
    }

    void keychainKeepsTheTokenAsWritten_data()
    {
        QTest::addColumn<QString>("token");
        // A leading U+FEFF is a character of the token, not a byte order mark to drop.
        QTest::newRow("leading U+FEFF") << u"\uFEFFr1"_s;
        QTest::newRow("only U+FEFF") << u"\uFEFF"_s;
        QTest::newRow("two leading U+FEFF") << u"\uFEFF\uFEFFr1"_s;
        QTest::newRow("U+FEFF inside") << u"r\uFEFF1"_s;
    }

    void keychainKeepsTheTokenAsWritten()
    {
        QFETCH(QString, token);
        const QString service = uniqueService();
        KeychainTokenStore store(service);
        const auto cleanUp = qScopeGuard([&store] {
            store.clear();
            settled(store);
        });
        store.setRefreshToken(token);
        QVERIFY(settled(store));
        QCOMPARE(store.refreshToken(), std::optional<QString>(token));
        QCOMPARE(storedToken(service), std::optional<QString>(token));
    }

    void keychainEmptyTokenIsNotMissing()
    {
        const QString service = uniqueService();
        KeychainTokenStore store(service);
        store.setRefreshToken(QString());
        QVERIFY(settled(store));
        const auto token = storedToken(service);
        QVERIFY(token.has_value());
        QVERIFY(token->isEmpty());
        store.clear();
        QVERIFY(settled(store));
    }

    void keychainClear()
    {
        const QString service = uniqueService();
        KeychainTokenStore store(service);
        QList<std::pair<KeyringTask, KeyringAccess>> failures;
        QObject context;
        store.setFailureHandler(&context, [&failures](KeyringTask task, KeyringAccess access) {
            failures.append({ task, access });
        });
        store.clear(); // nothing stored: nothing to report
        QVERIFY(settled(store));
        QCOMPARE(stored(store).token, std::nullopt);

        store.setAccessToken(u"a"_s);
        store.setRefreshToken(u"r"_s);
        store.setAccessToken(std::nullopt); // only the access token goes
        QCOMPARE(store.accessToken(), std::nullopt);
        QCOMPARE(store.refreshToken(), std::optional<QString>(u"r"_s));
        QVERIFY(settled(store));
        QCOMPARE(storedToken(service), std::optional<QString>(u"r"_s));

        store.setAccessToken(u"a"_s);
        store.clear();
        // Gone from memory before the keyring has heard of it.
        QCOMPARE(store.accessToken(), std::nullopt);
        QCOMPARE(store.refreshToken(), std::nullopt);
        QVERIFY(settled(store));
        QCOMPARE(itemCount(service), 0);
        QCoreApplication::processEvents();
        QVERIFY(failures.isEmpty());
    }

    void memoryStore()
    {
        MemoryTokenStore store(u"a"_s, u"r"_s);
        QCOMPARE(store.accessToken(), std::optional<QString>(u"a"_s));
        QCOMPARE(store.refreshToken(), std::optional<QString>(u"r"_s));
        store.setAccessToken(std::nullopt);
        QCOMPARE(store.refreshToken(), std::optional<QString>(u"r"_s));
        store.setRefreshToken(QString());
        QCOMPARE(store.refreshToken(), std::optional<QString>(QString()));
        store.clear();
        QCOMPARE(store.accessToken(), std::nullopt);
        QCOMPARE(store.refreshToken(), std::nullopt);
    }

    void callableFromTwoThreads_data()
    {
        QTest::addColumn<bool>("keychain");
        QTest::newRow("memory") << false;
        // Its access token lives in memory behind the same kind of lock.
        QTest::newRow("keychain, access token") << true;
    }

    void callableFromTwoThreads()
    {
        // The client's and the session's callers may meet; each operation is atomic. Without the
        // lock a read racing a write copies a string being replaced or freed: torn (one string's
        // characters with another's length), garbage, or a crash.
        QFETCH(bool, keychain);
        std::unique_ptr<TokenStoring> store;
        if (keychain)
            store = std::make_unique<KeychainTokenStore>(uniqueService());
        else
            store = std::make_unique<MemoryTokenStore>();

        constexpr int rounds = 200000;
        constexpr int longest = 64;
        // Every value written is one character repeated, its length changing with each write.
        auto valueOf = [](char16_t tag, int i) {
            return QString(1 + i % longest, QChar(tag));
        };
        auto wellFormed = [](const std::optional<QString> &value) {
            if (!value)
                return true;
            if (value->isEmpty() || value->size() > longest)
                return false;
            const QChar first = value->front();
            return (first == u'x' || first == u'y')
                && std::all_of(value->cbegin(), value->cend(), [first](QChar c) { return c == first; });
        };
        std::atomic<int> malformed = 0;
        std::latch start(2); // both threads at work at the same time
        auto hammer = [&](char16_t tag) {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                store->setAccessToken(valueOf(tag, i));
                if (!wellFormed(store->accessToken()))
                    ++malformed;
                if (!keychain) {
                    store->setRefreshToken(valueOf(tag, i));
                    if (!wellFormed(store->refreshToken()))
                        ++malformed;
                }
            }
        };
        std::thread other(hammer, u'x');
        hammer(u'y');
        other.join();
        QCOMPARE(malformed.load(), 0);
        QVERIFY(wellFormed(store->accessToken()));
    }
};

QTEST_GUILESS_MAIN(tst_TokenStore)
#include "tst_TokenStore.moc"
