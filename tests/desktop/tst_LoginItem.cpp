// Launch at login through the XDG autostart file, against temporary config folders.

#include "LoginItem.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;

class tst_LoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultLocationIsTheUsersAutostartFolder();
    void turnsOnAndOff();
    void readsTheFileAsTheDesktopDoes_data();
    void readsTheFileAsTheDesktopDoes();
    void unwritableFolderGivesTheErrorAndStaysOff_data();
    void unwritableFolderGivesTheErrorAndStaysOff();
    void execArgumentIsQuoted_data();
    void execArgumentIsQuoted();
    void entryUnderTheOldNameMoves_data();
    void entryUnderTheOldNameMoves();

private:
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

void tst_LoginItem::defaultLocationIsTheUsersAutostartFolder()
{
    test::ScratchConfigFolder config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    LoginItem item;
    qputenv("XDG_CONFIG_HOME", saved);
    QCOMPARE(item.filePath(), config.path() + u"/autostart/app.brenvox.Brenvox.desktop"_s);
    QVERIFY(!item.enabled());
    QVERIFY(!item.needsApproval());
}

void tst_LoginItem::turnsOnAndOff()
{
    test::ScratchConfigFolder config;
    const QString folder = config.autostartFolder(); // not there yet: created on demand
    const QString executable = u"/opt/brenvox/bin/brenvox"_s;
    LoginItem item(folder, executable);
    QSignalSpy changed(&item, &LoginItem::enabledChanged);
    QVERIFY(!item.enabled());

    QCOMPARE(item.set(true), std::nullopt);
    QVERIFY(item.enabled());
    QCOMPARE(changed.count(), 1);
    QFile file(item.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nExec=\"/opt/brenvox/bin/brenvox\"\n"));
    // Nothing of the atomic write is left behind.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { u"app.brenvox.Brenvox.desktop"_s });

    // Twice on is still on.
    QCOMPARE(item.set(true), std::nullopt);
    QCOMPARE(changed.count(), 1);

    QCOMPARE(item.set(false), std::nullopt);
    QVERIFY(!item.enabled());
    QVERIFY(!QFile::exists(item.filePath()));
    QCOMPARE(changed.count(), 2);
    // Off when already off is no error.
    QCOMPARE(item.set(false), std::nullopt);

    // Changes made behind the app's back show on the next refresh.
    writeFile(item.filePath(), "[Desktop Entry]\nType=Application\nExec=brenvox\n");
    item.refresh();
    QVERIFY(item.enabled());
    QCOMPARE(changed.count(), 3);
}

void tst_LoginItem::readsTheFileAsTheDesktopDoes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("plain") << "[Desktop Entry]\nType=Application\nExec=x\n"_ba << true;
    QTest::newRow("Hidden=true") << "[Desktop Entry]\nExec=x\nHidden=true\n"_ba << false;
    QTest::newRow("Hidden=false") << "[Desktop Entry]\nExec=x\nHidden=false\n"_ba << true;
    QTest::newRow("spaces around") << "[Desktop Entry]\nExec=x\nHidden = true \n"_ba << false;
    QTest::newRow("GNOME switch off") << "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n"_ba << false;
    QTest::newRow("Hidden in another group")
        << "[Desktop Entry]\nExec=x\n[Desktop Action settings]\nHidden=true\n"_ba << true;
    QTest::newRow("empty file") << QByteArray() << true;
}

void tst_LoginItem::readsTheFileAsTheDesktopDoes()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enabled);
    test::ScratchConfigFolder folder;
    LoginItem probe(folder.path(), u"/bin/true"_s);
    writeFile(probe.filePath(), content);
    LoginItem item(folder.path(), u"/bin/true"_s);
    QCOMPARE(item.enabled(), enabled);
}

