// The notifier against the test notification service, a process of its own on the private
// session bus: what is posted, replaced, closed and clicked, and what happens without a service.

#include "AppConfig.h"
#include "SettingsKeys.h"
#include "TestNotificationService.h"
#include "TestSupport.h"
#include "platform/AlertSound.h"
#include "platform/Notifier.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using brenvox::test::TestNotificationService;
using namespace Qt::StringLiterals;

namespace {

// One call to onOpen as the test saw it, plus the activation token the notifier held at that
// moment; the defaulted equality lets QCOMPARE check a whole record in one step.
struct Opened
{
    qint64 storeId;
    QString path;
    qint64 id;
    // Read from activationToken() inside the callback, so it holds the token only while a click is
    // being handled; afterwards the notifier reports an empty token again.
    QString token;
    bool operator==(const Opened &) const = default;
};

// Builds a page notification for order id with store id 12, level push, title "新訂單 #" plus the id
// and path "/orders/" plus the id; order(5) gives "新訂單 #5" and "/orders/5". serverIdOf finds
// Notify calls by this title, so different ids must keep different titles.
DesktopNotification order(qint64 id, const QString &storeName = u"士林店"_s, const QString &body = u"外帶 2 份"_s)
{
    return { id,        u"新訂單 #"_s + QString::number(id), body, DesktopNotification::Level::push, 12,
             storeName, u"/orders/"_s + QString::number(id) };
}

// The sound player's seam: counts what is played, per file.
class CountingSound : public LoadedSound
{
public:
    // plays is borrowed: it points at the test's own map, which outlives every notifier and so
    // every sound the notifier loads.
    CountingSound(QMap<QString, int> *plays, QString name)
        : m_plays(plays)
        , m_name(std::move(name))
    {
    }
    void stop() override { }
    // operator[] inserts a zero for a name not yet seen, so the first play of a file counted as
    // "order" leaves 1 under "order".
    void play() override { ++(*m_plays)[m_name]; }
    void setVolume(double) override { }
    bool failed() const override { return false; }

private:
    QMap<QString, int> *m_plays;
    QString m_name;
};

// Replaces file loading and the fallback beep with counters. A sound is counted under its file's
// base name, with folder and suffix dropped, so order.ogg counts as "order". Beeps count under
// "beep", which lets tests tell a fallback beep from a loaded sound.
std::unique_ptr<AlertSound> countingSound(QMap<QString, int> *plays)
{
    AlertSound::Options options;
    options.load = [plays](const QString &path) -> std::unique_ptr<LoadedSound> {
        return std::make_unique<CountingSound>(plays, QFileInfo(path).baseName());
    };
    options.beep = [plays] {
        ++(*plays)[u"beep"_s];
    };
    return std::make_unique<AlertSound>(options);
}

} // namespace

// Each test function and data row gets a fresh service process under a unique bus name and a fresh
// notifier from init. m_visible, m_opened and m_plays are the state the notifier's callbacks read
// or write, and the tests assert on them.
class tst_Notifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void postsWhatThePageSent();
    void storeNameLine_data();
    void storeNameLine();
    void markup_data();
    void markup();
    void postsOnlyOutOfView();
    void sameIdReplaces_data();
    void sameIdReplaces();
    void closedOrRemovedIsForgotten();
    void rememberedNotificationsAreBounded();
    void bannersOffClosesEverything();
    void bannerSettingAtStart_data();
    void bannerSettingAtStart();
    void clickOpensFromOurRecord();
    void clickIgnored_data();
    void clickIgnored();
    void ownNotificationsApartFromThePage();
    void ownNotificationsAreBounded();
    void alertedOnceAsAPersonSeesIt_data();
    void alertedOnceAsAPersonSeesIt();
    void ringsUntilSomebodyLooks_data();
    void ringsUntilSomebodyLooks();
    void refusedNotifyIsTriedAgainThenKept();
    void noServiceThenServiceComesAndGoes();
    void serverInformationRefused();
    void openSystemSettings_data();
    void openSystemSettings();

private:
    // Wires the callbacks and the counting sound to a notifier for the current service, then waits
    // for its authorization refresh, so tests start with the service's capabilities known.
    void makeNotifier();
    // Waits until the notifier knows the service's number for `id`.
    bool waitShowing(qint64 id);
    // The number the service gave to the latest Notify for order id, or 0 when there was none.
    qint64 serverIdOf(qint64 id);

    // Declared before the notifier, so the notifier is destroyed first; cleanup keeps the same
    // order explicitly.
    std::unique_ptr<TestNotificationService> m_service;
    std::unique_ptr<Notifier> m_notifier;
    // Appended to by onOpen; tests check both how many opens happened and what each carried.
    QList<Opened> m_opened;
    // What isWorkspaceVisible reports: true means the page is in view, and page notifications are
    // then not posted.
    bool m_visible = false;
    // Plays per sound name, filled by countingSound; it is cleared in init, so counts never carry
    // over between tests.
    QMap<QString, int> m_plays;
};

// The organization and application names decide which store QSettings() opens below, so every
// settings read and write here uses this test's own store.
void tst_Notifier::initTestCase()
{
    QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
    QCoreApplication::setApplicationName(u"tst_Notifier"_s);
    // Fails the whole run early when there is no session bus, rather than letting each test time
    // out.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside scripts/with-session.sh");
}

