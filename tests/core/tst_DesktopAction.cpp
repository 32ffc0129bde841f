// The names of the desktop actions, and the addresses that are no action.

#include "DesktopAction.h"

#include <QTest>

using namespace brenvox;

class tst_DesktopAction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void desktopActions_data();
    void desktopActions();
};

void tst_DesktopAction::desktopActions_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("action"); // -1: none

    // Each known action name under the action host maps to its own enum value, stored as int so
    // the none case fits in the same column.
    QTest::newRow("show") << "brenvox-desktop://action/show" << int(DesktopAction::show);
    QTest::newRow("settings") << "brenvox-desktop://action/settings" << int(DesktopAction::settings);
    QTest::newRow("notifications") << "brenvox-desktop://action/notifications" << int(DesktopAction::notifications);
    QTest::newRow("stores") << "brenvox-desktop://action/stores" << int(DesktopAction::stores);
    // Only an exact lowercase name directly under the action host matches. An extra slash or
    // query, another host or the other scheme all give no action.
    QTest::newRow("unknown name") << "brenvox-desktop://action/logout" << -1;
    QTest::newRow("no name") << "brenvox-desktop://action" << -1;
    QTest::newRow("trailing slash") << "brenvox-desktop://action/show/" << -1;
    QTest::newRow("with query") << "brenvox-desktop://action/show?x=1" << -1;
    QTest::newRow("upper case name") << "brenvox-desktop://action/Settings" << -1;
    QTest::newRow("LINE callback") << "brenvox-desktop://auth/line?code=a&state=b" << -1;
    QTest::newRow("app scheme") << "brenvox://action/show" << -1;
}

void tst_DesktopAction::desktopActions()
{
    QFETCH(QString, url);
    QFETCH(int, action);
    const auto found = desktopActionFor(QUrl(url));
    // The optional result becomes an int, with -1 when desktopActionFor finds nothing, so one
    // comparison covers both cases.
    QCOMPARE(found ? int(*found) : -1, action);
}

QTEST_GUILESS_MAIN(tst_DesktopAction)
#include "tst_DesktopAction.moc"
