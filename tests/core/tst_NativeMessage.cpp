/*
 * Pins down parseNativeMessage, which reads a JSON text sent by the page as either one
 * NativeMessage alternative or a rejection (std::nullopt). It also covers the path filter
 * isSafePath and notificationIdentifier. parse_data pairs each text with an Expected value. parse
 * compares the two optional variants and, on a mismatch, prints both through describe, which
 * visits the variant with Describe. The nav:set helpers build the JSON text and the expected
 * NavSet from the same count and title, so the limits on list length and title length can be
 * probed near their edges.
 */
#include "Bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace brenvox;
using namespace Qt::StringLiterals;

using MaybeMessage = std::optional<NativeMessage>;

// A column type of its own: QMetaType would try std::variant's operator<, which our messages lack.
struct Expected
{
    // A disengaged message means the text must be rejected.
    MaybeMessage message;
    Expected() = default;
    // The constructor is not explicit, so a bare message kind such as Ready {} converts into an
    // Expected row value.
    Expected(MaybeMessage message)
        : message(std::move(message))
    {
    }
    // The defaulted comparison compares the optionals, and through them the variants with their
    // ==.
    bool operator==(const Expected &) const = default;
};
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Quotes keep an empty path apart from an absent one in failure output.
QString optionalText(const std::optional<QString> &text)
{
    return text ? u'"' + *text + u'"' : u"absent"_s;
}

// std::visit needs an overload for every alternative, so each new message kind must also be added
// here before this file compiles.
struct Describe
{
    QString operator()(const Ready &) const { return u"ready"_s; }
    QString operator()(const AuthExpired &) const { return u"authExpired"_s; }
    QString operator()(const AuthLogout &) const { return u"authLogout"_s; }
    QString operator()(const AppSettings &) const { return u"appSettings"_s; }
    QString operator()(const Haptic &) const { return u"haptic"_s; }
    QString operator()(const WindowDrag &) const { return u"windowDrag"_s; }
    QString operator()(const WindowZoom &) const { return u"windowZoom"_s; }
    QString operator()(const StorePick &m) const { return u"storePick(" + optionalText(m.path) + u')'; }
    QString operator()(const StoreSwitch &m) const
    {
        return u"storeSwitch(" + QString::number(m.storeId) + u", " + optionalText(m.path) + u')';
    }
    QString operator()(const Open &m) const { return u"open(" + m.url + u')'; }
    QString operator()(const Sound &m) const { return u"sound(" + rawValue(m.kind) + u')'; }
    QString operator()(const NotificationOpen &m) const
    {
        return u"notificationOpen(" + QString::number(m.storeId) + u", " + m.path + u')';
    }
    QString operator()(const BadgeSet &m) const { return u"badgeSet(" + QString::number(m.count) + u')'; }
    QString operator()(const NotificationShow &m) const
    {
        const DesktopNotification &n = m.notification;
        // The fields are printed in the order in which notification() builds them.
        return u"notificationShow(" + QString::number(n.id) + u", \"" + n.title + u"\", \"" + n.body + u"\", "
            + rawValue(n.level) + u", " + QString::number(n.storeId) + u", \"" + n.storeName + u"\", " + n.path + u')';
    }
    QString operator()(const NotificationClear &m) const
    {
        return u"notificationClear(" + QString::number(m.id) + u')';
    }
    QString operator()(const NavSet &m) const
    {
        QStringList entries;
        for (const NavEntry &entry : m.entries)
            entries.append(u"\"" + entry.title + u"\" " + entry.path);
        return u"navSet[" + entries.join(u", ") + u']';
    }
};

QString describe(const MaybeMessage &message)
{
    // On failure, a disengaged message prints as rejected.
    return message ? std::visit(Describe {}, *message) : u"rejected"_s;
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Paths run /p/0, /p/1 and so on in both helpers. The raw title goes into the text, while navSetOf
// gets the title the parser is expected to keep.
QString navSetText(int count, const QString &title = u"Orders"_s)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject { { u"title"_s, title }, { u"path"_s, QString(u"/p/"_s + QString::number(i)) } });
    return json({ { u"type"_s, u"nav:set"_s }, { u"items"_s, items } });
}

