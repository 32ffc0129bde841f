// The sign-in state machine against the reference server over HTTPS, with LINE Login played by a
// test browser that hands its callback over the real single-instance channel.
#include "CaFile.h"
#include "DevServer.h"
#include "DevServerSession.h"
#include "SettingsKeys.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "platform/SystemOpener.h"
#include "session/DeviceIdentity.h"
#include "session/LineLogin.h"
#include "session/Session.h"
#include "shell/SingleInstance.h"

#include <QCoroNetworkReply>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

using namespace brenvox;
using namespace brenvox::devserver;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers std::optional<QString> as a metatype so QTest::addColumn and QFETCH can carry the
// optional "code" column of lineLoginWithoutSignIn_data.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Accounts known to the reference server: this one ends up signed in directly (storeId 201 in
// passwordLogin), while the three-store account stops in the selecting phase.
const QString oneStoreAccount = u"0911000111"_s;
const QString oneStorePassword = u"demo-one-store"_s;
const QString threeStoreAccount = u"0922000222"_s;
const QString threeStorePassword = u"demo-three-stores"_s;

// Plays the user's browser for LINE Login: loads the start address, presses a button of the
// consent page and hands the brenvox-desktop:// address it is sent to over the single-instance
// socket, as the desktop's scheme handler would start `brenvox URL`.
class TestBrowser : public QObject, public SystemOpener
{
    Q_OBJECT
public:
    // consent presses the consent-labelled button, deny presses the other label, stay accepts the
    // open but never loads anything so the waiting dialog stays up, refuse reports that the
    // browser could not open.
    enum class Action { consent, deny, stay, refuse };

    // Every address is recorded, even a refused one, so tests can count opens. The play is queued
    // with a zero-delay timer, so open returns true to its caller before any page is fetched.
    bool open(const QUrl &url) override
    {
        opened.append(url);
        if (action == Action::refuse)
            return false;
        if (action != Action::stay)
            QTimer::singleShot(0, this, [this, url] { play(url); });
        return true;
    }

    // Reset to consent in init; tests switch it before starting a LINE login.
    Action action = Action::consent;
    // Filled in initTestCase from the primary SingleInstance, so deliveries reach this process's
    // own listener.
    QString socketPath;
    // Carries the dev server's CA so the HTTPS requests below pass verification.
    QSslConfiguration ssl;
    // opened collects every start address passed to open and delivered collects every callback
    // handed to the single-instance channel; both are cleared in init.
    QList<QUrl> opened;
    QList<QUrl> delivered;

Q_SIGNALS:
    // Emitted when the consent page cannot be parsed or the consent post gives no redirect;
    // lineLoginEndToEnd spies on it to report the reason.
    void failed(const QString &why);

private:
    // Takes the start address by value, so the coroutine frame keeps its own copy across both
    // co_awaits. If the first answer already redirects, that Location is delivered without any
    // page. Otherwise the form is read, the chosen button is posted, and the post's Location is
    // delivered.
    QCoro::Task<> play(QUrl start)
    {
        QNetworkRequest first(start);
        first.setSslConfiguration(ssl);
        // Manual redirects keep the Location header readable on the reply instead of having the
        // network manager follow it.
        first.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *page = co_await m_network.get(first);
        // deleteLater rather than delete, because the header and body are still read below; the
        // object goes away on a later event loop pass.
        page->deleteLater();
        const QUrl location = page->header(QNetworkRequest::LocationHeader).toUrl();
        if (location.isValid()) {
            deliver(location);
            co_return;
        }
        const QString html = QString::fromUtf8(page->readAll());
        // Each capture yields an empty string when its pattern does not match, which the check
        // below turns into a failure.
        const QString requestId = capture(html, u"name=\"request\" value=\"([^\"]*)\""_s);
        const QString formAction = capture(html, u"<form[^>]*action=\"([^\"]*)\""_s);
        const QString label = action == Action::consent ? u"同意"_s : u"取消"_s;
        // The button is chosen by its visible label, and its value attribute becomes the submitted
        // decision.
        const QString decision
            = capture(html, u"<button[^>]*name=\"decision\"[^>]*value=\"([^\"]*)\"[^>]*>%1</button>"_s.arg(label));
        // Any missing field stops the play with the first 200 characters of the page, enough to
        // see what the server sent.
        if (requestId.isEmpty() || formAction.isEmpty() || decision.isEmpty()) {
            Q_EMIT failed(u"consent page not understood: "_s + html.left(200));
            co_return;
        }
        QUrlQuery form;
        form.addQueryItem(u"request"_s, requestId);
        form.addQueryItem(u"decision"_s, decision);
        // Resolving against the start address lets a relative form action point at the same
        // server.
        QNetworkRequest press(start.resolved(QUrl(formAction)));
        press.setSslConfiguration(ssl);
        press.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        press.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded"_ba);
        // The body is the url-encoded request id and decision, matching the content type set
        // above.
        QNetworkReply *answer = co_await m_network.post(press, form.toString(QUrl::FullyEncoded).toUtf8());
        answer->deleteLater();
        const QUrl callback = answer->header(QNetworkRequest::LocationHeader).toUrl();
        // Without a Location there is nothing to hand over, so the failure is reported instead of
        // delivering an invalid address.
        if (!callback.isValid()) {
            Q_EMIT failed(u"no redirect after the consent"_s);
            co_return;
        }
        deliver(callback);
    }

    // Builds the expression per call and returns capture group 1 of the first match, or an empty
    // string.
    static QString capture(const QString &html, const QString &pattern)
    {
        return QRegularExpression(pattern).match(html).captured(1);
    }

