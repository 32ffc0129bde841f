#include "InstanceMessage.h"

#include <QTest>
#include <QUrlQuery>
#include <QtEndian>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

QByteArray framed(const QByteArray &payload)
{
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
        QByteArray buffer = encodeInstanceMessage(message) + encodeInstanceReply();
        QByteArray payload;
        QCOMPARE(takeFrame(buffer, payload), FrameStatus::complete);
        const auto parsed = parseInstanceMessage(payload);
        QVERIFY(parsed);
        QCOMPARE(*parsed, message);
        // The percent-encoded code survives untouched.
        QCOMPARE(QUrlQuery(parsed->urls.at(1)).queryItemValue(u"code"_s, QUrl::FullyDecoded),
                 u"a+b"_s);
        QCOMPARE(takeFrame(buffer, payload), FrameStatus::complete);
        QVERIFY(parseInstanceReply(payload));
        QVERIFY(buffer.isEmpty());
        QCOMPARE(parseInstanceMessage(encodeInstanceMessage({}).mid(4)), InstanceMessage {});
    }

    void framing()
    {
        const QByteArray whole = encodeInstanceMessage({ { QUrl(u"brenvox://x"_s) } });
        // Byte by byte: incomplete until the last byte arrives.
        QByteArray buffer;
        QByteArray payload;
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
        qToBigEndian<quint32>(0xffffffffu, maxed.data());
        QCOMPARE(takeFrame(maxed, payload), FrameStatus::invalid);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("urls");

        QTest::newRow("two urls") << QByteArray("{\"version\":1,\"urls\":[\"brenvox://a/b\",\"https://x.test/p\"]}")
                                  << true
                                  << QStringList { u"brenvox://a/b"_s,
                                                   u"https://x.test/p"_s };
        QTest::newRow("no urls") << QByteArray("{\"version\":1,\"urls\":[]}") << true << QStringList {};
        QTest::newRow("unknown keys ignored")
            << QByteArray("{\"version\":1,\"urls\":[],\"more\":3}") << true << QStringList {};
        QTest::newRow("relative entries dropped")
            << QByteArray("{\"version\":1,\"urls\":[\"orders/1\",\"\",\"brenvox://ok\",\"http://exa mple\"]}") << true
            << QStringList { u"brenvox://ok"_s };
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
        QByteArray buffer = framed(payload);
        QByteArray taken;
        QCOMPARE(takeFrame(buffer, taken), FrameStatus::complete);
        const auto message = parseInstanceMessage(taken);
        QCOMPARE(message.has_value(), accepted);
        if (!message)
            return;
        QStringList got;
        for (const QUrl &url : message->urls)
            got << url.toString();
        QCOMPARE(got, urls);
    }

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
        QTest::newRow("links among options")
            << QStringList { u"--verbose"_s, u"brenvox://store/1/orders"_s,
                             u"plainword"_s, u"/home/u/file.txt"_s,
                             u"brenvox-desktop://auth/line?code=x"_s }
            << QStringList { u"brenvox://store/1/orders"_s,
                             u"brenvox-desktop://auth/line?code=x"_s };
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
