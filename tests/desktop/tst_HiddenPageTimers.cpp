// A hidden or minimised workspace must keep receiving orders: with the engine switches the app
// sets at start-up, a page timer keeps its rate while the window is hidden, and the page still
// knows it is not seen.

#include "workspace/EngineSwitches.h"
#include "workspace/WebProfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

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

} // namespace

class tst_HiddenPageTimers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switchesAreAddedOnce();
    void timerKeepsItsRateWhileHidden();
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

int main(int argc, char *argv[])
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-logging=stderr");
    brenvox::keepHiddenPagesRunning();
    brenvox::registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_HiddenPageTimers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HiddenPageTimers.moc"
