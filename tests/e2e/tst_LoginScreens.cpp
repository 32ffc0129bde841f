// The login screen, the store picker and the store rows with their icons, against the reference
// server over HTTPS with a real Session.
#include "DesktopFakes.h"
#include "DevServer.h"
#include "DevServerSession.h"
#include "HostileFiles.h"
#include "TestSupport.h"
#include "TokenStore.h"
#include "screens/LoginView.h"
#include "screens/ScreenWidgets.h"
#include "screens/StoreIconImage.h"
#include "screens/StoreRow.h"
#include "session/LineLogin.h"
#include "session/Session.h"
#include "shell/StoreIconCache.h"

#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;
using devserver::decompressionBombPng;
using devserver::DevServer;
using devserver::DevServerOptions;
using devserver::Fault;
using devserver::svgWrapping;

namespace {

// Drives the login view, the store picker and the store rows against a DevServer started once over
// HTTPS with a temporary data directory. Each test gets a fresh launched Session from init, with
// the server's faults and request counters cleared, and cleanup drops it. Faults injected per test
// shape the server's answers: a delay, an error status with a body, a non-JSON or incomplete
// answer. StoreIconCache is a process-wide instance that trusts the server's CA and serves the
// rows' icons, so what it holds carries over from test to test. That is why the icon tests allow a
// fetch count of at most one and put back any limit they change.
const QString oneStoreAccount = u"0911000111"_s;
const QString oneStorePassword = u"demo-one-store"_s;
const QString threeStoreAccount = u"0922000222"_s;
const QString threeStorePassword = u"demo-three-stores"_s;

// isVisibleTo judges visibility relative to the screen, so it works even for screens that were
// never shown.
bool shown(QWidget *w, QWidget *screen)
{
    return w->isVisibleTo(screen);
}

} // namespace

class tst_LoginScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loginButtonNeedsAccountAndPassword_data();
    void loginButtonNeedsAccountAndPassword();
    void failedLoginKeepsFieldsAndReturnIsIgnoredWhileBusy();
    void successfulLoginClearsThePassword();
    void noticeShowsAboveTheFields();
    void lineLoginDisablesBothButtons();
    void pickerListHeight_data();
    void pickerListHeight();
    void failedChoiceShowsMessageAndEnablesRows();
    void answersNotUnderstoodShowOneSentence_data();
    void answersNotUnderstoodShowOneSentence();
    void choiceSignsIn();
    void busyRowShowsSpinnerInsteadOfDetail();
    void iconsLoadOnceAndFailedOnesAgain();
    void iconPictures();
    void iconsThatCostTooMuch_data();
    void iconsThatCostTooMuch();
    void iconFetchesThatGoTooFar_data();
    void iconFetchesThatGoTooFar();
    void oversizedIconIsRefused();
    void iconAskedTwiceAtOnceIsFetchedOnce();

private:
    QList<StoreChoice> threeStores();

    QTemporaryDir m_dir;
    std::unique_ptr<DevServer> m_server;
    test::RecordingOpener m_opener;
    std::unique_ptr<Session> m_session;
};

void tst_LoginScreens::initTestCase()
{
    // Test mode keeps QStandardPaths away from the user's real directories.
    QStandardPaths::setTestModeEnabled(true);
    DevServerOptions options;
    options.dataDir = m_dir.path();
    options.secondListener = false;
    m_server = std::make_unique<DevServer>(options);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // Without the server's CA the HTTPS icon fetches would fail the TLS check.
    StoreIconCache::instance().setTrustedCertificates(m_server->caCertificates());
    // What the shell does: the rows get their icons from the process's cache.
    StoreIconSource::setShared(&StoreIconCache::instance());
}

void tst_LoginScreens::init()
{
    m_session = std::make_unique<Session>(test::devServerSessionOptions(*m_server, &m_opener));
    m_session->launch();
    // Faults and counters are cleared after launch, so request counts start from zero for the test
    // itself rather than including launch's requests.
    m_server->clearFaults();
    m_server->resetCounters();
}

