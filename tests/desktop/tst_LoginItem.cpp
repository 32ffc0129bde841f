// Launch at login through the XDG autostart file, against temporary config folders.

#include "TestSupport.h"
#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    void execProgramIsReadBack_data();
    void execProgramIsReadBack();
    void systemEntryOfTheSameName();
    void entryUnderTheOldNameMoves_data();
    void entryUnderTheOldNameMoves();

private:
    // A program that exists: the entry must start something real to count as on.
    static QString executable() { return QCoreApplication::applicationFilePath(); }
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
}

void tst_LoginItem::turnsOnAndOff()
{
    test::ScratchConfigFolder config;
    const QString folder = config.autostartFolder(); // not there yet: created on demand
    LoginItem item(folder, executable(), QStringList {});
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
    // Started at login with the window kept hidden.
    const QByteArray exec = "\nExec=" + detail::quotedExecArgument(executable()).toUtf8() + " --hidden\n";
    QVERIFY(text.contains(exec));
    QCOMPARE(detail::autostartEntryProgram(text), executable());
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
    writeFile(item.filePath(), "[Desktop Entry]\nType=Application\nExec=" + executable().toUtf8() + "\n");
    item.refresh();
    QVERIFY(item.enabled());
    QCOMPARE(changed.count(), 3);

    // An entry that starts another program, or one that is gone, starts nothing of ours: off,
    // and turning it on rewrites it.
    writeFile(item.filePath(), "[Desktop Entry]\nType=Application\nExec=\"/opt/gone/brenvox\" --hidden\n");
    item.refresh();
    QVERIFY(!item.enabled());
    QCOMPARE(item.set(true), std::nullopt);
    QVERIFY(item.enabled());
    QFile rewritten(item.filePath());
    QVERIFY(rewritten.open(QIODevice::ReadOnly));
    QCOMPARE(detail::autostartEntryProgram(rewritten.readAll()), executable());
}

void tst_LoginItem::readsTheFileAsTheDesktopDoes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("enabled");
    // EXE stands for the executable of the item.
    QTest::newRow("plain") << "[Desktop Entry]\nType=Application\nExec=EXE\n"_ba << true;
    QTest::newRow("quoted, with arguments") << "[Desktop Entry]\nExec=\"EXE\" --hidden %U\n"_ba << true;
    QTest::newRow("Hidden=true") << "[Desktop Entry]\nExec=EXE\nHidden=true\n"_ba << false;
    QTest::newRow("Hidden=false") << "[Desktop Entry]\nExec=EXE\nHidden=false\n"_ba << true;
    QTest::newRow("spaces around") << "[Desktop Entry]\nExec=EXE\nHidden = true \n"_ba << false;
    QTest::newRow("GNOME switch off") << "[Desktop Entry]\nExec=EXE\nX-GNOME-Autostart-enabled=false\n"_ba << false;
    QTest::newRow("Hidden in another group")
        << "[Desktop Entry]\nExec=EXE\n[Desktop Action settings]\nHidden=true\n"_ba << true;
    QTest::newRow("another program") << "[Desktop Entry]\nExec=/bin/true\n"_ba << false;
    QTest::newRow("a program that is gone") << "[Desktop Entry]\nExec=EXE-gone\n"_ba << false;
    QTest::newRow("Exec in another group") << "[Desktop Entry]\n[Desktop Action x]\nExec=EXE\n"_ba << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void tst_LoginItem::readsTheFileAsTheDesktopDoes()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enabled);
    test::ScratchConfigFolder folder;
    LoginItem probe(folder.path(), executable(), QStringList {});
    writeFile(probe.filePath(), content.replace("EXE", executable().toUtf8()));
    LoginItem item(folder.path(), executable(), QStringList {});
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
    LoginItem item(folder, executable(), QStringList {});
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
    // EXE stands for the executable of the item.
    const QByteArray on = "[Desktop Entry]\nType=Application\nExec=EXE\n";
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
    writeFile(folder + u"/app.brenvox.desktop.desktop"_s, old.replace("EXE", executable().toUtf8()));
    if (!current.isEmpty())
        writeFile(folder + u"/app.brenvox.Brenvox.desktop"_s, current.replace("EXE", executable().toUtf8()));
    LoginItem item(folder, executable(), QStringList {});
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

void tst_LoginItem::execProgramIsReadBack_data()
{
    execArgumentIsQuoted_data();
}

// What the entry writes, the desktop's reading gives back.
void tst_LoginItem::execProgramIsReadBack()
{
    QFETCH(QString, argument);
    QCOMPARE(detail::autostartEntryProgram(detail::autostartEntry(argument)), argument);
}

// A system entry of our name (installed for every user) is in force without ours: turning the
// switch off must mask it with Hidden=true rather than remove ours, which would bring it back.
void tst_LoginItem::systemEntryOfTheSameName()
{
    test::ScratchConfigFolder config;
    const QString system = config.path() + u"/system/autostart"_s;
    QVERIFY(QDir().mkpath(system));
    LoginItem item(config.autostartFolder(), executable(), { config.path() + u"/nowhere"_s, system });
    QVERIFY(!item.enabled());
    writeFile(system + u'/' + QFileInfo(item.filePath()).fileName(),
              "[Desktop Entry]\nType=Application\nExec=" + executable().toUtf8() + "\n");
    item.refresh();
    QVERIFY(item.enabled());

    QCOMPARE(item.set(false), std::nullopt);
    QVERIFY(!item.enabled());
    QFile mask(item.filePath());
    QVERIFY(mask.open(QIODevice::ReadOnly));
    QVERIFY(!detail::autostartEntryEnabled(mask.readAll()));

    QCOMPARE(item.set(true), std::nullopt);
    QVERIFY(item.enabled());

    // Without a system entry, off removes ours.
    QVERIFY(QFile::remove(system + u'/' + QFileInfo(item.filePath()).fileName()));
    QCOMPARE(item.set(false), std::nullopt);
    QVERIFY(!QFile::exists(item.filePath()));
    QVERIFY(!item.enabled());
}

QTEST_GUILESS_MAIN(tst_LoginItem)
#include "tst_LoginItem.moc"
