// The lost sign-in alarm against the reference server: a refused token refresh while the window
// is out of view posts the persistent notification and marks the launcher (the tray follows
// `raised`); the next sign-in takes all of it away. Neither a user's own sign-out nor an expiry
// in view raises it. The notification service and the launcher listener are on the test's bus.

#include "DevServer.h"
#include "DevServerSession.h"
#include "SettingsKeys.h"
#include "TestNotificationService.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "platform/LauncherBadgeLinux.h"
#include "platform/Notifier.h"
#include "platform/SystemOpener.h"
#include "session/Session.h"
#include "session/SignInAlarm.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;
using devserver::DevServer;
using devserver::DevServerOptions;
using devserver::Expiry;

namespace {

const QString account = u"0911000111"_s;
const QString password = u"demo-one-store"_s;
const QString expiredText = QString::fromUtf8(Session::expiredNotice);

class NoBrowser : public SystemOpener
{
public:
    bool open(const QUrl &) override { return false; }
};

// The "urgent" values of the Unity launcher updates, in order.
class UrgentListener : public QObject
{
    Q_OBJECT
public:
    QList<bool> urgent;
public Q_SLOTS:
    void update(const QString &, const QVariantMap &properties)
    {
        if (properties.contains(u"urgent"_s))
            urgent.append(properties.value(u"urgent"_s).toBool());
    }
};

} // namespace

class tst_SignInAlarm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void raisedOutOfViewClearedBySignIn_data();
    void raisedOutOfViewClearedBySignIn();
    void notRaised_data();
    void notRaised();

private:
    void signIn();
    void expire();
    QList<QJsonObject> alarmsPosted() const;
    // Posts a probe after everything the test did: once it is there, nothing earlier is on its way.
    void settle();

    QTemporaryDir m_dir;
    std::unique_ptr<DevServer> m_server;
    NoBrowser m_browser;
    std::unique_ptr<test::TestNotificationService> m_service;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<LauncherBadgeLinux> m_badge;
    std::unique_ptr<UrgentListener> m_listener;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<SignInAlarm> m_alarm;
    bool m_inView = false;
    int m_opened = 0;
};

void tst_SignInAlarm::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_SignInAlarm"_s);
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside scripts/with-session.sh");
    DevServerOptions options;
    options.dataDir = m_dir.filePath(u"devserver"_s);
    options.secondListener = false;
    m_server = std::make_unique<DevServer>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void tst_SignInAlarm::init()
{
    QSettings().remove(SettingsKeys::notificationBanners);
    m_inView = false;
    m_opened = 0;
    m_service = std::make_unique<test::TestNotificationService>(test::TestNotificationService::uniqueServiceName());
    QVERIFY(m_service->start());
    m_notifier = std::make_unique<Notifier>(QDBusConnection::sessionBus(), m_service->name());
    test::run(m_notifier->refreshAuthorization());

    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"launcher-listener"_s);
    QVERIFY(bus.isConnected());
    m_listener = std::make_unique<UrgentListener>();
    QVERIFY(bus.connect(QString(), u"/"_s, u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s, m_listener.get(),
                        SLOT(update(QString, QVariantMap))));
    m_badge = std::make_unique<LauncherBadgeLinux>(u"app.brenvox.desktop.desktop"_s);

    m_session = std::make_unique<Session>(test::devServerSessionOptions(*m_server, &m_browser));
    m_session->launch();

    m_alarm = std::make_unique<SignInAlarm>(m_session.get(), m_notifier.get(), m_badge.get());
    m_alarm->isWindowInView = [this] {
        return m_inView;
    };
    m_alarm->onOpen = [this] {
        ++m_opened;
    };
}

void tst_SignInAlarm::cleanup()
{
    m_alarm.reset();
    m_session.reset();
    m_notifier.reset();
    m_service.reset();
    m_listener.reset();
    QDBusConnection::disconnectFromBus(u"launcher-listener"_s);
}

void tst_SignInAlarm::signIn()
{
    QVERIFY(test::run(m_session->login(account, password)).ok());
    QCOMPARE(m_session->phase(), SessionPhase::signedIn());
}

