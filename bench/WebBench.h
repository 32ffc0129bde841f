#pragma once

// What the web benchmarks share: timing helpers, a page whose bridge posts reach a handler, and
// the harness's main. Header only: each bench_*.cpp is its own executable.
#include "workspace/ScriptRelay.h"
#include "workspace/UserContentController.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspacePage.h"
#include "workspace/WorkspaceScripts.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace brenvox::bench {

using namespace Qt::StringLiterals;

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Wall-clock milliseconds, the clock a page reads as performance.timeOrigin + performance.now().
inline double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// A workspace page on a fresh profile whose bridge (window.ReactNativeWebView.postMessage) hands
// each posted string to `handler`, as the workspace's own page does.
class BridgePage
{
public:
    explicit BridgePage(std::function<void(const ScriptMessage &)> handler)
        : m_profiles({ m_dir.filePath(u"d"_s), m_dir.filePath(u"c"_s), {} })
    {
        m_content.addScriptMessageHandler(std::make_shared<ScriptRelay>(std::move(handler)),
                                          QString::fromUtf16(kBridgeHandlerName), ScriptBodies::stringsOnly);
        m_content.addUserScript(
            UserScript { reactNativeWebViewShimSource(), ScriptInjectionTime::documentStart, true });
        m_page = std::make_unique<WorkspacePage>(m_profiles.profile(), &m_content);
    }

    // The page before its profile; the engine lets go of the profile folder a moment later.
    ~BridgePage()
    {
        m_page.reset();
        QTest::qWait(200);
    }

    // Loads `html` as a page of http://127.0.0.1/; false when it did not load within 30 s.
    bool load(const QString &html)
    {
        QSignalSpy loaded(m_page.get(), &QWebEnginePage::loadFinished);
        m_page->setHtml(html, QUrl(u"http://127.0.0.1/"_s));
        return loaded.wait(30000);
    }

    WorkspacePage &page() { return *m_page; }

private:
    QTemporaryDir m_dir;
    WebProfiles m_profiles;
    UserContentController m_content;
    std::unique_ptr<WorkspacePage> m_page;
};

// A benchmark harness, like the tests: offscreen, and Chromium's sandbox off when run as root.
inline int runWebBenchmarks(int argc, char *argv[])
{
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

} // namespace brenvox::bench
