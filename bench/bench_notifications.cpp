// From the page's "notification:show" to the notification service receiving Notify, over a burst:
// the page's bridge, the parser, the notifier and the session bus to the test notification
// service in its own process. Run inside scripts/with-session.sh (it needs a session bus);
// QT_QPA_PLATFORM=offscreen is set when unset.

#include "TestNotificationService.h"
#include "TestSupport.h"
#include "WebBench.h"
#include "platform/AlertSound.h"
#include "platform/Notifier.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace brenvox::bench;
using brenvox::test::TestNotificationService;

namespace {

// Runs the event loop until done() holds or the time is up; done() is asked every millisecond.
template<typename Done> bool waitInEventLoop(Done done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// Each notification's body is the page's wall-clock time of posting; the service notes its own
// time of receipt in the same clock.
void BM_PageToNotify(benchmark::State &state)
{
    const int burst = int(state.range(0));
    TestNotificationService service(TestNotificationService::uniqueServiceName());
    if (!service.start()) {
        state.SkipWithError("no test notification service (run inside scripts/with-session.sh)");
        return;
    }
    Notifier notifier(QDBusConnection::sessionBus(), service.name());
    test::run(notifier.refreshAuthorization());

    std::vector<double> toNative;
    std::vector<double> latencies;
    {
        BridgePage bridge([&](const ScriptMessage &m) {
            const auto message = parseNativeMessage(m.body.toString());
            if (message)
                if (const auto *show = std::get_if<NotificationShow>(&*message)) {
                    toNative.push_back(nowMs() - show->notification.body.toDouble());
                    notifier.show(show->notification);
                }
        });
        if (!bridge.load(u"<script>var next = 1; function burst(n) { for (var i = 0; i < n; ++i) "
                         "window.ReactNativeWebView.postMessage(JSON.stringify({type: 'notification:show', "
                         "id: next++, storeId: 1, path: '/orders', title: '新訂單', level: 'push', "
                         "body: String(performance.timeOrigin + performance.now())})); }</script>"_s)) {
            state.SkipWithError("page did not load");
            return;
        }
        WorkspacePage &page = bridge.page();
        qint64 firstId = 1;
        for (auto _ : state) {
            service.reset();
            page.runJavaScript(u"burst(%1)"_s.arg(burst));
            // Waits on the notifier's own record of the answers: asking the service during the burst
            // would block this thread and delay the very posts being measured. A plain event loop,
            // as in the app: QTest::qWaitFor sleeps 10 ms between rounds of events, and the engine
            // hands over about one message a round.
            const bool all = waitInEventLoop(
                [&] { return notifier.isShowing(notificationIdentifier(firstId + burst - 1)); }, 30000);
            firstId += burst;
            const auto calls = service.calls(u"Notify"_s);
            if (!all || calls.size() < burst) {
                state.SkipWithError("notifications did not arrive");
                break;
            }
            for (const auto &call : calls)
                latencies.push_back(call.value(u"t"_s).toDouble() - call.value(u"body"_s).toString().toDouble());
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    // The share of it that the page's bridge takes, up to the notifier.
    state.counters["bridge_p50_ms"] = percentile(toNative, 0.50);
    state.counters["bridge_p95_ms"] = percentile(toNative, 0.95);
    state.counters["notifications"] = double(latencies.size());
}
BENCHMARK(BM_PageToNotify)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sound that goes with each notification: one play() of the real sound effect, which must
// return at once with or without an audio device.
void BM_AlertSoundPlay(benchmark::State &state)
{
    AlertSound sound;
    for (auto _ : state)
        sound.play(AlertSoundKind::order);
}
BENCHMARK(BM_AlertSoundPlay)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char *argv[])
{
    return runWebBenchmarks(argc, argv);
}
