// A hidden or minimised workspace must keep receiving orders: with the engine switches the app
// sets at start-up, a page timer keeps its rate while the window is hidden, and the page still
// knows it is not seen. The same switches keep the engine to the processes it needs.

#include "workspace/EngineSwitches.h"
#include "workspace/WebProfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A 100 ms timer; while the page is hidden it notes the time between ticks by its own clock.
const auto kPage = uR"(<!doctype html><html><body><script>
window.ticks = 0;
window.hiddenGaps = [];
var last = performance.now();
setInterval(function () {
  var now = performance.now();
  if (document.visibilityState === 'hidden') window.hiddenGaps.push(now - last);
  last = now;
  window.ticks++;
}, 100);
</script></body></html>)"_s;

struct EngineProcess
{
    qint64 pid = 0;
    // Arguments joined by spaces: Chromium rewrites a forked process's command line as one string.
    QString commandLine;
};

// Every process below this one, read from /proc.
QList<EngineProcess> descendants()
{
    QHash<qint64, qint64> parentOf;
    const auto entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parentOf.insert(pid, fields.at(1).toLongLong());
    }
    QList<EngineProcess> found;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        for (qint64 up = it.value(); up > 1; up = parentOf.value(up)) {
            if (up != qint64(getpid()))
                continue;
            QFile cmdline(u"/proc/%1/cmdline"_s.arg(it.key()));
            if (cmdline.open(QIODevice::ReadOnly))
                found.append({ it.key(), QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' ')) });
            break;
        }
    }
    return found;
}

} // namespace

class tst_HiddenPageTimers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switchesAreAddedOnce();
    void timerKeepsItsRateWhileHidden();
    void oneZygoteServesTheRenderers();
    void gpuDeviceNodes_data();
    void gpuDeviceNodes();

private:
    QVariant evaluate(QWebEnginePage *page, const QString &script);
};

QVariant tst_HiddenPageTimers::evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return {};
    return result;
}

void tst_HiddenPageTimers::switchesAreAddedOnce()
{
    const auto flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    brenvox::keepHiddenPagesRunning(); // main() already did; a second call adds nothing
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), flags);
    QVERIFY(flags.contains("--disable-background-timer-throttling"));
    QVERIFY(flags.contains("--disable-features=IntensiveWakeUpThrottling"));
    // What was there before stays.
    QVERIFY(flags.startsWith("--enable-logging=stderr"));
}

void tst_HiddenPageTimers::gpuDeviceNodes_data()
{
    QTest::addColumn<QStringList>("nodes"); // files under the /dev stand-in; a trailing / is a folder
    QTest::addColumn<bool>("gpu");
    QTest::newRow("nothing") << QStringList() << false;
    QTest::newRow("render node") << QStringList { u"dri/renderD128"_s } << true;
    QTest::newRow("card only") << QStringList { u"dri/card0"_s } << true;
    QTest::newRow("nvidia") << QStringList { u"nvidia0"_s } << true;
    QTest::newRow("empty dri folder") << QStringList { u"dri/by-path/"_s } << false;
    QTest::newRow("other devices") << QStringList { u"null"_s, u"dri/foo"_s } << false;
}

void tst_HiddenPageTimers::gpuDeviceNodes()
{
    QFETCH(QStringList, nodes);
    QFETCH(bool, gpu);
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    for (const QString &node : nodes) {
        const QString path = dev.filePath(node);
        if (node.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(brenvox::hasGpuDevice(dev.path()), gpu);
}

void tst_HiddenPageTimers::timerKeepsItsRateWhileHidden()
{
    QWebEngineView view;
    view.resize(400, 300);
    view.setHtml(kPage, QUrl(u"https://brenvox.test/"_s));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(view.page(), u"window.ticks"_s).toInt() > 2, 15000);

    view.hide();
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(view.page(), u"document.visibilityState"_s).toString(), u"hidden"_s, 10000);
    QCOMPARE(view.page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);

    // Throttled, a hidden page's timer is put on a one-second grid; here it keeps its own
    // interval. Twenty hidden ticks come either way (in twenty seconds when throttled): their
    // typical gap, by the page's clock, tells which.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(view.page(), u"window.hiddenGaps.length"_s).toInt() >= 20, 60000);
    const double median
        = evaluate(view.page(), u"window.hiddenGaps.slice(0, 20).sort(function (a, b) { return a - b; })[10]"_s)
              .toDouble();
    QVERIFY2(median < 500, qPrintable(u"%1 ms between ticks while hidden"_s.arg(median)));
    QCOMPARE(evaluate(view.page(), u"document.visibilityState"_s).toString(), u"hidden"_s);
}

void tst_HiddenPageTimers::oneZygoteServesTheRenderers()
{
    QWebEngineView view;
    view.setHtml(kPage, QUrl(u"https://brenvox.test/"_s));
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(view.page(), u"window.ticks"_s).toInt() > 0, 15000);

    const auto processes = descendants();
    QStringList zygotes;
    int renderers = 0;
    for (const auto &process : processes) {
        if (process.commandLine.contains(u" --type=zygote"_s))
            zygotes.append(process.commandLine);
        renderers += process.commandLine.contains(u" --type=renderer"_s);
    }
    // One zygote and its fork (the sandboxed one) serve the renderers; the unsandboxed one is not
    // started.
    QVERIFY2(renderers >= 1, "no renderer process below the test");
    for (const QString &zygote : std::as_const(zygotes))
        QVERIFY2(!zygote.contains(u"--no-zygote-sandbox"_s), qPrintable(zygote));
    QVERIFY2(!zygotes.isEmpty() && zygotes.size() <= 2, qPrintable(zygotes.join(u'\n')));
}

int main(int argc, char *argv[])
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-logging=stderr");
    brenvox::keepHiddenPagesRunning();
    brenvox::startFewerEngineProcesses();
    brenvox::registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_HiddenPageTimers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HiddenPageTimers.moc"