void tst_SignInAlarm::expire()
{
    QVERIFY(m_server->expire(Expiry::signIn, account) >= 1);
    // The next request meets a 401 and a refused refresh.
    test::run(m_session->refreshMe());
    QTRY_COMPARE(m_session->phase(), SessionPhase::loggedOut());
    QCOMPARE(m_session->notice(), std::optional<QString>(expiredText));
}

QList<QJsonObject> tst_SignInAlarm::alarmsPosted() const
{
    QList<QJsonObject> out;
    for (const auto &call : m_service->calls(u"Notify"_s))
        if (call[u"summary"_s].toString() == expiredText)
            out.append(call);
    return out;
}

void tst_SignInAlarm::settle()
{
    QVERIFY(m_notifier->showOwn(u"probe"_s, { u"probe"_s, QString(), false, {} }));
    QTRY_VERIFY(m_notifier->isShowing(Notifier::ownIdentifier(u"probe"_s)));
    m_badge->setUrgent(false);
    QTRY_VERIFY(!m_listener->urgent.isEmpty() && !m_listener->urgent.last());
    m_listener->urgent.removeLast();
}

void tst_SignInAlarm::raisedOutOfViewClearedBySignIn_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("clicked, then signed in") << true;
    QTest::newRow("signed in from the tray") << false;
}

void tst_SignInAlarm::raisedOutOfViewClearedBySignIn()
{
    QFETCH(bool, click);
    signIn();
    QSignalSpy raised(m_alarm.get(), &SignInAlarm::raisedChanged);
    expire();
    QCOMPARE(raised.size(), 1);
    QVERIFY(m_alarm->raised());
    QTRY_COMPARE(alarmsPosted().size(), 1);
    const QJsonObject alarm = alarmsPosted().first();
    // Critical and never expiring: it stays until it is clicked or the user signs in.
    QCOMPARE(alarm[u"hints"_s].toObject()[u"urgency"_s].toInt(), 2);
    QCOMPARE(alarm[u"expire_timeout"_s].toInt(), 0);
    QTRY_COMPARE(m_listener->urgent, QList<bool> { true });
    const qint64 id = alarm[u"id"_s].toInteger();
    QTRY_VERIFY(m_notifier->isShowing(Notifier::ownIdentifier(QLatin1StringView(SignInAlarm::noticeName))));

    if (click) {
        m_service->invokeAction(id, u"default"_s);
        QTRY_COMPARE(m_opened, 1);
        // Still signed out: the marks stay.
        QVERIFY(m_alarm->raised());
    }
    // The login screen's way in: a failed try changes nothing, the next good one clears it all.
    QVERIFY(!test::run(m_session->login(account, u"wrong"_s)).ok());
    QVERIFY(m_alarm->raised());
    signIn();
    QVERIFY(!m_alarm->raised());
    QCOMPARE(raised.size(), 2);
    QTRY_COMPARE(m_listener->urgent, (QList<bool> { true, false }));
    QTRY_VERIFY(m_service->open().isEmpty());
    if (!click) {
        QCOMPARE(m_service->calls(u"CloseNotification"_s).size(), 1);
        QCOMPARE(m_service->calls(u"CloseNotification"_s).first()[u"id"_s].toInteger(), id);
    }
    QCOMPARE(alarmsPosted().size(), 1);
    QCOMPARE(m_opened, click ? 1 : 0);
}

void tst_SignInAlarm::notRaised_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("expiry with the window in view") << u"in view"_s;
    QTest::newRow("the user's own sign-out") << u"sign-out"_s;
}

void tst_SignInAlarm::notRaised()
{
    QFETCH(QString, how);
    signIn();
    QSignalSpy raised(m_alarm.get(), &SignInAlarm::raisedChanged);
    if (how == u"in view") {
        m_inView = true;
        expire();
    } else {
        test::run(m_session->logout());
        QCOMPARE(m_session->phase(), SessionPhase::loggedOut());
    }
    settle();
    QVERIFY(!m_alarm->raised());
    QCOMPARE(raised.size(), 0);
    QVERIFY(alarmsPosted().isEmpty());
    QVERIFY(m_listener->urgent.isEmpty());
    // Leaving view afterwards raises nothing either, and the next sign-in clears nothing.
    m_inView = false;
    signIn();
    QVERIFY(!m_alarm->raised());
}

QTEST_MAIN(tst_SignInAlarm)
#include "tst_SignInAlarm.moc"
