// The launcher badge: its label rule and the Unity launcher signal on a real (private) session bus.

#include "DesktopFakes.h"
#include "TestSupport.h"
#include "platform/LauncherBadgeLinux.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

using namespace brenvox;

// Receives Unity LauncherEntry Update signals from the bus and keeps each app id with its property
// map, in arrival order, for the tests to inspect.
class UpdateListener : public QObject
{
    Q_OBJECT

public:
    QList<std::pair<QString, QVariantMap>> updates;

public Q_SLOTS:
    void update(const QString &app, const QVariantMap &properties) { updates.append({ app, properties }); }
};

class tst_LauncherBadge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void label_data();
    void label();
    void unitySignal();
    void progressAndUrgentStandAlone();
    void fakeRecords();
};

// Counts at or below zero give no label, 1 to 99 print as they are, and anything from 100 up reads
// "99+"; for example 250 gives "99+".
void tst_LauncherBadge::label_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("label"); // null: no badge
    QTest::newRow("negative") << -3 << QString();
    QTest::newRow("zero") << 0 << QString();
    QTest::newRow("one") << 1 << u"1"_qs;
    QTest::newRow("five") << 5 << u"5"_qs;
    QTest::newRow("99") << 99 << u"99"_qs;
    QTest::newRow("100") << 100 << u"99+"_qs;
    QTest::newRow("250") << 250 << u"99+"_qs;
}

// A null label in the row means no value is expected, so presence is compared first and the text
// only when there is one.
void tst_LauncherBadge::label()
{
    QFETCH(int, count);
    QFETCH(QString, label);
    const auto got = badgeLabel(count);
    QCOMPARE(got.has_value(), !label.isNull());
    if (got)
        QCOMPARE(*got, label);
}

void tst_LauncherBadge::unitySignal()
{
    // Each test opens its own named connection so it can listen apart from the badge's sender, and
    // drops it by that name at the end.
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"badge-listener"_qs);
    if (!bus.isConnected())
        BRENVOX_SKIP_OUTSIDE_RIG("no session bus (run inside scripts/with-session.sh)");
    UpdateListener listener;
    // An empty service matches any sender; the path "/", the interface and the member pick out the
    // Update signal.
    QVERIFY(bus.connect(QString(), u"/"_qs, u"com.canonical.Unity.LauncherEntry"_qs, u"Update"_qs, &listener,
                        SLOT(update(QString, QVariantMap))));

    LauncherBadgeLinux badge(u"app.brenvox.desktop.desktop"_qs);
    badge.setCount(7);
    // Two updates are expected: 7 sends the count with count-visible true, and 0 still sends an
    // update, with count-visible false, rather than nothing.
    badge.setCount(0);
    QTRY_COMPARE(listener.updates.size(), 2);
    QCOMPARE(listener.updates.at(0).first, u"application://app.brenvox.desktop.desktop"_qs);
    QCOMPARE(listener.updates.at(0).second.value(u"count"_qs).toLongLong(), 7);
    QCOMPARE(listener.updates.at(0).second.value(u"count-visible"_qs).toBool(), true);
    QCOMPARE(listener.updates.at(1).second.value(u"count-visible"_qs).toBool(), false);
    QDBusConnection::disconnectFromBus(u"badge-listener"_qs);
}

void tst_LauncherBadge::progressAndUrgentStandAlone()
{
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"badge-listener-2"_qs);
    if (!bus.isConnected())
        BRENVOX_SKIP_OUTSIDE_RIG("no session bus (run inside scripts/with-session.sh)");
    UpdateListener listener;
    QVERIFY(bus.connect(QString(), u"/"_qs, u"com.canonical.Unity.LauncherEntry"_qs, u"Update"_qs, &listener,
                        SLOT(update(QString, QVariantMap))));

    LauncherBadgeLinux badge(u"app.brenvox.desktop.desktop"_qs);
    // Five calls give five updates: 1.7 must arrive as 1.0, no value must turn progress-visible
    // off, and each urgent call sends its own update.
    badge.setProgress(0.25);
    badge.setProgress(1.7);
    badge.setProgress(std::nullopt);
    badge.setUrgent(true);
    badge.setUrgent(false);
    QTRY_COMPARE(listener.updates.size(), 5);
    // Docks merge each update into what they hold: none of these may carry (and so reset) the count.
    for (const auto &[app, properties] : listener.updates) {
        QCOMPARE(app, u"application://app.brenvox.desktop.desktop"_qs);
        QVERIFY(!properties.contains(u"count"_qs));
        QVERIFY(!properties.contains(u"count-visible"_qs));
    }
    const auto at = [&](int i, const char *key) {
        return listener.updates.at(i).second.value(QLatin1StringView(key));
    };
    QCOMPARE(at(0, "progress").toDouble(), 0.25);
    QCOMPARE(at(0, "progress").metaType(), QMetaType::fromType<double>());
    QCOMPARE(at(0, "progress-visible").toBool(), true);
    QCOMPARE(at(1, "progress").toDouble(), 1.0);
    QCOMPARE(at(2, "progress-visible").toBool(), false);
    QCOMPARE(at(3, "urgent").toBool(), true);
    // An urgent update carries the urgent key alone.
    QCOMPARE(listener.updates.at(3).second.size(), 1);
    QCOMPARE(at(4, "urgent").toBool(), false);
    QDBusConnection::disconnectFromBus(u"badge-listener-2"_qs);
}

// The fake is driven through a LauncherBadge reference and keeps one list per kind of call, in
// call order, so other tests can check what a badge was asked without a bus.
void tst_LauncherBadge::fakeRecords()
{
    test::FakeLauncherBadge fake;
    LauncherBadge &badge = fake;
    badge.setCount(3);
    badge.setCount(0);
    badge.setProgress(0.5);
    badge.setUrgent(true);
    QCOMPARE(fake.counts, (QList<int> { 3, 0 }));
    QCOMPARE(fake.progress, (QList<std::optional<double>> { 0.5 }));
    QCOMPARE(fake.urgent, QList<bool> { true });
}

QTEST_GUILESS_MAIN(tst_LauncherBadge)
#include "tst_LauncherBadge.moc"