    void deliver(const QUrl &url)
    {
        delivered.append(url);
        // Another process in real life; a thread here, since the delivery waits for the answer
        // that our own event loop gives.
        const QString path = socketPath;
        // Only copies of the path and url go into the lambda, so the thread never touches this
        // object's members; the thread deletes itself once forward returns.
        QThread *thread = QThread::create([path, url] { SingleInstance::forward(path, { url }); });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }

    QNetworkAccessManager m_network;
};

// A keyring that answers when the test says so: one waiting on its unlock prompt, or hung.
class HeldTokenStore final : public TokenStoring
{
public:
    // Token reads and writes go straight to an in-memory store; only load and the failure handler
    // are held for the test to trigger.
    std::optional<QString> accessToken() override { return m_memory.accessToken(); }
    void setAccessToken(std::optional<QString> token) override { m_memory.setAccessToken(std::move(token)); }
    std::optional<QString> refreshToken() override { return m_memory.refreshToken(); }
    // m_newer marks that the session wrote a token after load began, so a late answer cannot
    // overwrite it.
    void setRefreshToken(const QString &token) override
    {
        m_newer = true;
        m_memory.setRefreshToken(token);
    }
    void clear() override
    {
        m_newer = true;
        m_memory.clear();
    }
    // Only stores the callback and its context; nothing is answered until the test calls answer.
    void load(QObject *context, std::function<void(StoredRefreshToken)> done) override
    {
        m_context = context;
        m_done = std::move(done);
    }
    // Kept for fail, which plays a keyring write or removal that failed.
    void setFailureHandler(QObject *context, FailureHandler handler) override
    {
        m_failureContext = context;
        m_failure = std::move(handler);
    }

    // Seeds the memory store the way a real keyring read would, unless the session has already
    // written something newer. std::exchange empties m_done before calling it, so a second answer
    // reaches the session at most once. The callback is skipped when its context object has been
    // destroyed.
    void answer(const StoredRefreshToken &stored)
    {
        if (!m_newer && stored.access == KeyringAccess::ok && stored.token)
            m_memory.setRefreshToken(*stored.token);
        if (m_context && m_done)
            std::exchange(m_done, {})(stored);
    }
    // Calls the handler directly, so the session's reaction happens before fail returns.
    void fail(KeyringTask task, KeyringAccess access)
    {
        if (m_failureContext && m_failure)
            m_failure(task, access);
    }

private:
    MemoryTokenStore m_memory;
    bool m_newer = false;
    // QPointer becomes null if the session's context object is destroyed, which answer checks.
    QPointer<QObject> m_context;
    std::function<void(StoredRefreshToken)> m_done;
    QPointer<QObject> m_failureContext;
    FailureHandler m_failure;
};

} // namespace

