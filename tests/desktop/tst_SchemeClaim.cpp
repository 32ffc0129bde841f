// Claiming the URL schemes: the decision, the "runs installed" test on real folders, and the whole
// exchange with a stand-in xdg-mime that keeps the handlers in a file.

#include "TestSupport.h"
#include "platform/SchemeClaim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;

namespace {

// The file name of the app's desktop entry, used both as a handler name and as a file name below
// applications/.
const QString ours = detail::desktopEntryName.toString();

// The parent folders are created first. The result is true only when the whole content is written,
// and with no content an empty file is made.
bool writeFile(const QString &path, const QByteArray &content = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An unreadable file gives an empty list. Empty lines are dropped, so a trailing newline adds no
// entry.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment
{
public:
    // Each name gets back the value it had before its first set(); a null saved value, which
    // qgetenv gives for an unset variable, unsets it again.
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

    void set(const char *name, const QString &value) // a null value unsets
    {
        // Only the first set() of a name saves its value, so a second set() of the same name
        // cannot overwrite the original with the test's value.
        if (!m_saved.contains(name))
            m_saved.insert(name, qgetenv(name));
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }

private:
    // Each variable's original value, keyed by its name.
    QHash<QByteArray, QByteArray> m_saved;
};

} // namespace

// Covers the claim of the URL schemes on Linux. The tests check the decision and the
// installed-or-not check as pure functions, and then claimUrlSchemes with a scripted xdg-mime and
// with the real one.
class tst_SchemeClaim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decision_data();
    void decision();
    void runsInstalled_data();
    void runsInstalled();
    void theTestItselfRunsFromTheBuildTree();
    void claims_data();
    void claims();
    void withoutXdgMime();
    void withTheRealXdgMime();
};

// The rows expect a claim only when the app runs installed and the current handler is not ours. No
// handler, or a development entry of another name, still counts as not ours.
void tst_SchemeClaim::decision_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("claim");
    QTest::newRow("build tree, another handler") << false << u"firefox.desktop"_s << false;
    QTest::newRow("build tree, no handler") << false << QString() << false;
    QTest::newRow("build tree, already ours") << false << ours << false;
    QTest::newRow("installed, already ours") << true << ours << false;
    QTest::newRow("installed, another handler") << true << u"firefox.desktop"_s << true;
    QTest::newRow("installed, no handler") << true << QString() << true;
    QTest::newRow("installed, a development entry") << true << u"app.brenvox.desktop.dev.desktop"_s << true;
}

void tst_SchemeClaim::decision()
{
    QFETCH(bool, installed);
    QFETCH(QString, current);
    QFETCH(bool, claim);
    QCOMPARE(detail::shouldClaim(installed, current), claim);
}

// Each row makes empty files in a scratch folder and asks whether the executable counts as
// installed.
void tst_SchemeClaim::runsInstalled_data()
{
    // Paths below a scratch folder: the files to create, and the executable to ask about.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("installed");
    const QString entry = u"usr/share/applications/"_s + ours;
    QTest::newRow("installed in a prefix")
        << QStringList { u"usr/bin/brenvox"_s, entry } << u"usr/bin/brenvox"_s << true;
    QTest::newRow("bin without the entry") << QStringList { u"usr/bin/brenvox"_s } << u"usr/bin/brenvox"_s << false;
    QTest::newRow("another entry only") << QStringList { u"usr/bin/brenvox"_s,
                                                         u"usr/share/applications/brenvox.desktop"_s }
                                        << u"usr/bin/brenvox"_s << false;
    // Entries in build/share and build/Sources/share do not make an executable in
    // build/Sources/app count as installed.
    QTest::newRow("build tree beside an installed entry")
        << QStringList { u"build/Sources/app/brenvox"_s, u"build/share/applications/"_s + ours,
                         u"build/Sources/share/applications/"_s + ours }
        << u"build/Sources/app/brenvox"_s << false;
    // An entry under usr/share does not count for a binary in opt/brenvox/bin.
    QTest::newRow("entry under another prefix")
        << QStringList { u"opt/brenvox/bin/brenvox"_s, entry } << u"opt/brenvox/bin/brenvox"_s << false;
    QTest::newRow("no executable path") << QStringList { entry } << QString() << false;
}

void tst_SchemeClaim::runsInstalled()
{
    QFETCH(QStringList, files);
    QFETCH(QString, executable);
    QFETCH(bool, installed);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    for (const QString &file : files)
        QVERIFY(writeFile(scratch.filePath(file)));
    // An empty executable column is passed on as a null string and not joined to the scratch path.
    QCOMPARE(detail::runsInstalled(executable.isEmpty() ? QString() : scratch.filePath(executable)), installed);
}