void tst_LoginScreens::cleanup()
{
    m_session.reset();
    m_server->clearFaults();
}

QList<StoreChoice> tst_LoginScreens::threeStores()
{
    // Returns an empty list when the login fails or does not reach store selection, so the
    // callers' size checks fail instead of using a wrong phase.
    const auto outcome = test::run(m_session->login(threeStoreAccount, threeStorePassword));
    if (!outcome.ok() || !m_session->phase().is(SessionPhase::Kind::selecting))
        return {};
    return m_session->phase().stores();
}

void tst_LoginScreens::loginButtonNeedsAccountAndPassword_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both") << oneStoreAccount << u"x"_s << true;
    // Only an all-blank account disables the button: tabs, spaces and an ideographic space around
    // digits still count. The password is not trimmed, so a single space enables it.
    QTest::newRow("blanks around the account") << u" \t0911\u3000"_s << u"x"_s << true;
    QTest::newRow("spaces only") << u"   "_s << u"x"_s << false;
    QTest::newRow("tabs only") << u"\t\t"_s << u"x"_s << false;
    QTest::newRow("ideographic and no-break spaces") << u"\u3000\u00A0"_s << u"x"_s << false;
    QTest::newRow("no password") << oneStoreAccount << QString() << false;
    QTest::newRow("a space is a password") << oneStoreAccount << u" "_s << true;
}

void tst_LoginScreens::loginButtonNeedsAccountAndPassword()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    LoginView view(m_session.get());
    // As typed or pasted: tabs and wide spaces cannot be typed into a field with key clicks.
    view.accountField()->setText(account);
    view.passwordField()->setText(password);
    QCOMPARE(view.loginButton()->isEnabled(), enabled);
    QVERIFY(view.lineButton()->isEnabled());
}

