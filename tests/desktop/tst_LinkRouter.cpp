// Where the link router sends what comes from outside: the desktop actions to their commands, app
// links to the window and the pending link, and nothing for addresses the rules refuse.

#include "DesktopFakes.h"
#include "shell/LinkRouter.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

class tst_LinkRouter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void desktopUrls_data();
    void desktopUrls();
    void appLinksWhileSignedOut();
};

void tst_LinkRouter::appLinksWhileSignedOut()
{
    test::RecordingCommands commands;
    LinkRouter router(&commands, nullptr, nullptr, nullptr, nullptr);

    // Nothing the rules accept: not even the window comes forward.
    router.openUrls({ QUrl(u"brenvox://evil?path=/orders/1"_s), QUrl(u"https://x.test/"_s) });
    QVERIFY(commands.calls.isEmpty());
    QVERIFY(!router.pendingLink());

    // A link without a path only brings the window forward.
    router.openUrls({ QUrl(u"brenvox://"_s) });
    QCOMPARE(commands.calls, QStringList { u"showMainWindow"_s });
    QVERIFY(!router.pendingLink());

    // The last valid link waits for the sign-in.
    router.openUrls({ QUrl(u"brenvox://open?path=/orders/3&store=7"_s), QUrl(u"brenvox://open?path=javascript:1"_s) });
    QCOMPARE(router.pendingLink()->path, u"/orders/3"_s);
    QCOMPARE(router.pendingLink()->storeId, 7);

    // A notification click while signed out brings the window and leaves the waiting link alone.
    commands.calls.clear();
    router.openFromNotification(1, u"/orders/900"_s, 900);
    QCOMPARE(commands.calls, QStringList { u"showMainWindow"_s });
    QCOMPARE(router.pendingLink()->path, u"/orders/3"_s);

    // Still signed out when the pending link is asked for: it is dropped, not opened later.
    router.openPendingLink();
    QVERIFY(!router.pendingLink());
}

void tst_LinkRouter::desktopUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("show") << u"brenvox-desktop://action/show"_s << QStringList { u"showMainWindow"_s };
    QTest::newRow("settings") << u"brenvox-desktop://action/settings"_s << QStringList { u"openSettings"_s };
    QTest::newRow("notifications") << u"brenvox-desktop://action/notifications"_s
                                   << QStringList { u"openNotifications"_s };
    QTest::newRow("stores") << u"brenvox-desktop://action/stores"_s << QStringList { u"openStorePicker"_s };
    QTest::newRow("unknown action") << u"brenvox-desktop://action/logout"_s << QStringList();
    QTest::newRow("action with a query") << u"brenvox-desktop://action/settings?x=1"_s << QStringList();
    // Without a LINE sign-in under way a callback goes nowhere.
    QTest::newRow("LINE callback") << u"brenvox-desktop://auth/line?code=a&state=b"_s << QStringList();
}

void tst_LinkRouter::desktopUrls()
{
    QFETCH(QString, url);
    QFETCH(QStringList, calls);
    test::RecordingCommands commands;
    LinkRouter router(&commands, nullptr, nullptr, nullptr, nullptr);
    router.openDesktopUrl(QUrl(url));
    QCOMPARE(commands.calls, calls);
    QVERIFY(!router.pendingLink());
}

QTEST_MAIN(tst_LinkRouter)
#include "tst_LinkRouter.moc"