void tst_SchemeClaim::theTestItselfRunsFromTheBuildTree()
{
    // The test binary itself lives in the build tree, so it must not count as installed.
    QVERIFY(!detail::runsInstalled(QCoreApplication::applicationFilePath()));
}

void tst_SchemeClaim::claims_data()
{
    // handlers: the desktop's defaults before, as "mime-type entry" lines.
    QTest::addColumn<bool>("installed");
    // Each handler line is "mime-type entry"; calls are xdg-mime's arguments as the script logs
    // them, e.g. "query default x-scheme-handler/brenvox".
    QTest::addColumn<QStringList>("handlers");
    QTest::addColumn<QStringList>("calls"); // in any order
    QTest::addColumn<QStringList>("after"); // the handlers afterwards
    const QString web = u"x-scheme-handler/brenvox"_s;
    const QString line = u"x-scheme-handler/brenvox-desktop"_s;
    const QStringList queries { u"query default "_s + web, u"query default "_s + line };
    // With no line for the second type, the check in claims() finds no entry, so the expected line
    // ends in an empty entry after the space.
    QTest::newRow("build tree: never, not even a query")
        << false << QStringList { web + u" firefox.desktop"_s } << QStringList {}
        << QStringList { web + u" firefox.desktop"_s, line + u" "_s };
    QTest::newRow("installed and already the handler")
        << true << QStringList { web + u' ' + ours, line + u' ' + ours } << queries
        << QStringList { web + u' ' + ours, line + u' ' + ours };
    QTest::newRow("installed and not the handler")
        << true << QStringList { web + u" firefox.desktop"_s }
        << queries + QStringList { u"default "_s + ours + u' ' + web, u"default "_s + ours + u' ' + line }
        << QStringList { web + u' ' + ours, line + u' ' + ours };
    // Only the type whose handler is not ours gets a "default" call; both types are still queried.
    QTest::newRow("installed and the handler of one scheme")
        << true << QStringList { web + u' ' + ours, line + u" other.desktop"_s }
        << queries + QStringList { u"default "_s + ours + u' ' + line }
        << QStringList { web + u' ' + ours, line + u' ' + ours };
}

void tst_SchemeClaim::claims()
{
    QFETCH(bool, installed);
    QFETCH(QStringList, handlers);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, after);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString log = scratch.filePath(u"calls"_s);
    const QString state = scratch.filePath(u"handlers"_s);
    // The state file starts with one line per handler and a trailing newline, so the script's
    // appended lines start on lines of their own.
    QVERIFY(writeFile(state, handlers.join(u'\n').toUtf8() + '\n'));
    // Answers a query with the last entry set for the type; a "default" appends one.
    const QString xdgMime = scratch.filePath(u"xdg-mime"_s);
    // For "query default TYPE", $3 is the type and the second field of its last line is printed.
    // For "default ENTRY TYPE", the line "TYPE ENTRY" is appended, so a later query sees the newer
    // entry.
    const QString script = uR"(#!/bin/sh
echo "$*" >> '%1'
case "$1" in
query) grep "^$3 " '%2' | tail -n 1 | cut -d' ' -f2 ;;
default) echo "$3 $2" >> '%2' ;;
esac
)"_s.arg(log, state);
    QVERIFY(writeFile(xdgMime, script.toUtf8()));
    QVERIFY(QFile::setPermissions(xdgMime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Both desktop entries exist in every row, so only where the executable sits decides whether
    // the app counts as installed.
    const QString executable = installed ? u"usr/bin/brenvox"_s : u"build/Sources/app/brenvox"_s;
    QVERIFY(writeFile(scratch.filePath(executable)));
    QVERIFY(writeFile(scratch.filePath(u"usr/share/applications/"_s + ours)));
    QVERIFY(writeFile(scratch.filePath(u"build/share/applications/"_s + ours)));

    QObject owner;
    // The result says whether work was started; here it must match installed.
    QCOMPARE(detail::claimUrlSchemes(scratch.filePath(executable), xdgMime, &owner), installed);
    // The work ends by deleting itself.
    QTRY_VERIFY(owner.children().isEmpty());

    // The calls can run in any order, so both lists are sorted before the comparison.
    QStringList got = readLines(log);
    got.sort();
    calls.sort();
    QCOMPARE(got, calls);
    const QStringList lines = readLines(state);
    QStringList last;
    // The last line of each type wins, as in the script's query. For example,
    // "x-scheme-handler/brenvox firefox.desktop" followed by an appended line with our entry gives
    // our entry.
    for (const QString &type : { u"x-scheme-handler/brenvox"_s, u"x-scheme-handler/brenvox-desktop"_s }) {
        QString entry;
        for (const QString &line : lines)
            if (line.section(u' ', 0, 0) == type)
                entry = line.section(u' ', 1);
        last << type + u' ' + entry;
    }
    QCOMPARE(last, after);
}

void tst_SchemeClaim::withoutXdgMime()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString executable = scratch.filePath(u"usr/bin/brenvox"_s);
    QVERIFY(writeFile(executable));
    QVERIFY(writeFile(scratch.filePath(u"usr/share/applications/"_s + ours)));
    QObject owner;
    // Not found on the PATH: nothing starts.
    QVERIFY(!detail::claimUrlSchemes(executable, QString(), &owner));
    QVERIFY(owner.children().isEmpty());
    // Gone between the look-up and the start: the work ends quietly.
    QVERIFY(detail::claimUrlSchemes(executable, scratch.filePath(u"missing/xdg-mime"_s), &owner));
    QTRY_VERIFY(owner.children().isEmpty());
}

