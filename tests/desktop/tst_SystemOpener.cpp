// Which addresses may be handed to the desktop's default handlers.

#include "platform/DesktopSystemOpener.h"

#include <QTest>

using namespace brenvox;

class tst_SystemOpener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void allowlist_data();
    void allowlist();
    void refusedAddressOpensNothing();
};

// Each row pairs an address with whether isOpenableBySystem must accept it. Web addresses with a
// host, mail, phone, SMS, LINE and the app's own scheme pass. Files, network shares, script and
// data addresses, FTP and an empty address are refused.
void tst_SystemOpener::allowlist_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << u"https://example.com/a?b=c"_qs << true;
    // Scheme and host case must not matter, so upper-case HTTP still passes.
    QTest::newRow("http upper case") << u"HTTP://Example.com/"_qs << true;
    QTest::newRow("mailto") << u"mailto:someone@example.com"_qs << true;
    QTest::newRow("tel") << u"tel:+886223456789"_qs << true;
    QTest::newRow("sms") << u"sms:+886912345678"_qs << true;
    QTest::newRow("line") << u"line://ti/p/@brenvox"_qs << true;
    QTest::newRow("own scheme") << u"brenvox://open?path=/orders"_qs << true;
    QTest::newRow("file") << u"file:///etc/passwd"_qs << false;
    QTest::newRow("smb share") << u"smb://server/share/run.desktop"_qs << false;
    QTest::newRow("sftp") << u"sftp://host/file"_qs << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_qs << false;
    QTest::newRow("data") << u"data:text/html,hi"_qs << false;
    QTest::newRow("ftp") << u"ftp://host/file"_qs << false;
    // The http scheme alone is not enough: an address with no host is refused.
    QTest::newRow("http without host") << u"http:///path"_qs << false;
    // Sharing the app's name is not enough: the separate login callback scheme is refused.
    QTest::newRow("login callback scheme") << u"brenvox-desktop://auth/line"_qs << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_SystemOpener::allowlist()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QCOMPARE(isOpenableBySystem(QUrl(address)), allowed);
}

// Besides the allowlist check itself, open must report false for refused addresses.
void tst_SystemOpener::refusedAddressOpensNothing()
{
    DesktopSystemOpener opener;
    QVERIFY(!opener.open(QUrl(u"file:///bin/sh"_qs)));
    QVERIFY(!opener.open(QUrl(u"smb://server/share"_qs)));
}

QTEST_MAIN(tst_SystemOpener)
#include "tst_SystemOpener.moc"
