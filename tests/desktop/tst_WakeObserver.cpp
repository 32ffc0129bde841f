// Waking from sleep on a private system bus: logind's PrepareForSleep(false) is a wake; the
// same signal going to sleep, or from a name that is not logind, is not.

#include "TestSupport.h"
#include "platform/WakeObserver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

void emitPrepareForSleep(QDBusConnection &bus, bool goingToSleep)
{
    auto signal
        = QDBusMessage::createSignal(QLatin1String(WakeObserver::kPath), QLatin1String(WakeObserver::kInterface),
                                     QLatin1String(WakeObserver::kSignal));
    signal << goingToSleep;
    QVERIFY(bus.send(signal));
}

} // namespace

class tst_WakeObserver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void wakeFromLogindOnly();
    void noBusNoWakes();

private:
    test::PrivateBus m_bus;
};

void tst_WakeObserver::initTestCase()
{
    QVERIFY(m_bus.start());
    // Before the first use of the system bus in this process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address.toUtf8());
}

void tst_WakeObserver::wakeFromLogindOnly()
{
    // logind is there before the app starts, as on a real desktop; a name that arrives while the
    // observer is still asking for its owner can be missed by the bus library.
    auto logind = QDBusConnection::connectToBus(m_bus.address, u"logind"_s);
    QVERIFY(logind.interface()->registerService(QLatin1String(WakeObserver::kService)).isValid());

    WakeObserver observer; // the system bus, which is ours here
    QVERIFY(observer.isObserving());
    QSignalSpy woke(&observer, &WakeObserver::woke);

    // Somebody who is not logind says the computer woke: ignored.
    auto stranger = QDBusConnection::connectToBus(m_bus.address, u"stranger"_s);
    QVERIFY(stranger.isConnected());
    emitPrepareForSleep(stranger, false);

    emitPrepareForSleep(logind, true); // going to sleep
    emitPrepareForSleep(logind, false); // awake again
    QTRY_COMPARE(woke.size(), 1);
    // A second sleep and wake.
    emitPrepareForSleep(logind, true);
    emitPrepareForSleep(logind, false);
    QTRY_COMPARE(woke.size(), 2);
    QTest::qWait(200);
    QCOMPARE(woke.size(), 2);

    QDBusConnection::disconnectFromBus(u"stranger"_s);
    QDBusConnection::disconnectFromBus(u"logind"_s);
}

void tst_WakeObserver::noBusNoWakes()
{
    const auto unreachable = QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"unreachable"_s);
    WakeObserver observer(unreachable);
    QVERIFY(!observer.isObserving());
    QDBusConnection::disconnectFromBus(u"unreachable"_s);
}

QTEST_GUILESS_MAIN(tst_WakeObserver)
#include "tst_WakeObserver.moc"
