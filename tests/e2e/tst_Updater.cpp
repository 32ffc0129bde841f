// The update check against the reference server's feed: newer, equal, older, malformed answers,
// insecure download addresses, a server that never answers, and the daily automatic check.

#include "CaFile.h"
#include "DesktopFakes.h"
#include "DevServer.h"
#include "SettingsKeys.h"
#include "TestSupport.h"
#include "shell/Updater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using namespace brenvox::devserver;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class tst_Updater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void userCheck_data();
    void userCheck();
    void downloadOpensOnlyHttpsPages();
    void feedIsSetThroughTheControlEndpoint();
    void hangingServerEndsWithFailure();
    void untrustedServerFails();
    void oneCheckAtATime();
    void withoutFeedThereIsNoController_data();
    void withoutFeedThereIsNoController();
    void automaticCheckOnceADay();
    void automaticCheckShowsOnlyNewerVersions();
    void automaticCheckWaitsWhileDeferred();
    void automaticChecksOff();

private:
    UpdaterOptions options()
    {
        UpdaterOptions o;
        // The feed is read from the reference server; m_ssl makes its test CA trusted.
        o.feed = QUrl(m_server->updateFeedUrl());
        o.sslConfiguration = m_ssl;
        o.opener = &m_opener;
        o.presenter = &m_presenter;
        // Version 1.4.0 build 52 is the installed version that every feed row is compared against.
        o.version = u"1.4.0"_s;
        o.build = u"52"_s;
        o.timeout = 5s;
        // Automatic checks stay far away unless a test asks for them.
        o.firstCheckDelay = 1h;
        return o;
    }
    void setFeed(const QString &version, const QJsonValue &build, const QString &url = {})
    {
        // Without a url the download address is the reference server's own download page; the
        // notes text is compared in userCheck.
        m_server->setUpdateFeed(
            QJsonObject { { u"version"_s, version },
                          { u"build"_s, build },
                          { u"url"_s, url.isEmpty() ? m_server->origin() + u"/desktop/download/"_s : url },
                          { u"notes"_s, u"修正訂單列印。"_s } });
    }

    QTemporaryDir m_dir;
    std::unique_ptr<DevServer> m_server;
    QSslConfiguration m_ssl;
    test::RecordingOpener m_opener;
    test::RecordingUpdatePresenter m_presenter;
};

void tst_Updater::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_Updater"_s);
    // Registers UpdateReport with the metatype system so QFETCH and QVariant-based spies can hold
    // it.
    qRegisterMetaType<UpdateReport>();
    QVERIFY(m_dir.isValid());
    DevServerOptions serverOptions;
    serverOptions.dataDir = m_dir.filePath(u"devserver"_s);
    serverOptions.secondListener = false;
    m_server = std::make_unique<DevServer>(serverOptions);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // Adds the server's CA to the default roots; untrustedServerFails drops this to show the check
    // then fails.
    m_ssl = withAdditionalCaCertificates(QSslConfiguration::defaultConfiguration(), m_server->caCertificates());
}

void tst_Updater::init()
{
    // Clears the automatic-check setting and the last check time, so each test starts with
    // automatic checks on and never run.
    QSettings().clear();
    m_server->clearFaults();
    // Resets the request counters so requestCount() counts only the current test's requests; the
    // feed is emptied as well.
    m_server->resetCounters();
    m_server->setUpdateFeed({});
    m_opener.opened.clear();
    m_presenter.reports.clear();
    m_presenter.download = nullptr;
}

void tst_Updater::cleanup()
{
    QSettings().clear();
}

