// Website data per signed-in generation: a renewed profile finds nothing of the previous user.

#include "WebTestHarness.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

using namespace brenvox;
using namespace brenvox::test;

namespace {

// Stores one item of each kind of site data: a cookie, a localStorage entry, an IndexedDB
// database, a Cache Storage entry and a service worker. Then it posts "stored" to the probe
// handler, or "failed" with the error.
constexpr auto kStorePage = R"(<script>
(async function () {
  document.cookie = 'who=previous; max-age=3600';
  localStorage.setItem('who', 'previous');
  await new Promise(function (resolve, reject) {
    var r = indexedDB.open('previous', 1);
    r.onupgradeneeded = function () { r.result.createObjectStore('s'); };
    r.onsuccess = function () { r.result.close(); resolve(); };
    r.onerror = reject;
  });
  var cache = await caches.open('previous');
  await cache.put('/ok', new Response('x'));
  await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  window.webkit.messageHandlers.probe.postMessage('stored');
})().catch(function (e) { window.webkit.messageHandlers.probe.postMessage('failed ' + e); });
</script>)";

// Reports a count for each kind of site data in one object, so a single probe message shows
// everything the current profile still holds.
constexpr auto kCheckPage = R"(<script>
(async function () {
  window.webkit.messageHandlers.probe.postMessage({
    cookie: document.cookie,
    local: localStorage.length,
    indexedDB: (await indexedDB.databases()).length,
    caches: (await caches.keys()).length,
    workers: (await navigator.serviceWorker.getRegistrations()).length
  });
})().catch(function (e) { window.webkit.messageHandlers.probe.postMessage('failed ' + e); });
</script>)";

// Walks the received messages from newest to oldest, so an earlier probe never answers for a later
// page. With no probe yet it returns an undefined value, which the polling comparisons keep
// retrying on.
QJsonValue lastProbe(const WebHarness &h)
{
    for (auto it = h.received.crbegin(); it != h.received.crend(); ++it)
        if (it->name == u"probe")
            return it->body;
    return {};
}

} // namespace

class tst_WebProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void renewLeavesNothingOfThePreviousUser();
    void generationSurvivesRestartAndStaleFoldersGo();

private:
    HttpsTestServer m_server;
};

void tst_WebProfiles::initTestCase()
{
    // Plain HTTP: Chromium refuses service worker scripts whose certificate needed an override.
    QVERIFY(m_server.listen(HttpsTestServer::Transport::plainHttp));
    serveHtml(m_server, u"/store"_qs, kStorePage);
    serveHtml(m_server, u"/check"_qs, kCheckPage);
    serveHtml(m_server, u"/ok"_qs, "ok");
    // The store page registers /sw.js as its service worker, so it is served with a JavaScript
    // content type.
    serveStatic(m_server, u"/sw.js"_qs, 200, "text/javascript", "self.addEventListener('fetch', function () {});");
}

void tst_WebProfiles::renewLeavesNothingOfThePreviousUser()
{
    WebHarness h;
    auto *page = h.newPage();
    QVERIFY(WebHarness::load(page, m_server.url(u"/store"_qs)));
    QTRY_COMPARE_WITH_TIMEOUT(lastProbe(h), QJsonValue(u"stored"_qs), 20000);

    const QJsonObject stored { { u"cookie"_qs, u"who=previous"_qs },
                               { u"local"_qs, 1 },
                               { u"indexedDB"_qs, 1 },
                               { u"caches"_qs, 1 },
                               { u"workers"_qs, 1 } };
    // Checking the same profile first proves the store worked. The empty result after renewing
    // then shows real removal and not data that never got written.
    QVERIFY(WebHarness::load(page, m_server.url(u"/check"_qs)));
    QTRY_VERIFY_WITH_TIMEOUT(lastProbe(h).isObject(), 20000);
    QCOMPARE(lastProbe(h).toObject(), stored);

    const auto oldData = h.profiles->storagePath();
    const auto oldCache = h.profiles->cachePath();
    QVERIFY(QFileInfo::exists(oldData));
    QSignalSpy finished(h.profiles.get(), &WebProfiles::cleanupFinished);
    // renew takes the harness's pages and switches the storage path at once, while the old data
    // goes in the background; isCleaning stays true until cleanupFinished.
    h.profiles->renew(h.releasePages());
    QVERIFY(h.profiles->isCleaning());
    QVERIFY(h.profiles->storagePath() != oldData);

    // Dropping earlier messages leaves lastProbe only the fresh page's answer.
    h.received.clear();
    auto *fresh = h.newPage();
    QVERIFY(WebHarness::load(fresh, m_server.url(u"/check"_qs)));
    QTRY_VERIFY_WITH_TIMEOUT(lastProbe(h).isObject(), 20000);
    const QJsonObject empty {
        { u"cookie"_qs, u""_qs }, { u"local"_qs, 0 }, { u"indexedDB"_qs, 0 }, { u"caches"_qs, 0 }, { u"workers"_qs, 0 }
    };
    QCOMPARE(lastProbe(h).toObject(), empty);

    // The old data and cache folders are checked only after cleanupFinished, because removal runs
    // after the switch.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QVERIFY(!h.profiles->isCleaning());
    QVERIFY(!QFileInfo::exists(oldData));
    QVERIFY(!QFileInfo::exists(oldCache));
    QVERIFY(QFileInfo::exists(h.profiles->storagePath()));
    // Awaiting a finished cleanup completes at once.
    QCoro::waitFor(h.profiles->waitForCleanup());
}

void tst_WebProfiles::generationSurvivesRestartAndStaleFoldersGo()
{
    QTemporaryDir dir;
    const WebProfileOptions options { dir.filePath(u"data"_qs), dir.filePath(u"cache"_qs), {} };
    // A folder named like a generation id that is not the current one stands for a previous
    // generation. "not-ours" is not an id and must survive.
    const auto stale = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(QDir().mkpath(options.dataRoot + u'/' + stale));
    QVERIFY(QDir().mkpath(options.cacheRoot + u'/' + stale));
    QVERIFY(QDir().mkpath(options.dataRoot + u"/not-ours"_qs));

    QString first;
    {
        // Constructing WebProfiles sweeps the stale folders under both roots; the scope ends it
        // before the checks.
        WebProfiles profiles(options);
        first = profiles.storagePath();
    }
    QVERIFY(!QFileInfo::exists(options.dataRoot + u'/' + stale));
    QVERIFY(!QFileInfo::exists(options.cacheRoot + u'/' + stale));
    QVERIFY(QFileInfo::exists(options.dataRoot + u"/not-ours"_qs));

    {
        // A second instance on the same roots must reuse the stored generation, giving the same
        // storage path.
        WebProfiles again(options);
        QCOMPARE(again.storagePath(), first);
    }
    test::removeProfileFolder(dir);
}

BRENVOX_WEB_TEST_MAIN(tst_WebProfiles)
#include "tst_WebProfiles.moc"