void tst_LoginScreens::failedLoginKeepsFieldsAndReturnIsIgnoredWhileBusy()
{
    LoginView view(m_session.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The 500 ms delay keeps the request running long enough to check the busy state and the
    // repeated triggers below.
    m_server->injectFault(Fault { .path = u"/auth/password"_s, .kind = Fault::Kind::delay, .delayMs = 500 });
    QTest::keyClicks(view.accountField(), u"  "_s + oneStoreAccount);
    QTest::keyClicks(view.passwordField(), u"wrong"_s);
    QSignalSpy finished(&view, &LoginView::loginFinished);
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    QCOMPARE(view.busy(), LoginView::Busy::password);
    QVERIFY(view.loginButton()->isBusy());
    QVERIFY(!view.loginButton()->isEnabled());
    QVERIFY(!view.lineButton()->isEnabled());
    QVERIFY(!view.lineButton()->isBusy());
    // Return again, and a click on the disabled button, start nothing.
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    QTest::keyClick(view.accountField(), Qt::Key_Return);
    // Called directly while busy; the empty opener afterwards shows it started nothing.
    view.startLineLogin();
    QVERIFY(finished.wait(10000));
    // One request despite three Returns and the call above.
    QCOMPARE(m_server->requestCount(u"/auth/password"_s), 1);
    QVERIFY(m_opener.opened.isEmpty());
    // The server's sentence; the fields keep what was typed.
    QCOMPARE(view.error(), std::optional<QString>(u"帳號或密碼錯誤。"_s));
    QVERIFY(shown(view.errorLabel(), &view));
    QCOMPARE(view.errorLabel()->text(), u"帳號或密碼錯誤。"_s);
    QCOMPARE(view.passwordField()->text(), u"wrong"_s);
    // The account keeps its two leading spaces as typed.
    QCOMPARE(view.accountField()->text(), u"  "_s + oneStoreAccount);
    QCOMPARE(view.busy(), LoginView::Busy::idle);
    QVERIFY(view.loginButton()->isEnabled());
    QCOMPARE(m_session->phase(), SessionPhase::loggedOut());
}

void tst_LoginScreens::successfulLoginClearsThePassword()
{
    LoginView view(m_session.get());
    view.accountField()->setText(u"\t"_s + oneStoreAccount + u" "_s);
    QTest::keyClicks(view.passwordField(), oneStorePassword);
    QSignalSpy finished(&view, &LoginView::loginFinished);
    QTest::mouseClick(view.loginButton(), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_session->phase(), SessionPhase::signedIn());
    QVERIFY(view.passwordField()->text().isEmpty());
    QVERIFY(!view.error());
    QVERIFY(!shown(view.errorLabel(), &view));
}

void tst_LoginScreens::noticeShowsAboveTheFields()
{
    LoginView view(m_session.get());
    QVERIFY(!shown(view.noticeLabel(), &view));
    // An expired sign-in leaves the session's notice, which the screen shows in orange.
    QVERIFY(test::run(m_session->login(oneStoreAccount, oneStorePassword)).ok());
    // The view is built before the login, so it must follow the session's phase. An expired
    // sign-in plus a stale token makes refreshMe fail and the session fall back to loggedOut,
    // leaving its notice.
    m_server->expire(devserver::Expiry::signIn);
    m_session->tokens()->setAccessToken(u"stale"_s);
    test::run(m_session->refreshMe());
    QTRY_COMPARE(m_session->phase(), SessionPhase::loggedOut());
    QVERIFY(shown(view.noticeLabel(), &view));
    QCOMPARE(view.noticeLabel()->text(), QString::fromUtf8(Session::expiredNotice));
}

void tst_LoginScreens::lineLoginDisablesBothButtons()
{
    LoginView view(m_session.get());
    QTest::keyClicks(view.accountField(), oneStoreAccount);
    QTest::keyClicks(view.passwordField(), oneStorePassword);
    QSignalSpy finished(&view, &LoginView::loginFinished);
    QTest::mouseClick(view.lineButton(), Qt::LeftButton);
    QTRY_VERIFY(m_session->linePresenter()->isWaiting());
    QCOMPARE(view.busy(), LoginView::Busy::line);
    QVERIFY(view.lineButton()->isBusy());
    QVERIFY(!view.lineButton()->isEnabled());
    QVERIFY(!view.loginButton()->isEnabled());
    QVERIFY(!view.loginButton()->isBusy());
    // While the line login waits, Return in the password field sends no password request; the one
    // opened address is the browser page.
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    QCOMPARE(m_server->requestCount(u"/auth/password"_s), 0);
    QCOMPARE(m_opener.opened.size(), 1);
    // Closing the browser wait is a cancel: no error, both buttons back.
    QTRY_VERIFY(m_session->linePresenter()->dialog());
    m_session->linePresenter()->dialog()->reject();
    QVERIFY(finished.wait(5000));
    QVERIFY(!view.error());
    QVERIFY(view.loginButton()->isEnabled());
    QVERIFY(view.lineButton()->isEnabled());
    QVERIFY(!view.lineButton()->isBusy());
}

void tst_LoginScreens::pickerListHeight_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("height");
    // Each row adds 52 pixels on top of 16: one row 68, five 276 (68 + 4 × 52), seven 380 (276 + 2
    // × 52). Ten would need 536, but the height is capped at 420.
    QTest::newRow("one") << 1 << 68;
    QTest::newRow("five") << 5 << 276;
    QTest::newRow("seven") << 7 << 380;
    QTest::newRow("ten, capped") << 10 << 420;
}

void tst_LoginScreens::pickerListHeight()
{
    QFETCH(int, count);
    QFETCH(int, height);
    QList<StoreChoice> stores;
    for (int i = 0; i < count; ++i)
        stores.append(StoreChoice { u"s%1"_s.arg(i), u"店 %1"_s.arg(i), std::nullopt, i == 0 });
    LoginStorePicker picker(m_session.get(), u"token"_s, stores);
    picker.resize(1000, 800);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(picker.list()->height(), height);
    QCOMPARE(picker.list()->width(), 380);
    QCOMPARE(picker.rows().size(), count);
    QCOMPARE(picker.rows().first()->detail(), std::optional<QString>(u"上次使用"_s));
    if (count > 1)
        QVERIFY(!picker.rows().at(1)->detail());
}

