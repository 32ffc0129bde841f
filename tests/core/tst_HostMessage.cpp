/*
 * Tests the script that delivers host messages to the web page, and the JSON string encoder behind
 * it. hostMessageScript turns each HostMessage variant into a dispatchEvent call whose data is
 * JSON text inside a string literal. roundTrip runs that script in QJSEngine against a stub window
 * and reads the payload back as the page would. Awkward texts check that jsonLiteral's output
 * evaluates and parses back to the exact input, and exactText pins the whole output for two
 * messages.
 */
#include "Bridge.h"
#include "JsonLiteral.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(HostMessage)

namespace {

// roundTrip checks both ends of every script against this text and the suffix below.
// payloadIsStandardJson slices between them, so editing either string breaks those tests.
const QString prefix = u"window.dispatchEvent(new MessageEvent(\"message\",{data:"_s;
const QString suffix = u"}));true;"_s;

// Just enough of a page for the script: it records what was dispatched.
const QString stubPage = u"var dispatched = [];"
                         "function MessageEvent(type, init) { this.type = type; this.data = init.data; }"
                         "var window = { dispatchEvent: function (event) { dispatched.push(event); return true; } };"_s;

// Texts that a careless encoder breaks: quotes, a closing script tag, escapes, controls, separators,
// unpaired surrogates.
QStringList awkwardTexts()
{
    return {
        u"/a\"b\\c/d?q=\"'</script>"_s,
        u"/\u8A02\u55AE/\U0001F600?x=\u00E9"_s,
        u"/line\nbreak\ttab\r\b\f\u0001\u001F\u007F"_s,
        u"/separators\u2028and\u2029"_s,
        u"/\\u0041 is not A"_s,
        QString(u"/unpaired"_s + QChar(0xD800) + u"x"_s + QChar(0xDC00)),
    };
}

} // namespace