void tst_SchemeClaim::withTheRealXdgMime()
{
    const QString xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
    if (xdgMime.isEmpty())
        BRENVOX_SKIP_OUTSIDE_RIG("xdg-mime is not installed (package xdg-utils)");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // An installed brenvox and another handler that the user's settings make the default.
    const QString prefix = scratch.filePath(u"usr"_s);
    const QString executable = prefix + u"/bin/brenvox"_s;
    // A minimal shell script, so that the executable exists and can be run.
    QVERIFY(writeFile(executable, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(prefix + u"/share/applications"_s));
    // The real desktop entry is copied from the source tree, found through BRENVOX_SOURCE_DIR.
    QVERIFY(QFile::copy(qEnvironmentVariable("BRENVOX_SOURCE_DIR") + u"/data/"_s + ours,
                        prefix + u"/share/applications/"_s + ours));
    // A second application that declares both schemes; mimeapps.list in the scratch configuration
    // makes it the default of each.
    QVERIFY(writeFile(prefix + u"/share/applications/other.desktop"_s,
                      "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                      "MimeType=x-scheme-handler/brenvox;x-scheme-handler/brenvox-desktop;\n"));
    QVERIFY(writeFile(scratch.filePath(u"config/mimeapps.list"_s),
                      "[Default Applications]\nx-scheme-handler/brenvox=other.desktop\n"
                      "x-scheme-handler/brenvox-desktop=other.desktop\n"));

    // Every variable set below goes back to its old value when the test function returns, also
    // after a failed check.
    ScopedEnvironment environment;
    environment.set("HOME", scratch.filePath(u"home"_s));
    environment.set("XDG_CONFIG_HOME", scratch.filePath(u"config"_s));
    environment.set("XDG_CONFIG_DIRS", scratch.filePath(u"etc"_s));
    environment.set("XDG_DATA_HOME", scratch.filePath(u"data"_s));
    // xdg-mime looks for desktop entries only below the scratch prefix's share folder.
    environment.set("XDG_DATA_DIRS", prefix + u"/share"_s);
    environment.set("PATH", prefix + u"/bin:"_s + qEnvironmentVariable("PATH"));
    // The generic desktop: xdg-mime keeps the defaults in mimeapps.list. Without a display and a
    // bus it also skips probing for a desktop, which takes over a second a call under Xvfb.
    for (const char *name : { "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                              "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS" })
        environment.set(name, QString());
    // Asks the real xdg-mime for the current default of one scheme, waiting up to 30 s.
    const auto handler = [&xdgMime](const QString &scheme) {
        QProcess query;
        query.start(xdgMime, { u"query"_s, u"default"_s, u"x-scheme-handler/"_s + scheme });
        query.waitForFinished(30000);
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    };
    // This checks the starting state: before the claim, the other application is the default.
    QCOMPARE(handler(u"brenvox"_s), u"other.desktop"_s);

    QObject owner;
    QVERIFY(detail::claimUrlSchemes(executable, xdgMime, &owner));
    // The real xdg-mime can be slow, hence the 30 s wait for the work to delete itself.
    QTRY_VERIFY_WITH_TIMEOUT(owner.children().isEmpty(), 30000);
    QCOMPARE(handler(u"brenvox"_s), ours);
    QCOMPARE(handler(u"brenvox-desktop"_s), ours);
}

QTEST_GUILESS_MAIN(tst_SchemeClaim)
#include "tst_SchemeClaim.moc"
