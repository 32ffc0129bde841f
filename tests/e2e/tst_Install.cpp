// The install tree: a DESTDIR install holds everything the desktop needs, and the desktop's own
// validators accept the entry and the AppStream metadata.

#include "BuildConfig.h"
#include "TestSupport.h"
#include "platform/SchemeClaim.h"
#include "shell/WorkspaceModuleLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace brenvox;
using namespace Qt::StringLiterals;

namespace {

// Installs the build into a temporary DESTDIR once, then checks the resulting tree from several
// sides. initTestCase runs cmake --install with prefix /usr into m_root, and every later slot
// reads that same tree through installed(). The slots check files and permissions, icon sizes, a
// desktop entry parsed by a small reader here, the output of the desktop's own validator tools,
// and a Debian package that cpack builds into its own temporary directory. Helpers run external
// programs with a time limit and keep their merged output, so a failing check prints what the tool
// said.
const QString entryPath = u"usr/share/applications/app.brenvox.Brenvox.desktop"_s;
const QString metainfoPath = u"usr/share/metainfo/app.brenvox.Brenvox.metainfo.xml"_s;

struct Run
{
    // A Run left at -1 with empty output is what run returns on a timeout or crash, so a caller's
    // check for exit code 0 fails.
    int exitCode = -1;
    QString output;
};

// Standard error is merged into standard output so a failure message carries both. An empty
// environment leaves the process with the parent's own.
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Waits at most 60 s. A process that times out or does not exit normally yields the default
    // Run.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), QString::fromUtf8(process.readAll()) };
}

// A desktop entry as group → key → value. QSettings would cut values at the first ';'.
using DesktopEntry = QHash<QString, QHash<QString, QString>>;

// Reads line by line: a line "[Group]" makes Group current, and a line with '=' after its first
// character, not starting with '#', adds its trimmed key and value to that group. For "Exec=app
// %U" the key is "Exec" and the value "app %U". Localised keys such as Name[zh_TW] stay whole
// because they do not start with '['. Keys before any group go under the empty group name. An
// unreadable file gives an empty entry, so later lookups yield empty strings and the comparisons
// fail.
DesktopEntry readDesktopEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    DesktopEntry entry;
    QString group;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']'))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype equals = line.indexOf(u'='); equals > 0 && !line.startsWith(u'#'))
            entry[group].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

// Desktop lists end in ';', so "a;b;" gives {a, b}; SkipEmptyParts drops the empty item after the
// last separator.
QStringList listValue(const QString &value)
{
    return value.split(u';', Qt::SkipEmptyParts);
}

// An Exec line split at blanks (ours need no quoting).
QStringList execWords(const QString &exec)
{
    return exec.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void containsEverything();
    void iconSizes();
    void desktopEntry();
    void validators_data();
    void validators();
    void installedCopyRunsInstalled();
    void debianPackage();

private:
    // Maps a path relative to the install root, such as "usr/bin/…", into the temporary tree.
    QString installed(const QString &path) const { return m_root.filePath(path); }

    // The DESTDIR target; the whole tree goes away with the test object.
    QTemporaryDir m_root;
};

