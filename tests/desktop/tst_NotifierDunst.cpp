// The notifier with a real notification service: dunst on an X display, on a bus of this test's
// own (so that it never meets another test's notification service). Skipped where dunst or a
// display is missing; scripts/with-session.sh provides the display.

#include "SettingsKeys.h"
#include "TestSupport.h"
#include "platform/Notifier.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;

// Runs the Notifier against a real dunst on a private dbus-daemon: initTestCase starts the bus and
// then dunst, postClickAndSwitchOff talks to them over the named connection "dunst-bus", and
// cleanupTestCase closes that connection and stops both processes.
class tst_NotifierDunst : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void postClickAndSwitchOff();

private:
    QString dunstctl(const QStringList &arguments);

    // The private dbus-daemon; with --print-address=1 its first line on standard output is the
    // address of the bus.
    QProcess m_bus;
    QProcess m_dunst;
    QString m_address;
    // An empty temporary folder used as dunst's HOME, so that no configuration of the user is
    // found.
    QTemporaryDir m_home;
};

void tst_NotifierDunst::initTestCase()
{
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_NotifierDunst"_s);
    if (QStandardPaths::findExecutable(u"dunst"_s).isEmpty() || QStandardPaths::findExecutable(u"dunstctl"_s).isEmpty())
        BRENVOX_SKIP_OUTSIDE_RIG("dunst is not installed (scripts/deps.sh installs it)");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        BRENVOX_SKIP_OUTSIDE_RIG("no X display (run inside scripts/with-session.sh)");

    // The rig's bus configuration when there is one: it starts no notification daemon on demand.
    const auto config = qEnvironmentVariable("BRENVOX_DBUS_CONFIG");
    // Either a plain session bus or the rig's configuration file; --nofork keeps the daemon as
    // this QProcess, so terminate() reaches it.
    m_bus.start(
        u"dbus-daemon"_s,
        { config.isEmpty() ? u"--session"_s : u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s });
    QVERIFY(m_bus.waitForStarted());
    // The address line can arrive after the start, so the test polls for up to 10 s before reading
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
    m_address = QString::fromUtf8(m_bus.readLine().trimmed());
    QVERIFY(!m_address.isEmpty());

    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
    // No user configuration: the packaged one, which renders markup in the body.
    environment.insert(u"HOME"_s, m_home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
    m_dunst.setProcessEnvironment(environment);
    // Only dunst's error output is forwarded to the test's; its standard output stays in the
    // QProcess.
    m_dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_dunst.start(u"dunst"_s, {});
    QVERIFY(m_dunst.waitForStarted());
    // The connection is opened by name so that postClickAndSwitchOff can get it again with
    // QDBusConnection("dunst-bus") and cleanupTestCase can drop it.
    auto bus = QDBusConnection::connectToBus(m_address, u"dunst-bus"_s);
    QVERIFY(bus.isConnected());
    // dunst takes the service name some time after its start, and the test must not begin before
    // the service is on the bus.
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(u"org.freedesktop.Notifications"_s).value(), 10000);
}

void tst_NotifierDunst::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"dunst-bus"_s);
    // dunst is stopped before the bus it is on; a process that is not running is skipped.
    for (auto *process : { &m_dunst, &m_bus }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        // After 5 s of ignoring the terminate request the process is killed, and the second wait
        // collects it.
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    }
}

QString tst_NotifierDunst::dunstctl(const QStringList &arguments)
{
    QProcess control;
    // dunst's environment carries DBUS_SESSION_BUS_ADDRESS, so dunstctl talks to the private bus.
    // The result is whatever dunstctl printed, trimmed, or an empty string if it failed.
    control.setProcessEnvironment(m_dunst.processEnvironment());
    control.start(u"dunstctl"_s, arguments);
    control.waitForFinished(10000);
    return QString::fromUtf8(control.readAllStandardOutput().trimmed());
}

void tst_NotifierDunst::postClickAndSwitchOff()
{
    // The banners setting is removed before and after, so that a stored value neither affects this
    // run nor outlives it.
    QSettings().remove(SettingsKeys::notificationBanners);
    Notifier notifier(QDBusConnection(u"dunst-bus"_s), u"org.freedesktop.Notifications"_s);
    QList<std::tuple<qint64, QString, qint64>> opened;
    notifier.onOpen = [&](qint64 storeId, const QString &path, qint64 id) {
        opened.append({ storeId, path, id });
    };
    // The authorization is found asynchronously, so the test polls until it reads granted.
    QTRY_COMPARE(notifier.authorization(), NotificationAuthorization::granted);

    // Notification 31 of store 7, with the path "/orders/31"; the body holds markup and a bare
    // "&".
    notifier.show({ 31, u"新訂單 #31"_s, u"外帶 <b>2</b> 份 & 飲料"_s, DesktopNotification::Level::push, 7, u"士林店"_s,
                    u"/orders/31"_s });
    QTRY_COMPARE(dunstctl({ u"count"_s, u"displayed"_s }), u"1"_s);
    // The Notifier's key for a shown notification is "n-" followed by the id, here "n-31".
    QTRY_VERIFY(notifier.isShowing(u"n-31"_s));
    // The same id again replaces the one shown.
    notifier.show(
        { 31, u"新訂單 #31"_s, u"已更新"_s, DesktopNotification::Level::push, 7, u"士林店"_s, u"/orders/31"_s });
    // The wait gives a second banner time to appear; a count of 1 afterwards means the first one
    // was replaced.
    QTest::qWait(300);
    QCOMPARE(dunstctl({ u"count"_s, u"displayed"_s }), u"1"_s);

    // dunst is asked to act on the notification at position 0, and the Notifier reports that
    // through onOpen.
    dunstctl({ u"action"_s, u"0"_s });
    QTRY_COMPARE(opened.size(), 1);
    // onOpen's arguments arrive as (storeId, path, id): 7 and 31 are the values given to show().
    QCOMPARE(opened.first(), std::make_tuple(qint64(7), u"/orders/31"_s, qint64(31)));

    notifier.show(
        { 32, u"新訂單 #32"_s, QString(), DesktopNotification::Level::push, 7, u"士林店"_s, u"/orders/32"_s });
    notifier.show(
        { 33, u"新訂單 #33"_s, QString(), DesktopNotification::Level::push, 7, u"士林店"_s, u"/orders/33"_s });
    QTRY_VERIFY(notifier.isShowing(u"n-33"_s));
    // dunst may show one or both of 32 and 33, so the test only requires at least one.
    QTRY_VERIFY(dunstctl({ u"count"_s, u"displayed"_s }).toInt() >= 1);
    // Switching off must remove both the shown and the waiting notifications from dunst.
    notifier.setEnabled(false);
    QTRY_COMPARE(dunstctl({ u"count"_s, u"displayed"_s }), u"0"_s);
    QCOMPARE(dunstctl({ u"count"_s, u"waiting"_s }), u"0"_s);
    QSettings().remove(SettingsKeys::notificationBanners);
}

QTEST_MAIN(tst_NotifierDunst)
#include "tst_NotifierDunst.moc"
