/*
 * Tests the single-instance message protocol. encodeInstanceMessage and encodeInstanceReply
 * produce frames, takeFrame cuts one frame's payload off the front of a receive buffer, and
 * parseInstanceMessage and parseInstanceReply check the JSON inside. The payload is a version 1
 * object with a "urls" list and an optional "activation" object holding two tokens. The rows fix
 * which malformed parts reject the whole message and which are only dropped. urlsFromArguments and
 * ActivationToken::fromEnvironment cover how the sending side gathers its links and tokens.
 */
#include "InstanceMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>
#include <QtEndian>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// Builds a frame by hand the way the encoders lay it out: a four-byte big-endian length followed
// by the payload. This lets the raw payloads in the tables go through takeFrame. For example, a
// 30-byte payload gets the header bytes 00 00 00 1E.
QByteArray framed(const QByteArray &payload)
{
    // Leaving the bytes uninitialized is fine because qToBigEndian writes all four of them on the
    // next line.
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

} // namespace

class tst_InstanceMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip()
    {
        const InstanceMessage message { { QUrl(u"brenvox://store/7/orders/12"_s),
                                          QUrl(u"brenvox-desktop://auth/line?code=a%2Bb&state=x y"_s) } };
        // The message frame and the reply frame share one buffer. Each takeFrame must therefore
        // remove exactly its own frame and leave the next one whole; the final isEmpty check shows
        // nothing is left over.
        QByteArray buffer = encodeInstanceMessage(message) + encodeInstanceReply();
        QByteArray payload;
        QCOMPARE(takeFrame(buffer, payload), FrameStatus::complete);
        const auto parsed = parseInstanceMessage(payload);
        QVERIFY(parsed);
        // Comparing whole messages checks that both addresses come back equal, including the space
        // and the percent escape in the second.
        QCOMPARE(*parsed, message);
        // The percent-encoded code survives untouched.
        QCOMPARE(QUrlQuery(parsed->urls.at(1)).queryItemValue(u"code"_s, QUrl::FullyDecoded), u"a+b"_s);
        QCOMPARE(takeFrame(buffer, payload), FrameStatus::complete);
        QVERIFY(parseInstanceReply(payload));
        QVERIFY(buffer.isEmpty());
        // mid(4) strips the length header. Even an empty message encodes to a payload that parses
        // back to an empty message.
        QCOMPARE(parseInstanceMessage(encodeInstanceMessage({}).mid(4)), InstanceMessage {});
    }

    void activationTravels()
    {
        // Both activation tokens travel next to a single link.
        const InstanceMessage message { { QUrl(u"brenvox://open?path=/chats"_s) },
                                        { u"wl-token_1.2"_s, u"xfce4-panel-77-host-xterm-0_TIME123456"_s } };
        QByteArray buffer = encodeInstanceMessage(message);
        QByteArray payload;
        QCOMPARE(takeFrame(buffer, payload), FrameStatus::complete);
        QCOMPARE(parseInstanceMessage(payload), message);
        // Still version 1 with its list of addresses: an older first instance, which ignores keys
        // it does not know, takes the links and answers.
        const QJsonObject object = QJsonDocument::fromJson(payload).object();
        QCOMPARE(object.value(u"version"_s).toInt(), 1);
        QCOMPARE(object.value(u"urls"_s).toArray().size(), 1);
        // Without a token the message is the old one, byte for byte.
        QCOMPARE(encodeInstanceMessage({ message.urls, {} }).mid(4),
                 QByteArray("{\"urls\":[\"brenvox://open?path=/chats\"],\"version\":1}"));
    }

    // Each row gives a raw payload and the tokens and URL count expected after parsing. Every row
    // is accepted, so a bad activation part never costs the message its links.
    void activation_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<int>("urls");
        QTest::newRow("old format") << QByteArray("{\"version\":1,\"urls\":[\"brenvox:a\"]}") << QString() << QString()
                                    << 1;
        QTest::newRow("both") << QByteArray(
            "{\"version\":1,\"urls\":[],\"activation\":{\"xdg\":\"t1\",\"startupId\":\"s_TIME5\"}}")
                              << u"t1"_s << u"s_TIME5"_s << 0;
        QTest::newRow("wayland only") << QByteArray("{\"version\":1,\"urls\":[],\"activation\":{\"xdg\":\"abc\"}}")
                                      << u"abc"_s << QString() << 0;
        // An "activation" value that is not an object is ignored as a whole, which leaves both
        // tokens empty.
        QTest::newRow("activation not an object")
            << QByteArray("{\"version\":1,\"urls\":[\"brenvox:a\"],\"activation\":\"abc\"}") << QString() << QString()
            << 1;
        // Each token is judged on its own: the numeric xdg is dropped while the string startupId
        // survives.
        QTest::newRow("token not a string")
            << QByteArray("{\"version\":1,\"urls\":[\"brenvox:a\"],\"activation\":{\"xdg\":7,\"startupId\":\"ok\"}}")
            << QString() << u"ok"_s << 1;
        // The raw string holds a real newline inside xdg and a space inside startupId. Both tokens
        // are refused, so a space is rejected just as a control character is.
        QTest::newRow("control characters dropped, links kept")
            << QByteArray(R"({"version":1,"urls":["brenvox:a"],"activation":{"xdg":"a
b","startupId":"x y"}})")
            << QString() << QString() << 1;
        // One character over the limit drops the token, not the message.
        const QByteArray longToken(InstanceProtocol::maxTokenLength + 1, 'a');
        QTest::newRow("too long") << QByteArray("{\"version\":1,\"urls\":[],\"activation\":{\"xdg\":\"" + longToken
                                                + "\"}}")
                                  << QString() << QString() << 0;
    }

    void activation()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, xdg);
        QFETCH(QString, startupId);
        QFETCH(int, urls);
        const auto message = parseInstanceMessage(payload);
        QVERIFY(message);
        QCOMPARE(message->activation.xdg, xdg);
        QCOMPARE(message->activation.startupId, startupId);
        QCOMPARE(message->urls.size(), urls);
    }

    void activationFromEnvironment()
    {
        // Environment variables are process-wide, so they are removed right after the read and
        // before any comparison can fail and return early. The last check then shows that an unset
        // environment gives an empty token.
        qputenv("XDG_ACTIVATION_TOKEN", "token-1");
        // The space in this startup id gets it rejected, so only the xdg token remains.
        qputenv("DESKTOP_STARTUP_ID", "bad id");
        const auto token = ActivationToken::fromEnvironment();
        qunsetenv("XDG_ACTIVATION_TOKEN");
        qunsetenv("DESKTOP_STARTUP_ID");
        QCOMPARE(token, (ActivationToken { u"token-1"_s, QString() }));
        QVERIFY(ActivationToken::fromEnvironment().isEmpty());
    }

    void framing()
    {
        const QByteArray whole = encodeInstanceMessage({ { QUrl(u"brenvox://x"_s) } });
        // Byte by byte: incomplete until the last byte arrives.
        QByteArray buffer;
        QByteArray payload;
        // The loop stops one byte short, so every call before the last byte must report
        // incomplete.
        for (qsizetype i = 0; i < whole.size() - 1; ++i) {
            buffer.append(whole.at(i));
            QCOMPARE(takeFrame(buffer, payload), FrameStatus::incomplete);
        }
        buffer.append(whole.back());
        QCOMPARE(takeFrame(buffer, payload), FrameStatus::complete);
        QVERIFY(parseInstanceMessage(payload));

        // A length beyond the limit is refused before any payload is buffered.
        QByteArray huge(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(InstanceProtocol::maxPayload + 1), huge.data());
        QCOMPARE(takeFrame(huge, payload), FrameStatus::invalid);
        QByteArray maxed(4, Qt::Uninitialized);
        // The largest value a 32-bit length can take is refused the same way.
        qToBigEndian<quint32>(0xffffffffu, maxed.data());
        QCOMPARE(takeFrame(maxed, payload), FrameStatus::invalid);
    }

    // Each row names a payload, whether parseInstanceMessage accepts it, and the URL strings it
    // keeps, in order.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("urls");

        QTest::newRow("two urls") << QByteArray("{\"version\":1,\"urls\":[\"brenvox://a/b\",\"https://x.test/p\"]}")
                                  << true << QStringList { u"brenvox://a/b"_s, u"https://x.test/p"_s };
        QTest::newRow("no urls") << QByteArray("{\"version\":1,\"urls\":[]}") << true << QStringList {};
        QTest::newRow("unknown keys ignored")
            << QByteArray("{\"version\":1,\"urls\":[],\"more\":3}") << true << QStringList {};
        // Entries that are not valid absolute addresses are dropped one by one while the message
        // still stands: a relative path, an empty string and a host containing a space. A
        // non-string entry, further down, rejects the whole message instead.
        QTest::newRow("relative entries dropped")
            << QByteArray("{\"version\":1,\"urls\":[\"orders/1\",\"\",\"brenvox://ok\",\"http://exa mple\"]}") << true
            << QStringList { u"brenvox://ok"_s };
        // The version must be the number 1. Another number, the string "1" or a missing key all
        // reject the message.
        QTest::newRow("version 2") << QByteArray("{\"version\":2,\"urls\":[]}") << false << QStringList {};
        QTest::newRow("version as text") << QByteArray("{\"version\":\"1\",\"urls\":[]}") << false << QStringList {};
        QTest::newRow("version missing") << QByteArray("{\"urls\":[]}") << false << QStringList {};
        QTest::newRow("urls missing") << QByteArray("{\"version\":1}") << false << QStringList {};
        QTest::newRow("urls not a list") << QByteArray("{\"version\":1,\"urls\":\"brenvox://a\"}") << false
                                         << QStringList {};
        QTest::newRow("non-string entry")
            << QByteArray("{\"version\":1,\"urls\":[\"brenvox://a\",5]}") << false << QStringList {};
        QTest::newRow("array payload") << QByteArray("[1]") << false << QStringList {};
        QTest::newRow("not json") << QByteArray("hello") << false << QStringList {};
        QTest::newRow("empty") << QByteArray() << false << QStringList {};
        // The loop runs for i from 0 to maxUrls inclusive, writing maxUrls + 1 entries, one more
        // than allowed.
        QByteArray many = "{\"version\":1,\"urls\":[";
        for (int i = 0; i <= InstanceProtocol::maxUrls; ++i)
            many += QByteArray(i ? "," : "") + "\"brenvox://a\"";
        QTest::newRow("too many urls") << QByteArray(many + "]}") << false << QStringList {};
    }

    void parse()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, accepted);
        QFETCH(QStringList, urls);
        // Wrapping each payload with framed also runs it through takeFrame. The empty row makes a
        // zero-length frame, which still counts as complete.
        QByteArray buffer = framed(payload);
        QByteArray taken;
        QCOMPARE(takeFrame(buffer, taken), FrameStatus::complete);
        const auto message = parseInstanceMessage(taken);
        QCOMPARE(message.has_value(), accepted);
        // Rejected rows end here; only accepted ones have URLs to compare.
        if (!message)
            return;
        QStringList got;
        for (const QUrl &url : message->urls)
            got << url.toString();
        QCOMPARE(got, urls);
    }

    // Only a boolean true under version 1 counts as success. The number 1, another version and
    // bytes that are not JSON all fail.
    void reply_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << QByteArray("{\"version\":1,\"ok\":true}") << true;
        QTest::newRow("not ok") << QByteArray("{\"version\":1,\"ok\":false}") << false;
        QTest::newRow("ok as number") << QByteArray("{\"version\":1,\"ok\":1}") << false;
        QTest::newRow("other version") << QByteArray("{\"version\":3,\"ok\":true}") << false;
        QTest::newRow("garbage") << QByteArray("\x01\x02") << false;
    }

    void reply()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, ok);
        QCOMPARE(parseInstanceReply(payload), ok);
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("none") << QStringList {} << QStringList {};
        // Options, bare words and file paths are skipped, while the two links keep their order. An
        // option whose value contains a colon is still not taken as a link.
        QTest::newRow("links among options")
            << QStringList { u"--verbose"_s, u"brenvox://store/1/orders"_s, u"plainword"_s, u"/home/u/file.txt"_s,
                             u"brenvox-desktop://auth/line?code=x"_s }
            << QStringList { u"brenvox://store/1/orders"_s, u"brenvox-desktop://auth/line?code=x"_s };
        QTest::newRow("option with colon") << QStringList { u"--name=a:b"_s } << QStringList {};
    }

    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, urls);
        QStringList got;
        for (const QUrl &url : urlsFromArguments(arguments))
            got << url.toString();
        QCOMPARE(got, urls);
    }
};

QTEST_GUILESS_MAIN(tst_InstanceMessage)
#include "tst_InstanceMessage.moc"
