// The workspace web view: page post -> native handling latency over a burst of messages, and
// sign-in -> ready against the reference server. Run with QT_QPA_PLATFORM=offscreen.

#include "DevServer.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "WebBench.h"
#include "session/Session.h"
#include "workspace/WorkspaceController.h"

#include <QEventLoop>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace brenvox::bench;

namespace {

// Each message carries the page's wall-clock time of posting; the handler notes its own.
void BM_PostToNativeLatency(benchmark::State &state)
{
    // state.range(0) is the burst size from Arg(1), Arg(20) or Arg(200); each iteration posts that
    // many messages from the page.
    const int burst = int(state.range(0));
    std::vector<double> latencies;
    // received and expected are shared with the handler below: each iteration resets them, and the
    // handler quits the loop once received reaches expected.
    int received = 0;
    int expected = 0;
    // A plain event loop: QTest::qWaitFor sleeps 10 ms between rounds and would pace the messages.
    QEventLoop loop;
    {
        // The handler runs on this thread once per posted message; latency is the handler's
        // nowMs() minus the page's posting time carried as the body string, so both sides must use
        // the same wall-clock milliseconds.
        BridgePage bridge([&](const ScriptMessage &m) {
            latencies.push_back(nowMs() - m.body.toString().toDouble());
            if (++received >= expected)
                loop.quit();
        });
        if (!bridge.load(u"<script>function burst(n) { for (var i = 0; i < n; ++i) "
                         "window.ReactNativeWebView.postMessage(String(performance.timeOrigin + "
                         "performance.now())); }</script>"_s)) {
            state.SkipWithError("page did not load");
            return;
        }
        WorkspacePage &page = bridge.page();
        // Latencies from every iteration are appended, so the counters cover every message of
        // every burst, not only the last one.
        for (auto _ : state) {
            received = 0;
            expected = burst;
            // The 30 s cap lets the loop return even when messages are lost; the received check
            // below then ends the benchmark with an error.
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            page.runJavaScript(u"burst(%1)"_s.arg(burst));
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
    // The reference server keeps its data in one temporary directory for the whole benchmark, so
    // every iteration signs in against the same running server.
    QTemporaryDir serverDir;
    devserver::DevServerOptions options;
    options.dataDir = serverDir.path();
    devserver::DevServer server(options);
    if (!server.start()) {
        state.SkipWithError("reference server did not start");
        return;
    }
    for (auto _ : state) {
        // Each iteration gets a fresh temporary directory for the web profile and a fresh
        // in-memory token store, so no sign-in state carries over between iterations.
        QTemporaryDir dir;
        SessionOptions sessionOptions;
        sessionOptions.apiBase = QUrl(server.apiBase());
        sessionOptions.tokens = std::make_shared<MemoryTokenStore>();
        sessionOptions.sslConfiguration = server.clientSslConfiguration();
        Session session(sessionOptions);
        session.launch();
        WebProfiles profiles({ dir.filePath(u"d"_s), dir.filePath(u"c"_s), {} });
        WorkspaceServices services;
        services.session = &session;
        services.profiles = &profiles;
        services.trustedCertificates = server.caCertificates();
        {
            WorkspaceController web(services);
            // Timing starts before the login call, so the measured time covers the sign-in
            // request, web.start() and the wait for ready.
            const auto begin = std::chrono::steady_clock::now();
            if (!test::run(session.login(u"0911000111"_s, u"demo-one-store"_s)).ok()) {
                state.SkipWithError("sign-in failed");
                break;
            }
            web.start();
            QEventLoop readyLoop;
            QObject::connect(&web, &WorkspaceController::readyChanged, &readyLoop, &QEventLoop::quit);
            QTimer::singleShot(30000, &readyLoop, &QEventLoop::quit);
            // ready() is checked before exec() in case readyChanged already fired during start();
            // otherwise the loop quits on readyChanged or after 30 s.
            if (!web.ready())
                readyLoop.exec();
            if (!web.ready()) {
                state.SkipWithError("workspace did not become ready");
                break;
            }
            // The duration is given in seconds, as UseManualTime expects; Unit(kMillisecond) only
            // changes how it is shown.
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        }
        test::removeProfileFolder(dir);
    }
}
// Five fixed iterations, each a whole sign-in with a fresh profile, timed by hand.
BENCHMARK(BM_SignInToReady)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    return runWebBenchmarks(argc, argv);
}
