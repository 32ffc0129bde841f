// New windows a page asks for, with real pages, real clicks and a frame of another origin: only a
// click of the user in the main frame opens one, and only one.

#include "WebTestHarness.h"

#include <QTest>
#include <QWebEngineView>

using namespace Qt::StringLiterals;
using namespace brenvox;
using namespace brenvox::test;

class tst_PagePopups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void newWindows_data();
    void newWindows();

private:
    // The element's centre in the view, in the main frame's coordinates.
    static QPoint centreOf(QWebEnginePage *page, const QString &selector);
    static QString evaluate(QWebEnginePage *page, const QString &script);

    HttpsTestServer m_a;
    HttpsTestServer m_b; // another port: another origin
};

void tst_PagePopups::initTestCase()
{
    QVERIFY(m_a.listen() && m_b.listen());
    // The frame of another origin floods window.open and mail links by itself, and opens one
    // more window on every click.
    serveHtml(m_b, u"/frame"_s, R"HTML(<body style="margin:0">
        <button id="b" style="width:200px;height:60px" onclick="window.open('/frame-click')">frame</button>
        <script>setInterval(function () { window.open('/frame-loop'); location.href = 'mailto:x@example.com'; }, 20);</script>
        </body>)HTML");
    serveHtml(m_a, u"/page"_s,
              R"HTML(<body style="margin:0">
        <button id="many" style="width:200px;height:60px"
          onclick="for (var i = 0; i < 5; ++i) window.open('/main-click-' + i)">main</button>
        <input id="field" style="width:200px;height:30px" onkeydown="window.open('/main-key')">
        <br><iframe id="frame" style="width:300px;height:100px;border:0" src=")HTML"
                  + m_b.url(u"/frame"_s).toEncoded() + R"HTML("></iframe></body>)HTML");
}

QString tst_PagePopups::evaluate(QWebEnginePage *page, const QString &script)
{
    bool done = false;
    QString result;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v.toString();
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

QPoint tst_PagePopups::centreOf(QWebEnginePage *page, const QString &selector)
{
    bool done = false;
    QPoint centre;
    page->runJavaScript(u"(function () { var r = document.querySelector('%1').getBoundingClientRect();"
                        " return [Math.round(r.left + 30), Math.round(r.top + 20)]; })()"_s.arg(selector),
                        [&](const QVariant &v) {
                            const auto list = v.toList();
                            centre = QPoint(list.value(0).toInt(), list.value(1).toInt());
                            done = true;
                        });
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    return centre;
}

void tst_PagePopups::newWindows_data()
{
    QTest::addColumn<QString>("action"); // what the user does: nothing, or where they click or type
    QTest::addColumn<QStringList>("expected"); // the paths of the windows that reach the delegate
    QTest::newRow("no click: the page's and the frame's loops open nothing") << u"none"_s << QStringList {};
    QTest::newRow("a click in the main frame opens one of its five")
        << u"click #many"_s << QStringList { u"/main-click-0"_s };
    QTest::newRow("two clicks, two windows")
        << u"click #many,click #many"_s << QStringList { u"/main-click-0"_s, u"/main-click-0"_s };
    QTest::newRow("a key press in the main frame") << u"type #field"_s << QStringList { u"/main-key"_s };
    QTest::newRow("a click in the frame of another origin opens nothing") << u"click #frame"_s << QStringList {};
}

void tst_PagePopups::newWindows()
{
    QFETCH(QString, action);
    QFETCH(QStringList, expected);

    WebHarness h;
    auto *page = h.newPage();
    QWebEngineView view;
    view.setPage(page);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(WebHarness::load(page, m_a.url(u"/page"_s)));
    QTRY_VERIFY(view.focusProxy());
    // The frame has loaded and its loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(centreOf(page, u"#frame"_s).y() > 60, 10000);
    QTest::qWait(300);

    for (const auto &step : action.split(u',')) {
        const auto parts = step.split(u' ');
        if (parts.first() == u"click"_s) {
            QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {}, centreOf(page, parts.at(1)));
        } else if (parts.first() == u"type"_s) {
            QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {}, centreOf(page, parts.at(1)));
            // The click opens nothing here; the key press in the field does.
            QTRY_COMPARE(evaluate(page, u"document.activeElement.id"_s), parts.at(1).mid(1));
            QTest::keyClick(view.focusProxy(), Qt::Key_A);
        }
        QTest::qWait(400);
    }
    QTest::qWait(700);

    QStringList paths;
    for (const auto &url : std::as_const(h.delegate.newWindows))
        paths << url.path();
    QCOMPARE(paths, expected);
    // The frame's mail loop never reached the main frame's navigation either.
    for (const auto &n : std::as_const(h.delegate.navigations))
        QVERIFY2(n.url.scheme() != u"mailto"_s || !n.isMainFrame, qPrintable(n.url.toString()));
}

BRENVOX_WEB_TEST_MAIN(tst_PagePopups)
#include "tst_PagePopups.moc"
