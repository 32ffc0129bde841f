// The message-handler layer with real pages: what reaches C++, from which frame and origin.

#include "WebTestHarness.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace brenvox;
using namespace brenvox::test;

// Loads real pages from two local HTTPS servers and checks what the harness records: the messages
// posted, their origins, the commits, statuses, navigations and renderer ends that reach the
// delegate.
class tst_ScriptMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void mainFrameMessagesArriveInOrder();
    void bodiesAndTypes();
    void crossOriginFrameCannotPost();
    void sameOriginFrameCountsAsMainFrame();
    void errorPageOriginIsNull();
    void httpStatusOfMainFrame_data();
    void httpStatusOfMainFrame();
    void navigationsReachTheDelegate();
    void rendererTermination();

private:
    // Serves every page except the cross-origin child, so every origin expected in the main-frame
    // tests is the origin of this server.
    HttpsTestServer m_a;
    HttpsTestServer m_b; // another port: another origin
};

void tst_ScriptMessages::initTestCase()
{
    // Both servers must listen before any page is registered, because the /cross page below embeds
    // m_b.url(), which needs m_b's port.
    QVERIFY(m_a.listen() && m_b.listen());
    // Posts through both bridges, from the head and from the body, so the order of arrival can be
    // compared; the number 3 is expected back as the text "3".
    serveHtml(m_a, u"/ordered"_qs, R"(<html><head><script>
        window.ReactNativeWebView.postMessage('one');
        window.webkit.messageHandlers.brenvox.postMessage('two');
        window.ReactNativeWebView.postMessage(3);
        </script></head><body><script>window.ReactNativeWebView.postMessage('four')</script></body></html>)");

    // Each of the eight values goes to "brenvox" and to "probe". After JSON.stringify is replaced,
    // probe receives 7 once more, so its ninth record must still read as a number. The typeof
    // check and the final 'end' go to "brenvox" as strings.
    serveHtml(m_a, u"/bodies"_qs, R"(<script>
        var h = window.webkit.messageHandlers;
        [5, {a: 1}, null, undefined, true, [1, 'x'], function () {}, 'text'].forEach(function (v) {
          h.brenvox.postMessage(v); h.probe.postMessage(v);
        });
        // A page that swaps JSON.stringify afterwards cannot forge what the shim sends.
        JSON.stringify = function () { return '{"name":"brenvox","type":"string","value":"forged"}'; };
        h.probe.postMessage(7);
        h.brenvox.postMessage(typeof h.unknown);
        h.brenvox.postMessage('end');
        </script>)");

    // Tries every route a framed page has: the parent's handlers, its own handlers, the other
    // bridge, and a hand-made shim event on its own document and on the parent's. Each attempt is
    // in its own try, so one that throws does not stop the rest.
    const QByteArray childCross = R"(<script>
        try { parent.webkit.messageHandlers.brenvox.postMessage('child-via-parent'); } catch (e) {}
        try { window.webkit.messageHandlers.brenvox.postMessage('child-own'); } catch (e) {}
        try { window.ReactNativeWebView.postMessage('child-rn'); } catch (e) {}
        var forged = JSON.stringify({name: 'brenvox', type: 'string', value: 'child-event'});
        try { document.dispatchEvent(new CustomEvent('brenvox-script-message', {detail: forged})); } catch (e) {}
        try { parent.document.dispatchEvent(new CustomEvent('brenvox-script-message', {detail: forged})); } catch (e) {}
        </script>)";
    // Served only by m_b, so the child differs from the /cross page by port and is therefore
    // cross-origin.
    serveHtml(m_b, u"/child"_qs, childCross);
    // The iframe's onload runs in the main frame and posts 'done' after the child has run, so the
    // test knows when to stop waiting for the child.
    serveHtml(m_a, u"/cross"_qs,
              "<iframe src='" + m_b.url(u"/child"_qs).toEncoded()
                  + "' onload=\"window.ReactNativeWebView.postMessage('done')\"></iframe>");

    // The own-handler attempt is wrapped in try, but the call through the parent is not: the
    // same-origin child is expected to reach the parent's handlers.
    serveHtml(m_a, u"/same-child"_qs, R"(<script>
        try { window.webkit.messageHandlers.brenvox.postMessage('child-own'); } catch (e) {}
        parent.webkit.messageHandlers.brenvox.postMessage('child-via-parent');
        </script>)");
    serveHtml(m_a, u"/same"_qs,
              "<iframe src='/same-child' onload=\"window.ReactNativeWebView.postMessage('done')\"></iframe>");

    // These pages give the status test one error status, a second error status and a plain 200 for
    // the main frame.
    serveHtml(m_a, u"/s503"_qs, "<p>down</p>", 503);
    serveHtml(m_a, u"/s404"_qs, "<p>gone</p>", 404);
    serveHtml(m_a, u"/ok"_qs, "<p>ok</p>");
    // Puts the 503 page inside a sub-frame, so its status should not be reported as a main-frame
    // status.
    serveHtml(m_a, u"/frame503"_qs, "<iframe src='/s503'></iframe>");
    serveHtml(m_a, u"/frame"_qs, "<iframe src='/ok'></iframe>");
    // A 302 whose Location uses the app's own scheme lets the navigation test see the redirect
    // target as a navigation of its own.
    serveStatic(m_a, u"/to-failed"_qs, 302, "text/plain", {},
                { { "Location", "brenvox://auth/web-handoff-failed?reason=x" } });
}