// Clearing both settings makes every test start from the defaults: banners on, ring off.
void tst_Notifier::init()
{
    QSettings().remove(SettingsKeys::notificationBanners);
    QSettings().remove(SettingsKeys::ringUntilSeen);
    m_opened.clear();
    m_plays.clear();
    m_visible = false;
    // A fresh unique name keeps one test's service, or its leftover signals, from reaching the
    // next one.
    m_service = std::make_unique<TestNotificationService>(TestNotificationService::uniqueServiceName());
    // The service is started before the notifier is made, so the authorization refresh in
    // makeNotifier finds it.
    QVERIFY(m_service->start());
    makeNotifier();
}

void tst_Notifier::cleanup()
{
    // The notifier goes first, so it is never left talking to a service that has already been torn
    // down.
    m_notifier.reset();
    m_service.reset();
}

void tst_Notifier::makeNotifier()
{
    // The notifier is bound to the service's bus name, not to the process. Tests that stop or
    // restart the service keep the same name and notifier.
    m_notifier = std::make_unique<Notifier>(QDBusConnection::sessionBus(), m_service->name());
    m_notifier->isWorkspaceVisible = [this] {
        return m_visible;
    };
    m_notifier->onOpen = [this](qint64 storeId, const QString &path, qint64 id) {
        // The token is read here, during the click, because it is only meaningful while onOpen
        // runs.
        m_opened.append({ storeId, path, id, m_notifier->activationToken() });
    };
    m_notifier->setSound(countingSound(&m_plays));
    // The capabilities decide the escaping; have them before posting.
    test::run(m_notifier->refreshAuthorization());
}

bool tst_Notifier::waitShowing(qint64 id)
{
    // Polls for up to five seconds and returns false on timeout, so the caller's QVERIFY reports
    // the wait that failed.
    return QTest::qWaitFor([&] { return m_notifier->isShowing(notificationIdentifier(id)); }, 5000);
}

qint64 tst_Notifier::serverIdOf(qint64 id)
{
    const auto title = order(id).title;
    const auto notifies = m_service->calls(u"Notify"_s);
    // Scans from the newest call back, so after a replacement or a repost the latest number for
    // the order wins.
    for (auto it = notifies.rbegin(); it != notifies.rend(); ++it)
        if (it->value(u"summary"_s).toString() == title)
            return it->value(u"id"_s).toInteger();
    // Zero when no Notify had this title; tests that click or close with it would then target no
    // notification.
    return 0;
}

void tst_Notifier::postsWhatThePageSent()
{
    // With the service running, the refresh in makeNotifier has already settled authorization as
    // granted.
    QCOMPARE(m_notifier->authorization(), NotificationAuthorization::granted);
    QVERIFY(m_notifier->hasCenter());
    m_notifier->show(order(7));
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 1);
    const auto call = m_service->calls(u"Notify"_s).first();
    QCOMPARE(call[u"app_name"_s].toString(), u"brenvox"_s);
    // A first post replaces nothing, so replaces_id is 0 and the service assigns a fresh number.
    QCOMPARE(call[u"replaces_id"_s].toInteger(), 0);
    QCOMPARE(call[u"app_icon"_s].toString(), u"app.brenvox.Brenvox"_s);
    QCOMPARE(call[u"summary"_s].toString(), u"新訂單 #7"_s);
    QCOMPARE(call[u"body"_s].toString(), u"士林店\n外帶 2 份"_s);
    // Actions come as key and label pairs; "default" is the key the Desktop Notifications spec
    // uses for a click on the notification itself.
    QCOMPARE(call[u"actions"_s].toArray(), (QJsonArray { u"default"_s, u"開啟"_s }));
    // An expire_timeout of -1 leaves the lifetime to the server.
    QCOMPARE(call[u"expire_timeout"_s].toInt(), -1);
    const auto hints = call[u"hints"_s].toObject();
    const auto types = call[u"hintTypes"_s].toObject();
    // Exactly three hints are allowed: any extra hint fails this count. The hint types are D-Bus
    // signatures: s for string, b for Boolean, y for byte, and an urgency byte of 1 means normal.
    QCOMPARE(hints.size(), 3);
    QCOMPARE(hints[u"desktop-entry"_s].toString(), u"app.brenvox.Brenvox"_s);
    QCOMPARE(types[u"desktop-entry"_s].toString(), u"s"_s);
    QCOMPARE(hints[u"suppress-sound"_s].toBool(), true);
    QCOMPARE(types[u"suppress-sound"_s].toString(), u"b"_s);
    QCOMPARE(hints[u"urgency"_s].toInt(), 1);
    QCOMPARE(types[u"urgency"_s].toString(), u"y"_s);
    QVERIFY(waitShowing(7));
}

// The body is the store name, a newline, then the page's body. An empty part is dropped together
// with its newline, so "no store name" gives "外帶" and not "\n外帶", and "neither" gives an empty
// body.
void tst_Notifier::storeNameLine_data()
{
    QTest::addColumn<QString>("storeName");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << u"士林店"_s << u"外帶"_s << u"士林店\n外帶"_s;
    QTest::newRow("no store name") << QString() << u"外帶"_s << u"外帶"_s;
    QTest::newRow("no body") << u"士林店"_s << QString() << u"士林店"_s;
    QTest::newRow("neither") << QString() << QString() << QString();
    QTest::newRow("body of several lines") << u"士林店"_s << u"一\n二"_s << u"士林店\n一\n二"_s;
}