void tst_LoginItem::unwritableFolderGivesTheErrorAndStaysOff_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only folder") << u"read-only"_s;
    QTest::newRow("folder path is a file") << u"file-parent"_s;
    QTest::newRow("a folder where the file goes") << u"dir-in-place"_s;
}

void tst_LoginItem::unwritableFolderGivesTheErrorAndStaysOff()
{
    QFETCH(QString, kind);
    test::ScratchConfigFolder config;
    QString folder = config.autostartFolder();
    if (kind == u"read-only") {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else if (kind == u"file-parent") {
        writeFile(config.path() + u"/blocker"_s, "not a folder");
        folder = config.path() + u"/blocker/autostart"_s;
    } else {
        QVERIFY(QDir().mkpath(folder + u"/app.brenvox.Brenvox.desktop"_s));
    }

    // The superuser writes past permission bits: here it meets them like anyone else.
    const test::WithoutFileOverrides asAnyUser;
    QVERIFY(asAnyUser.ok());
    LoginItem item(folder, u"/opt/brenvox/bin/brenvox"_s);
    QVERIFY(!item.enabled());
    QSignalSpy changed(&item, &LoginItem::enabledChanged);
    const std::optional<QString> error = item.set(true);
    QVERIFY(error.has_value());
    QVERIFY2(error->startsWith(u"無法"_s) && error->endsWith(u"。"_s), qPrintable(*error));
    QVERIFY(!item.enabled());
    QCOMPARE(changed.count(), 0);
    if (kind == u"read-only")
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_LoginItem::entryUnderTheOldNameMoves_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("current"); // empty: no file under the current name
    QTest::addColumn<bool>("enabled");
    const QByteArray on = "[Desktop Entry]\nType=Application\nExec=brenvox\n";
    const QByteArray off = on + "Hidden=true\n";
    QTest::newRow("on under the old name") << on << QByteArray() << true;
    QTest::newRow("switched off under the old name") << off << QByteArray() << false;
    QTest::newRow("both: the current one counts") << on << off << false;
}

void tst_LoginItem::entryUnderTheOldNameMoves()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, current);
    QFETCH(bool, enabled);
    test::ScratchConfigFolder config;
    const QString folder = config.autostartFolder();
    QVERIFY(QDir().mkpath(folder));
    // The name of earlier versions: the bundle id.
    writeFile(folder + u"/app.brenvox.desktop.desktop"_s, old);
    if (!current.isEmpty())
        writeFile(folder + u"/app.brenvox.Brenvox.desktop"_s, current);
    LoginItem item(folder, u"/opt/brenvox/bin/brenvox"_s);
    QCOMPARE(item.enabled(), enabled);
    // One entry is left, so a session never starts two.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { u"app.brenvox.Brenvox.desktop"_s });
    QCOMPARE(item.set(false), std::nullopt);
    QVERIFY(QDir(folder).isEmpty());
}

void tst_LoginItem::execArgumentIsQuoted_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"/usr/bin/brenvox"_s << u"\"/usr/bin/brenvox\""_s;
    QTest::newRow("space") << u"/home/a b/brenvox"_s << u"\"/home/a b/brenvox\""_s;
    // Quote-level escape first, then the string-level escape doubles the backslashes.
    QTest::newRow("dollar") << u"/x/$HOME"_s << u"\"/x/\\\\$HOME\""_s;
    QTest::newRow("quote") << u"/x/a\"b"_s << u"\"/x/a\\\\\"b\""_s;
    QTest::newRow("backslash") << u"/x/a\\b"_s << u"\"/x/a\\\\\\\\b\""_s;
    QTest::newRow("percent") << u"/x/100%"_s << u"\"/x/100%%\""_s;
}

void tst_LoginItem::execArgumentIsQuoted()
{
    QFETCH(QString, argument);
    QFETCH(QString, written);
    QCOMPARE(detail::quotedExecArgument(argument), written);
}

QTEST_GUILESS_MAIN(tst_LoginItem)
#include "tst_LoginItem.moc"