NavSet navSetOf(int count, const QString &title = u"Orders"_s)
{
    NavSet set;
    for (int i = 0; i < count; ++i)
        set.entries.append({ title, u"/p/"_s + QString::number(i) });
    return set;
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The defaults equal the fields of the show object in parse_data, so changed rows only pass the
// field that differs.
DesktopNotification notification(QString body = u"Table 5"_s, QString storeName = u"Main St"_s,
                                 QString title = u"New order"_s)
{
    // The notification has id 7, level alert, store 3 and path /orders/7.
    return DesktopNotification { 7, std::move(title),     std::move(body), DesktopNotification::Level::alert,
                                 3, std::move(storeName), u"/orders/7"_s };
}

} // namespace

class tst_NativeMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Expected>("expected");
        const Expected rejected;

        // Envelope
        QTest::newRow("ready with extra members") << u"{\"type\":\"ready\",\"x\":[1,{}]}"_s << Expected(Ready {});
        // type must match exactly, including case, and must be text.
        QTest::newRow("type in other letter case") << u"{\"type\":\"Ready\"}"_s << rejected;
        QTest::newRow("type is a number") << u"{\"type\":1}"_s << rejected;
        QTest::newRow("type missing") << u"{\"kind\":\"ready\"}"_s << rejected;
        QTest::newRow("unknown type") << u"{\"type\":\"reload\"}"_s << rejected;
        QTest::newRow("malformed") << u"{\"type\":\"ready\""_s << rejected;
        // Only a top-level object is accepted, not a list or a bare string.
        QTest::newRow("top-level list") << u"[{\"type\":\"ready\"}]"_s << rejected;
        QTest::newRow("top-level text") << u"\"ready\""_s << rejected;
        QTest::newRow("empty text") << QString() << rejected;
        // Text after the object rejects the message, while white space around it on the next row
        // is allowed.
        QTest::newRow("trailing garbage") << u"{\"type\":\"ready\"} x"_s << rejected;
        QTest::newRow("surrounding white space") << u" \n{\"type\":\"ready\"}\t"_s << Expected(Ready {});
        // Qt's reader alone would accept these; the page must speak standard JSON.
        QTest::newRow("number without fraction digits") << u"{\"type\":\"badge:set\",\"count\":1.}"_s << rejected;
        QTest::newRow("number without integer digits") << u"{\"type\":\"ready\",\"x\":.5}"_s << rejected;
        // JSON requires control characters inside strings to be escaped, so a raw tab rejects the
        // message.
        QTest::newRow("raw control character in text") << u"{\"type\":\"ready\",\"x\":\"a\tb\"}"_s << rejected;
        QTest::newRow("unknown escape") << u"{\"type\":\"ready\",\"x\":\"\\x\"}"_s << rejected;
        // A lone surrogate escape, high or low, rejects the message. A valid pair on the next rows
        // decodes to one character, and \/ becomes /.
        QTest::newRow("unpaired high surrogate escape") << u"{\"type\":\"ready\",\"x\":\"\\ud83d\"}"_s << rejected;
        QTest::newRow("unpaired low surrogate escape") << u"{\"type\":\"ready\",\"x\":\"\\uDE00a\"}"_s << rejected;
        QTest::newRow("escaped surrogate pair") << u"{\"type\":\"store:pick\",\"path\":\"/\\ud83d\\uDE00\\u00e9\\/\"}"_s
                                                << Expected(StorePick { u"/\U0001F600\u00E9/"_s });
        // A byte order mark before the object counts as content and rejects the message.
        QTest::newRow("byte order mark") << u"\uFEFF{\"type\":\"ready\"}"_s << rejected;
        // U+FEFF opening a text is a character of it, raw or escaped.
        QTest::newRow("type after U+FEFF") << u"{\"type\":\"\uFEFFready\"}"_s << rejected;
        QTest::newRow("key after U+FEFF") << u"{\"\uFEFFtype\":\"ready\"}"_s << rejected;
        // The path then starts with U+FEFF rather than /, so only the path is dropped while the
        // message stands.
        QTest::newRow("path after U+FEFF is dropped")
            << u"{\"type\":\"store:pick\",\"path\":\"\uFEFF/x\"}"_s << Expected(StorePick {});
        QTest::newRow("path after escaped U+FEFF is dropped")
            << u"{\"type\":\"store:pick\",\"path\":\"\\ufeff/x\"}"_s << Expected(StorePick {});
        // The backslash escapes the raw U+FEFF, which is no valid escape, so the text is rejected.
        QTest::newRow("backslash before a raw U+FEFF")
            << u"{\"type\":\"store:pick\",\"path\":\"/x\\\uFEFF\"}"_s << rejected;
        // The escaped backslash is complete, so the raw U+FEFF after it is kept as an ordinary
        // character.
        QTest::newRow("escaped backslash before a raw U+FEFF")
            << u"{\"type\":\"store:pick\",\"path\":\"/x\\\\\uFEFF\"}"_s << Expected(StorePick { u"/x\\\uFEFF"_s });
        QTest::newRow("unicode escape cut by a raw U+FEFF")
            << u"{\"type\":\"store:pick\",\"path\":\"/x\\u\uFEFF\"}"_s << rejected;
        // Only a leading U+FEFF unseats the path; further in, it is plain text.
        QTest::newRow("U+FEFF inside a path")
            << u"{\"type\":\"store:pick\",\"path\":\"/x\uFEFF\"}"_s << Expected(StorePick { u"/x\uFEFF"_s });
        // Six hundred nested arrays are rejected and one hundred pass, so the depth limit lies
        // somewhere between them.
        QTest::newRow("deep nesting") << u"{\"type\":\"ready\",\"x\":"_s + repeated(u"["_s, 600) + repeated(u"]"_s, 600)
                + u"}"_s << rejected;
        QTest::newRow("nesting within limit")
            << u"{\"type\":\"ready\",\"x\":"_s + repeated(u"["_s, 100) + repeated(u"]"_s, 100) + u"}"_s
            << Expected(Ready {});

        QTest::newRow("auth:expired") << u"{\"type\":\"auth:expired\"}"_s << Expected(AuthExpired {});
        QTest::newRow("auth:logout") << u"{\"type\":\"auth:logout\"}"_s << Expected(AuthLogout {});
        QTest::newRow("app:settings") << u"{\"type\":\"app:settings\"}"_s << Expected(AppSettings {});
        QTest::newRow("window:drag") << u"{\"type\":\"window:drag\"}"_s << Expected(WindowDrag {});
        QTest::newRow("window:zoom") << u"{\"type\":\"window:zoom\"}"_s << Expected(WindowZoom {});

        // Integers
        QTest::newRow("badge 0") << u"{\"type\":\"badge:set\",\"count\":0}"_s << Expected(BadgeSet { 0 });
        // Any notation is accepted if the value is whole: 3.0, 1e3 and 5E+0 decode, and -0 becomes
        // 0.
        QTest::newRow("badge 3.0") << u"{\"type\":\"badge:set\",\"count\":3.0}"_s << Expected(BadgeSet { 3 });
        QTest::newRow("badge 1e3") << u"{\"type\":\"badge:set\",\"count\":1e3}"_s << Expected(BadgeSet { 1000 });
        QTest::newRow("badge 5E+0") << u"{\"type\":\"badge:set\",\"count\":5E+0}"_s << Expected(BadgeSet { 5 });
        QTest::newRow("badge -0") << u"{\"type\":\"badge:set\",\"count\":-0}"_s << Expected(BadgeSet { 0 });
        // The largest count is 10^15 − 1; 1e15 and any spelling of it are rejected.
        QTest::newRow("badge largest") << u"{\"type\":\"badge:set\",\"count\":999999999999999}"_s
                                       << Expected(BadgeSet { 999999999999999 });
        QTest::newRow("badge 1e15") << u"{\"type\":\"badge:set\",\"count\":1e15}"_s << rejected;
        QTest::newRow("badge 1000000000000000") << u"{\"type\":\"badge:set\",\"count\":1000000000000000}"_s << rejected;
        // Near 1e15, doubles are 0.125 apart, so 999999999999999.99 is stored as exactly 1e15 and
        // hits the limit.
        QTest::newRow("badge rounds to 1e15") << u"{\"type\":\"badge:set\",\"count\":999999999999999.99}"_s << rejected;
        QTest::newRow("badge beyond 64 bits")
            << u"{\"type\":\"badge:set\",\"count\":123456789012345678901}"_s << rejected;
        QTest::newRow("badge 3.5") << u"{\"type\":\"badge:set\",\"count\":3.5}"_s << rejected;
        // Near 1e14, doubles are 1/64 apart, so .9 stays a fraction and the value is not whole.
        QTest::newRow("badge just below an integer")
            << u"{\"type\":\"badge:set\",\"count\":99999999999999.9}"_s << rejected;
        // Negative numbers, numeric text, Booleans, null and a missing count all reject the
        // message.
        QTest::newRow("badge negative") << u"{\"type\":\"badge:set\",\"count\":-1}"_s << rejected;
        QTest::newRow("badge numeric text") << u"{\"type\":\"badge:set\",\"count\":\"3\"}"_s << rejected;
        QTest::newRow("badge Boolean") << u"{\"type\":\"badge:set\",\"count\":true}"_s << rejected;
        QTest::newRow("badge null") << u"{\"type\":\"badge:set\",\"count\":null}"_s << rejected;
        QTest::newRow("badge missing") << u"{\"type\":\"badge:set\"}"_s << rejected;

        // Stores
        QTest::newRow("store:switch 0 with path") << u"{\"type\":\"store:switch\",\"storeId\":0,\"path\":\"/orders\"}"_s
                                                  << Expected(StoreSwitch { 0, u"/orders"_s });
        // store:switch accepts 0 and negative ids down to −(10^15 − 1).
        QTest::newRow("store:switch negative") << u"{\"type\":\"store:switch\",\"storeId\":-999999999999999}"_s
                                               << Expected(StoreSwitch { -999999999999999, std::nullopt });
        QTest::newRow("store:switch missing id") << u"{\"type\":\"store:switch\",\"path\":\"/a\"}"_s << rejected;
        QTest::newRow("store:switch id as text") << u"{\"type\":\"store:switch\",\"storeId\":\"4\"}"_s << rejected;
        // An unsafe or non-text path is dropped here, but the switch itself still goes through.
        QTest::newRow("store:switch drops //path")
            << u"{\"type\":\"store:switch\",\"storeId\":4,\"path\":\"//evil.example\"}"_s
            << Expected(StoreSwitch { 4, std::nullopt });
        QTest::newRow("store:switch drops relative path")
            << u"{\"type\":\"store:switch\",\"storeId\":4,\"path\":\"orders\"}"_s
            << Expected(StoreSwitch { 4, std::nullopt });
        QTest::newRow("store:switch drops path number")
            << u"{\"type\":\"store:switch\",\"storeId\":4,\"path\":5}"_s << Expected(StoreSwitch { 4, std::nullopt });
        QTest::newRow("store:pick without path") << u"{\"type\":\"store:pick\"}"_s << Expected(StorePick {});
        // A query is part of a safe path and is kept.
        QTest::newRow("store:pick with path")
            << u"{\"type\":\"store:pick\",\"path\":\"/menu?x=1\"}"_s << Expected(StorePick { u"/menu?x=1"_s });
        QTest::newRow("store:pick drops //path")
            << u"{\"type\":\"store:pick\",\"path\":\"//x\"}"_s << Expected(StorePick {});

        // Open
        QTest::newRow("open https") << u"{\"type\":\"open\",\"url\":\"https://a.example/x\"}"_s
                                    << Expected(Open { u"https://a.example/x"_s });
        // The url is passed on as written; a capital scheme is accepted but not lower-cased.
        QTest::newRow("open upper-case scheme")
            << u"{\"type\":\"open\",\"url\":\"HTTP://A.example\"}"_s << Expected(Open { u"HTTP://A.example"_s });
        // The scheme is matched by ASCII letters, so U+017F does not stand for s.
        QTest::newRow("open scheme with long s")
            << u"{\"type\":\"open\",\"url\":\"http\u017F://a.example\"}"_s << rejected;
        // The rows here reject javascript, file, https without slashes, and a blob without a web
        // origin.
        QTest::newRow("open script") << u"{\"type\":\"open\",\"url\":\"javascript:alert(1)\"}"_s << rejected;
        QTest::newRow("open file") << u"{\"type\":\"open\",\"url\":\"file:///etc/passwd\"}"_s << rejected;
        QTest::newRow("open https without slashes") << u"{\"type\":\"open\",\"url\":\"https:a.example\"}"_s << rejected;
        QTest::newRow("open blob of https") << u"{\"type\":\"open\",\"url\":\"BLOB:https://a.example/1-2\"}"_s
                                            << Expected(Open { u"BLOB:https://a.example/1-2"_s });
        QTest::newRow("open blob without web origin") << u"{\"type\":\"open\",\"url\":\"blob:null/1-2\"}"_s << rejected;
        QTest::newRow("open url missing") << u"{\"type\":\"open\"}"_s << rejected;

        // Sounds and haptics
        QTest::newRow("sound chat") << u"{\"type\":\"sound\",\"kind\":\"chat\"}"_s
                                    << Expected(Sound { AlertSoundKind::chat });
        QTest::newRow("sound order") << u"{\"type\":\"sound\",\"kind\":\"order\"}"_s
                                     << Expected(Sound { AlertSoundKind::order });
        QTest::newRow("sound alert") << u"{\"type\":\"sound\",\"kind\":\"alert\"}"_s
                                     << Expected(Sound { AlertSoundKind::alert });
        // Sound kinds are matched exactly, in lower case.
        QTest::newRow("sound other case") << u"{\"type\":\"sound\",\"kind\":\"Chat\"}"_s << rejected;
        QTest::newRow("sound unknown") << u"{\"type\":\"sound\",\"kind\":\"bell\"}"_s << rejected;
        // Haptic keeps no kind, so the kind is checked and then dropped; heavy and a missing kind
        // are rejected.
        QTest::newRow("haptic light") << u"{\"type\":\"haptic\",\"kind\":\"light\"}"_s << Expected(Haptic {});
        QTest::newRow("haptic selection") << u"{\"type\":\"haptic\",\"kind\":\"selection\"}"_s << Expected(Haptic {});
        QTest::newRow("haptic heavy") << u"{\"type\":\"haptic\",\"kind\":\"heavy\"}"_s << rejected;
        QTest::newRow("haptic without kind") << u"{\"type\":\"haptic\"}"_s << rejected;

        // Notifications
        QTest::newRow("notification:open") << u"{\"type\":\"notification:open\",\"storeId\":2,\"path\":\"/c/1\"}"_s
                                           << Expected(NotificationOpen { 2, u"/c/1"_s });
        // notification:open needs a store id other than 0 and a path; either failing rejects the
        // whole message.
        QTest::newRow("notification:open store 0")
            << u"{\"type\":\"notification:open\",\"storeId\":0,\"path\":\"/c/1\"}"_s << rejected;
        QTest::newRow("notification:open without path")
            << u"{\"type\":\"notification:open\",\"storeId\":2}"_s << rejected;
        QTest::newRow("notification:clear")
            << u"{\"type\":\"notification:clear\",\"id\":9}"_s << Expected(NotificationClear { 9 });
        // An id of 0 rejects notification:clear.
        QTest::newRow("notification:clear 0") << u"{\"type\":\"notification:clear\",\"id\":0}"_s << rejected;

        const QJsonObject show { { u"type"_s, u"notification:show"_s },
                                 { u"id"_s, 7 },
                                 { u"title"_s, u"New order"_s },
                                 { u"body"_s, u"Table 5"_s },
                                 { u"level"_s, u"alert"_s },
                                 { u"storeId"_s, 3 },
                                 { u"storeName"_s, u"Main St"_s },
                                 { u"path"_s, u"/orders/7"_s } };
        // An Undefined value removes the key, and any other value replaces it; the result is the
        // compact JSON text.
        const auto with = [&show](const QString &key, const QJsonValue &value) {
            QJsonObject changed = show;
            if (value.isUndefined())
                changed.remove(key);
            else
                changed.insert(key, value);
            return json(changed);
        };
        QTest::newRow("notification:show") << json(show) << Expected(NotificationShow { notification() });
        DesktopNotification push = notification();
        push.level = DesktopNotification::Level::push;
        QTest::newRow("notification:show push") << with(u"level"_s, u"push"_s) << Expected(NotificationShow { push });
        // The show rows reject an id or store of 0, a level that is not exactly alert or push, an
        // empty or missing title, and a missing or unsafe path.
        QTest::newRow("notification:show id 0") << with(u"id"_s, 0) << rejected;
        QTest::newRow("notification:show store 0") << with(u"storeId"_s, 0) << rejected;
        QTest::newRow("notification:show level Alert") << with(u"level"_s, u"Alert"_s) << rejected;
        QTest::newRow("notification:show level other") << with(u"level"_s, u"info"_s) << rejected;
        QTest::newRow("notification:show empty title") << with(u"title"_s, u""_s) << rejected;
        QTest::newRow("notification:show title missing") << with(u"title"_s, QJsonValue::Undefined) << rejected;
        QTest::newRow("notification:show path missing") << with(u"path"_s, QJsonValue::Undefined) << rejected;
        QTest::newRow("notification:show unsafe path") << with(u"path"_s, u"//x"_s) << rejected;
        // The title is checked for emptiness without trimming, so a title of spaces is kept as
        // given, unlike in nav:set.
        QTest::newRow("notification:show title of spaces")
            << with(u"title"_s, u"   "_s)
            << Expected(NotificationShow { notification(u"Table 5"_s, u"Main St"_s, u"   "_s) });
        // body and storeName are optional: if they are missing, of the wrong type or null, they
        // decode to a null QString instead of rejecting the message.
        QTest::newRow("notification:show body missing")
            << with(u"body"_s, QJsonValue::Undefined) << Expected(NotificationShow { notification(QString()) });
        QTest::newRow("notification:show body number")
            << with(u"body"_s, 5) << Expected(NotificationShow { notification(QString()) });
        QTest::newRow("notification:show storeName null")
            << with(u"storeName"_s, QJsonValue::Null)
            << Expected(NotificationShow { notification(u"Table 5"_s, QString()) });

        // Navigation entries
        QTest::newRow("nav:set empty") << u"{\"type\":\"nav:set\",\"items\":[]}"_s << Expected(NavSet {});
        // At most 60 entries are accepted; a 61st rejects the whole list.
        QTest::newRow("nav:set 60 items") << navSetText(60) << Expected(navSetOf(60));
        QTest::newRow("nav:set 61 items") << navSetText(61) << rejected;
        // Trimming covers ASCII white space and U+3000, and the trimmed title is what is kept.
        QTest::newRow("nav:set trims spaces and line breaks")
            << navSetText(1, u" \n\u3000Orders\t\r\n"_s) << Expected(navSetOf(1));
        QTest::newRow("nav:set title empty after trimming") << navSetText(1, u" \n "_s) << rejected;
        QTest::newRow("nav:set title of U+FEFF, which is no white space")
            << navSetText(1, u"\uFEFF"_s) << Expected(navSetOf(1, u"\uFEFF"_s));
        // The limit of 100 characters applies after trimming, so surrounding spaces neither rescue
        // nor spoil a title.
        QTest::newRow("nav:set title 100 characters")
            << navSetText(1, repeated(u"x"_s, 100)) << Expected(navSetOf(1, repeated(u"x"_s, 100)));
        QTest::newRow("nav:set title 101 characters") << navSetText(1, repeated(u"x"_s, 101)) << rejected;
        QTest::newRow("nav:set title 101 characters after trimming")
            << navSetText(1, u"  "_s + repeated(u"x"_s, 101) + u"  "_s) << rejected;
        // Counted as user-perceived characters, not code units.
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        // Each family sequence joined by U+200D counts as one character, so 100 pass and 101 are
        // rejected.
        QTest::newRow("nav:set 100 emoji sequences")
            << navSetText(1, repeated(family, 100)) << Expected(navSetOf(1, repeated(family, 100)));
        QTest::newRow("nav:set 101 emoji sequences") << navSetText(1, repeated(family, 101)) << rejected;
        QTest::newRow("nav:set 100 combined letters")
            << navSetText(1, repeated(u"e\u0301"_s, 100)) << Expected(navSetOf(1, repeated(u"e\u0301"_s, 100)));
        QTest::newRow("nav:set title not text")
            << u"{\"type\":\"nav:set\",\"items\":[{\"title\":1,\"path\":\"/a\"}]}"_s << rejected;
        // Unlike store:switch, one unsafe path rejects the whole nav:set message.
        QTest::newRow("nav:set one //path rejects all")
            << u"{\"type\":\"nav:set\",\"items\":[{\"title\":\"A\",\"path\":\"/a\"},{\"title\":\"B\",\"path\":\"//b\"}]}"_s
            << rejected;
        QTest::newRow("nav:set element not an object")
            << u"{\"type\":\"nav:set\",\"items\":[{\"title\":\"A\",\"path\":\"/a\"},\"/b\"]}"_s << rejected;
        // Each element must be an object with a text title and a safe path; an empty object fails
        // both.
        QTest::newRow("nav:set empty object") << u"{\"type\":\"nav:set\",\"items\":[{}]}"_s << rejected;
        QTest::newRow("nav:set items not a list")
            << u"{\"type\":\"nav:set\",\"items\":{\"title\":\"A\"}}"_s << rejected;
        QTest::newRow("nav:set items missing") << u"{\"type\":\"nav:set\"}"_s << rejected;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Expected, expected);
        const MaybeMessage actual = parseNativeMessage(text);
        // QVERIFY2 builds its own message from describe, so Expected needs no QTest::toString.
        QVERIFY2(actual == expected.message,
                 qPrintable(u"got "_s + describe(actual) + u", expected "_s + describe(expected.message)));
    }

    void safePath_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<QString>>("expected");
        // Only text that starts with a single / is returned; a missing value, null, a number, //
        // at the start, a relative path and empty text all give std::nullopt.
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << std::optional<QString>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<QString>();
        QTest::newRow("number") << QJsonValue(1) << std::optional<QString>();
        QTest::newRow("root") << QJsonValue(u"/"_s) << std::optional<QString>(u"/"_s);
        // A double slash after the first character is kept, as in /a//b.
        QTest::newRow("inner double slash") << QJsonValue(u"/a//b?c"_s) << std::optional<QString>(u"/a//b?c"_s);
        QTest::newRow("protocol-relative") << QJsonValue(u"//evil.example"_s) << std::optional<QString>();
        QTest::newRow("relative") << QJsonValue(u"a/b"_s) << std::optional<QString>();
        QTest::newRow("empty") << QJsonValue(u""_s) << std::optional<QString>();
    }

    void safePath()
    {
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(isSafePath(value), expected);
    }

    void notificationIdentifiers()
    {
        // The identifier is n- followed by the decimal id, so −3 gives n--3.
        QCOMPARE(notificationIdentifier(42), u"n-42"_s);
        QCOMPARE(notificationIdentifier(7), u"n-7"_s);
        QCOMPARE(notificationIdentifier(-3), u"n--3"_s);
    }
};

QTEST_GUILESS_MAIN(tst_NativeMessage)
#include "tst_NativeMessage.moc"