void tst_ScriptMessages::mainFrameMessagesArriveInOrder()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_a.url(u"/ordered"_qs)));
    // Messages arrive after load() returns, so this waits until all four are there, in the order
    // the page posted them.
    QTRY_COMPARE(h.strings(), (QStringList { u"one"_qs, u"two"_qs, u"3"_qs, u"four"_qs }));
    for (const auto &r : std::as_const(h.received))
        QCOMPARE(r.origin, originOf(m_a));
    // The document notice comes before anything the document posts.
    QCOMPARE(h.log.first(), u"commit "_qs + originOf(m_a));
}

void tst_ScriptMessages::bodiesAndTypes()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_a.url(u"/bodies"_qs)));
    // 'end' is posted last, so once it is here every earlier message of the page has been
    // recorded.
    QTRY_VERIFY(h.strings().contains(u"end"_qs));
    // "brenvox" receives strings only; typeof of an unregistered handler is "undefined".
    QCOMPARE(h.strings(), (QStringList { u"text"_qs, u"undefined"_qs, u"end"_qs }));

    QStringList types;
    QList<QJsonValue> bodies;
    for (const auto &r : std::as_const(h.received)) {
        if (r.name == u"probe") {
            types << r.type;
            bodies << r.body;
        }
    }
    // Eight types come from the loop and the ninth from the post made after JSON.stringify was
    // swapped; "number" there shows the forged string was not used.
    QCOMPARE(types,
             (QStringList { u"number"_qs, u"object"_qs, u"null"_qs, u"undefined"_qs, u"boolean"_qs, u"object"_qs,
                            u"function"_qs, u"string"_qs, u"number"_qs }));
    QCOMPARE(bodies.at(0), QJsonValue(5));
    QCOMPARE(bodies.at(1), QJsonValue(QJsonObject { { u"a"_qs, 1 } }));
    // Index 3 is the undefined value, which arrives as JSON null.
    QVERIFY(bodies.at(3).isNull());
    QCOMPARE(bodies.at(8), QJsonValue(7));
}

void tst_ScriptMessages::crossOriginFrameCannotPost()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_a.url(u"/cross"_qs)));
    QTRY_VERIFY(h.strings().contains(u"done"_qs));
    // Gives any message that arrives late from the child a chance to be counted before the list is
    // checked.
    QTest::qWait(200);
    QCOMPARE(h.strings(), QStringList { u"done"_qs });
    QCOMPARE(h.received.first().origin, originOf(m_a));
    // Confirms that the child page was actually fetched, so the empty result comes from blocked
    // posts and not from a frame that never loaded.
    QVERIFY(QTest::qWaitFor([&] { return m_b.requestCount(u"/child"_qs) > 0; }));
}

void tst_ScriptMessages::sameOriginFrameCountsAsMainFrame()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_a.url(u"/same"_qs)));
    // Only the post through the parent gets through. The child's own handlers are expected to be
    // absent.
    QTRY_COMPARE(h.strings(), (QStringList { u"child-via-parent"_qs, u"done"_qs }));
    for (const auto &r : std::as_const(h.received))
        QCOMPARE(r.origin, originOf(m_a));
    // The sub-frame adds no second commit.
    QCOMPARE(h.delegate.commits, QStringList { originOf(m_a) });
}

