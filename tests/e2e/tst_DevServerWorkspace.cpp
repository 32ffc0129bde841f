// The demo workspace in a real browser engine: QtWebEngine (Chromium) offscreen, with a stub
// window.ReactNativeWebView that records what the page posts.
#include "Bridge.h"
#include "DevServer.h"
#include "JsonLiteral.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

using namespace Qt::StringLiterals;
using brenvox::jsonLiteral;
using brenvox::devserver::DevServer;
using brenvox::devserver::DevServerOptions;
using brenvox::devserver::Expiry;

namespace {

// Records every text the page hands to the stub bridge (the stub logs it with a marker).
class RecordingPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

    QList<QJsonObject> posted;
    QStringList postedTexts; // as the shell's parser receives them
    QStringList errors; // uncaught exceptions and console.error of the page

    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &m : posted) {
            if (m.value(u"type"_s).toString() == type)
                found.append(m);
        }
        return found;
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        if (message.startsWith(u"bridge:"_s)) {
            postedTexts.append(message.mid(7));
            posted.append(QJsonDocument::fromJson(message.mid(7).toUtf8()).object());
        } else if (level == ErrorMessageLevel)
            errors.append(source + u':' + QString::number(line) + u' ' + message);
    }
};

// The host message script as the shell builds it: the payload, encoded once more as a JSON string.
QString hostMessageScript(const QJsonObject &payload)
{
    const QString text = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return u"window.dispatchEvent(new MessageEvent(\"message\",{data:"_s + jsonLiteral(text) + u"}));true;"_s;
}

} // namespace

