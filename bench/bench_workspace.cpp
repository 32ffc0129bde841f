// The workspace web view: page post -> native handling latency over a burst of messages, and
// sign-in -> ready against the reference server. Run with QT_QPA_PLATFORM=offscreen.

#include "DevServer.h"
#include "NetworkMonitor.h"
#include "Session.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "UserContentController.h"
#include "WebProfiles.h"
#include "WebSession.h"
#include "WorkspacePage.h"
#include "WorkspaceScripts.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace brenvox;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Each message carries the page's wall-clock time of posting; the handler notes its own.
void BM_PostToNativeLatency(benchmark::State &state)
{
    const int burst = int(state.range(0));
    QTemporaryDir dir;
    WebProfiles profiles({ dir.filePath(QStringLiteral("d")), dir.filePath(QStringLiteral("c")), {} });
    UserContentController content;
    std::vector<double> latencies;
    int received = 0;
    int expected = 0;
    // A plain event loop: QTest::qWaitFor sleeps 10 ms between rounds and would pace the messages.
    QEventLoop loop;
    content.addScriptMessageHandler(std::make_shared<ScriptRelay>([&](const ScriptMessage &m) {
                                        latencies.push_back(nowMs() - m.body.toString().toDouble());
                                        if (++received >= expected)
                                            loop.quit();
                                    }),
                                    QString::fromUtf16(kBridgeHandlerName), ScriptBodies::StringsOnly);
    content.addUserScript(UserScript { reactNativeWebViewShimSource(), ScriptInjectionTime::DocumentStart, true });
    {
        WorkspacePage page(profiles.profile(), &content);
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.setHtml(QStringLiteral("<script>function burst(n) { for (var i = 0; i < n; ++i) "
                                    "window.ReactNativeWebView.postMessage(String(performance.timeOrigin + "
                                    "performance.now())); }</script>"),
                     QUrl(QStringLiteral("http://127.0.0.1/")));
        if (!loaded.wait(30000)) {
            state.SkipWithError("page did not load");
            return;
        }
        for (auto _ : state) {
            received = 0;
            expected = burst;
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            page.runJavaScript(QStringLiteral("burst(%1)").arg(burst));
            loop.exec();
            if (received < burst) {
                state.SkipWithError("messages did not arrive");
                break;
            }
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["messages"] = double(latencies.size());
}
BENCHMARK(BM_PostToNativeLatency)->Arg(1)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a password sign-in to the workspace page's "ready", with a fresh profile each time.
void BM_SignInToReady(benchmark::State &state)
{
    QTemporaryDir serverDir;
    devserver::DevServerOptions options;
    options.dataDir = serverDir.path();
    devserver::DevServer server(options);
    if (!server.start()) {
        state.SkipWithError("reference server did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        SessionOptions sessionOptions;
        sessionOptions.apiBase = QUrl(server.apiBase());
        sessionOptions.tokens = std::make_shared<MemoryTokenStore>();
        sessionOptions.sslConfiguration = server.clientSslConfiguration();
        Session session(sessionOptions);
        session.launch();
        WebProfiles profiles({ dir.filePath(QStringLiteral("d")), dir.filePath(QStringLiteral("c")), {} });
        WebSessionServices services;
        services.session = &session;
        services.profiles = &profiles;
        services.trustedCertificates = server.caCertificates();
        {
            WebSession web(services);
            const auto begin = std::chrono::steady_clock::now();
            if (!test::run(session.login(QStringLiteral("0911000111"), QStringLiteral("demo-one-store"))).ok()) {
                state.SkipWithError("sign-in failed");
                break;
            }
            web.start();
            QEventLoop readyLoop;
            QObject::connect(&web, &WebSession::readyChanged, &readyLoop, &QEventLoop::quit);
            QTimer::singleShot(30000, &readyLoop, &QEventLoop::quit);
            if (!web.ready())
                readyLoop.exec();
            if (!web.ready()) {
                state.SkipWithError("workspace did not become ready");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        QTest::qWait(100); // the engine lets go of the profile folder
    }
}
BENCHMARK(BM_SignInToReady)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    // A benchmark harness, like the tests: offscreen, and Chromium's sandbox off when run as root.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