void tst_LoginScreens::failedChoiceShowsMessageAndEnablesRows()
{
    const QList<StoreChoice> stores = threeStores();
    QCOMPARE(stores.size(), 3);
    LoginStorePicker picker(m_session.get(), m_session->phase().selectionToken(), stores);
    // The picker shows the server's msg with the return-to-login hint appended.
    Fault refused { .path = u"/auth/select"_s,
                    .kind = Fault::Kind::status,
                    .status = 422,
                    .body = R"({"error": true, "msg": "找不到這家公司。", "code": "store_not_found"})" };
    m_server->injectFault(refused);
    QSignalSpy finished(&picker, &LoginStorePicker::choiceFinished);
    QTest::mouseClick(picker.rows().at(1), Qt::LeftButton);
    // busy holds the slug of the clicked row while the request runs. Every row is disabled, and
    // only the clicked row spins.
    QCOMPARE(picker.busy(), std::optional<QString>(stores.at(1).slug));
    for (StoreRow *row : picker.rows())
        QVERIFY(!row->isEnabled());
    QVERIFY(picker.rows().at(1)->isBusy());
    QVERIFY(!picker.rows().at(0)->isBusy());
    QVERIFY(finished.wait(10000));
    QVERIFY(shown(picker.errorLabel(), &picker));
    QCOMPARE(picker.errorLabel()->text(), u"找不到這家公司。（請返回重新登入）"_s);
    for (StoreRow *row : picker.rows()) {
        QVERIFY(row->isEnabled());
        QVERIFY(!row->isBusy());
    }
    QVERIFY(m_session->phase().is(SessionPhase::Kind::selecting));

    // "返回登入" goes back to the login phase.
    QTest::mouseClick(picker.backButton(), Qt::LeftButton);
    QCOMPARE(m_session->phase(), SessionPhase::loggedOut());
}

void tst_LoginScreens::answersNotUnderstoodShowOneSentence_data()
{
    QTest::addColumn<bool>("picker");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("shown");
    const QString sentence = u"發生未知的錯誤。"_s;
    // The decoder's own English text ("accessToken: required value missing") is for the log.
    QTest::newRow("sign-in answer without its tokens")
        << false
        << Fault { .path = u"/auth/password"_s, .status = 200, .body = R"({"requires_store_selection": false})" }
        << sentence;
    QTest::newRow("sign-in answer not JSON")
        << false << Fault { .path = u"/auth/password"_s, .kind = Fault::Kind::nonJson } << sentence;
    QTest::newRow("store choice answer without its tokens")
        << true << Fault { .path = u"/auth/select"_s, .status = 200, .body = R"({"expires_in": 60})" }
        << sentence + u"（請返回重新登入）"_s;
}