class tst_DevServerWorkspace : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dataDir;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<RecordingPage> m_page;
    QSslCertificate m_serverCertificate;

    QJsonObject handoff(const QByteArray &access)
    {
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(m_server->apiBase() + u"/web-handoff"_s));
        request.setSslConfiguration(m_server->clientSslConfiguration());
        request.setRawHeader("Authorization", "Bearer " + access);
        request.setRawHeader("Content-Type", "application/json");
        QNetworkReply *reply = nam.post(request, QByteArray("{}"));
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // Loads the handoff in the page the way the shell does: a form POST of "code".
    void loadHandoff(const QString &account)
    {
        const QByteArray access = m_server->signIn(account).value(u"access_token"_s).toString().toLatin1();
        const QJsonObject h = handoff(access);
        QVERIFY(h.contains(u"code"_s));
        m_page->load(QWebEngineHttpRequest::postRequest(QUrl(h.value(u"handoff_url"_s).toString()),
                                                        { { u"code"_s, h.value(u"code"_s).toString() } }));
    }

    QVariant evaluate(const QString &script)
    {
        QVariant result;
        bool done = false;
        m_page->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            return u"<no answer>"_s;
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dataDir.isValid());
        DevServerOptions options;
        options.dataDir = m_dataDir.path();
        m_server = std::make_unique<DevServer>(options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_serverCertificate = QSslCertificate::fromPath(m_dataDir.filePath(u"server.pem"_s)).value(0);
        QVERIFY(!m_serverCertificate.isNull());
    }

    void init()
    {
        m_profile = std::make_unique<QWebEngineProfile>(); // off the record: a fresh cookie jar
        m_page = std::make_unique<RecordingPage>(m_profile.get());
        // Chromium does not know our CA: accept exactly the devserver's certificate, nothing else.
        connect(m_page.get(), &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
            if (error.certificateChain().value(0) == m_serverCertificate)
                error.acceptCertificate();
            else
                error.rejectCertificate();
        });
        QWebEngineScript bridge;
        bridge.setName(u"stub-bridge"_s);
        bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
        bridge.setWorldId(QWebEngineScript::MainWorld);
        bridge.setRunsOnSubFrames(false);
        bridge.setSourceCode(
            u"window.ReactNativeWebView={postMessage:function(s){console.log('bridge:'+String(s))}};"_s);
        m_page->scripts().insert(bridge);
    }

    void cleanup()
    {
        m_page.reset(); // pages go before their profile
        m_profile.reset();
        m_server->clearFaults();
        m_server->setNextHandoffLanding({});
        m_server->setStreamHeartbeat(10000);
    }

    void postsReadyAndFollowsTheShell()
    {
        loadHandoff(u"0911000111"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"ready"_s).isEmpty(), 30000);
        QCOMPARE(m_page->url().toString(), m_server->origin() + u"/s/shilin/app/"_s);
        QCOMPARE(m_page->ofType(u"ready"_s).size(), 1);
        // Posted right after "ready", but each message crosses from the renderer on its own: a
        // busy machine can hand over the first alone.
        QTRY_VERIFY(!m_page->ofType(u"nav:set"_s).isEmpty());
        const QJsonArray items = m_page->ofType(u"nav:set"_s).value(0).value(u"items"_s).toArray();
        QVERIFY(items.size() >= 4);
        for (const QJsonValue &item : items) {
            QVERIFY(!item[u"title"_s].toString().trimmed().isEmpty());
            QVERIFY(item[u"path"_s].toString().startsWith(u'/'));
        }
        QTRY_VERIFY(!m_page->ofType(u"badge:set"_s).isEmpty());

        // A new order: notification:show with every field the shell requires, then the sound.
        const qint64 id = m_server->emitOrder(u"shilin"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"notification:show"_s).isEmpty(), 15000);
        const QJsonObject shown = m_page->ofType(u"notification:show"_s).first();
        QCOMPARE(shown.value(u"id"_s).toInteger(), id);
        QCOMPARE(shown.value(u"storeId"_s).toInteger(), 201);
        QCOMPARE(shown.value(u"level"_s).toString(), u"alert"_s);
        QVERIFY(!shown.value(u"title"_s).toString().isEmpty());
        QVERIFY(shown.value(u"path"_s).toString().startsWith(u"/orders/"_s));
        QTRY_VERIFY(!m_page->ofType(u"sound"_s).isEmpty());
        QCOMPARE(m_page->ofType(u"sound"_s).first().value(u"kind"_s).toString(), u"order"_s);
        QTRY_COMPARE(m_page->ofType(u"badge:set"_s).last().value(u"count"_s).toInt(), 1);

        // Host messages: navigate (marking the notification read), window state, palette.
        const QString path = shown.value(u"path"_s).toString();
        QCOMPARE(evaluate(hostMessageScript(
                     { { u"notificationId"_s, id }, { u"path"_s, path }, { u"type"_s, u"navigate"_s } })),
                 QVariant(true));
        QTRY_COMPARE(evaluate(u"location.pathname"_s).toString(), u"/s/shilin/app"_s + path);
        QTRY_VERIFY(evaluate(u"document.body.textContent"_s).toString().contains(shown.value(u"body"_s).toString()));
        QTRY_COMPARE(m_page->ofType(u"badge:set"_s).last().value(u"count"_s).toInt(), 0);
        evaluate(hostMessageScript({ { u"fullscreen"_s, true }, { u"type"_s, u"window:state"_s } }));
        QTRY_COMPARE(evaluate(u"document.body.classList.contains('fullscreen')"_s), QVariant(true));
        evaluate(hostMessageScript({ { u"type"_s, u"palette:open"_s } }));
        QTRY_COMPARE(evaluate(u"document.getElementById('palette').hidden"_s), QVariant(false));
        QCOMPARE(evaluate(u"window.brenvoxDemo.received.length"_s).toInt(), 3);

        // A message posted by a window, even the page's own, is not a host message.
        evaluate(u"window.postMessage('{\"type\":\"navigate\",\"path\":\"/chats\"}', '*'); true"_s);
        QTest::qWait(300);
        QCOMPARE(evaluate(u"location.pathname"_s).toString(), u"/s/shilin/app"_s + path);
        QCOMPARE(evaluate(u"window.brenvoxDemo.received.length"_s).toInt(), 3);

        // The title-bar strip moves and zooms the window.
        evaluate(u"const t=document.getElementById('titlebar');"
                 "t.dispatchEvent(new MouseEvent('mousedown',{bubbles:true,button:0,detail:1}));"
                 "t.dispatchEvent(new MouseEvent('dblclick',{bubbles:true,detail:2}));true"_s);
        QTRY_VERIFY(!m_page->ofType(u"window:drag"_s).isEmpty());
        QTRY_VERIFY(!m_page->ofType(u"window:zoom"_s).isEmpty());

        // Ending the sign-in closes the page's socket: it notices and reports it once.
        m_server->expire(Expiry::signIn, u"0911000111"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"auth:expired"_s).isEmpty(), 15000);
        QCOMPARE(m_page->ofType(u"auth:expired"_s).size(), 1);
        QVERIFY2(m_page->errors.isEmpty(), qPrintable(m_page->errors.join(u'\n')));
    }

    void everyPostedMessageParses()
    {
        // Every button of the page, a new order and a chat message, through the shell's own parser.
        loadHandoff(u"0922000222"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"ready"_s).isEmpty(), 30000);
        // The store picker gets the workspace path with its query.
        evaluate(hostMessageScript({ { u"path"_s, u"/orders?view=new"_s }, { u"type"_s, u"navigate"_s } }));
        QTRY_COMPARE(evaluate(u"location.search"_s).toString(), u"?view=new"_s);
        QVERIFY(
            evaluate(u"const b=[...document.querySelectorAll('#buttons button')];b.forEach(x=>x.click());b.length"_s)
                .toInt()
            >= 14);
        m_server->emitOrder(u"daan"_s);
        m_server->emitOrder(u"daan"_s, u"chat"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_page->ofType(u"notification:show"_s).size(), 2, 15000);
        QTRY_COMPARE(m_page->ofType(u"sound"_s).size(), 5); // three buttons and two events

        QSet<QString> types;
        for (const QString &text : std::as_const(m_page->postedTexts)) {
            QVERIFY2(brenvox::parseNativeMessage(text).has_value(), qPrintable(text));
            types.insert(QJsonDocument::fromJson(text.toUtf8()).object().value(u"type"_s).toString());
        }
        const QStringList expected { u"ready"_s,
                                     u"nav:set"_s,
                                     u"badge:set"_s,
                                     u"store:pick"_s,
                                     u"store:switch"_s,
                                     u"open"_s,
                                     u"app:settings"_s,
                                     u"auth:logout"_s,
                                     u"auth:expired"_s,
                                     u"notification:open"_s,
                                     u"notification:clear"_s,
                                     u"sound"_s,
                                     u"haptic"_s,
                                     u"notification:show"_s };
        for (const QString &type : expected)
            QVERIFY2(types.contains(type), qPrintable(type));
        QCOMPARE(m_page->ofType(u"store:pick"_s).value(0).value(u"path"_s).toString(), u"/orders?view=new"_s);
        QCOMPARE(m_page->ofType(u"store:switch"_s).size(), 2);
        QCOMPARE(m_page->ofType(u"open"_s).size(), 3);
        QVERIFY2(m_page->errors.isEmpty(), qPrintable(m_page->errors.join(u'\n')));
    }

    // A hung server: the silent socket is replaced, the page polls instead and gives up each
    // poll that does not answer, and once the server answers again its orders come through.
    void hungRequestsAreGivenUp()
    {
        m_server->setStreamHeartbeat(200);
        loadHandoff(u"0911000111"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"ready"_s).isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->streamCount(), 1, 10000);
        const qint64 since = QDateTime::currentMSecsSinceEpoch();
        m_server->injectFault({ .path = u"*"_s, .kind = brenvox::devserver::Fault::Kind::hang, .count = -1 });
        // Polls go one after another: a second one means the first, hung, was abandoned.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsSince(since, u"/s/shilin/api/events"_s).size() >= 2, 20000);
        QVERIFY(m_server->requestsSince(since, u"/s/shilin/api/socket"_s).size() >= 1);
        m_server->clearFaults();
        const qint64 id = m_server->emitOrder(u"shilin"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"notification:show"_s).isEmpty(), 15000);
        QCOMPARE(m_page->ofType(u"notification:show"_s).last().value(u"id"_s).toInteger(), id);
        // Back on the socket, which then carries the next order.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->streamCount(), 1, 15000);
        const qint64 next = m_server->emitOrder(u"shilin"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_page->ofType(u"notification:show"_s).last().value(u"id"_s).toInteger(), next, 5000);
        QCOMPARE(m_page->ofType(u"notification:show"_s).size(), 2);
        QVERIFY2(m_page->errors.isEmpty(), qPrintable(m_page->errors.join(u'\n')));
    }

    void withoutSignInReportsExpired()
    {
        m_page->load(QUrl(m_server->origin() + u"/s/daan/app/orders"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->ofType(u"auth:expired"_s).isEmpty(), 30000);
        QVERIFY(m_page->ofType(u"ready"_s).isEmpty());
    }

    void subFramesCannotReachTheBridge()
    {
        m_server->setNextHandoffLanding(u"/hostile/sub-frames.html"_s);
        loadHandoff(u"0911000111"_s);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(u"(window.hostileReports||[]).length"_s).toInt(), 3, 30000);
        const QJsonArray reports
            = QJsonDocument::fromJson(evaluate(u"JSON.stringify(window.hostileReports)"_s).toString().toUtf8()).array();
        for (const QJsonValue &report : reports) {
            const QJsonObject attempts = report[u"attempts"_s].toObject();
            const bool sameOrigin = report[u"origin"_s].toString() == m_server->origin();
            // A cross-origin frame cannot touch its parent's objects at all.
            QCOMPARE(attempts.value(u"parent"_s).toString().startsWith(u"blocked"_s), !sameOrigin);
        }
        // Through the stub (main frame only), the main frame's badge 1 arrived, and only the
        // same-origin frame, which can call its parent's functions, got anything through.
        QList<int> badges;
        for (const QJsonObject &m : m_page->ofType(u"badge:set"_s))
            badges.append(m.value(u"count"_s).toInt());
        QVERIFY(badges.contains(1));
        QVERIFY(!badges.contains(602));
        QVERIFY(!badges.contains(603));
        // The forged navigate from the frames did not move the page.
        QCOMPARE(evaluate(u"location.pathname"_s).toString(), u"/hostile/sub-frames.html"_s);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    tst_DevServerWorkspace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DevServerWorkspace.moc"