void tst_Install::initTestCase()
{
    const QString buildDir = qEnvironmentVariable("BRENVOX_BUILD_DIR");
    const QString cmake = qEnvironmentVariable("BRENVOX_CMAKE");
    if (buildDir.isEmpty() || cmake.isEmpty())
        BRENVOX_SKIP_OUTSIDE_RIG("BRENVOX_BUILD_DIR and BRENVOX_CMAKE are not set");
    QVERIFY(m_root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DESTDIR"_s, m_root.path());
    // With DESTDIR set and prefix /usr, every file lands under <root>/usr, which
    // containsEverything then checks as the only top-level entry.
    const Run install = run(cmake, { u"--install"_s, buildDir, u"--prefix"_s, u"/usr"_s }, environment);
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
}

void tst_Install::containsEverything()
{
    QStringList expected { u"usr/bin/brenvox"_s, entryPath, metainfoPath,
                           u"usr/share/icons/hicolor/scalable/apps/app.brenvox.Brenvox.svg"_s };
    // Whatever sounds the source tree has, the app finds under share/brenvox/sounds.
    const QDir sounds(qEnvironmentVariable("BRENVOX_SOURCE_DIR") + u"/data/sounds"_s);
    // With the source directory variable unset, the path becomes "/data/sounds", and a missing
    // directory lists nothing, so no sounds are expected.
    for (const QString &sound : sounds.entryList({ u"*.wav"_s }, QDir::Files))
        expected << u"usr/share/brenvox/sounds/"_s + sound;
    for (const QString &path : std::as_const(expected))
        QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path));
    QVERIFY(QFileInfo(installed(u"usr/bin/brenvox"_s)).isExecutable());
    // The workspace module where the installed executable looks for it, readable by every user.
    for (const QString &relative :
         { WorkspaceModuleLoader::relativePath(), WorkspaceModuleLoader::webContentProbeRelativePath() }) {
        // cleanPath folds any ".." in the relative path, so the check lands on the file the
        // installed executable would resolve from usr/bin.
        const QFileInfo module(QDir::cleanPath(installed(u"usr/bin"_s) + u'/' + relative));
        QVERIFY2(module.isFile(), qPrintable(module.filePath()));
        // ReadOther: readable by users other than the file's owner.
        QVERIFY(module.permissions().testFlag(QFileDevice::ReadOther));
    }
    // Nothing lands outside the prefix.
    QCOMPARE(QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { u"usr"_s });
}

void tst_Install::iconSizes()
{
    const QList<int> sizes { 16, 22, 24, 32, 48, 64, 128, 256, 512 };
    for (int size : sizes) {
        const QString path = u"usr/share/icons/hicolor/%1x%1/apps/app.brenvox.Brenvox.png"_s.arg(size);
        QImageReader reader(installed(path));
        QVERIFY2(reader.canRead(), qPrintable(path));
        // QImageReader::size reads the size from the header without decoding the pixels.
        QCOMPARE(reader.size(), QSize(size, size));
    }
}

void tst_Install::desktopEntry()
{
    const DesktopEntry entry = readDesktopEntry(installed(entryPath));
    const auto main = entry.value(u"Desktop Entry"_s);
    // One name for the desktop everywhere: the entry's own, which Qt keeps whole as the Wayland
    // app_id (it would cut a trailing ".desktop").
    const QString id = QFileInfo(entryPath).completeBaseName();
    QVERIFY(!id.endsWith(u".desktop"_s));
    QCOMPARE(id, QString::fromUtf8(build::desktopId));
    QCOMPARE(main.value(u"Icon"_s), id);
    QCOMPARE(main.value(u"StartupWMClass"_s), id);
    QVERIFY(main.value(u"StartupNotify"_s) == u"true"_s);
    // The name the code uses for its own entry must match the installed path, or the two would
    // point at different files.
    QCOMPARE(u"usr/share/applications/"_s + detail::desktopEntryName, entryPath);
    // %U lets the launcher pass any number of URLs as separate arguments.
    QCOMPARE(execWords(main.value(u"Exec"_s)), (QStringList { u"brenvox"_s, u"%U"_s }));
    QCOMPARE(listValue(main.value(u"MimeType"_s)),
             (QStringList { u"x-scheme-handler/brenvox"_s, u"x-scheme-handler/brenvox-desktop"_s }));
    QCOMPARE(main.value(u"Name[zh_TW]"_s), u"brenvox"_s);
    const QStringList actions = listValue(main.value(u"Actions"_s));
    QVERIFY(actions.contains(u"settings"_s));

    // Every action hands an action link to the running instance.
    const QStringList routed { u"show"_s, u"settings"_s, u"notifications"_s, u"stores"_s };
    for (const QString &action : actions) {
        const auto group = entry.value(u"Desktop Action "_s + action);
        QVERIFY2(!group.value(u"Name[zh_TW]"_s).isEmpty(), qPrintable(action));
        const QStringList words = execWords(group.value(u"Exec"_s));
        // Exactly two words: the program and one link.
        QCOMPARE(words.size(), 2);
        QCOMPARE(words.first(), u"brenvox"_s);
        const QUrl link(words.last());
        QCOMPARE(link.scheme(), u"brenvox-desktop"_s);
        QCOMPARE(link.host(), u"action"_s);
        // path().mid(1) drops the leading '/', so a link whose path is "/settings" yields
        // "settings".
        QVERIFY2(routed.contains(link.path().mid(1)), qPrintable(link.toString()));
    }
    QCOMPARE(entry.value(u"Desktop Action settings"_s).value(u"Name[zh_TW]"_s), u"設定…"_s);
}