void tst_LoginScreens::answersNotUnderstoodShowOneSentence()
{
    QFETCH(bool, picker);
    QFETCH(Fault, fault);
    QFETCH(QString, shown);
    if (picker) {
        const QList<StoreChoice> stores = threeStores();
        QCOMPARE(stores.size(), 3);
        LoginStorePicker screen(m_session.get(), m_session->phase().selectionToken(), stores);
        m_server->injectFault(fault);
        QSignalSpy finished(&screen, &LoginStorePicker::choiceFinished);
        QTest::mouseClick(screen.rows().at(0), Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        QCOMPARE(screen.errorLabel()->text(), shown);
        return;
    }
    LoginView screen(m_session.get());
    screen.accountField()->setText(oneStoreAccount);
    screen.passwordField()->setText(oneStorePassword);
    m_server->injectFault(fault);
    QSignalSpy finished(&screen, &LoginView::loginFinished);
    QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QCOMPARE(screen.error(), std::optional<QString>(shown));
    QCOMPARE(m_session->phase(), SessionPhase::loggedOut());
}

void tst_LoginScreens::choiceSignsIn()
{
    const QList<StoreChoice> stores = threeStores();
    QCOMPARE(stores.size(), 3);
    LoginStorePicker picker(m_session.get(), m_session->phase().selectionToken(), stores);
    QSignalSpy finished(&picker, &LoginStorePicker::choiceFinished);
    QTest::mouseClick(picker.rows().at(2), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_session->phase(), SessionPhase::signedIn());
    QVERIFY(!shown(picker.errorLabel(), &picker));
}

void tst_LoginScreens::busyRowShowsSpinnerInsteadOfDetail()
{
    // A row with a detail shows it until it is busy, when the spinner takes its place. A row
    // without one shows neither. firstLetter keeps a whole code point: the emoji's two UTF-16
    // units stay together, and an empty name gives an empty string.
    StoreRow row(u"好食光"_s, std::nullopt, u"上次使用"_s, false);
    row.show();
    QVERIFY(row.detailLabel()->isVisibleTo(&row));
    QVERIFY(!row.spinner()->isVisibleTo(&row));
    row.setBusy(true);
    QVERIFY(!row.detailLabel()->isVisibleTo(&row));
    QVERIFY(row.spinner()->isVisibleTo(&row));
    StoreRow plain(u"好食光"_s, std::nullopt, std::nullopt, false);
    QVERIFY(!plain.detailLabel()->isVisibleTo(&plain));
    QVERIFY(!plain.spinner()->isVisibleTo(&plain));
    QCOMPARE(firstLetter(u"好食光"_s), u"好"_s);
    QCOMPARE(firstLetter(u"\U0001F35C 麵店"_s), u"\U0001F35C"_s);
    QCOMPARE(firstLetter(QString()), QString());
}

void tst_LoginScreens::iconsLoadOnceAndFailedOnesAgain()
{
    const QList<StoreChoice> stores = threeStores();
    QCOMPARE(stores.size(), 3);
    // The server's three-store account carries a PNG, an SVG and a broken PNG icon, in that order.
    QVERIFY(stores.at(0).icon && stores.at(0).icon->endsWith(u".png"_s));
    QVERIFY(stores.at(1).icon && stores.at(1).icon->endsWith(u".svg"_s));
    QVERIFY(stores.at(2).icon && stores.at(2).icon->endsWith(u"-broken.png"_s));
    const auto fetches = [&](int i) {
        return m_server->requestCount(QUrl(*stores.at(i).icon).path());
    };

    for (int opening = 1; opening <= 2; ++opening) {
        const int brokenBefore = fetches(2);
        LoginStorePicker picker(m_session.get(), u"token"_s, stores);
        // The spy is connected before any wait because the broken icon's loaded signal may fire
        // before the two pictures arrive.
        QSignalSpy brokenDone(picker.rows().at(2)->iconImage(), &StoreIconImage::loaded);
        QTRY_VERIFY(picker.rows().at(0)->iconImage()->hasImage());
        QTRY_VERIFY(picker.rows().at(1)->iconImage()->hasImage());
        // The broken answer may come before either picture.
        QTRY_VERIFY_WITH_TIMEOUT(!brokenDone.isEmpty(), 10000);
        QVERIFY(!picker.rows().at(2)->iconImage()->hasImage());
        // Each picture is fetched at most once per process (an earlier test may have done it);
        // the broken one is tried again on every opening.
        QVERIFY(fetches(0) <= 1);
        QVERIFY(fetches(1) <= 1);
        QVERIFY(fetches(2) > brokenBefore);
    }
    // Later openings show the cached pictures at once.
    LoginStorePicker again(m_session.get(), u"token"_s, stores);
    QVERIFY(again.rows().at(0)->iconImage()->hasImage());
    QVERIFY(again.rows().at(1)->iconImage()->hasImage());
    QVERIFY(!again.rows().at(2)->iconImage()->hasImage());
}

void tst_LoginScreens::iconPictures()
{
    QImage red(5, 3, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(red.save(&buffer, "PNG"));
    }
    // An SVG that only wraps a base64 PNG yields the embedded 5 × 3 picture rather than a
    // rendering of the SVG.
    const QByteArray wrapped = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                               "<image width=\"5\" height=\"3\" xlink:href=\"data:image/png;base64,"
        + png.toBase64() + "\"/></svg>";
    const QImage fromSvg = storeIconPicture(u"https://x.test/a.svg?v=2"_s, wrapped);
    QCOMPARE(fromSvg.size(), QSize(5, 3));
    QCOMPARE(fromSvg.pixelColor(2, 1), QColor(Qt::red));

    // Without a wrapped picture the SVG itself is drawn.
    const QByteArray plain
        = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#00f"/></svg>)";
    const QImage drawn = storeIconPicture(u"https://x.test/b.svg"_s, plain);
    QVERIFY(!drawn.isNull());
    QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::blue));

    // PNG bytes decode directly. Bytes that are no picture and a cut-off SVG both give a null
    // image.
    QVERIFY(storeIconPicture(u"https://x.test/c.png"_s, png).size() == QSize(5, 3));
    QVERIFY(storeIconPicture(u"https://x.test/c.png"_s, "this is not a picture").isNull());
    QVERIFY(storeIconPicture(u"https://x.test/d.svg"_s, "<svg").isNull());
}