void tst_Notifier::storeNameLine()
{
    QFETCH(QString, storeName);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    m_notifier->show(order(3, storeName, body));
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 1);
    QCOMPARE(m_service->calls(u"Notify"_s).first()[u"body"_s].toString(), expected);
}

// announced says whether the service advertises body markup; asked says whether the notifier read
// its capabilities before posting. Escaping turns &, < and > into entities and leaves quotes
// alone: "A&B" becomes "A&amp;B".
void tst_Notifier::markup_data()
{
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("expectedBody");
    const QString store = u"A&B <i>店</i>"_s;
    const QString body = u"<a href=\"https://evil.example/\">點我</a> & <img src=x>"_s;
    const QString escaped = u"A&amp;B &lt;i&gt;店&lt;/i&gt;\n&lt;a href=\"https://evil.example/\"&gt;點我&lt;/a&gt; "
                            "&amp; &lt;img src=x&gt;"_s;
    QTest::newRow("announced") << true << true << escaped;
    // Raw text is sent only when the service has answered and said it lacks markup.
    QTest::newRow("not announced") << false << true << QString(store + u'\n' + body);
    // Until the service has answered, its text is taken for markup.
    QTest::newRow("not announced, not known yet") << false << false << escaped;
}

void tst_Notifier::markup()
{
    QFETCH(bool, announced);
    QFETCH(bool, asked);
    QFETCH(QString, expectedBody);
    // start is called again on the same service object with the flag, and the notifier is reset
    // before that, so no notifier sees the service while it restarts.
    if (!announced) {
        m_notifier.reset();
        QVERIFY(m_service->start({ u"--no-markup"_s }));
        if (asked)
            makeNotifier();
        else
            m_notifier = std::make_unique<Notifier>(QDBusConnection::sessionBus(), m_service->name());
    }
    auto n = order(4, u"A&B <i>店</i>"_s, u"<a href=\"https://evil.example/\">點我</a> & <img src=x>"_s);
    // The summary is plain text for every notification service; escaping it would show the entities.
    n.title = u"<b>Fish & Chips</b>"_s;
    m_notifier->show(n);
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 1);
    const auto call = m_service->calls(u"Notify"_s).first();
    QCOMPARE(call[u"body"_s].toString(), expectedBody);
    QCOMPARE(call[u"summary"_s].toString(), u"<b>Fish & Chips</b>"_s);
}

// Visibility is read at each show: order 1 is shown while in view and never posted, and order 2 is
// shown out of view and posted.
void tst_Notifier::postsOnlyOutOfView()
{
    m_visible = true;
    m_notifier->show(order(1));
    m_visible = false;
    m_notifier->show(order(2));
    // Calls from one connection arrive in order: once the second is there, the first never will be.
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 1);
    QCOMPARE(m_service->calls(u"Notify"_s).first()[u"summary"_s].toString(), order(2).title);
}

// Covers an update of order 5 that is sent after the service has numbered the first post, and one
// sent before that number has come back.
void tst_Notifier::sameIdReplaces_data()
{
    QTest::addColumn<bool>("waitForFirstAnswer");
    QTest::newRow("after the first answer") << true;
    QTest::newRow("before the first answer") << false;
}

// In both rows the update must carry the first post's number in replaces_id. Without waiting, the
// notifier has to hold the update until that number is known. The service reuses the number, so
// only two notifications are open, for orders 5 and 6.
void tst_Notifier::sameIdReplaces()
{
    QFETCH(bool, waitForFirstAnswer);
    m_notifier->show(order(5));
    if (waitForFirstAnswer)
        QVERIFY(waitShowing(5));
    m_notifier->show(order(5, u"士林店"_s, u"已更新"_s));
    m_notifier->show(order(6));
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 3);
    const auto calls = m_service->calls(u"Notify"_s);
    const auto firstId = calls[0][u"id"_s].toInteger();
    QList<QJsonObject> fives;
    for (const auto &c : calls)
        if (c[u"summary"_s].toString() == order(5).title)
            fives << c;
    QCOMPARE(fives.size(), 2);
    QCOMPARE(fives[1][u"replaces_id"_s].toInteger(), firstId);
    QCOMPARE(fives[1][u"id"_s].toInteger(), firstId);
    QCOMPARE(fives[1][u"body"_s].toString(), u"士林店\n已更新"_s);
    QCOMPARE(m_service->open().size(), 2);
    QCOMPARE(m_notifier->trackedCount(), 2);

    // A click opens what shows now.
    QVERIFY(waitShowing(5));
    // The click uses the original number and must open the updated record of order 5. No token was
    // sent with it, so the recorded token is empty.
    m_service->invokeAction(firstId, u"default"_s);
    QTRY_COMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first(), (Opened { 12, u"/orders/5"_s, 5, QString() }));
}

