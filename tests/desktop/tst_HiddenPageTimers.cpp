// A hidden or minimised workspace must keep receiving orders: with the engine switches the app
// sets at start-up, a page timer keeps its rate while the window is hidden, and the page still
// knows it is not seen.

#include "EngineSwitches.h"
#include "WebProfiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

const auto kPage = QStringLiteral(R"(<!doctype html><html><body><script>
window.ticks = 0;
setInterval(function () { window.ticks++; }, 100);
</script></body></html>)");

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
    QTest::newRow("render node") << QStringList { QStringLiteral("dri/renderD128") } << true;
    QTest::newRow("card only") << QStringList { QStringLiteral("dri/card0") } << true;
    QTest::newRow("nvidia") << QStringList { QStringLiteral("nvidia0") } << true;
    QTest::newRow("empty dri folder") << QStringList { QStringLiteral("dri/by-path/") } << false;
    QTest::newRow("other devices") << QStringList { QStringLiteral("null"), QStringLiteral("dri/foo") } << false;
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
    view.setHtml(kPage, QUrl(QStringLiteral("https://brenvox.test/")));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(view.page(), QStringLiteral("window.ticks")).toInt() > 2, 15000);

    view.hide();
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(view.page(), QStringLiteral("document.visibilityState")).toString(),
                              QStringLiteral("hidden"), 10000);
    QCOMPARE(view.page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);

    // Throttled, a hidden page's timer runs once a second; here it keeps ten a second.
    const int before = evaluate(view.page(), QStringLiteral("window.ticks")).toInt();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(3000);
    const int after = evaluate(view.page(), QStringLiteral("window.ticks")).toInt();
    const double perSecond = (after - before) * 1000.0 / double(clock.elapsed());
    QVERIFY2(perSecond > 5, qPrintable(QStringLiteral("%1 ticks a second while hidden").arg(perSecond)));
    QCOMPARE(evaluate(view.page(), QStringLiteral("document.visibilityState")).toString(), QStringLiteral("hidden"));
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