// One dev server, one primary SingleInstance and one TestBrowser serve every test; each test
// builds its own Session and token store through makeSession.
class tst_Session : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode sends QSettings and standard paths to test locations, and clearing the
        // settings starts the device id and other keys from nothing.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
        QCoreApplication::setApplicationName(u"tst_Session"_s);
        QSettings().clear();
        QVERIFY(m_dir.isValid());

        DevServerOptions options;
        options.dataDir = m_dir.filePath(u"devserver"_s);
        options.secondListener = false;
        // The server keeps its data under the temporary directory, so nothing survives the run.
        m_server = std::make_unique<DevServer>(options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        // Trusted the way the app trusts BRENVOX_CA_FILE: in addition to the system's roots.
        m_ssl = withAdditionalCaCertificates(QSslConfiguration::defaultConfiguration(), m_server->caCertificates());

        m_instance = std::make_unique<SingleInstance>(m_dir.filePath(u"instance"_s));
        // This process must be the primary instance, because the browser's deliveries arrive on
        // its socket and reach the session through lineCallbackReceived.
        QCOMPARE(m_instance->settle({}), SingleInstance::Role::primary);
        m_browser.socketPath = m_instance->socketPath();
        m_browser.ssl = m_ssl;
    }

    // Resets state shared across tests: browser behaviour and records, server request counters and
    // the sign-in and sign-out callback counts.
    void init()
    {
        m_browser.action = TestBrowser::Action::consent;
        m_browser.opened.clear();
        m_browser.delivered.clear();
        m_server->resetCounters();
        m_signedIn = 0;
        m_signedOut = 0;
    }

    void cleanup()
    {
        // The session goes first, then the test's handle on the token store.
        m_session.reset();
        m_tokens.reset();
    }

    // Three keychain states at start: no entry, an entry holding an empty string, and a real
    // refresh token from the server.
    void launch_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("nothing stored") << QString();
        QTest::newRow("empty refresh token") << u"empty"_s;
        QTest::newRow("refresh token in the keychain") << u"token"_s;
    }

    void launch()
    {
        QFETCH(QString, stored);
        // A service name of the test's own, cleared first so an entry left from an earlier run
        // cannot change the row.
        const QString service = u"app.brenvox.desktop.tst-session"_s;
        KeychainTokenStore(service).clear();
        QString oldRefresh;
        if (stored == QLatin1String("empty"))
            KeychainTokenStore(service).setRefreshToken(QString());
        if (stored == QLatin1String("token")) {
            // The server's signIn hands out a token pair without going through the session, as an
            // earlier run of the app would have left it.
            const QJsonObject pair = m_server->signIn(oneStoreAccount);
            oldRefresh = pair.value(u"refresh_token"_s).toString();
            QVERIFY(!oldRefresh.isEmpty());
            KeychainTokenStore(service).setRefreshToken(oldRefresh);
        }
        // A new store, as after a restart: no access token, only what the keychain holds.
        makeSession(std::make_shared<KeychainTokenStore>(service));
        QCOMPARE(m_session->phase(), Session::Phase::launching());
        QSignalSpy decided(m_session.get(), &Session::launchDecided);
        // The background /me may leave as soon as the keyring has answered.
        const qint64 since = QDateTime::currentMSecsSinceEpoch() - 1;
        m_session->launch();
        // The keyring answers later, on its own thread.
        QCOMPARE(m_session->phase(), Session::Phase::launching());
        QTRY_COMPARE(decided.size(), 1);
        // An empty stored token is treated like none: the session goes to the login screen without
        // a notice.
        if (stored != QLatin1String("token")) {
            QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
            QCOMPARE(m_signedIn, 0);
            QVERIFY(!m_session->notice());
            return;
        }
        // Without asking the server first.
        QCOMPARE(m_session->phase(), Session::Phase::signedIn());
        QCOMPARE(m_signedIn, 1);
        // The workspace asks for its handoff beside the background /me. Without an access token
        // both wait for one refresh with the stored refresh token instead of going out to fail.
        const auto handoff = test::run(m_session->api().webHandoff());
        QVERIFY(handoff.ok() && !handoff.value->code.isEmpty());
        QTRY_VERIFY(m_session->me());
        QCOMPARE(m_session->me()->user.loginAccount, std::optional<QString>(oneStoreAccount));
        QStringList asked;
        for (const QJsonValue &request : m_server->requestsSince(since, u"*"_s))
            asked.append(request[u"path"_s].toString().remove(u"/restaurant/app-api"_s));
        asked.sort(); // /me and /web-handoff in either order, each once, after the refresh
        QCOMPARE(asked, QStringList({ u"/auth/refresh"_s, u"/me"_s, u"/web-handoff"_s }));
        // The refresh comes first; only /me and /web-handoff may swap places.
        QCOMPARE(m_server->requestsSince(since, u"*"_s).first()[u"path"_s].toString(),
                 u"/restaurant/app-api/auth/refresh"_s);
        // The rotated token is written in the background, so the test waits for the store to
        // settle before reading the keychain back, expecting a new non-empty token.
        QVERIFY(std::static_pointer_cast<KeychainTokenStore>(m_tokens)->waitUntilSettled(20s));
        const auto rotated = keychainToken(service);
        QVERIFY(rotated && !rotated->isEmpty() && *rotated != oldRefresh);
        // Leaves the service's entry empty for the next row.
        KeychainTokenStore(service).clear();
    }

    void launchWithASlowKeyring_data()
    {
        QTest::addColumn<bool>("afterPatience");
        QTest::addColumn<bool>("tokenStored");
        QTest::addColumn<KeyringAccess>("access");
        QTest::addColumn<bool>("userSignsInMeanwhile");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("notice");
        // Messages built as the session builds them, so each row compares the exact notice text.
        const QString waited = keyringProblemMessage(KeyringTask::read, KeyringAccess::unavailable, true);
        const QString locked = keyringProblemMessage(KeyringTask::read, KeyringAccess::locked);
        QTest::newRow("answers in time") << false << true << KeyringAccess::ok << false << u"signedIn"_s << QString();
        QTest::newRow("stays locked") << false << false << KeyringAccess::locked << false << u"loggedOut"_s << locked;
        // The login screen comes after the patience; the stored sign-in still counts once read.
        QTest::newRow("answers late") << true << true << KeyringAccess::ok << false << u"signedIn"_s << QString();
        QTest::newRow("answers late, locked")
            << true << false << KeyringAccess::locked << false << u"loggedOut"_s << locked;
        // The user's own sign-in wins over a stored one read after it began.
        QTest::newRow("answers late, user signing in")
            << true << true << KeyringAccess::ok << true << u"selecting"_s << QString();
    }

    void launchWithASlowKeyring()
    {
        QFETCH(bool, afterPatience);
        QFETCH(bool, tokenStored);
        QFETCH(KeyringAccess, access);
        QFETCH(bool, userSignsInMeanwhile);
        QFETCH(QString, phase);
        QFETCH(QString, notice);
        auto held = std::make_shared<HeldTokenStore>();
        // A 50 ms patience lets the afterPatience rows reach the login screen quickly instead of
        // after the 30 s default.
        makeSession(held, 50ms);
        m_session->launch();
        QCOMPARE(m_session->phase(), Session::Phase::launching());
        // Before the answer arrives the session has given up waiting and shows the keyring notice
        // on the login screen.
        if (afterPatience) {
            // Never a window that waits on the keyring: the login screen says why.
            QTRY_COMPARE(m_session->phase(), Session::Phase::loggedOut());
            QVERIFY(m_session->notice() && m_session->notice()->startsWith(u"無法存取鑰匙圈"_s));
        }
        // The three-store account leaves the session in selecting, which the late keyring answer
        // must not replace.
        if (userSignsInMeanwhile)
            QVERIFY(test::run(m_session->login(threeStoreAccount, threeStorePassword)).ok());
        // A fresh server token for the one-store account when the row stores one, otherwise no
        // token, with the row's access result.
        held->answer({ tokenStored ? std::optional<QString>(
                           m_server->signIn(oneStoreAccount).value(u"refresh_token"_s).toString())
                                   : std::nullopt,
                       access });
        QCOMPARE(phaseName(m_session->phase()), phase);
        QCOMPARE(m_session->notice().value_or(QString()), notice);
        // The sign-in callback runs once only in rows that end signed in.
        QCOMPARE(m_signedIn, phase == u"signedIn"_s ? 1 : 0);
    }

    // A failed write while signed in and a failed removal on sign-out, each checked for a notice.
    void keyringFailuresAreShown_data()
    {
        QTest::addColumn<KeyringTask>("task");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("new token while signed in") << KeyringTask::write << true;
        QTest::newRow("sign-out") << KeyringTask::removal << false;
    }

    void keyringFailuresAreShown()
    {
        QFETCH(KeyringTask, task);
        QFETCH(bool, signedIn);
        auto held = std::make_shared<HeldTokenStore>();
        makeSession(held);
        m_session->launch();
        // A default-constructed answer completes the launch so a login can follow.
        held->answer({});
        if (signedIn)
            QVERIFY(test::run(m_session->login(oneStoreAccount, oneStorePassword)).ok());
        QSignalSpy problems(m_session.get(), &Session::keyringProblem);
        held->fail(task, KeyringAccess::locked);
        // Checked without waiting: fail calls the handler directly and the signal comes out during
        // that call.
        QCOMPARE(problems.size(), 1);
        const QString message = problems.at(0).at(0).toString();
        QVERIFY(message.startsWith(u"無法存取鑰匙圈"_s));
        // The login screen shows it; the workspace leaves it to the application's alert.
        QCOMPARE(m_session->notice(), signedIn ? std::nullopt : std::optional<QString>(message));
    }

    void applicationOptionsTrustTheCaFile()
    {
        // With the variable unset the application options carry no SSL configuration of their own.
        qunsetenv(caFileVariable);
        QVERIFY(!SessionOptions::application(&m_browser).sslConfiguration);

        // As the app starts against the reference server: BRENVOX_CA_FILE names its CA.
        qputenv(caFileVariable, m_server->caFile().toLocal8Bit());
        SessionOptions options = SessionOptions::application(&m_browser);
        // Unset again at once so later tests see the default environment.
        qunsetenv(caFileVariable);
        QVERIFY(options.sslConfiguration);
        QCOMPARE(options.timeoutSeconds, 20.0);
        // Application defaults, longer than the 10 s and 30 s makeSession uses in tests.
        QCOMPARE(options.lineTimeout, std::chrono::milliseconds(std::chrono::minutes(10)));

        options.apiBase = QUrl(m_server->apiBase());
        options.tokens = std::make_shared<MemoryTokenStore>();
        // A login through these options works only because the CA file from the variable is
        // trusted.
        Session session(options);
        session.launch();
        QVERIFY(test::run(session.login(oneStoreAccount, oneStorePassword)).ok());
        QCOMPARE(session.phase(), Session::Phase::signedIn());

        // Without the extra CA the same server is refused: verification stays on.
        options.sslConfiguration.reset();
        options.tokens = std::make_shared<MemoryTokenStore>();
        Session untrusting(options);
        const auto refused = test::run(untrusting.login(oneStoreAccount, oneStorePassword));
        // Status 0 means no HTTP answer was taken; a missing APIError becomes status -1, so the
        // comparison fails in that case too.
        QCOMPARE(refused.errorAs<APIError>().value_or(APIError(-1, QString())).status, 0);
    }

    // outcome names the expected phase, or in the last row the exact error message.
    void passwordLogin_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("one store: signed in") << oneStoreAccount << oneStorePassword << u"signedIn"_s;
        QTest::newRow("three stores: choose one") << threeStoreAccount << threeStorePassword << u"selecting"_s;
        QTest::newRow("wrong password") << oneStoreAccount << u"nope"_s << u"帳號或密碼錯誤。"_s;
    }

    void passwordLogin()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        makeSession();
        m_session->launch();
        // Spied after launch, so only changes caused by the login are counted.
        QSignalSpy phases(m_session.get(), &Session::phaseChanged);

        const auto result = test::run(m_session->login(account, password));
        if (outcome == QLatin1String("signedIn")) {
            QVERIFY(result.ok());
            QCOMPARE(m_session->phase(), Session::Phase::signedIn());
            QCOMPARE(m_signedIn, 1);
            QVERIFY(m_tokens->accessToken() && m_tokens->refreshToken());
            QTRY_VERIFY(m_session->me());
            QCOMPARE(m_session->me()->store.storeId, 201);
        } else if (outcome == QLatin1String("selecting")) {
            QVERIFY(result.ok());
            const Session::Phase phase = m_session->phase();
            QCOMPARE(phase.kind(), Session::Phase::Kind::selecting);
            QVERIFY(!phase.selectionToken().isEmpty());
            QStringList slugs;
            for (const StoreChoice &choice : phase.stores())
                slugs << choice.slug;
            // The order the server lists the stores in is kept.
            QCOMPARE(slugs, (QStringList { u"daan"_s, u"xinyi"_s, u"banqiao"_s }));
            // Nothing stored, nobody told.
            QVERIFY(!m_tokens->accessToken() && !m_tokens->refreshToken());
            QCOMPARE(m_signedIn, 0);
        } else {
            const auto error = result.errorAs<APIError>();
            QVERIFY(error);
            QCOMPARE(error->status, 401);
            QCOMPARE(error->message, outcome);
            QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
            QCOMPARE(phases.size(), 0);
            QVERIFY(!m_tokens->accessToken() && !m_tokens->refreshToken());
        }
        // Every row, the failed one included, must have sent the device fields to the password
        // endpoint.
        const QJsonObject body = m_server->lastRequest(u"/auth/password"_s).value(u"body"_s).toObject();
        QCOMPARE(body.value(u"login_account"_s).toString(), account);
        QCOMPARE(body.value(u"device_kind"_s).toString(), u"desktop"_s);
        QCOMPARE(body.value(u"device_id"_s).toString(), DeviceIdentity::deviceId());
        QCOMPARE(body.value(u"device_os"_s).toString(), DeviceIdentity::deviceOS());
    }

    // Covers a rejected choice, a successful one and going back from the picker.
    void storeSelection()
    {
        makeSession();
        m_session->launch();
        QVERIFY(test::run(m_session->login(threeStoreAccount, threeStorePassword)).ok());
        const QString token = m_session->phase().selectionToken();

        // An unknown store: the error reaches the caller and the choice stays open.
        const auto wrong = test::run(m_session->selectStore(token, u"no-such-store"_s));
        QVERIFY(wrong.errorAs<APIError>());
        QCOMPARE(m_session->phase().kind(), Session::Phase::Kind::selecting);

        QVERIFY(test::run(m_session->selectStore(token, u"daan"_s)).ok());
        QCOMPARE(m_session->phase(), Session::Phase::signedIn());
        QCOMPARE(m_signedIn, 1);
        QVERIFY(m_tokens->refreshToken());
        QTRY_VERIFY(m_session->me());
        // Choosing daan signs into store 101.
        QCOMPARE(m_session->me()->store.storeId, 101);
        const QJsonObject body = m_server->lastRequest(u"/auth/select"_s).value(u"body"_s).toObject();
        QCOMPARE(body.value(u"device_id"_s).toString(), DeviceIdentity::deviceId());
        // The select request carries the device id but not the kind, unlike the password request.
        QVERIFY(!body.contains(u"device_kind"_s));

        // The store picker's "back".
        m_session->setPhase(Session::Phase::loggedOut());
        QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
    }

    // With brenvox.session on: a line per phase, the store in use and an expired sign-in; never the
    // password or the store choice's token.
    void logsStateChangesWithoutSecrets()
    {
        // Captures lines of the brenvox.session category for the rest of the test.
        const test::LogCapture log("brenvox.session");

        makeSession();
        m_session->launch();
        QVERIFY(test::run(m_session->login(threeStoreAccount, threeStorePassword)).ok());
        const QString token = m_session->phase().selectionToken();
        QVERIFY(test::run(m_session->selectStore(token, u"daan"_s)).ok());
        QTRY_VERIFY(m_session->me());
        // Expiring the sign-in on the server makes the next /me lead to a rejected refresh and a
        // sign-out.
        QVERIFY(m_server->expire(Expiry::signIn, threeStoreAccount) >= 1);
        QVERIFY(test::run(m_session->refreshMe()).ok());
        QTRY_COMPARE(m_session->phase(), Session::Phase::loggedOut());

        // Each step shows up once in order, including the store going to none on sign-out.
        QCOMPARE(log.lines(),
                 (QStringList { u"phase launching -> loggedOut"_s, u"phase loggedOut -> selecting 3 stores"_s,
                                u"phase selecting -> signedIn"_s, u"store 101"_s, u"sign-in expired"_s, u"store none"_s,
                                u"phase signedIn -> loggedOut"_s }));
        // Checks every line for the password and the selection token.
        for (const QString &line : log.lines()) {
            QVERIFY(!line.contains(threeStorePassword));
            QVERIFY(!line.contains(token));
        }
    }

    // test::run drives the whole round: the session opens the browser, the browser posts consent,
    // the callback comes back over the socket and lineCallbackReceived hands it to the presenter,
    // as connected in makeSession.
    void lineLoginEndToEnd()
    {
        makeSession();
        m_session->launch();
        QSignalSpy browserFailed(&m_browser, &TestBrowser::failed);
        const auto result = test::run(m_session->lineLogin());
        // The message is built only when the spy is non-empty, so first() is never called on an
        // empty list.
        QVERIFY2(browserFailed.isEmpty(),
                 browserFailed.isEmpty() ? "" : qPrintable(browserFailed.first().first().toString()));
        QVERIFY(result.ok());
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrl start = m_browser.opened.first();
        QCOMPARE(start.path(), u"/restaurant/app-api/auth/line/web"_s);
        // Checks the challenge parameter has 43 characters.
        QCOMPARE(QUrlQuery(start).queryItemValue(u"challenge"_s).size(), 43);
        QCOMPARE(m_browser.delivered.size(), 1);
        QCOMPARE(m_browser.delivered.first().scheme(), u"brenvox-desktop"_s);

        QCOMPARE(m_session->phase(), Session::Phase::signedIn());
        QCOMPARE(m_signedIn, 1);
        QVERIFY(!m_session->linePresenter()->isWaiting());
        QTRY_VERIFY(m_session->me());
        QCOMPARE(m_session->me()->user.authMethod, u"line"_s);
        // Exactly one exchange of the callback for tokens.
        QCOMPARE(m_server->requestCount(u"/auth/line/web/exchange"_s), 1);
    }

    // Four ways the LINE login ends without a sign-in; only the last two return an error, and only
    // the unavailable one carries a server code.
    void lineLoginWithoutSignIn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("code");
        QTest::newRow("取消 in the waiting dialog") << u"dialog"_s << QString() << std::optional<QString>();
        QTest::newRow("cancelled on LINE") << u"deny"_s << QString() << std::optional<QString>();
        QTest::newRow("LINE unavailable") << u"unavailable"_s << u"LINE 驗證服務暫時無法連線，請稍後再試。"_s
                                          << std::optional<QString>(u"line_unavailable"_s);
        // The client's own failure has no server code at all, not an empty one.
        QTest::newRow("browser cannot open")
            << u"refuse"_s << u"無法開啟 LINE 登入視窗，請稍後再試。"_s << std::optional<QString>();
    }

    void lineLoginWithoutSignIn()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, code);
        makeSession();
        m_session->launch();
        // stay keeps the browser silent, and the dialog's cancel button, found by object name, is
        // clicked as soon as the waiting starts.
        if (how == QLatin1String("dialog")) {
            m_browser.action = TestBrowser::Action::stay;
            connect(m_session->linePresenter(), &LineLoginPresenter::waitingStarted, this,
                    [this] { m_session->linePresenter()->dialog()->findChild<QPushButton *>(u"cancel"_s)->click(); });
        } else if (how == QLatin1String("deny")) {
            m_browser.action = TestBrowser::Action::deny;
        } else if (how == QLatin1String("unavailable")) {
            // The server is set to fail the LINE step with this code.
            m_server->setLineFailure(u"line_unavailable"_s);
        } else {
            m_browser.action = TestBrowser::Action::refuse;
        }
        QSignalSpy phases(m_session.get(), &Session::phaseChanged);
        QSignalSpy notices(m_session.get(), &Session::noticeChanged);

        const auto result = test::run(m_session->lineLogin());
        if (message.isEmpty()) {
            QVERIFY(result.ok());
        } else {
            const auto error = result.errorAs<APIError>();
            QVERIFY(error);
            QCOMPARE(error->status, 0);
            QCOMPARE(error->message, message);
            QCOMPARE(error->code, code);
        }
        // None of these outcomes changes the phase or posts a notice, and no code is exchanged.
        QCOMPARE(phases.size(), 0);
        QCOMPARE(notices.size(), 0);
        QCOMPARE(m_signedIn, 0);
        QVERIFY(!m_session->linePresenter()->isWaiting());
        QCOMPARE(m_server->requestCount(u"/auth/line/web/exchange"_s), 0);
    }

    void expiryWhileSignedIn()
    {
        signInOneStore();
        QVERIFY(m_server->expire(Expiry::signIn, oneStoreAccount) >= 1);

        // Three requests waiting for the same rejected refresh: one sign-out, one notice.
        QSignalSpy notices(m_session.get(), &Session::noticeChanged);
        // The three calls are started before any is awaited, so they all wait for the same
        // refresh.
        auto a = test::capture(m_session->refreshMe());
        auto b = test::capture(m_session->refreshMe());
        auto c = test::capture(m_session->refreshMe());
        QCoro::waitFor(std::move(a));
        QCoro::waitFor(std::move(b));
        QCoro::waitFor(std::move(c));
        QTRY_COMPARE(m_session->phase(), Session::Phase::loggedOut());
        // Delivers queued events so a late noticeChanged would be counted below.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_session->notice(), std::optional<QString>(u"登入已失效，請重新登入。"_s));
        QCOMPARE(notices.size(), 1);
        QVERIFY(!m_session->me());
        QCOMPARE(m_signedOut, 1);
        QVERIFY(!m_tokens->accessToken() && !m_tokens->refreshToken());
        // One refresh for all three requests.
        QCOMPARE(m_server->requestCount(u"/auth/refresh"_s), 1);

        // The next login clears the notice at its start, also when it fails.
        QVERIFY(!test::run(m_session->login(oneStoreAccount, u"wrong"_s)).ok());
        QVERIFY(!m_session->notice());
    }

    void expiryIgnoredUnlessSignedIn_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("launching") << u"launching"_s;
        QTest::newRow("loggedOut") << u"loggedOut"_s;
        QTest::newRow("selecting") << u"selecting"_s;
    }

    void expiryIgnoredUnlessSignedIn()
    {
        QFETCH(QString, phase);
        makeSession();
        // The launching row skips launch, so the session is checked before it has started.
        if (phase != QLatin1String("launching"))
            m_session->launch();
        if (phase == QLatin1String("selecting"))
            QVERIFY(test::run(m_session->login(threeStoreAccount, threeStorePassword)).ok());
        const Session::Phase before = m_session->phase();

        // With no tokens, /me is refused and the refresh is rejected: the client reports expiry.
        QSignalSpy phases(m_session.get(), &Session::phaseChanged);
        const auto me = test::run(m_session->refreshMe());
        // The call succeeds with no profile; the rejected refresh is not treated as a sign-out
        // outside signedIn.
        QVERIFY(me.ok() && !*me.value);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_server->requestCount(u"/me"_s), 1);
        QCOMPARE(m_session->phase(), before);
        QCOMPARE(phases.size(), 0);
        QVERIFY(!m_session->notice());
        QCOMPARE(m_signedOut, 0);
    }

    // refreshes is the number of refresh requests the logout needs; bearer is whether the logout
    // request carried an authorization header.
    void logout_data()
    {
        QTest::addColumn<QString>("tokens");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<bool>("bearer");
        QTest::newRow("access token") << u"access"_s << 0 << true;
        QTest::newRow("refresh token only") << u"refresh"_s << 1 << true;
        QTest::newRow("no tokens") << u"none"_s << 0 << false;
    }

    void logout()
    {
        QFETCH(QString, tokens);
        QFETCH(int, refreshes);
        QFETCH(bool, bearer);
        const int liveBefore = m_server->liveSignIns();
        if (tokens == QLatin1String("none")) {
            makeSession();
            m_session->launch();
        } else {
            signInOneStore();
            QCOMPARE(m_server->liveSignIns(), liveBefore + 1);
            // Dropping the access token makes the logout refresh first to get a bearer.
            if (tokens == QLatin1String("refresh"))
                m_tokens->setAccessToken(std::nullopt);
        }
        // Counts below cover only the logout.
        m_server->resetCounters();
        auto logout = test::capture(m_session->logout());
        // Signed out here before the server is asked: quitting now keeps the user signed out.
        QVERIFY(!logout.isReady());
        QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
        QVERIFY(!m_tokens->accessToken() && !m_tokens->refreshToken());
        QCOMPARE(m_signedOut, 1);
        QVERIFY(QCoro::waitFor(std::move(logout)).ok());

        QCOMPARE(m_server->requestCount(u"/auth/refresh"_s), refreshes);
        QCOMPARE(m_server->requestCount(u"/auth/logout"_s), 1);
        QCOMPARE(m_server->lastRequest(u"/auth/logout"_s).value(u"authorization"_s).toBool(), bearer);
        // The server ended the sign-in named by the bearer.
        QCOMPARE(m_server->liveSignIns(), liveBefore);
        QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
        QVERIFY(!m_session->me());
        QVERIFY(!m_tokens->accessToken() && !m_tokens->refreshToken());
        QCOMPARE(m_signedOut, 1);
        QVERIFY(!m_session->notice());
    }

    void logoutWithServerDown()
    {
        signInOneStore();
        // The logout request is dropped, yet the call succeeds and the local state stays signed
        // out.
        m_server->injectFault({ .path = u"/auth/logout"_s, .kind = Fault::Kind::drop });
        QVERIFY(test::run(m_session->logout()).ok());
        QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
        QVERIFY(!m_tokens->refreshToken());
        // Removes the fault so later tests reach the logout endpoint.
        m_server->clearFaults();
    }

    void logoutMeetsAnotherSignOut_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a second logout at once") << u"logout"_s;
        QTest::newRow("an expiry, then a new sign-in") << u"expiry"_s;
    }

    void logoutMeetsAnotherSignOut()
    {
        QFETCH(QString, meanwhile);
        signInOneStore();
        if (meanwhile == QLatin1String("logout")) {
            // Both started before either is awaited; the sign-out callback still runs only once.
            auto first = test::capture(m_session->logout());
            auto second = test::capture(m_session->logout());
            QVERIFY(QCoro::waitFor(std::move(first)).ok());
            QVERIFY(QCoro::waitFor(std::move(second)).ok());
            QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
            QCOMPARE(m_signedOut, 1);
            return;
        }

        // The server is slow to answer the logout; meanwhile the sign-in expires and the user signs
        // in again from the login screen.
        m_server->injectFault({ .path = u"/auth/logout"_s, .kind = Fault::Kind::hold });
        auto logout = test::capture(m_session->logout());
        // Waits until the logout has reached the server before the sign-in is expired.
        QTRY_COMPARE(m_server->requestCount(u"/auth/logout"_s), 1);
        QVERIFY(m_server->expire(Expiry::signIn, oneStoreAccount) >= 1);
        QVERIFY(test::run(m_session->refreshMe()).ok());
        QTRY_COMPARE(m_session->phase(), Session::Phase::loggedOut());
        QCOMPARE(m_signedOut, 1);
        QVERIFY(test::run(m_session->login(oneStoreAccount, oneStorePassword)).ok());
        QCOMPARE(m_session->phase(), Session::Phase::signedIn());

        // The old logout ends after that: the new sign-in stays, nobody is told twice.
        QVERIFY(!logout.isReady());
        // One held request is let go: the old logout.
        QCOMPARE(m_server->releaseHeld(), 1);
        QVERIFY(QCoro::waitFor(std::move(logout)).ok());
        QCOMPARE(m_server->requestCount(u"/auth/logout"_s), 1);
        QCOMPARE(m_session->phase(), Session::Phase::signedIn());
        QVERIFY(m_tokens->accessToken() && m_tokens->refreshToken());
        QCOMPARE(m_signedOut, 1);
        // Two sign-ins, the first and the new one, but one sign-out.
        QCOMPARE(m_signedIn, 2);
    }

    void lateAnswersAfterSignOut()
    {
        // A store choice that the server answers after the picker's "back".
        makeSession();
        m_session->launch();
        QVERIFY(test::run(m_session->login(threeStoreAccount, threeStorePassword)).ok());
        const QString token = m_session->phase().selectionToken();
        // The choice is sent, then the picker's back runs before its answer is handled.
        auto choice = test::capture(m_session->selectStore(token, u"daan"_s));
        m_session->setPhase(Session::Phase::loggedOut());
        QVERIFY(QCoro::waitFor(std::move(choice)).ok());
        QCOMPARE(m_server->requestCount(u"/auth/select"_s), 1);
        QCOMPARE(m_session->phase(), Session::Phase::loggedOut());
        // The late answer stores no tokens and signs nobody in.
        QVERIFY(!m_tokens->accessToken() && !m_tokens->refreshToken());
        QCOMPARE(m_signedIn, 0);

        // A /me answer for the user who has just signed out.
        signInOneStore();
        const int live = m_server->liveSignIns();
        const int meRequests = m_server->requestCount(u"/me"_s);
        // The /me request is held at the server until released.
        m_server->injectFault({ .path = u"/me"_s, .kind = Fault::Kind::hold });
        // The server keeps the sign-in alive, so the late /me succeeds.
        m_server->injectFault({ .path = u"/auth/logout"_s, .status = 500 });
        auto me = test::capture(m_session->refreshMe());
        // The question is at the server before the sign-out begins; its answer comes after it.
        QTRY_COMPARE(m_server->requestCount(u"/me"_s), meRequests + 1);
        QVERIFY(test::run(m_session->logout()).ok());
        QVERIFY(!me.isReady());
        // The live sign-in count is unchanged because the logout failed at the server.
        QCOMPARE(m_server->liveSignIns(), live);
        QVERIFY(!m_session->me());
        QSignalSpy meChanges(m_session.get(), &Session::meChanged);
        QCOMPARE(m_server->releaseHeld(), 1);
        // The late answer reports no profile and emits no meChanged, since it belongs to a sign-in
        // that has ended.
        const auto late = QCoro::waitFor(std::move(me));
        QVERIFY(late.ok() && !*late.value);
        // Counted from the sign-in: the previous test's last question may still have reached the
        // server after its session was gone.
        QCOMPARE(m_server->requestCount(u"/me"_s), meRequests + 1);
        QVERIFY(!m_session->me());
        QCOMPARE(meChanges.size(), 0);
    }

    void deviceIdStableAcrossSignOuts()
    {
        signInOneStore();
        const QString first = deviceIdSent();
        QVERIFY(test::run(m_session->logout()).ok());
        QVERIFY(test::run(m_session->login(oneStoreAccount, oneStorePassword)).ok());
        QCOMPARE(deviceIdSent(), first);
        // Also for a session made afresh, as after a restart.
        QVERIFY(test::run(m_session->logout()).ok());
        makeSession();
        m_session->launch();
        QVERIFY(test::run(m_session->login(oneStoreAccount, oneStorePassword)).ok());
        QCOMPARE(deviceIdSent(), first);
        // The id sent matches the one stored under SettingsKeys::deviceId.
        QCOMPARE(QSettings().value(SettingsKeys::deviceId).toString(), first);
    }