void tst_Notifier::closedOrRemovedIsForgotten()
{
    // Four posts, then a wait for each one to be numbered, so the closes below act on known server
    // numbers.
    for (qint64 id : { 1, 2, 3, 4 })
        m_notifier->show(order(id));
    for (qint64 id : { 1, 2, 3, 4 })
        QVERIFY(waitShowing(id));

    // The user dismisses one; the page takes another away.
    m_service->close(serverIdOf(1));
    QTRY_VERIFY(!m_notifier->isShowing(u"n-1"_s));
    // removeDelivered forgets the record at once, while its CloseNotification call reaches the
    // service later. That leaves orders 3 and 4 tracked, which is the count of 2.
    m_notifier->removeDelivered(u"n-2"_s);
    QVERIFY(!m_notifier->isShowing(u"n-2"_s));
    QCOMPARE(m_notifier->trackedCount(), 2);
    QTRY_COMPARE(m_service->calls(u"CloseNotification"_s).size(), 1);
    QCOMPARE(m_service->calls(u"CloseNotification"_s).first()[u"id"_s].toInteger(), serverIdOf(2));
    // Removing what is not there asks nothing of the service.
    m_notifier->removeDelivered(u"n-2"_s);
    m_notifier->removeDelivered(u"n-99"_s);

    // Showing a dismissed id again with new content adds a new one.
    m_notifier->show(order(1, u"士林店"_s, u"已取消"_s));
    // Five Notify calls: the first four plus this repost. The old record was dropped, so it
    // replaces nothing.
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 5);
    QCOMPARE(m_service->calls(u"Notify"_s).last()[u"replaces_id"_s].toInteger(), 0);

    // The new one may still wait for its number: it is closed once the number is known.
    m_notifier->removeAllDelivered();
    QTRY_COMPARE(m_notifier->trackedCount(), 0);
    QTRY_VERIFY(m_service->open().isEmpty());
    QCOMPARE(m_service->calls(u"CloseNotification"_s).size(), 4);
}

// Posts maxTracked + 20 orders. The notifier keeps only the newest maxTracked, so orders 1 to 20
// are forgotten and order 21 is the oldest still tracked.
void tst_Notifier::rememberedNotificationsAreBounded()
{
    const int count = Notifier::maxTracked + 20;
    for (int id = 1; id <= count; ++id)
        m_notifier->show(order(id));
    QCOMPARE(m_notifier->trackedCount(), Notifier::maxTracked);
    // Two hundred calls to another process: a loaded machine (a web engine test beside this one)
    // has needed more than ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls(u"Notify"_s).size(), count, 30000);
    QVERIFY(waitShowing(count));
    QCOMPARE(m_notifier->trackedCount(), Notifier::maxTracked);
    // The oldest were forgotten, the newest are known. A Notify the loaded bus refused is asked
    // again a little later, so the oldest kept one may still be on its way.
    QVERIFY(!m_notifier->isShowing(u"n-1"_s));
    const auto calls = m_service->calls(u"Notify"_s);
    const auto refused = std::count_if(calls.cbegin(), calls.cend(),
                                       [](const QJsonObject &call) { return call.value(u"failed"_s).toBool(); });
    // On timeout the message shows whether order 21 is still listed and how many Notify calls the
    // service refused, which tells a refused-then-retried post apart from a lost one.
    QVERIFY2(waitShowing(21),
             qPrintable(u"still listed: %1; %2 of %3 Notify calls refused by the service"_s
                            .arg(m_notifier->isListed(notificationIdentifier(21)))
                            .arg(refused)
                            .arg(calls.size())));
    // A click on forgotten order 1 opens nothing. A click on the newest opens it, so exactly one
    // open follows, for id count.
    m_service->invokeAction(serverIdOf(1), u"default"_s);
    m_service->invokeAction(serverIdOf(count), u"default"_s);
    QTRY_COMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().id, count);
}

// Turning banners off emits enabledChanged once, stores false and closes all three orders. Order 3
// may still wait for its number, and it is closed once that number arrives.
void tst_Notifier::bannersOffClosesEverything()
{
    QVERIFY(m_notifier->enabled());
    m_notifier->show(order(1));
    m_notifier->show(order(2));
    QVERIFY(waitShowing(1));
    QVERIFY(waitShowing(2));
    // One still on its way when the switch goes off is closed once its number is known.
    m_notifier->show(order(3));
    QSignalSpy changed(m_notifier.get(), &Notifier::enabledChanged);
    m_notifier->setEnabled(false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(QSettings().value(SettingsKeys::notificationBanners).toBool(), false);
    QTRY_COMPARE(m_service->calls(u"CloseNotification"_s).size(), 3);
    QTRY_VERIFY(m_service->open().isEmpty());
    QTRY_COMPARE(m_notifier->trackedCount(), 0);

    // Shown while banners are off: nothing is posted for order 4.
    m_notifier->show(order(4));
    m_notifier.reset();
    // The new notifier reads the stored false at construction. Order 5, shown while off, is also
    // dropped. After banners are turned back on, the four Notify calls are orders 1, 2, 3 and 6.
    makeNotifier();
    QVERIFY(!m_notifier->enabled());
    m_notifier->show(order(5));
    m_notifier->setEnabled(true);
    QCOMPARE(QSettings().value(SettingsKeys::notificationBanners).toBool(), true);
    m_notifier->show(order(6));
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 4);
    QCOMPARE(m_service->calls(u"Notify"_s).last()[u"summary"_s].toString(), order(6).title);
}

// Only a stored false turns banners off. A string or the number 0 falls back to on, like an absent
// key.
void tst_Notifier::bannerSettingAtStart_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expected");
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("not a Boolean") << QVariant(u"maybe"_s) << true;
    QTest::newRow("a number") << QVariant(0) << true;
}

void tst_Notifier::bannerSettingAtStart()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, expected);
    // The old notifier is reset before the value is written, so the new one reads it during
    // construction.
    m_notifier.reset();
    if (stored.isValid())
        QSettings().setValue(SettingsKeys::notificationBanners, stored);
    makeNotifier();
    QCOMPARE(m_notifier->enabled(), expected);
    // Reading it does not write it back.
    QCOMPARE(QSettings().contains(SettingsKeys::notificationBanners), stored.isValid());
    if (stored.isValid())
        QCOMPARE(QSettings().value(SettingsKeys::notificationBanners).toString(), stored.toString());
}

