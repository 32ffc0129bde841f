// Keeping the computer awake while signed in, against a small logind on a private system bus:
// the lock is taken with the right arguments and its descriptor held, and released (the
// descriptor closed, as logind sees it) at sign-out, when the setting goes off and when the app
// goes; a logind that refuses or is missing is reported.

#include "SettingsKeys.h"
#include "TestSupport.h"
#include "platform/SleepInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace brenvox;

namespace {

// logind's Inhibit: hands out the write end of a pipe and keeps the read end, which reports a
// hang-up once every copy of the write end is closed: that is how logind sees a release.
class FakeLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        for (int fd : ends)
            ::close(fd);
    }

    bool refuse = false;
    QList<QStringList> calls;
    QList<int> ends; // read ends, one per lock handed out

    // Whether the lock handed out as number `index` is still held by somebody.
    bool held(int index) const
    {
        pollfd p { ends.at(index), POLLIN, 0 };
        return ::poll(&p, 1, 0) == 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        calls << QStringList { what, who, why, mode };
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, u"not allowed for the test"_s);
            return {};
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return {};
        ends << pipe[0];
        QDBusUnixFileDescriptor out(pipe[1]); // a copy of its own
        ::close(pipe[1]);
        return out;
    }
};

} // namespace

class tst_SleepInhibitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void heldWhileSignedIn_data();
    void heldWhileSignedIn();
    void releaseWhileAsking();
    void refused();
    void noLogind();
    void settingStored();

private:
    test::PrivateBus m_bus;
    std::unique_ptr<FakeLogind> m_logind;
};

void tst_SleepInhibitor::initTestCase()
{
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_SleepInhibitor"_s);
    QVERIFY(m_bus.start());
    // Before the first use of the system bus in this process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address.toUtf8());
}

void tst_SleepInhibitor::init()
{
    QSettings().remove(SettingsKeys::keepAwake);
    m_logind = std::make_unique<FakeLogind>();
    auto logind = QDBusConnection::connectToBus(m_bus.address, u"logind"_s);
    QVERIFY(
        logind.registerObject(QLatin1String(SleepInhibitor::kPath), m_logind.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(logind.interface()->registerService(QLatin1String(SleepInhibitor::kService)).isValid());
}

void tst_SleepInhibitor::cleanup()
{
    QDBusConnection::disconnectFromBus(u"logind"_s);
    m_logind.reset();
}

void tst_SleepInhibitor::heldWhileSignedIn_data()
{
    QTest::addColumn<QString>("releasedBy");
    QTest::newRow("sign-out") << u"sign-out"_s;
    QTest::newRow("setting off") << u"setting off"_s;
    QTest::newRow("quit") << u"quit"_s;
}

void tst_SleepInhibitor::heldWhileSignedIn()
{
    QFETCH(QString, releasedBy);
    auto inhibitor = std::make_unique<SleepInhibitor>();
    QVERIFY(inhibitor->enabled());
    // Never while signed out.
    QTest::qWait(50);
    QVERIFY(m_logind->calls.isEmpty());

    inhibitor->setSignedIn(true);
    QTRY_COMPARE(inhibitor->state(), SleepInhibitor::State::held);
    QCOMPARE(m_logind->calls,
             (QList<QStringList> { { u"sleep:idle"_s, u"brenvox"_s, u"接收新訂單與客服通知"_s, u"block"_s } }));
    QVERIFY(inhibitor->problem().isEmpty());
    // The descriptor is kept, not closed after the answer.
    QTest::qWait(100);
    QVERIFY(m_logind->held(0));

    if (releasedBy == u"sign-out")
        inhibitor->setSignedIn(false);
    else if (releasedBy == u"setting off")
        inhibitor->setEnabled(false);
    else
        inhibitor.reset();
    QVERIFY(!m_logind->held(0));
    if (inhibitor)
        QCOMPARE(inhibitor->state(), SleepInhibitor::State::off);

    // Wanted again: a new lock.
    if (!inhibitor)
        inhibitor = std::make_unique<SleepInhibitor>();
    inhibitor->setEnabled(true);
    inhibitor->setSignedIn(true);
    QTRY_COMPARE(inhibitor->state(), SleepInhibitor::State::held);
    QCOMPARE(m_logind->calls.size(), 2);
    QVERIFY(m_logind->held(1));
}

// Signed out before logind answered: the lock that arrives late is let go at once.
void tst_SleepInhibitor::releaseWhileAsking()
{
    SleepInhibitor inhibitor;
    inhibitor.setSignedIn(true);
    QCOMPARE(inhibitor.state(), SleepInhibitor::State::asking);
    inhibitor.setSignedIn(false);
    QTRY_COMPARE(m_logind->ends.size(), 1);
    QTRY_VERIFY(!m_logind->held(0));
    QCOMPARE(inhibitor.state(), SleepInhibitor::State::off);
}

void tst_SleepInhibitor::refused()
{
    m_logind->refuse = true;
    SleepInhibitor inhibitor;
    inhibitor.setSignedIn(true);
    QTRY_COMPARE(inhibitor.state(), SleepInhibitor::State::unavailable);
    QVERIFY(inhibitor.problem().contains(u"拒絕"_s));
    // Tried again at the next sign-in.
    m_logind->refuse = false;
    inhibitor.setSignedIn(false);
    inhibitor.setSignedIn(true);
    QTRY_COMPARE(inhibitor.state(), SleepInhibitor::State::held);
    QVERIFY(inhibitor.problem().isEmpty());
}

void tst_SleepInhibitor::noLogind()
{
    cleanup();
    // A bus without logind, and no bus at all.
    SleepInhibitor withoutLogind;
    withoutLogind.setSignedIn(true);
    QTRY_COMPARE(withoutLogind.state(), SleepInhibitor::State::unavailable);
    QVERIFY(withoutLogind.problem().contains(u"logind"_s));

    SleepInhibitor withoutBus(QDBusConnection(u"no bus"_s));
    withoutBus.setSignedIn(true);
    QCOMPARE(withoutBus.state(), SleepInhibitor::State::unavailable);
    QVERIFY(!withoutBus.problem().isEmpty());
    init();
}

void tst_SleepInhibitor::settingStored()
{
    {
        SleepInhibitor inhibitor;
        QSignalSpy changed(&inhibitor, &SleepInhibitor::enabledChanged);
        inhibitor.setEnabled(false);
        QCOMPARE(changed.size(), 1);
    }
    SleepInhibitor again;
    QVERIFY(!again.enabled());
    again.setSignedIn(true);
    QTest::qWait(50);
    QVERIFY(m_logind->calls.isEmpty());
}

QTEST_GUILESS_MAIN(tst_SleepInhibitor)
#include "tst_SleepInhibitor.moc"