void tst_LoginScreens::iconsThatCostTooMuch_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size"); // of the picture kept; invalid: no picture

    // A 5000 × 5000 PNG from few bytes. It is used bare and wrapped in an SVG, and both are
    // expected to give no picture.
    const QByteArray bomb = decompressionBombPng(5000, 5000);
    QImage wide(1000, 500, QImage::Format_RGB32);
    wide.fill(Qt::green);
    QByteArray widePng;
    {
        QBuffer buffer(&widePng);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "PNG");
    }
    // 5000 rect elements in a 10 × 10 SVG, more than an icon is allowed.
    QByteArray busy = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">";
    for (int i = 0; i < 5000; ++i)
        busy += "<rect width=\"1\" height=\"1\"/>";
    busy += "</svg>";

    QTest::newRow("a PNG that unpacks into 5000 x 5000 pixels") << u"https://x.test/bomb.png"_s << bomb << QSize();
    QTest::newRow("the same wrapped in an SVG") << u"https://x.test/bomb.svg"_s << svgWrapping(bomb, 64, 64) << QSize();
    // 1000 × 500 is kept as 128 × 64: the width is scaled to 128 and the 2:1 ratio is kept.
    QTest::newRow("a large picture, scaled once to the largest size shown")
        << u"https://x.test/wide.png"_s << widePng << QSize(128, 64);
    QTest::newRow("an SVG that reads a local file")
        << u"https://x.test/local.svg"_s
        << QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                      R"(width="10" height="10"><image width="10" height="10" xlink:href="/etc/hostname"/></svg>)")
        << QSize();
    QTest::newRow("an SVG with entities")
        << u"https://x.test/entities.svg"_s
        << QByteArray(R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text>&b;</text></svg>)")
        << QSize();
    QTest::newRow("an SVG with more elements than an icon has") << u"https://x.test/busy.svg"_s << busy << QSize();
    QTest::newRow("a plain SVG icon")
        << u"https://x.test/plain.svg"_s
        << QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><use href="#r"/>)"
                      R"(<rect id="r" width="10" height="10" fill="#00f"/></svg>)")
        << QSize(128, 128);
}

void tst_LoginScreens::iconsThatCostTooMuch()
{
    QFETCH(QString, icon);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const QImage picture = storeIconPicture(icon, bytes);
    // A null picture maps to an invalid QSize, so one comparison covers both outcomes.
    QCOMPARE(picture.isNull() ? QSize() : picture.size(), size);
}