// onOpen gets the store id, path and id from the notifier's record of the order. The click only
// carries the server number, the action key and the token.
void tst_Notifier::clickOpensFromOurRecord()
{
    m_notifier->show(order(8));
    QVERIFY(waitShowing(8));
    m_service->invokeAction(serverIdOf(8), u"default"_s, u"token-8"_s);
    QTRY_COMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first(), (Opened { 12, u"/orders/8"_s, 8, u"token-8"_s }));
    // The token is cleared once onOpen has returned.
    QVERIFY(m_notifier->activationToken().isEmpty());
    // The service closes a clicked notification; the record goes with it.
    QTRY_COMPARE(m_notifier->trackedCount(), 0);
}

// Each row is a way a first click must lead to no open; the click on order 2 that follows is the
// control.
void tst_Notifier::clickIgnored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another action") << u"action"_s;
    QTest::newRow("unknown id") << u"unknown"_s;
    QTest::newRow("closed by the user") << u"closed"_s;
    QTest::newRow("removed by the page") << u"removed"_s;
    QTest::newRow("workspace reset") << u"removedAll"_s;
}

// Two orders are posted and numbered. Each row then changes the key, the target or the state
// before the first click is sent to it.
void tst_Notifier::clickIgnored()
{
    QFETCH(QString, kind);
    m_notifier->show(order(1));
    m_notifier->show(order(2));
    QVERIFY(waitShowing(1));
    QVERIFY(waitShowing(2));
    const auto first = serverIdOf(1);
    QString key = u"default"_s;
    qint64 target = first;
    if (kind == u"action")
        key = u"dismiss"_s;
    else if (kind == u"unknown")
        target = 4242;
    else if (kind == u"closed") {
        m_service->close(first);
        QTRY_VERIFY(!m_notifier->isShowing(u"n-1"_s));
    } else if (kind == u"removed")
        m_notifier->removeDelivered(u"n-1"_s);
    else if (kind == u"removedAll") {
        // After the reset, order 2 is posted again and gets a new number, which serverIdOf then
        // returns. Order 1's old number no longer belongs to any record.
        m_notifier->removeAllDelivered();
        m_notifier->show(order(2));
        QVERIFY(waitShowing(2));
    }
    // Sent before the click on order 2. Since signals arrive in order, a single open for id 2
    // proves this click did nothing.
    m_service->invokeAction(target, key);
    // Signals arrive in order: once the second click is handled, the first was ignored.
    m_service->invokeAction(serverIdOf(2), u"default"_s);
    QTRY_COMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().id, 2);
}

void tst_Notifier::ownNotificationsApartFromThePage()
{
    QStringList clicked;
    const auto own = [&](const QString &title, bool persistent) {
        // The click action captures the list by reference and the title by value, because the
        // title parameter is gone once own returns.
        return OwnNotification { title, u"<b>a&b</b>"_s, persistent, [&clicked, title] {
                                    clicked.append(title);
                                } };
    };
    // Posted also in view: the caller decides.
    m_visible = true;
    // Own notifications are posted even while the page is in view, and showOwn reports whether one
    // was posted.
    QVERIFY(m_notifier->showOwn(u"done"_s, own(u"下載完成"_s, false)));
    QVERIFY(m_notifier->showOwn(u"alarm"_s, own(u"登入已失效，請重新登入。"_s, true)));
    m_visible = false;
    QCOMPARE(Notifier::ownIdentifier(u"alarm"_s), u"app-alarm"_s);
    QVERIFY(QTest::qWaitFor([&] { return m_notifier->isShowing(u"app-alarm"_s); }, 5000));
    const auto calls = m_service->calls(u"Notify"_s);
    QCOMPARE(calls.size(), 2);
    // Own bodies are escaped like page bodies, because this service announces markup.
    QCOMPARE(calls[0][u"body"_s].toString(), u"&lt;b&gt;a&amp;b&lt;/b&gt;"_s);
    QCOMPARE(calls[0][u"hints"_s].toObject()[u"urgency"_s].toInt(), 1);
    QCOMPARE(calls[0][u"expire_timeout"_s].toInt(), -1);
    // A persistent one is sent with critical urgency 2 and an expire_timeout of 0, so it never
    // expires. A transient one gets normal urgency and lets the server decide.
    QCOMPARE(calls[1][u"hints"_s].toObject()[u"urgency"_s].toInt(), 2);
    QCOMPARE(calls[1][u"expire_timeout"_s].toInt(), 0);

    // A page that fills its bound and resets pushes none of ours out, nor is counted with them.
    for (int id = 1; id <= Notifier::maxTracked + 5; ++id)
        m_notifier->show(order(id));
    // The page fills its own bound; own notifications have a separate bound and are not counted in
    // trackedCount.
    QCOMPARE(m_notifier->trackedCount(), Notifier::maxTracked);
    m_notifier->removeAllDelivered();
    QTRY_COMPARE(m_notifier->trackedCount(), 0);
    QVERIFY(m_notifier->isShowing(u"app-alarm"_s));

    // A click on ours runs its own action and never reaches onOpen.
    m_notifier->show(order(9));
    QVERIFY(waitShowing(9));
    // calls[0] is the "done" notification, captured before the page's posts.
    m_service->invokeAction(calls[0][u"id"_s].toInteger(), u"default"_s);
    m_service->invokeAction(serverIdOf(9), u"default"_s);
    QTRY_COMPARE(m_opened.size(), 1);
    QCOMPARE(clicked, QStringList { u"下載完成"_s });
    QCOMPARE(m_opened.first().id, 9);

    // Removing an own key that was never shown has no visible effect: the later checks still see
    // only the alarm.
    m_notifier->removeOwn(u"missing"_s);
    // Banners off: ours go too, and nothing more is posted.
    m_notifier->setEnabled(false);
    const auto alarmId = calls[1][u"id"_s].toInteger();
    const auto alarmOpen = [&] {
        for (const auto &n : m_service->open())
            if (n[u"id"_s].toInteger() == alarmId)
                return true;
        return false;
    };
    QTRY_VERIFY(!alarmOpen());
    QVERIFY(!m_notifier->isShowing(u"app-alarm"_s));
    // While banners are off, showOwn refuses and returns false.
    QVERIFY(!m_notifier->showOwn(u"alarm"_s, own(u"x"_s, true)));
}

