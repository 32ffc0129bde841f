/*
 * Tests the JSON models' decoders by the values they return and by the key each DecodingError
 * names. One test decodes a complete Me record and compares it field by field. The strictFields
 * table sends text to a decoder chosen by type name through decodeFailure, which keeps only the
 * thrown key. loginResponse checks which alternative of the LoginResponse variant comes back. The
 * last tests cover StoreChoice identity and equality, top-level JSON parsing, and how APIError
 * reports itself.
 */
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>

using namespace Qt::StringLiterals;

using namespace brenvox;

namespace {

// parseJsonValue throws DecodingError on bad text, so this helper is only for fixtures that are
// valid JSON.
QJsonValue json(const char *text)
{
    return parseJsonValue(QByteArray(text));
}

// Decodes `text` as the named record; returns the failing key (empty when the failure names
// none), or nothing on success. Not a null QString for success: QString compares null and empty
// as equal, so a record that decodes where it should fail without a key would pass.
std::optional<QString> decodeFailure(const QString &type, const QByteArray &text)
{
    // The table is built once. For an unknown type name, value() returns an empty std::function;
    // calling it throws std::bad_function_call, which is not caught here, so the row errors out.
    static const QHash<QString, std::function<void(const QJsonValue &)>> decoders {
        { u"Me"_s,
          [](const QJsonValue &v) {
              Me::fromJson(v);
          } },
        { u"AvailableStore"_s,
          [](const QJsonValue &v) {
              AvailableStore::fromJson(v);
          } },
        { u"StoreChoice"_s,
          [](const QJsonValue &v) {
              StoreChoice::fromJson(v);
          } },
        { u"WebHandoff"_s,
          [](const QJsonValue &v) {
              WebHandoff::fromJson(v);
          } },
        { u"TokenPair"_s,
          [](const QJsonValue &v) {
              TokenPair::fromJson(v);
          } },
        { u"LoginResponse"_s,
          [](const QJsonValue &v) {
              decodeLoginResponse(v);
          } },
    };
    try {
        // Parsing and decoding sit in one try, so a parse failure is also reported through its
        // key.
        decoders.value(type)(parseJsonValue(text));
    } catch (const DecodingError &e) {
        // A key-less failure becomes an engaged empty string, which stays distinct from
        // std::nullopt, the result for success.
        return e.key.isNull() ? u""_s : e.key;
    }
    return std::nullopt;
}

// An engaged optional compares its QStrings with ==, which treats null and empty as equal, so
// failsAt("") matches a key-less failure.
std::optional<QString> failsAt(const char *key)
{
    return QString::fromUtf8(key);
}

// moc cannot read a raw string that spans lines, so each line is its own literal.
const char *kMe = R"({"user":{"identityId":7,"displayName":"王小明","authMethod":"password","extra":1},)"
                  R"("store":{"storeId":3,"name":"信義店"},"webUrl":"https://t.example/app",)"
                  R"("availableStores":[{"storeId":3,"name":"信義店","current":true,"unread":2},)"
                  R"({"storeId":4,"name":"大安店","icon":"https://t.example/i.png","current":false}]})";

} // namespace

