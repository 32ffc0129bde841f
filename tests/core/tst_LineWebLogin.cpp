/*
 * Tests the Line web-login helpers as pure functions, with no network. parseCallback turns the
 * return address into a Code or a Failure reason, and message maps a reason to the sentence to
 * show, if any. makeVerifier, challenge and startURL build the verifier, its challenge and the
 * address the login flow opens. The rows fix which addresses count as callbacks and which reasons
 * get their own sentence.
 */
#include "LineWebLogin.h"
#include "Models.h"

#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

using namespace brenvox;
namespace Line = brenvox::LineWebLogin;

class tst_LineWebLogin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseCallback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isCode");
        QTest::addColumn<QString>("value");

        // A callback needs the scheme brenvox-desktop, the host auth and a path of exactly /line.
        // Any other scheme or host, or a final slash, gives line_invalid.
        QTest::newRow("code") << "brenvox-desktop://auth/line?code=abc" << true << "abc";
        QTest::newRow("cancelled") << "brenvox-desktop://auth/line?error=line_cancelled" << false << "line_cancelled";
        QTest::newRow("empty code, error")
            << "brenvox-desktop://auth/line?code=&error=line_expired" << false << "line_expired";
        // A non-empty code wins wherever it sits in the query, and only the first code is read. An
        // empty code falls through to the error.
        QTest::newRow("code wins over error")
            << "brenvox-desktop://auth/line?code=abc&error=line_expired" << true << "abc";
        QTest::newRow("error before code")
            << "brenvox-desktop://auth/line?error=line_expired&code=abc" << true << "abc";
        QTest::newRow("first code counts") << "brenvox-desktop://auth/line?code=one&code=two" << true << "one";
        QTest::newRow("percent-decoded") << "brenvox-desktop://auth/line?code=a%2Bb%26c" << true << "a+b&c";
        QTest::newRow("no query") << "brenvox-desktop://auth/line" << false << "line_invalid";
        QTest::newRow("empty query") << "brenvox-desktop://auth/line?" << false << "line_invalid";
        QTest::newRow("other path") << "brenvox-desktop://auth/other?code=abc" << false << "line_invalid";
        QTest::newRow("path with final slash") << "brenvox-desktop://auth/line/?code=abc" << false << "line_invalid";
        QTest::newRow("other host") << "brenvox-desktop://other/line?code=abc" << false << "line_invalid";
        QTest::newRow("other scheme") << "https://auth/line?code=abc" << false << "line_invalid";
        QTest::newRow("app scheme") << "brenvox://auth/line?code=abc" << false << "line_invalid";
        // An empty error is no reason at all, so it gives line_invalid, as does a query with
        // neither key.
        QTest::newRow("empty error") << "brenvox-desktop://auth/line?error=" << false << "line_invalid";
        QTest::newRow("neither") << "brenvox-desktop://auth/line?state=x" << false << "line_invalid";
    }

    void parseCallback()
    {
        QFETCH(QString, address);
        QFETCH(bool, isCode);
        QFETCH(QString, value);
        const Line::Callback result = Line::parseCallback(QUrl(address));
        if (isCode)
            QCOMPARE(result, Line::Callback(Line::Code { value }));
        else
            QCOMPARE(result, Line::Callback(Line::Failure { value }));
    }

    void message_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<std::optional<QString>>("sentence");
        // A cancellation maps to no sentence, so nothing is shown. Unknown reasons and differently
        // cased names share the generic failure sentence.
        QTest::newRow("cancelled") << "line_cancelled" << std::optional<QString>();
        QTest::newRow("expired") << "line_expired" << std::optional<QString>(u"登入逾時，請再試一次。"_s);
        QTest::newRow("unavailable") << "line_unavailable"
                                     << std::optional<QString>(u"LINE 驗證服務暫時無法連線，請稍後再試。"_s);
        QTest::newRow("unconfigured") << "line_unconfigured"
                                      << std::optional<QString>(u"LINE 登入尚未設定，請聯絡系統管理者。"_s);
        QTest::newRow("invalid") << "line_invalid" << std::optional<QString>(u"LINE 登入失敗，請再試一次。"_s);
        QTest::newRow("unknown") << "something" << std::optional<QString>(u"LINE 登入失敗，請再試一次。"_s);
        QTest::newRow("case matters") << "LINE_CANCELLED" << std::optional<QString>(u"LINE 登入失敗，請再試一次。"_s);
    }

    void message()
    {
        QFETCH(QString, reason);
        QFETCH(std::optional<QString>, sentence);
        QCOMPARE(Line::message(reason), sentence);
    }

    void verifiers()
    {
        const QString a = Line::makeVerifier();
        const QString b = Line::makeVerifier();
        QVERIFY(a != b);
        // Two draws must differ, and each must be 43 characters from the URL-safe base64 alphabet,
        // without padding.
        static const QRegularExpression shape(u"^[A-Za-z0-9_-]{43}$"_s);
        QVERIFY(shape.match(a).hasMatch());
        QVERIFY(shape.match(b).hasMatch());
    }

    void failedRandomDrawGivesNoVerifier()
    {
        try {
            // The detail overload takes the function that fills the random bytes. When it returns
            // false, the call must throw an APIError with status 0 and the generic failure text
            // instead of returning a verifier.
            Line::detail::makeVerifier([](std::span<unsigned char>) { return false; });
            QFAIL("a verifier came out of a failed draw");
        } catch (const APIError &error) {
            QCOMPARE(error.status, 0);
            QCOMPARE(error.message, u"LINE 登入失敗，請再試一次。"_s);
        }
    }

    void challengeMatchesRfc7636AppendixB()
    {
        // A known verifier and its expected challenge; the comparison checks the hash and the
        // unpadded URL-safe encoding together.
        QCOMPARE(Line::challenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
                 u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    }

    void startURL_data()
    {
        // startURL appends auth/line/web to the base path without doubling a final slash. It drops
        // any existing query and sets challenge as the only parameter, percent-encoding characters
        // such as +, & and =.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QString>("expected");
        QTest::newRow("api base") << "https://api.example.com/restaurant/app-api"
                                  << "E9M-cM"
                                  << "https://api.example.com/restaurant/app-api/auth/line/web?challenge=E9M-cM";
        QTest::newRow("final slash") << "https://api.example.com/restaurant/app-api/"
                                     << "x"
                                     << "https://api.example.com/restaurant/app-api/auth/line/web?challenge=x";
        QTest::newRow("query replaced") << "https://h:8443/api?old=1"
                                        << "x"
                                        << "https://h:8443/api/auth/line/web?challenge=x";
        QTest::newRow("value encoded") << "https://h/api"
                                       << "a+b&c=d"
                                       << "https://h/api/auth/line/web?challenge=a%2Bb%26c%3Dd";
    }

    void startURL()
    {
        QFETCH(QString, base);
        QFETCH(QString, challenge);
        QFETCH(QString, expected);
        const QUrl url = Line::startURL(QUrl(base), challenge);
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        // Decoding the query must give back exactly the challenge that went in.
        QCOMPARE(QUrlQuery(url).queryItemValue(u"challenge"_s, QUrl::FullyDecoded), challenge);
    }

    // This is the same scheme that the accepted callback rows use.
    void callbackScheme() { QCOMPARE(Line::callbackScheme, u"brenvox-desktop"_s); }
};

QTEST_GUILESS_MAIN(tst_LineWebLogin)
#include "tst_LineWebLogin.moc"