void tst_Updater::userCheck_data()
{
    // When body is set it is served as is and the version, build and url columns are not used.
    QTest::addColumn<QByteArray>("body"); // empty: the feed below
    QTest::addColumn<QString>("version");
    QTest::addColumn<QJsonValue>("build");
    QTest::addColumn<QString>("url");
    QTest::addColumn<UpdateReport::Kind>("kind");
    QTest::addColumn<QString>("message");

    const QString unreadable = u"更新伺服器的回應無法辨識，請稍後再試。"_s;
    const QString secure = u"https://downloads.example.com/brenvox/"_s;
    using K = UpdateReport::Kind;
    QTest::newRow("newer version") << QByteArray() << u"1.5.0"_s << QJsonValue(u"60"_s) << secure << K::available
                                   << QString();
    // The parts are compared as numbers: 10 > 4, so 1.10 is newer than 1.4.0 even though it sorts
    // lower as text.
    QTest::newRow("newer part compared as a number")
        << QByteArray() << u"1.10"_s << QJsonValue(u"1"_s) << secure << K::available << QString();
    // 1.4 counts as equal to 1.4.0, so the builds decide: 53 > 52, and a numeric build compares
    // like the string "52".
    QTest::newRow("same version, newer build (a number)")
        << QByteArray() << u"1.4"_s << QJsonValue(53) << secure << K::available << QString();
    QTest::newRow("equal") << QByteArray() << u"1.4.0"_s << QJsonValue(u"52"_s) << secure << K::upToDate << QString();
    // The version decides first: 1.3.9 is older, so build 99 does not make it newer.
    QTest::newRow("older") << QByteArray() << u"1.3.9"_s << QJsonValue(u"99"_s) << secure << K::upToDate << QString();
    QTest::newRow("malformed JSON") << "{\"version\": \"9.0\","_ba << QString() << QJsonValue() << QString()
                                    << K::failed << unreadable;
    QTest::newRow("not an object") << "[\"9.0\"]"_ba << QString() << QJsonValue() << QString() << K::failed
                                   << unreadable;
    // A version with letters fails the whole answer with the unreadable message rather than being
    // compared.
    QTest::newRow("version with letters")
        << QByteArray() << u"9.0-beta"_s << QJsonValue(u"1"_s) << secure << K::failed << unreadable;
    // A non-https download address makes the whole answer fail, not just the link.
    QTest::newRow("http download address refused") << QByteArray() << u"9.0"_s << QJsonValue(u"1"_s)
                                                   << u"http://downloads.example.com/"_s << K::failed << unreadable;
    QTest::newRow("file download address refused")
        << QByteArray() << u"9.0"_s << QJsonValue(u"1"_s) << u"file:///tmp/brenvox.run"_s << K::failed << unreadable;
}

void tst_Updater::userCheck()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, version);
    QFETCH(QJsonValue, build);
    QFETCH(QString, url);
    QFETCH(UpdateReport::Kind, kind);
    QFETCH(QString, message);
    if (body.isEmpty())
        setFeed(version, build, url);
    else
        m_server->setUpdateFeedBody(body);

    Updater updater(options());
    QVERIFY(updater.hasController());
    QVERIFY(updater.canCheck());
    QSignalSpy canCheck(&updater, &Updater::canCheckChanged);
    // canCheck drops while the check runs and comes back with the report, so canCheckChanged fires
    // exactly twice.
    updater.checkForUpdates();
    QVERIFY(!updater.canCheck());
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    QVERIFY(updater.canCheck());
    QCOMPARE(canCheck.count(), 2);

    const UpdateReport report = m_presenter.reports.first();
    QCOMPARE(report.kind, kind);
    QCOMPARE(report.message, message);
    if (kind == UpdateReport::Kind::available) {
        QCOMPARE(report.version, version);
        QCOMPARE(report.notes, u"修正訂單列印。"_s);
        // Other kinds carry no download address, so the presenter has nothing to open.
        QCOMPARE(report.downloadUrl, QUrl(url));
    } else {
        QVERIFY(report.downloadUrl.isEmpty());
    }
    // Only the button opens anything; nothing is downloaded by the check itself.
    QVERIFY(m_opener.opened.isEmpty());
    // A single GET of the feed per check.
    QCOMPARE(m_server->requestCount(u"/desktop/update.json"_s, "GET"), 1);
}

void tst_Updater::downloadOpensOnlyHttpsPages()
{
    setFeed(u"2.0.0"_s, u"1"_s);
    Updater updater(options());
    updater.checkForUpdates();
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    // The presenter gets a download callback with an available report; calling it opens the
    // report's https address through the opener.
    QVERIFY(m_presenter.download);
    m_presenter.download();
    QCOMPARE(m_opener.opened, QList<QUrl> { QUrl(m_server->origin() + u"/desktop/download/"_s) });

    // openDownload() refuses http and file addresses directly, so the opener still holds only the
    // one address.
    QVERIFY(!updater.openDownload(QUrl(u"http://downloads.example.com/"_s)));
    QVERIFY(!updater.openDownload(QUrl(u"file:///tmp/x"_s)));
    QCOMPARE(m_opener.opened.size(), 1);
}