void tst_Notifier::noServiceThenServiceComesAndGoes()
{
    // Any warning fails the test: running without a service, with its failed calls, must stay
    // silent.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_notifier.reset();
    // A name that nobody owns and that is not started yet, so every call the notifier makes fails
    // at first.
    m_service = std::make_unique<TestNotificationService>(TestNotificationService::uniqueServiceName() + u".absent"_s);
    makeNotifier();
    // Having a center does not need a running service, but authorization stays undetermined until
    // the service answers.
    QVERIFY(m_notifier->hasCenter());
    QCOMPARE(m_notifier->authorization(), NotificationAuthorization::notDetermined);
    QSignalSpy authorization(m_notifier.get(), &Notifier::authorizationChanged);
    m_notifier->show(order(1));
    m_notifier->removeDelivered(u"n-1"_s);
    m_notifier->setEnabled(false);
    m_notifier->setEnabled(true);
    // The failed call is forgotten.
    QTRY_COMPARE(m_notifier->trackedCount(), 0);

    // Starting the service under the name settles authorization to granted with a single change
    // signal. Order 1, shown while no service ran, is not posted.
    QVERIFY(m_service->start());
    QTRY_COMPARE(m_notifier->authorization(), NotificationAuthorization::granted);
    QCOMPARE(authorization.size(), 1);
    QVERIFY(m_service->calls(u"Notify"_s).isEmpty());
    m_notifier->show(order(2));
    QVERIFY(waitShowing(2));
    // Clicks reach us from the service that came later.
    m_service->invokeAction(serverIdOf(2), u"default"_s);
    QTRY_COMPARE(m_opened.size(), 1);

    // When the service stops, authorization goes back to undetermined and all tracked numbers are
    // dropped.
    m_service->stop();
    QTRY_COMPARE(m_notifier->authorization(), NotificationAuthorization::notDetermined);
    // The numbers of a service that left mean nothing to the next one.
    QCOMPARE(m_notifier->trackedCount(), 0);
}

void tst_Notifier::serverInformationRefused()
{
    m_notifier.reset();
    // The service is started with its server-information call set to fail, so authorization stays
    // undetermined.
    QVERIFY(m_service->start({ u"--fail-server-info"_s }));
    makeNotifier();
    QCOMPARE(m_notifier->authorization(), NotificationAuthorization::notDetermined);
}

// The desktop comes from XDG_CURRENT_DESKTOP, which can be a colon list such as "ubuntu:GNOME".
// KDE prefers kcmshell6 and falls back to kcmshell5. When the desktop's program is missing or the
// desktop is not known, nothing runs.
void tst_Notifier::openSystemSettings_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected");
    const QStringList all { u"gnome-control-center"_s, u"kcmshell6"_s, u"kcmshell5"_s, u"systemsettings"_s };
    QTest::newRow("GNOME") << u"GNOME"_s << all << u"gnome-control-center notifications"_s;
    QTest::newRow("Ubuntu") << u"ubuntu:GNOME"_s << all << u"gnome-control-center notifications"_s;
    QTest::newRow("KDE") << u"KDE"_s << all << u"kcmshell6 kcm_notifications"_s;
    QTest::newRow("KDE 5") << u"KDE"_s << QStringList { u"kcmshell5"_s, u"systemsettings"_s }
                           << u"kcmshell5 kcm_notifications"_s;
    QTest::newRow("GNOME without its settings") << u"GNOME"_s << QStringList { u"kcmshell6"_s } << QString();
    QTest::newRow("other desktop") << u"XFCE"_s << all << QString();
    QTest::newRow("none") << QString() << all << QString();
}

