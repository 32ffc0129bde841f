#pragma once

// Shared pieces of the web view tests: a profile set in a scratch folder, a content controller
// whose handlers record what arrives, a page delegate that records what it is told, and canned
// pages on the loopback HTTPS server.

#include "HttpsTestServer.h"
#include "TestSupport.h"
#include "workspace/ScriptRelay.h"
#include "workspace/UserContentController.h"
#include "workspace/WebProfiles.h"
#include "workspace/WebWorkspaceModule.h"
#include "workspace/WorkspacePage.h"
#include "workspace/WorkspaceScripts.h"

#include <QApplication>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineNewWindowRequest>
#include <memory>

namespace brenvox::test {

// The origin of a server's pages ("https://127.0.0.1:<port>"). Two servers are two origins.
inline QString originOf(const HttpsTestServer &server)
{
    return server.url().toString(QUrl::RemovePath);
}

// The same answer for every request to `path`, never cached.
inline void serveStatic(HttpsTestServer &server, const QString &path, int status, const QByteArray &contentType,
                        const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    headers.append({ QByteArrayLiteral("Content-Type"), contentType });
    headers.append({ QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") });
    server.route(
        path, [status, body, headers](const HttpRequest &, HttpResponder out) { out.respond(status, body, headers); });
}

inline void serveHtml(HttpsTestServer &server, const QString &path, const QByteArray &body, int status = 200)
{
    serveStatic(server, path, status, QByteArrayLiteral("text/html; charset=utf-8"), body);
}

struct Received
{
    QString name;
    QJsonValue body;
    QString type;
    QString origin;
};

class RecordingDelegate : public WorkspacePageDelegate
{
public:
    struct Navigation
    {
        QUrl url;
        QWebEnginePage::NavigationType type;
        bool isMainFrame;
    };

    bool acceptNavigation(WorkspacePage *, const QUrl &url, QWebEnginePage::NavigationType type,
                          bool isMainFrame) override
    {
        navigations.append({ url, type, isMainFrame });
        const auto scheme = url.scheme();
        return scheme == u"http" || scheme == u"https" || scheme == u"about" || scheme == u"data";
    }
    void mainFrameCommitted(WorkspacePage *, const QString &origin) override
    {
        commits.append(origin);
        *log << u"commit " + origin;
    }
    void mainFrameHttpStatus(WorkspacePage *, int status, const QUrl &) override { statuses.append(status); }
    void loadFailed(WorkspacePage *, const LoadFailure &failure) override { failures.append(failure); }
    void renderProcessTerminated(WorkspacePage *) override { ++terminations; }
    void newWindowRequested(WorkspacePage *, const QUrl &url) override { newWindows.append(url); }

    QList<Navigation> navigations;
    QStringList commits;
    QList<int> statuses;
    QList<LoadFailure> failures;
    QList<QUrl> newWindows;
    int terminations = 0;
    QStringList *log = nullptr;
};

// A profile set, a content controller with a "brenvox" handler (strings only, as the workspace
// registers it) and a "probe" handler (any body), and the workspace's ReactNativeWebView shim.
// Its pages trust the test CA the way the app trusts its extra CA file.
class WebHarness
{
public:
    WebHarness()
    {
        profiles = std::make_unique<WebProfiles>(
            WebProfileOptions { dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("cache")),
                                QStringLiteral("BrenvoxApp/0.1.0 BrenvoxBridge/4 BrenvoxDesktop/4") });
        content.addScriptMessageHandler(std::make_shared<ScriptRelay>([this](const ScriptMessage &m) { record(m); }),
                                        QString::fromUtf16(kBridgeHandlerName), ScriptBodies::stringsOnly);
        content.addScriptMessageHandler(std::make_shared<ScriptRelay>([this](const ScriptMessage &m) { record(m); }),
                                        QStringLiteral("probe"));
        content.addUserScript(UserScript { reactNativeWebViewShimSource(), ScriptInjectionTime::documentStart, true });
        delegate.log = &log;
    }

    ~WebHarness()
    {
        // Pages before their profile.
        pages.clear();
        profiles.reset();
        test::removeProfileFolder(dir);
    }

    WorkspacePage *newPage()
    {
        auto page = std::make_unique<WorkspacePage>(profiles->profile(), &content);
        page->setDelegate(&delegate);
        page->setTrustedCertificates({ TestCertificates::instance().ca });
        pages.push_back(std::move(page));
        return pages.back().get();
    }

    // Hands the harness's pages to the profile set, which destroys them with the old profile.
    QList<QWebEnginePage *> releasePages()
    {
        QList<QWebEnginePage *> out;
        for (auto &p : pages) {
            p->setDelegate(nullptr);
            out.append(p.release());
        }
        pages.clear();
        return out;
    }

    QStringList strings(const QString &name = QStringLiteral("brenvox")) const
    {
        QStringList out;
        for (const auto &r : received)
            if (r.name == name)
                out << r.body.toString();
        return out;
    }

    static bool load(QWebEnginePage *page, const QUrl &url)
    {
        QSignalSpy finished(page, &QWebEnginePage::loadFinished);
        page->load(url);
        if (!finished.wait(20000))
            return false;
        return finished.first().first().toBool();
    }

    QTemporaryDir dir;
    std::unique_ptr<WebProfiles> profiles;
    UserContentController content;
    RecordingDelegate delegate;
    std::vector<std::unique_ptr<WorkspacePage>> pages;
    QList<Received> received;
    QStringList log;

private:
    void record(const ScriptMessage &m)
    {
        received.append({ m.name, m.body, m.bodyType, m.frameInfo.securityOrigin });
        log << u"message " + m.name + u' ' + m.body.toVariant().toString();
    }
};

} // namespace brenvox::test

// QtWebEngine wants shared GL contexts before the application exists; the schemes are registered
// as the app does when its workspace module loads: after the application, before the first profile.
#define BRENVOX_WEB_TEST_MAIN(TestClass)                                                                               \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        QApplication app(argc, argv);                                                                                  \
        brenvox::WebWorkspaceModule().registerUrlSchemes();                                                            \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