void tst_Updater::feedIsSetThroughTheControlEndpoint()
{
    // What a test driving a separate server process does.
    QNetworkRequest request(QUrl(m_server->origin() + u"/devserver/control/update-feed"_s));
    request.setSslConfiguration(m_ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // The control endpoint takes the server's control token in this header; the feed is posted as
    // JSON.
    request.setRawHeader("X-Devserver-Token", m_server->controlToken().toLatin1());
    const QJsonObject feed { { u"version"_s, u"3.0"_s }, { u"url"_s, u"https://downloads.example.com/"_s } };
    QNetworkReply *reply = test::sharedNetworkManager()->post(request, QJsonDocument(feed).toJson());
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();

    Updater updater(options());
    updater.checkForUpdates();
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    QCOMPARE(m_presenter.reports.first().kind, UpdateReport::Kind::available);
    QCOMPARE(m_presenter.reports.first().version, u"3.0"_s);
    // The feed has no build, so the report's build is empty; 3.0 is still newer than 1.4.0.
    QVERIFY(m_presenter.reports.first().build.isEmpty());
}

void tst_Updater::hangingServerEndsWithFailure()
{
    m_server->injectFault({ .path = u"/desktop/update.json"_s, .kind = Fault::Kind::hang, .count = -1 });
    UpdaterOptions o = options();
    // With a 300 ms timeout the hanging request is abandoned and reported as a connection failure,
    // and checking is enabled again.
    o.timeout = 300ms;
    Updater updater(o);
    updater.checkForUpdates();
    QVERIFY(!updater.canCheck());
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    QCOMPARE(m_presenter.reports.first().kind, UpdateReport::Kind::failed);
    QCOMPARE(m_presenter.reports.first().message, u"無法連線到更新伺服器，請稍後再試。"_s);
    QVERIFY(updater.canCheck());

    // The next check goes through once the server answers again.
    m_server->clearFaults();
    updater.checkForUpdates();
    QTRY_COMPARE(m_presenter.reports.size(), 2);
    // The feed emptied in init() is reported as up to date.
    QCOMPARE(m_presenter.reports.last().kind, UpdateReport::Kind::upToDate);
}

void tst_Updater::untrustedServerFails()
{
    UpdaterOptions o = options();
    // With no configuration the system's default roots are used, which do not trust the test CA,
    // so TLS fails with the connection message.
    o.sslConfiguration.reset(); // the system's roots do not know the test CA
    Updater updater(o);
    updater.checkForUpdates();
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    QCOMPARE(m_presenter.reports.first().kind, UpdateReport::Kind::failed);
    QCOMPARE(m_presenter.reports.first().message, u"無法連線到更新伺服器，請稍後再試。"_s);
}

void tst_Updater::oneCheckAtATime()
{
    // The 300 ms delay keeps the first check running while the second call arrives; that call
    // starts no request.
    m_server->injectFault({ .path = u"/desktop/update.json"_s, .kind = Fault::Kind::delay, .delayMs = 300 });
    Updater updater(options());
    updater.checkForUpdates();
    updater.checkForUpdates();
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    // The short wait shows no second report arrives late; the server saw one request.
    QTest::qWait(100);
    QCOMPARE(m_presenter.reports.size(), 1);
    QCOMPARE(m_server->requestCount(u"/desktop/update.json"_s), 1);
}

void tst_Updater::withoutFeedThereIsNoController_data()
{
    QTest::addColumn<QString>("feed");
    QTest::newRow("empty") << QString();
    // An http feed is refused just like an empty one, so the updater has no controller.
    QTest::newRow("http") << u"http://127.0.0.1:1/desktop/update.json"_s;
}

void tst_Updater::withoutFeedThereIsNoController()
{
    QFETCH(QString, feed);
    UpdaterOptions o = options();
    o.feed = QUrl(feed);
    // With no delay any automatic check would fire at once, so the empty report list below shows
    // none was scheduled.
    o.firstCheckDelay = 0ms;
    Updater updater(o);
    QVERIFY(!updater.hasController());
    QVERIFY(!updater.canCheck());
    QVERIFY(!updater.automaticallyChecks());
    // The version shown joins version and build as 1.4.0（52）.
    QCOMPARE(updater.version(), u"1.4.0（52）"_s);

    updater.checkForUpdates();
    QSignalSpy changed(&updater, &Updater::automaticallyChecksChanged);
    // The property changes and notifies, but without a controller nothing is saved to the settings
    // and no check is scheduled.
    updater.setAutomaticallyChecks(true);
    QCOMPARE(changed.count(), 1);
    QVERIFY(updater.automaticallyChecks());
    QVERIFY(!QSettings().contains(SettingsKeys::automaticallyChecksForUpdates));
    QVERIFY(!updater.nextAutomaticCheck());
    QTest::qWait(100);
    QVERIFY(m_presenter.reports.isEmpty());
    QVERIFY(!updater.canCheck());
}

void tst_Updater::automaticCheckOnceADay()
{
    UpdaterOptions o = options();
    o.firstCheckDelay = 50ms;
    auto updater = std::make_unique<Updater>(o);
    QVERIFY(updater->automaticallyChecks()); // on when never set
    QSignalSpy finished(updater.get(), &Updater::checkFinished);
    QTRY_COMPARE(finished.count(), 1);
    // The automatic check finished against the empty feed; the second signal argument is false and
    // no report is shown.
    QCOMPARE(finished.first().at(1).toBool(), false);
    // Up to date: an automatic check stays silent.
    QVERIFY(m_presenter.reports.isEmpty());
    // The time of the last check is kept in the settings as ISO text with milliseconds.
    const QDateTime last
        = QDateTime::fromString(QSettings().value(SettingsKeys::lastUpdateCheck).toString(), Qt::ISODateWithMs);
    QVERIFY(last.isValid());
    QVERIFY(updater->nextAutomaticCheck());
    // The next automatic check is 24 × 3600 = 86400 seconds after the last one.
    QCOMPARE(*updater->nextAutomaticCheck(), last.addSecs(24 * 3600));

    // A restart soon after does not check again at start-up: the day since the last check counts.
    updater.reset();
    // The restarted updater reads the stored time and schedules from it, so waiting past its 50 ms
    // start-up delay adds no request.
    Updater restarted(o);
    QVERIFY(restarted.nextAutomaticCheck());
    QCOMPARE(*restarted.nextAutomaticCheck(), last.addSecs(24 * 3600));
    QTest::qWait(200);
    QCOMPARE(m_server->requestCount(u"/desktop/update.json"_s), 1);
}

void tst_Updater::automaticCheckShowsOnlyNewerVersions()
{
    setFeed(u"1.5.0"_s, u"60"_s);
    UpdaterOptions o = options();
    o.firstCheckDelay = 10ms;
    // A newer version found by an automatic check is shown, unlike an up-to-date answer.
    Updater updater(o);
    QTRY_COMPARE(m_presenter.reports.size(), 1);
    QCOMPARE(m_presenter.reports.first().kind, UpdateReport::Kind::available);
}

void tst_Updater::automaticCheckWaitsWhileDeferred()
{
    UpdaterOptions o = options();
    o.firstCheckDelay = 10ms;
    o.retryDelay = 30ms;
    Updater updater(o);
    bool signingIn = true;
    // Set right after construction; the first check runs off a timer, so the deferral is in place
    // before the 10 ms delay elapses.
    updater.deferAutomaticCheck = [&signingIn] {
        return signingIn;
    };
    QSignalSpy finished(&updater, &Updater::checkFinished);
    QTest::qWait(200);
    // While deferral returns true no request is made; the check is tried again every 30 ms until
    // it is allowed.
    QCOMPARE(m_server->requestCount(u"/desktop/update.json"_s), 0);
    signingIn = false;
    QTRY_COMPARE(finished.count(), 1);
}

void tst_Updater::automaticChecksOff()
{
    // A stored false turns automatic checks off at construction, so no next check is scheduled.
    QSettings().setValue(SettingsKeys::automaticallyChecksForUpdates, false);
    UpdaterOptions o = options();
    o.firstCheckDelay = 10ms;
    Updater updater(o);
    QVERIFY(!updater.automaticallyChecks());
    QVERIFY(!updater.nextAutomaticCheck());

    // Turned on with no earlier check: the first one waits the start-up delay, then runs.
    QSignalSpy finished(&updater, &Updater::checkFinished);
    // Turning them on saves true, and with no recorded earlier check the first one comes after
    // firstCheckDelay.
    updater.setAutomaticallyChecks(true);
    QCOMPARE(QSettings().value(SettingsKeys::automaticallyChecksForUpdates).toBool(), true);
    QTRY_COMPARE(finished.count(), 1);

    // Turning them off saves false and removes the scheduled check.
    updater.setAutomaticallyChecks(false);
    QCOMPARE(QSettings().value(SettingsKeys::automaticallyChecksForUpdates).toBool(), false);
    QVERIFY(!updater.nextAutomaticCheck());
}

QTEST_MAIN(tst_Updater)
#include "tst_Updater.moc"