private:
    // Destroys any previous session first, then builds one on the dev server with the given store
    // or a new memory store and shorter timeouts than the application's 20 s and 10 minutes.
    void makeSession(std::shared_ptr<TokenStoring> tokens = {}, std::chrono::milliseconds keyringPatience = 30s)
    {
        m_session.reset();
        m_tokens = tokens ? tokens : std::make_shared<MemoryTokenStore>();
        SessionOptions options = test::devServerSessionOptions(*m_server, &m_browser, m_tokens);
        options.timeoutSeconds = 10;
        options.lineTimeout = 30s;
        options.keyringPatience = keyringPatience;
        m_session = std::make_unique<Session>(options);
        // Counts the session's sign-in and sign-out callbacks, which tests compare against.
        m_session->onSignedIn = [this] {
            ++m_signedIn;
        };
        m_session->onSignedOut = [this] {
            ++m_signedOut;
        };
        // Routes callbacks arriving on the single-instance socket to this session's LINE
        // presenter.
        connect(m_instance.get(), &SingleInstance::lineCallbackReceived, m_session->linePresenter(),
                &LineLoginPresenter::deliverCallback);
    }

    // Leaves a signed-in one-store session whose background /me has already come back.
    void signInOneStore()
    {
        makeSession();
        m_session->launch();
        QVERIFY(test::run(m_session->login(oneStoreAccount, oneStorePassword)).ok());
        QCOMPARE(m_session->phase(), Session::Phase::signedIn());
        QTRY_VERIFY(m_session->me());
    }

    // Maps a phase to the names used in data rows; an unlisted kind yields an empty string.
    static QString phaseName(const Session::Phase &phase)
    {
        switch (phase.kind()) {
        case Session::Phase::Kind::launching:
            return u"launching"_s;
        case Session::Phase::Kind::loggedOut:
            return u"loggedOut"_s;
        case Session::Phase::Kind::selecting:
            return u"selecting"_s;
        case Session::Phase::Kind::signedIn:
            return u"signedIn"_s;
        }
        return {};
    }

    // The refresh token the keyring holds for a service, read as the next start reads it.
    static std::optional<QString> keychainToken(const QString &service)
    {
        // A new store reads the keyring as a later start would, with a local QObject as callback
        // context.
        KeychainTokenStore store(service);
        std::optional<StoredRefreshToken> read;
        QObject context;
        store.load(&context, [&read](const StoredRefreshToken &stored) { read = stored; });
        // Waits up to 20 seconds; a timeout yields no token, and a read without a token does too.
        if (!QTest::qWaitFor([&read] { return read.has_value(); }, 20000))
            return std::nullopt;
        return read->token;
    }

    QString deviceIdSent() const
    {
        // The device id from the most recent password login request the server recorded.
        return m_server->lastRequest(u"/auth/password"_s).value(u"body"_s).toObject().value(u"device_id"_s).toString();
    }

    // Declared first, so it is destroyed last, after the server and single instance that use it;
    // the session is destroyed before the browser and server.
    QTemporaryDir m_dir;
    std::unique_ptr<DevServer> m_server;
    QSslConfiguration m_ssl;
    std::unique_ptr<SingleInstance> m_instance;
    TestBrowser m_browser;
    std::shared_ptr<TokenStoring> m_tokens;
    std::unique_ptr<Session> m_session;
    // Incremented by the session callbacks set in makeSession and reset in init.
    int m_signedIn = 0;
    int m_signedOut = 0;
};

QTEST_MAIN(tst_Session)
#include "tst_Session.moc"