class tst_Models : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesAFullMe()
    {
        // The fixture has an unknown extra key, and it leaves out the user's third field, the
        // first store's icon and the second store's unread. The expected value shows the unknown
        // key ignored and the missing optionals as std::nullopt.
        const Me me = Me::fromJson(json(kMe));
        const Me expected {
            MeUser { 7, u"王小明"_s, std::nullopt, u"password"_s },
            MeStore { 3, u"信義店"_s },
            u"https://t.example/app"_s,
            { AvailableStore { 3, u"信義店"_s, std::nullopt, true, 2 },
              AvailableStore { 4, u"大安店"_s, u"https://t.example/i.png"_s, false, std::nullopt } },
        };
        QCOMPARE(me, expected);
    }

    void strictFields_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<std::optional<QString>>("failingKey"); // nothing: decodes
        const std::optional<QString> decodes;

        // last_used is required and must be a Boolean, so neither absence nor 1 is accepted.
        QTest::newRow("choice without last_used")
            << "StoreChoice" << QByteArray(R"({"slug":"a","name":"A"})") << failsAt("last_used");
        // icon may be null or absent, but if it is present and not null it must be text.
        QTest::newRow("choice icon null")
            << "StoreChoice" << QByteArray(R"({"slug":"a","name":"A","icon":null,"last_used":false})") << decodes;
        QTest::newRow("choice last_used as 1")
            << "StoreChoice" << QByteArray(R"({"slug":"a","name":"A","last_used":1})") << failsAt("last_used");
        QTest::newRow("choice icon as number")
            << "StoreChoice" << QByteArray(R"({"slug":"a","name":"A","icon":5,"last_used":true})") << failsAt("icon");
        // current is required, while unread may be left out.
        QTest::newRow("store without current")
            << "AvailableStore" << QByteArray(R"({"storeId":1,"name":"A"})") << failsAt("current");
        QTest::newRow("store without unread")
            << "AvailableStore" << QByteArray(R"({"storeId":1,"name":"A","current":false})") << decodes;
        // storeId must be a JSON number that holds a whole value; text is rejected even when it is
        // numeric.
        QTest::newRow("store id as string")
            << "AvailableStore" << QByteArray(R"({"storeId":"1","name":"A","current":false})") << failsAt("storeId");
        QTest::newRow("store id fractional")
            << "AvailableStore" << QByteArray(R"({"storeId":1.5,"name":"A","current":false})") << failsAt("storeId");
        // Number notation does not matter: 5.0 and 1e3 decode because their values are whole.
        QTest::newRow("store id 5.0") << "AvailableStore" << QByteArray(R"({"storeId":5.0,"name":"A","current":false})")
                                      << decodes;
        QTest::newRow("store id 1e3") << "AvailableStore" << QByteArray(R"({"storeId":1e3,"name":"A","current":false})")
                                      << decodes;
        // The range is that of qint64: 2^63 − 1 decodes, and 2^63 on the next row fails.
        QTest::newRow("store id max qint64")
            << "AvailableStore" << QByteArray(R"({"storeId":9223372036854775807,"name":"A","current":false})")
            << decodes;
        QTest::newRow("store id beyond qint64")
            << "AvailableStore" << QByteArray(R"({"storeId":9223372036854775808,"name":"A","current":false})")
            << failsAt("storeId");
        QTest::newRow("store unread wrong type")
            << "AvailableStore" << QByteArray(R"({"storeId":1,"name":"A","current":false,"unread":"2"})")
            << failsAt("unread");
        QTest::newRow("me with empty stores")
            << "Me"
            << QByteArray(
                   R"({"user":{"identityId":1,"displayName":"a","authMethod":"line"},"store":{"storeId":1,"name":"A"},"webUrl":"u","availableStores":[]})")
            << decodes;
        // For a required field, null counts as a wrong type, not as absence.
        QTest::newRow("me webUrl null")
            << "Me"
            << QByteArray(
                   R"({"user":{"identityId":1,"displayName":"a","authMethod":"line"},"store":{"storeId":1,"name":"A"},"webUrl":null,"availableStores":[]})")
            << failsAt("webUrl");
        // Me uses camelCase keys, so store_id is ignored and the missing storeId is reported.
        QTest::newRow("me snake-case store_id")
            << "Me"
            << QByteArray(
                   R"({"user":{"identityId":1,"displayName":"a","authMethod":"line"},"store":{"store_id":1,"name":"A"},"webUrl":"u","availableStores":[]})")
            << failsAt("storeId");
        // A failure inside a list element reports the element's own key, not availableStores.
        QTest::newRow("me bad list element")
            << "Me"
            << QByteArray(
                   R"({"user":{"identityId":1,"displayName":"a","authMethod":"line"},"store":{"storeId":1,"name":"A"},"webUrl":"u","availableStores":[{"storeId":2,"name":"B"}]})")
            << failsAt("current");
        // With several fields missing, the error names user, the one checked first.
        QTest::newRow("me first failing field wins")
            << "Me" << QByteArray(R"({"store":{"storeId":1,"name":"A"}})") << failsAt("user");
        QTest::newRow("me from empty object") << "Me" << QByteArray("{}") << failsAt("user");
        // An array root fails before any field is read, so the error carries no key.
        QTest::newRow("me from an array") << "Me" << QByteArray("[]") << failsAt("");
        // WebHandoff and TokenPair use snake_case keys, unlike Me.
        QTest::newRow("handoff camel-case key")
            << "WebHandoff" << QByteArray(R"({"handoffUrl":"h","code":"c","web_url":"w"})") << failsAt("handoff_url");
        QTest::newRow("handoff ok") << "WebHandoff" << QByteArray(R"({"handoff_url":"h","code":"c","web_url":"w"})")
                                    << decodes;
        QTest::newRow("token pair expires as string")
            << "TokenPair" << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":"60"})")
            << failsAt("expires_in");
    }

    void strictFields()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, text);
        QFETCH(std::optional<QString>, failingKey);
        QCOMPARE(decodeFailure(type, text), failingKey);
    }

    void loginResponse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("outcome"); // "tokens", "select", or the failing key

        // The token members come without braces so that each row can splice them into an object
        // next to its flag.
        const QByteArray tokens = R"("access_token":"a","refresh_token":"r","expires_in":3600)";
        QTest::newRow("flag false") << (R"({"requires_store_selection":false,)" + tokens + '}') << "tokens";
        QTest::newRow("flag absent") << ('{' + tokens + '}') << "tokens";
        // A null flag behaves like false or absent and leads to the token pair.
        QTest::newRow("flag null") << (R"({"requires_store_selection":null,)" + tokens + '}') << "tokens";
        // A flag that is neither a Boolean nor null fails under its own key.
        QTest::newRow("flag as number") << (R"({"requires_store_selection":1,)" + tokens + '}')
                                        << "requires_store_selection";
        QTest::newRow("select without stores")
            << QByteArray(R"({"requires_store_selection":true,"selection_token":"s"})") << "stores";
        QTest::newRow("select without token")
            << QByteArray(R"({"requires_store_selection":true,"stores":[]})") << "selection_token";
        QTest::newRow("select with empty stores")
            << QByteArray(R"({"requires_store_selection":true,"selection_token":"s","stores":[]})") << "select";
        // Once the flag is true, token members are ignored and a SelectStore is returned.
        QTest::newRow("select ignores tokens")
            << (R"({"requires_store_selection":true,"selection_token":"s","stores":[],)" + tokens + '}') << "select";
        // Without the flag, the token pair is decoded strictly, so a missing expires_in fails.
        QTest::newRow("tokens missing expires_in")
            << QByteArray(R"({"access_token":"a","refresh_token":"r"})") << "expires_in";
    }

    void loginResponse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, outcome);
        try {
            const LoginResponse response = decodeLoginResponse(parseJsonValue(text));
            // std::get throws std::bad_variant_access if the other alternative came back, which
            // fails the row.
            if (outcome == u"tokens"_s)
                QCOMPARE(std::get<TokenPair>(response), (TokenPair { u"a"_s, u"r"_s, 3600 }));
            else if (outcome == u"select"_s)
                QCOMPARE(std::get<SelectStore>(response), (SelectStore { u"s"_s, {} }));
            else
                QFAIL("decoded, expected a failure");
        } catch (const DecodingError &e) {
            // If a failure was not expected, outcome is tokens or select, and this comparison
            // fails as well.
            QCOMPARE(e.key, outcome);
        }
    }

    void selectStoreCarriesItsChoices()
    {
        const auto response = decodeLoginResponse(json(
            R"({"requires_store_selection":true,"selection_token":"sel","stores":[{"slug":"xinyi","name":"信義店","last_used":true}]})"));
        const auto &select = std::get<SelectStore>(response);
        QCOMPARE(select.stores, (QList<StoreChoice> { { u"xinyi"_s, u"信義店"_s, std::nullopt, true } }));
    }

    void storeChoiceIdentityAndEquality()
    {
        // id() ignores lastUsed, while == compares it.
        const StoreChoice a { u"s"_s, u"Café"_s, std::nullopt, true };
        StoreChoice b = a;
        b.lastUsed = false;
        QVERIFY(!(a == b));
        QCOMPARE(a.id(), b.id());

        StoreChoice withIcon = a;
        withIcon.icon = QString();
        QVERIFY(!(a == withIcon)); // absent and empty differ

        // "é" precomposed and as "e" + combining acute are the same text.
        StoreChoice decomposed = a;
        decomposed.name = u"Cafe\u0301"_s;
        QVERIFY(a == decomposed);
    }

    void parsesAnyJsonValue()
    {
        // Any JSON value is accepted at the top level, scalars and null included, with white space
        // around it.
        QVERIFY(parseJsonValue("null").isNull());
        QCOMPARE(parseJsonValue(" 42 ").toInteger(), 42);
        QVERIFY_THROWS_EXCEPTION(DecodingError, parseJsonValue("<html>"));
        // Text after the first value, as in 1,2, is an error, and so is empty input.
        QVERIFY_THROWS_EXCEPTION(DecodingError, parseJsonValue("1,2"));
        QVERIFY_THROWS_EXCEPTION(DecodingError, parseJsonValue(""));
        // A JSON null decodes to std::nullopt, and any other value, even [1], gives an
        // EmptyResponse whose content is ignored.
        QCOMPARE(decodeJson<std::optional<EmptyResponse>>(parseJsonValue("null")), std::nullopt);
        QVERIFY(decodeJson<std::optional<EmptyResponse>>(parseJsonValue("[1]")).has_value());
    }

    void apiErrorDescribesItself()
    {
        // A code of 0 is stored as std::nullopt, and what() returns the message encoded as UTF-8.
        const APIError error(0, u"無法連線，請稍後再試。"_s);
        QCOMPARE(QString::fromUtf8(error.what()), u"無法連線，請稍後再試。"_s);
        QCOMPARE(error.code, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_Models)
#include "tst_Models.moc"