void tst_Notifier::openSystemSettings()
{
    QFETCH(QString, desktop);
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    QTemporaryDir bin;
    const QString log = bin.filePath(u"log"_s);
    for (const auto &name : installed) {
        QFile script(bin.filePath(name));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Shell built-ins only: the program runs with this folder as its whole PATH.
        script.write("#!/bin/sh\necho \"${0##*/} $*\" >> '" + log.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const auto oldPath = qgetenv("PATH");
    const auto oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("PATH", bin.path().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    m_notifier->openSystemSettings();
    // The environment is restored right after the call, so the program lookup has to happen inside
    // openSystemSettings.
    qputenv("PATH", oldPath);
    qputenv("XDG_CURRENT_DESKTOP", oldDesktop);
    if (expected.isEmpty()) {
        // 200 ms gives any program that was started time to write, so a missing log means none
        // ran.
        QTest::qWait(200);
        QVERIFY(!QFile::exists(log));
        return;
    }
    const auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
    };
    QTRY_COMPARE(logged(), expected);
}

// Downloads post one of our own each; a long day of them must not pile up on the desktop. What
// must not be missed (the lost sign-in) is never pushed out.
void tst_Notifier::ownNotificationsAreBounded()
{
    // A persistent sign-in notification, then maxOwn + 5 transient downloads: maxOwn + 6 in all.
    // The 6 that go are downloads 1 to 6, the oldest transient ones, while the sign-in stays.
    QVERIFY(m_notifier->showOwn(u"signin"_s, { u"登入已失效"_s, QString(), true, {} }));
    const int count = Notifier::maxOwn + 5;
    for (int i = 1; i <= count; ++i)
        QVERIFY(m_notifier->showOwn(u"download-%1"_s.arg(i), { u"下載完成 %1"_s.arg(i), QString(), false, {} }));
    QCOMPARE(m_notifier->ownCount(), Notifier::maxOwn);
    QVERIFY(m_notifier->isListed(Notifier::ownIdentifier(u"signin"_s)));
    QVERIFY(!m_notifier->isListed(Notifier::ownIdentifier(u"download-1"_s)));
    QVERIFY(m_notifier->isListed(Notifier::ownIdentifier(u"download-%1"_s.arg(count))));
    // The ones pushed out are closed on the desktop too.
    QTRY_COMPARE(m_service->open().size(), Notifier::maxOwn);
    // The page's are not counted against ours.
    QCOMPARE(m_notifier->trackedCount(), 0);
}

// Only a changed body or forgetSeen lets the same order alert again. A dismissal, an expiry or a
// showing in view all count as the order having been seen once.
void tst_Notifier::alertedOnceAsAPersonSeesIt_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("alertedAgain");
    QTest::newRow("still shown") << u"nothing"_s << false << false;
    QTest::newRow("dismissed by the user") << u"dismissed"_s << false << false;
    QTest::newRow("expired") << u"expired"_s << false << false;
    QTest::newRow("seen in the window") << u"visible"_s << false << false;
    QTest::newRow("body changed") << u"dismissed"_s << true << true;
    QTest::newRow("body changed while shown") << u"nothing"_s << true << true;
    QTest::newRow("a new sign-in") << u"signed in again"_s << false << true;
}

// The page sends its last poll's notifications again after a reload or a crash: a person who was
// alerted once is not alerted again, by banner or sound, unless the content changed.
void tst_Notifier::alertedOnceAsAPersonSeesIt()
{
    QFETCH(QString, between);
    QFETCH(bool, changed);
    QFETCH(bool, alertedAgain);
    QSignalSpy alerted(m_notifier.get(), &Notifier::alerted);
    if (between == u"visible")
        m_visible = true;
    m_notifier->show(order(1071));
    m_notifier->playSound(AlertSoundKind::order);
    m_visible = false;
    if (between != u"visible")
        QVERIFY(waitShowing(1071));
    // Close reasons follow the Desktop Notifications spec: 2 means dismissed by the user and 1
    // means expired.
    if (between == u"dismissed")
        m_service->close(serverIdOf(1071), 2);
    else if (between == u"expired")
        m_service->close(serverIdOf(1071), 1);
    else if (between == u"signed in again")
        m_notifier->forgetSeen();
    if (between == u"dismissed" || between == u"expired")
        QTRY_VERIFY(!m_notifier->isShowing(u"n-1071"_s));
    // Counts are taken after the first alert, so only the re-send and order 1072 are measured. An
    // expected value of 1 means only order 1072 alerted.
    const int notifies = int(m_service->calls(u"Notify"_s).size());
    const int plays = m_plays.value(u"order"_s);
    const int alerts = int(alerted.size());

    // The page's re-send: the notification, then its sound.
    m_notifier->show(changed ? order(1071, u"士林店"_s, u"已取消"_s) : order(1071));
    m_notifier->playSound(AlertSoundKind::order);
    // A later notification, to know that the service has seen everything before it.
    m_notifier->show(order(1072));
    m_notifier->playSound(AlertSoundKind::order);
    QVERIFY(waitShowing(1072));
    // The banner, the sound and the alerted signal have to agree: each goes up by 1 or by 2.
    const int expected = alertedAgain ? 2 : 1;
    QCOMPARE(int(m_service->calls(u"Notify"_s).size()) - notifies, expected);
    QCOMPARE(m_plays.value(u"order"_s) - plays, expected);
    QCOMPARE(int(alerted.size()) - alerts, expected);
    // A sound on its own (the page's own sound, long after) still plays.
    QCOMPARE(m_plays.value(u"beep"_s), 0);
}

// Each event that should stop the ring. An unseen expiry keeps it going.
void tst_Notifier::ringsUntilSomebodyLooks_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("stops");
    QTest::newRow("window shown") << u"shown"_s << true;
    QTest::newRow("clicked") << u"clicked"_s << true;
    QTest::newRow("dismissed") << u"dismissed"_s << true;
    QTest::newRow("read in the page") << u"read"_s << true;
    QTest::newRow("setting off") << u"off"_s << true;
    QTest::newRow("time limit") << u"limit"_s << true;
    QTest::newRow("expired unseen") << u"expired"_s << false;
}