class tst_HostMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The page receives a `message` event whose data, parsed as JSON, gives these members in
    // this order.
    void roundTrip_data()
    {
        QTest::addColumn<HostMessage>("message");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("keys");
        // The expected keys are in sorted order: notificationId, then path, then type.
        const QStringList navigateKeys { u"path"_s, u"type"_s };
        const QStringList numberedKeys { u"notificationId"_s, u"path"_s, u"type"_s };

        QTest::newRow("palette") << HostMessage(PaletteOpen {}) << QJsonObject { { u"type"_s, u"palette:open"_s } }
                                 << QStringList { u"type"_s };
        QTest::newRow("not full screen") << HostMessage(WindowState { false })
                                         << QJsonObject { { u"fullscreen"_s, false }, { u"type"_s, u"window:state"_s } }
                                         << QStringList { u"fullscreen"_s, u"type"_s };
        QTest::newRow("full screen") << HostMessage(WindowState { true })
                                     << QJsonObject { { u"fullscreen"_s, true }, { u"type"_s, u"window:state"_s } }
                                     << QStringList { u"fullscreen"_s, u"type"_s };
        QTest::newRow("navigate") << HostMessage(Navigate { u"/orders"_s, std::nullopt })
                                  << QJsonObject { { u"path"_s, u"/orders"_s }, { u"type"_s, u"navigate"_s } }
                                  << navigateKeys;
        QTest::newRow("navigate with notification")
            << HostMessage(Navigate { u"/chats/3"_s, 42 })
            << QJsonObject { { u"notificationId"_s, 42 }, { u"path"_s, u"/chats/3"_s }, { u"type"_s, u"navigate"_s } }
            << numberedKeys;
        // 999999999999999 is below 2^53, so a JavaScript number holds it exactly and the double
        // comparison in roundTrip is exact.
        QTest::newRow("largest notification number") << HostMessage(Navigate { u"/"_s, 999999999999999 })
                                                     << QJsonObject { { u"notificationId"_s, qint64(999999999999999) },
                                                                      { u"path"_s, u"/"_s },
                                                                      { u"type"_s, u"navigate"_s } }
                                                     << numberedKeys;

        for (const QString &path : awkwardTexts()) {
            // Row names use the percent-encoded path with slashes kept, so quotes, controls and
            // surrogates print as plain ASCII in the test output.
            QTest::addRow("path %s", path.toUtf8().toPercentEncoding("/").constData())
                << HostMessage(Navigate { path, std::nullopt })
                << QJsonObject { { u"path"_s, path }, { u"type"_s, u"navigate"_s } } << navigateKeys;
        }
    }

    void roundTrip()
    {
        QFETCH(HostMessage, message);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, keys);

        const QString script = hostMessageScript(message);
        QVERIFY(script.startsWith(prefix));
        QVERIFY(script.endsWith(suffix));
        // Script engines before ES2019 end a literal at a raw line or paragraph separator.
        QVERIFY(!script.contains(QChar(0x2028)) && !script.contains(QChar(0x2029)));

        QJSEngine engine;
        QJSValue result = engine.evaluate(stubPage);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        result = engine.evaluate(script);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        // The script's trailing "true;" is its completion value, so getting boolean true shows the
        // script ran to the end.
        QVERIFY(result.isBool());
        QCOMPARE(result.toBool(), true);

        QCOMPARE(engine.evaluate(u"dispatched.length"_s).toInt(), 1);
        QCOMPARE(engine.evaluate(u"dispatched[0].type"_s).toString(), u"message"_s);
        // data arrives as a string, not an object, so the page has to parse it with JSON.parse.
        QCOMPARE(engine.evaluate(u"typeof dispatched[0].data"_s).toString(), u"string"_s);
        const QJSValue keysInPage = engine.evaluate(u"Object.keys(JSON.parse(dispatched[0].data))"_s);
        QVERIFY2(!keysInPage.isError(), qPrintable(keysInPage.toString()));
        // Object.keys returns non-numeric keys in insertion order, so this pins the member order
        // the encoder writes.
        QCOMPARE(keysInPage.toVariant().toStringList(), keys);

        // Each member compared as the page sees it, the path code unit by code unit.
        for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
            const QJSValue member = engine.evaluate(u"JSON.parse(dispatched[0].data)[\"%1\"]"_s.arg(it.key()));
            if (it->isString()) {
                QVERIFY(member.isString());
                QCOMPARE(member.toString(), it->toString());
            } else if (it->isBool()) {
                QVERIFY(member.isBool());
                QCOMPARE(member.toBool(), it->toBool());
            } else {
                QVERIFY(member.isNumber());
                // Numbers are compared as doubles, which is exact for the integers used here.
                QCOMPARE(member.toNumber(), it->toDouble());
            }
        }
    }

    // The payload is also plain JSON for any other reader.
    void payloadIsStandardJson()
    {
        const QString script = hostMessageScript(Navigate { u"/a\"\\/\u2028"_s, 7 });
        QJSEngine engine;
        // Evaluating only the text between prefix and suffix yields the literal's value, which is
        // the JSON payload itself.
        const QString payload
            = engine.evaluate(script.mid(prefix.size(), script.size() - prefix.size() - suffix.size())).toString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The path contains U+2028, which the script writes escaped; the JSON reader must still
        // give the raw character back.
        QCOMPARE(document.object(),
                 (QJsonObject {
                     { u"notificationId"_s, 7 }, { u"path"_s, u"/a\"\\/\u2028"_s }, { u"type"_s, u"navigate"_s } }));
    }

    // Our injected scripts put names and addresses into the page with the same encoder: the script
    // engine and a JSON reader both read back the very text.
    void literalReadsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        for (const QString &text : awkwardTexts())
            QTest::addRow("%s", text.toUtf8().toPercentEncoding("/").constData()) << text;
    }

    void literalReadsBack()
    {
        QFETCH(QString, text);
        const QString literal = jsonLiteral(text);
        QVERIFY(!literal.contains(QChar(0x2028)) && !literal.contains(QChar(0x2029)));

        QJSEngine engine;
        // The parentheses make the engine read the literal as an expression rather than as a
        // statement.
        const QJSValue value = engine.evaluate(u"(" + literal + u")");
        QVERIFY2(value.isString(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), text);
        // Encoding the literal again and passing it to JSON.parse shows that the literal itself is
        // also valid JSON.
        const QJSValue parsed = engine.evaluate(u"JSON.parse(" + jsonLiteral(literal) + u")");
        QVERIFY2(parsed.isString(), qPrintable(parsed.toString()));
        QCOMPARE(parsed.toString(), text);
    }

    void exactText()
    {
        // The payload writes "/" as \/, and the whole payload is escaped again as a string
        // literal, so the script shows \\\/ before orders.
        QCOMPARE(
            hostMessageScript(Navigate { u"/orders"_s, std::nullopt }),
            u"window.dispatchEvent(new MessageEvent(\"message\",{data:\"{\\\"path\\\":\\\"\\\\\\/orders\\\",\\\"type\\\":\\\"navigate\\\"}\"}));true;"_s);
        QCOMPARE(
            hostMessageScript(PaletteOpen {}),
            u"window.dispatchEvent(new MessageEvent(\"message\",{data:\"{\\\"type\\\":\\\"palette:open\\\"}\"}));true;"_s);
        // Pins the prefix length, so a change to the shared prefix also shows up here.
        QCOMPARE(prefix.size(), 54);
    }
};

QTEST_GUILESS_MAIN(tst_HostMessage)
#include "tst_HostMessage.moc"