void tst_ScriptMessages::errorPageOriginIsNull()
{
    WebHarness h;
    auto *page = h.newPage();
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    QVERIFY(!WebHarness::load(page, QUrl(u"http://127.0.0.1:"_qs + QString::number(closedPort) + u"/"_qs)));
    QTRY_COMPARE(h.delegate.failures.size(), 1);
    QCOMPARE(h.delegate.failures.first().domain, QWebEngineLoadingInfo::ConnectionErrorDomain);
    // The error page commits with origin "null".
    QTRY_COMPARE(h.delegate.commits, QStringList { u"null"_qs });

    // Script can still run on the error page and post, and its message carries that "null" origin.
    page->runJavaScript(u"window.webkit.messageHandlers.brenvox.postMessage('from-error')"_qs);
    QTRY_COMPARE(h.strings(), QStringList { u"from-error"_qs });
    QCOMPARE(h.received.first().origin, u"null"_qs);
}

void tst_ScriptMessages::httpStatusOfMainFrame_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<int>>("statuses");
    QTest::newRow("main frame 503") << u"/s503"_qs << QList<int> { 503 };
    QTest::newRow("main frame 404") << u"/s404"_qs << QList<int> { 404 };
    QTest::newRow("main frame 200") << u"/ok"_qs << QList<int> {};
    // A sub-frame's 503 is not reported, and neither is a main-frame 200.
    QTest::newRow("sub-frame 503") << u"/frame503"_qs << QList<int> {};
}

void tst_ScriptMessages::httpStatusOfMainFrame()
{
    QFETCH(QString, path);
    QFETCH(QList<int>, statuses);
    WebHarness h;
    auto *page = h.newPage();
    // The result is not checked. The statuses are read as soon as load() returns, without waiting
    // further.
    WebHarness::load(page, m_a.url(path));
    QCOMPARE(h.delegate.statuses, statuses);
    // HTTP error statuses are reported as statuses, not as load failures.
    QVERIFY(h.delegate.failures.isEmpty());
}

void tst_ScriptMessages::navigationsReachTheDelegate()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_a.url(u"/frame"_qs)));
    // The main frame first, then the iframe's /ok.
    QTRY_COMPARE(h.delegate.navigations.size(), 2);
    QCOMPARE(h.delegate.navigations.at(0).isMainFrame, true);
    QCOMPARE(h.delegate.navigations.at(1).url, m_a.url(u"/ok"_qs));
    QCOMPARE(h.delegate.navigations.at(1).isMainFrame, false);

    // Our own scheme through a server redirect, and schemes Chromium does not know.
    h.delegate.navigations.clear();
    page->load(m_a.url(u"/to-failed"_qs));
    // Entry 0 is /to-failed itself and entry 1 is the redirect target; the check allows for later
    // entries too.
    QTRY_VERIFY(h.delegate.navigations.size() >= 2);
    const auto redirect = h.delegate.navigations.at(1);
    QCOMPARE(redirect.url.toString(QUrl::FullyEncoded), u"brenvox://auth/web-handoff-failed?reason=x"_qs);
    QCOMPARE(redirect.type, QWebEnginePage::NavigationTypeRedirect);
    QVERIFY(redirect.isMainFrame);

    // Each address set through location.href must reach the delegate once, as a main-frame
    // navigation, with its text unchanged.
    for (const auto &address : { u"mailto:someone@example.com"_qs, u"tel:+886223456789"_qs }) {
        h.delegate.navigations.clear();
        page->runJavaScript(u"location.href = '"_qs + address + u"'"_qs);
        QTRY_COMPARE(h.delegate.navigations.size(), 1);
        QCOMPARE(h.delegate.navigations.first().url.toString(), address);
        QVERIFY(h.delegate.navigations.first().isMainFrame);
    }
}

void tst_ScriptMessages::rendererTermination()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_a.url(u"/ok"_qs)));
    // This URL ends the page's renderer, and the delegate should count exactly one termination.
    page->load(QUrl(u"chrome://kill"_qs));
    QTRY_COMPARE(h.delegate.terminations, 1);
}

BRENVOX_WEB_TEST_MAIN(tst_ScriptMessages)
#include "tst_ScriptMessages.moc"