void tst_Install::validators_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop entry") << u"desktop-file-validate"_s << QStringList { installed(entryPath) };
    QTest::newRow("AppStream metadata") << u"appstreamcli"_s
                                        << QStringList { u"validate"_s, u"--no-net"_s, installed(metainfoPath) };
    // The metadata together with the entry and icons it points to.
    QTest::newRow("AppStream tree") << u"appstreamcli"_s
                                    << QStringList { u"validate-tree"_s, u"--no-net"_s, installed(u"usr"_s) };
}

void tst_Install::validators()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    // findExecutable searches PATH. An empty result fails with the hint, before anything runs.
    const QString program = QStandardPaths::findExecutable(tool);
    QVERIFY2(!program.isEmpty(), qPrintable(tool + u" is missing: bash scripts/deps.sh installs it"_s));
    const Run result = run(program, arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    // desktop-file-validate also prints hints without failing; we want none.
    QVERIFY2(!result.output.contains(u"hint:"_s) && !result.output.contains(u"warning:"_s), qPrintable(result.output));
}

void tst_Install::installedCopyRunsInstalled()
{
    // The install layout is what the scheme claim looks for.
    QVERIFY(detail::runsInstalled(installed(u"usr/bin/brenvox"_s)));
}

void tst_Install::debianPackage()
{
    const QString cpack = qEnvironmentVariable("BRENVOX_CPACK");
    if (cpack.isEmpty())
        BRENVOX_SKIP_OUTSIDE_RIG("BRENVOX_CPACK is not set");
    for (const QString &tool : { u"dpkg-shlibdeps"_s, u"file"_s })
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(tool + u" is missing: bash scripts/deps.sh installs it"_s));
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString config = qEnvironmentVariable("BRENVOX_BUILD_DIR") + u"/CPackConfig.cmake"_s;
    // -B puts the package into the fresh temporary directory, so exactly one matching .deb is
    // expected there.
    const Run package = run(cpack, { u"--config"_s, config, u"-B"_s, out.path() });
    QVERIFY2(package.exitCode == 0, qPrintable(package.output));
    const QStringList debs = QDir(out.path()).entryList({ u"brenvox_*.deb"_s }, QDir::Files);
    QCOMPARE(debs.size(), 1);
    const QString deb = out.filePath(debs.first());

    // dpkg-deb --field prints each requested control field as a "Name: value" line.
    const Run control = run(u"dpkg-deb"_s, { u"--field"_s, deb, u"Package"_s, u"Depends"_s });
    QCOMPARE(control.exitCode, 0);
    QVERIFY2(control.output.contains(u"Package: brenvox\n"_s), qPrintable(control.output));
    // From dpkg-shlibdeps: the libraries the executable links to.
    for (const QString &library : { u"libqt6webenginecore6"_s, u"libsecret-1-0"_s })
        QVERIFY2(control.output.contains(library), qPrintable(control.output));

    const Run contents = run(u"dpkg-deb"_s, { u"--contents"_s, deb });
    QCOMPARE(contents.exitCode, 0);
    const QString module = QDir::cleanPath(u"usr/bin/"_s + WorkspaceModuleLoader::relativePath());
    const QString probe = QDir::cleanPath(u"usr/bin/"_s + WorkspaceModuleLoader::webContentProbeRelativePath());
    for (const QString &path : QStringList { u"usr/bin/brenvox"_s, entryPath, metainfoPath, module, probe })
        QVERIFY2(contents.output.contains(u" ./"_s + path + u'\n'), qPrintable(path));
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_Install.moc"