void tst_LoginScreens::iconFetchesThatGoTooFar_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("delayMs"); // the server waits this long before it answers
    QTest::newRow("a redirect to another host") << u"/hostile/icon-elsewhere.png"_s << 0;
    QTest::newRow("an answer after the fetch's deadline") << u"/icons/late.png"_s << 3000;
}

void tst_LoginScreens::iconFetchesThatGoTooFar()
{
    QFETCH(QString, path);
    QFETCH(int, delayMs);
    auto &cache = StoreIconCache::instance();
    // A 500 ms deadline. The late row waits 3000 ms, well past it; the redirect row needs no delay
    // because leaving the host is refused on its own. The settings are put back at the end so the
    // shared cache does not carry them into later tests.
    cache.setFetchDeadline(std::chrono::milliseconds(500));
    if (delayMs > 0)
        m_server->injectFault({ .path = path, .kind = Fault::Kind::delay, .delayMs = delayMs });
    const QString icon = m_server->origin() + path;
    QVERIFY(!QCoro::waitFor(cache.load(icon)));
    QVERIFY(!cache.contains(icon));
    cache.setFetchDeadline(StoreIconCache::defaultFetchDeadline);
    m_server->clearFaults();
}

void tst_LoginScreens::oversizedIconIsRefused()
{
    auto &cache = StoreIconCache::instance();
    const QString icon = m_server->origin() + u"/icons/banqiao.png"_s;
    QVERIFY(!cache.contains(icon));
    // With a 100-byte limit the icon is refused and not kept. After the limit goes back, the same
    // address loads and is kept, so the refusal was not cached.
    cache.setMaxBytes(100);
    QVERIFY(!QCoro::waitFor(cache.load(icon)));
    QVERIFY(!cache.contains(icon));
    cache.setMaxBytes(StoreIconCache::defaultMaxBytes);
    QVERIFY(QCoro::waitFor(cache.load(icon)));
    QVERIFY(cache.contains(icon));

    // No address, a missing file, text that is not an address and a file: URL all give nothing.
    QVERIFY(!QCoro::waitFor(cache.load(std::nullopt)));
    QVERIFY(!QCoro::waitFor(cache.load(m_server->origin() + u"/icons/nothing-here.gif"_s)));
    QVERIFY(!QCoro::waitFor(cache.load(u"not an address"_s)));
    QVERIFY(!QCoro::waitFor(cache.load(u"file:///etc/passwd"_s)));
}

void tst_LoginScreens::iconAskedTwiceAtOnceIsFetchedOnce()
{
    // The picker and the switcher can ask for the same picture while its fetch runs; a failed
    // fetch is shared the same way, and the next ask tries again.
    auto &cache = StoreIconCache::instance();
    for (const QString &name : { u"twice.png"_s, u"twice-broken.png"_s }) {
        const QString icon = m_server->origin() + u"/icons/"_s + name;
        // Both loads start before either is awaited, so the second shares the first's running
        // fetch and the server sees one request per icon.
        auto first = cache.load(icon);
        auto second = cache.load(icon);
        const bool picture = !name.contains(u"broken"_s);
        QCOMPARE(QCoro::waitFor(std::move(first)).has_value(), picture);
        QCOMPARE(QCoro::waitFor(std::move(second)).has_value(), picture);
        QCOMPARE(m_server->requestCount(u"/icons/"_s + name), 1);
    }
    // The shared failure was not kept: a third ask for the broken icon fetches again, raising its
    // count to 2.
    QVERIFY(!QCoro::waitFor(cache.load(m_server->origin() + u"/icons/twice-broken.png"_s)));
    QCOMPARE(m_server->requestCount(u"/icons/twice-broken.png"_s), 2);
}

QTEST_MAIN(tst_LoginScreens)
#include "tst_LoginScreens.moc"