// Uses a 30 ms ring interval. The limit is 300 ms only in the "limit" row and two minutes
// otherwise, so only that row can stop by time.
void tst_Notifier::ringsUntilSomebodyLooks()
{
    QFETCH(QString, event);
    QFETCH(bool, stops);
    Notifier::Timing timing;
    timing.ringInterval = std::chrono::milliseconds(30);
    timing.ringLimit = event == u"limit" ? std::chrono::milliseconds(300) : std::chrono::minutes(2);
    m_notifier->setTiming(timing);
    QSignalSpy ringing(m_notifier.get(), &Notifier::ringingChanged);

    // Off by default: one sound per order.
    QVERIFY(!m_notifier->ringsUntilSeen());
    // With ringing off, order 1 plays once and does not ring.
    m_notifier->show(order(1));
    m_notifier->playSound(AlertSoundKind::order);
    QVERIFY(!m_notifier->isRinging());

    m_notifier->setRingsUntilSeen(true);
    QVERIFY(QSettings().value(SettingsKeys::ringUntilSeen).toBool());
    // Chats do not ring.
    m_notifier->show(order(2));
    m_notifier->playSound(AlertSoundKind::chat);
    QVERIFY(!m_notifier->isRinging());
    m_notifier->show(order(3));
    m_notifier->playSound(AlertSoundKind::order);
    QVERIFY(m_notifier->isRinging());
    // Orders 1 and 3 each played once, so four or more order plays means the ring has repeated.
    QTRY_VERIFY(m_plays.value(u"order"_s) >= 4);
    // A second order joins the ring.
    m_notifier->show(order(4));
    m_notifier->playSound(AlertSoundKind::order);
    // A second order joins the running ring without another ringingChanged.
    QCOMPARE(ringing.size(), 1);
    QVERIFY(waitShowing(4));

    if (event == u"shown") {
        m_visible = true;
        m_notifier->stopRinging();
    } else if (event == u"clicked") {
        m_service->invokeAction(serverIdOf(3), u"default"_s);
    } else if (event == u"dismissed") {
        m_service->close(serverIdOf(4), 2);
    } else if (event == u"expired") {
        m_service->close(serverIdOf(4), 1);
    } else if (event == u"read") {
        // Reading order 3 in the page stops the ring even though order 4 is still unseen: any one
        // of these events stops it.
        m_notifier->removeDelivered(u"n-3"_s);
    } else if (event == u"off") {
        m_notifier->setRingsUntilSeen(false);
    }
    if (stops) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_notifier->isRinging(), 5000);
        QCOMPARE(ringing.size(), 2);
        QCOMPARE(ringing.last().first().toBool(), false);
        const int plays = m_plays.value(u"order"_s);
        // 150 ms is five ring intervals; an unchanged count shows that no repeat is still
        // scheduled.
        QTest::qWait(150);
        QCOMPARE(m_plays.value(u"order"_s), plays);
    } else {
        const int plays = m_plays.value(u"order"_s);
        // Two more plays after the expiry show the ring is still going.
        QTRY_VERIFY(m_plays.value(u"order"_s) >= plays + 2);
        QVERIFY(m_notifier->isRinging());
    }
}

// A service that refuses a Notify now and then: tried once more; refused again, the order stays
// listed and a later show of it is posted.
void tst_Notifier::refusedNotifyIsTriedAgainThenKept()
{
    Notifier::Timing timing;
    // A 50 ms retry delay keeps the waits below short.
    timing.retryDelay = std::chrono::milliseconds(50);
    m_notifier->setTiming(timing);

    // The next Notify is refused once, and the retry succeeds, which makes two calls with the
    // first marked failed.
    m_service->failNotify(1);
    m_notifier->show(order(1));
    QVERIFY(waitShowing(1));
    QCOMPARE(m_service->calls(u"Notify"_s).size(), 2);
    QVERIFY(m_service->calls(u"Notify"_s).first()[u"failed"_s].toBool());

    // Both tries are refused: four calls in all, and no third try within 200 ms. Order 2 stays
    // listed and tracked but is not showing.
    m_service->failNotify(2);
    m_notifier->show(order(2));
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 4);
    QTest::qWait(200);
    QCOMPARE(m_service->calls(u"Notify"_s).size(), 4);
    QVERIFY(!m_notifier->isShowing(u"n-2"_s));
    QVERIFY(m_notifier->isListed(u"n-2"_s));
    QCOMPARE(m_notifier->trackedCount(), 2);

    // Shown again with news: posted as a new one.
    m_notifier->show(order(2, u"士林店"_s, u"已更新"_s));
    QVERIFY(waitShowing(2));
    // Order 2 was never numbered, so its update is posted as new with replaces_id 0, which makes
    // five calls.
    QCOMPARE(m_service->calls(u"Notify"_s).last()[u"replaces_id"_s].toInteger(), 0);

    // Taken back while the second try waits: nothing is posted for it.
    m_service->failNotify(1);
    m_notifier->show(order(3));
    QTRY_COMPARE(m_service->calls(u"Notify"_s).size(), 6);
    // The first try was the sixth call and was refused. Removing the order before the retry means
    // no seventh call follows.
    m_notifier->removeDelivered(u"n-3"_s);
    QVERIFY(!m_notifier->isListed(u"n-3"_s));
    QTest::qWait(200);
    QCOMPARE(m_service->calls(u"Notify"_s).size(), 6);
}

// QTest runs every private slot here in order of declaration, with init and cleanup around each
// test function and each data row.
QTEST_MAIN(tst_Notifier)
#include "tst_Notifier.moc"
