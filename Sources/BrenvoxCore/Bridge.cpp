/*
 * Turns the JSON text a page posts into one alternative of NativeMessage, and builds the scripts
 * that carry host messages back to the page. parseNativeMessage checks the raw text against the
 * strict grammar, rewrites raw U+FEFF characters as escapes, parses with Qt, then finds the "type"
 * text in a table built once from the variant's alternatives and calls that alternative's
 * fromJson. Each fromJson relies on the small readers below (integer, integerAtLeast, text,
 * isSafePath), which return absent on a wrong type or range, so one bad required member rejects
 * the whole message. In the other direction, each host message supplies its members and
 * hostMessageScript adds "type" last and embeds the JSON in a dispatch script.
 */
#include "Bridge.h"

#include "JsonLiteral.h"
#include "LoadPolicy.h"
#include "StrictJson.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// A JSON number that is not a Boolean, integral, and of magnitude below 1e15. Every such value
// is exact in a double (1e15 < 2^53), so deciding on the parsed double loses nothing.
std::optional<qint64> integer(const QJsonValue &value)
{
    // A string such as "5", a Boolean or null is not a number here, so it is rejected without
    // conversion.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written as a negated comparison so that a NaN fails too. Examples: 2.5 rounds to 3 and is
    // rejected; 1e15 itself is rejected; -0.0 passes and becomes 0.
    if (!(std::fabs(number) < 1e15) || std::round(number) != number)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<qint64> integerAtLeast(const QJsonValue &value, qint64 minimum)
{
    const std::optional<qint64> number = integer(value);
    // With minimum 1, both 0 and negative values are rejected; with minimum 0, only negatives are.
    if (!number || *number < minimum)
        return std::nullopt;
    return number;
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // No conversion: a number member yields absent, not its text.
    return value.toString();
}

// At most `limit` user-perceived characters (grapheme clusters).
bool hasAtMostGraphemes(const QString &title, qsizetype limit)
{
    if (title.size() <= limit)
        return true; // a cluster is at least one code unit
    // Each toNextBoundary call moves to the end of the next cluster and returns -1 after the last
    // one, so count is the number of clusters. The loop stops as soon as the limit is passed,
    // without walking the rest of the title.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > limit)
            return false;
    }
    return true;
}

// A web address, or a blob whose creator has a web origin.
bool isOpenableURL(const QString &url)
{
    return startsWithIgnoringAsciiCase(url, QLatin1StringView("http://"))
        || startsWithIgnoringAsciiCase(url, QLatin1StringView("https://")) || blobOrigin(url).has_value();
}

using Parser = std::optional<NativeMessage> (*)(const QJsonObject &object);

// Fits each alternative's fromJson to the common Parser signature by wrapping its result in the
// variant.
template<typename Message> std::optional<NativeMessage> parseAs(const QJsonObject &object)
{
    std::optional<Message> message = Message::fromJson(object);
    if (!message)
        return std::nullopt;
    return NativeMessage(std::move(*message));
}

template<std::size_t... index> QHash<QString, Parser> parserTable(std::index_sequence<index...>)
{
    // The pack expansion produces one entry per alternative index, keyed by that alternative's
    // static type text.
    return { { std::variant_alternative_t<index, NativeMessage>::type.toString(),
               &parseAs<std::variant_alternative_t<index, NativeMessage>> }... };
}

// Every alternative of NativeMessage by its type text.
const QHash<QString, Parser> &parsers()
{
    // A function-local static, so the table is built once, on the first call.
    static const QHash<QString, Parser> table = [] {
        QHash<QString, Parser> built = parserTable(std::make_index_sequence<std::variant_size_v<NativeMessage>>());
        // Two alternatives with the same type text would collapse into one hash entry and leave
        // the table smaller than the variant.
        Q_ASSERT(built.size() == qsizetype(std::variant_size_v<NativeMessage>)); // no type text twice
        return built;
    }();
    return table;
}

} // namespace

QString rawValue(AlertSoundKind kind)
{
    switch (kind) {
    case AlertSoundKind::chat:
        return u"chat"_s;
    case AlertSoundKind::order:
        return u"order"_s;
    case AlertSoundKind::alert:
        return u"alert"_s;
    }
    // Reached only for a value outside the enumerators; the empty text it gives matches no raw
    // value.
    return {};
}

std::optional<AlertSoundKind> alertSoundKindFromRaw(const QString &raw)
{
    // The comparison is case-sensitive, so "Chat" gives absent.
    for (const AlertSoundKind kind : allAlertSoundKinds) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

QString rawValue(DesktopNotification::Level level)
{
    // Every level other than push is written as "alert".
    return level == DesktopNotification::Level::push ? u"push"_s : u"alert"_s;
}

std::optional<DesktopNotification::Level> notificationLevelFromRaw(const QString &raw)
{
    if (raw == u"alert")
        return DesktopNotification::Level::alert;
    if (raw == u"push")
        return DesktopNotification::Level::push;
    return std::nullopt;
}

const QSet<QString> &hapticKinds()
{
    // Membership is case-sensitive: "Success" is not a kind.
    static const QSet<QString> kinds = { u"success"_s, u"warning"_s, u"error"_s, u"selection"_s, u"light"_s };
    return kinds;
}

std::optional<QString> isSafePath(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    QString path = value.toString();
    // "/orders" and "/" pass; "orders" and a two-slash path such as "//host/x", which would name
    // another host, fail. Nothing after the start is checked, so "/a/../b" is returned as it is.
    if (!path.startsWith(u'/') || path.startsWith(u"//"))
        return std::nullopt;
    return path;
}

std::optional<Haptic> Haptic::fromJson(const QJsonObject &object)
{
    // The kind is only checked; the resulting message carries no value.
    const std::optional<QString> kind = text(object.value(u"kind"));
    if (!kind || !hapticKinds().contains(*kind))
        return std::nullopt;
    return Haptic {};
}

std::optional<StorePick> StorePick::fromJson(const QJsonObject &object)
{
    // An unsafe path is dropped; the page still gets its store switcher.
    return StorePick { isSafePath(object.value(u"path")) };
}

std::optional<StoreSwitch> StoreSwitch::fromJson(const QJsonObject &object)
{
    // No range check: the server decides which stores exist.
    const std::optional<qint64> storeId = integer(object.value(u"storeId"));
    if (!storeId)
        return std::nullopt;
    // An unsafe or missing path gives an absent path while the switch itself is still accepted;
    // only a bad storeId rejects it.
    return StoreSwitch { *storeId, isSafePath(object.value(u"path")) };
}

std::optional<Open> Open::fromJson(const QJsonObject &object)
{
    std::optional<QString> url = text(object.value(u"url"));
    // The url is kept exactly as posted; only its prefix is checked.
    if (!url || !isOpenableURL(*url))
        return std::nullopt;
    return Open { std::move(*url) };
}

std::optional<Sound> Sound::fromJson(const QJsonObject &object)
{
    const std::optional<QString> raw = text(object.value(u"kind"));
    // A missing or non-text kind never reaches the lookup and leaves the kind absent.
    const std::optional<AlertSoundKind> kind = raw ? alertSoundKindFromRaw(*raw) : std::nullopt;
    if (!kind)
        return std::nullopt;
    return Sound { *kind };
}

std::optional<NotificationOpen> NotificationOpen::fromJson(const QJsonObject &object)
{
    const std::optional<qint64> storeId = integerAtLeast(object.value(u"storeId"), 1);
    std::optional<QString> path = isSafePath(object.value(u"path"));
    // Unlike the store messages, a bad path rejects this message.
    if (!storeId || !path)
        return std::nullopt;
    return NotificationOpen { *storeId, std::move(*path) };
}

std::optional<BadgeSet> BadgeSet::fromJson(const QJsonObject &object)
{
    // Zero is accepted, so the page can post a count of 0.
    const std::optional<qint64> count = integerAtLeast(object.value(u"count"), 0);
    if (!count)
        return std::nullopt;
    return BadgeSet { *count };
}

std::optional<NavSet> NavSet::fromJson(const QJsonObject &object)
{
    const QJsonValue itemsValue = object.value(u"items");
    if (!itemsValue.isArray())
        return std::nullopt;
    const QJsonArray items = itemsValue.toArray();
    // More than maxNavEntries items rejects the set before any entry is read.
    if (items.size() > maxNavEntries)
        return std::nullopt;

    NavSet navSet;
    navSet.entries.reserve(items.size());
    for (const QJsonValue &item : items) {
        // Any bad entry rejects the whole set, so a menu is never partly filled.
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject entry = item.toObject();
        if (entry.isEmpty())
            return std::nullopt;
        const std::optional<QString> rawTitle = text(entry.value(u"title"));
        if (!rawTitle)
            return std::nullopt;
        // Trimmed before the checks, so surrounding whitespace does not count toward the limit and
        // a title of spaces alone is rejected.
        QString title = rawTitle->trimmed();
        if (title.isEmpty() || !hasAtMostGraphemes(title, maxNavTitleLength))
            return std::nullopt;
        std::optional<QString> path = isSafePath(entry.value(u"path"));
        if (!path)
            return std::nullopt;
        navSet.entries.append(NavEntry { std::move(title), std::move(*path) });
    }
    return navSet;
}

std::optional<NotificationShow> NotificationShow::fromJson(const QJsonObject &object)
{
    const std::optional<qint64> id = integerAtLeast(object.value(u"id"), 1);
    const std::optional<qint64> storeId = integerAtLeast(object.value(u"storeId"), 1);
    std::optional<QString> path = isSafePath(object.value(u"path"));
    std::optional<QString> title = text(object.value(u"title"));
    const std::optional<QString> levelText = text(object.value(u"level"));
    const std::optional<DesktopNotification::Level> level
        = levelText ? notificationLevelFromRaw(*levelText) : std::nullopt;
    // Every member is read first and all are checked together. The title must be non-empty but is
    // not trimmed, so " " is accepted here.
    if (!id || !storeId || !path || !title || title->isEmpty() || !level)
        return std::nullopt;

    DesktopNotification notification;
    notification.id = *id;
    notification.title = std::move(*title);
    // A missing or non-text body, like storeName below, becomes empty text instead of rejecting
    // the message.
    notification.body = text(object.value(u"body")).value_or(QString());
    notification.level = *level;
    notification.storeId = *storeId;
    notification.storeName = text(object.value(u"storeName")).value_or(QString());
    notification.path = std::move(*path);
    return NotificationShow { std::move(notification) };
}

std::optional<NotificationClear> NotificationClear::fromJson(const QJsonObject &object)
{
    const std::optional<qint64> id = integerAtLeast(object.value(u"id"), 1);
    if (!id)
        return std::nullopt;
    return NotificationClear { *id };
}

QString notificationIdentifier(qint64 id)
{
    // For example, id 42 gives "n-42".
    return u"n-" + QString::number(id);
}

std::optional<NativeMessage> parseNativeMessage(const QString &text)
{
    // The grammar judges the text as it came: after the rewrite below, a backslash before a raw
    // U+FEFF (an invalid escape) would read as an escaped backslash.
    QByteArray bytes = text.toUtf8();
    // The grammar is applied to the UTF-8 of the original text, before any rewrite.
    if (!isStrictJson(bytes))
        return std::nullopt;
    // Qt's reader drops a U+FEFF that opens a string or key, taking "\uFEFFready" for "ready";
    // written as an escape it is kept. The grammar allows the character only inside strings.
    static constexpr QChar zeroWidthNoBreakSpace(0xFEFF);
    if (text.contains(zeroWidthNoBreakSpace))
        bytes = QString(text).replace(zeroWidthNoBreakSpace, QLatin1StringView("\\ufeff")).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A valid document whose top level is an array or a scalar is rejected.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    const QJsonObject object = document.object();
    const QJsonValue type = object.value(u"type");
    if (!type.isString())
        return std::nullopt;
    const auto found = parsers().constFind(type.toString());
    if (found == parsers().constEnd())
        return std::nullopt;
    // An unknown type, and a failed fromJson, both give absent.
    return (*found)(object);
}

QString Navigate::jsonMembers() const
{
    QString out;
    // Members are written in ascending key order, notificationId before path, each followed by a
    // comma.
    if (notificationId)
        out += u"\"notificationId\":" + QString::number(*notificationId) + u",";
    out += u"\"path\":";
    appendJsonLiteral(out, path);
    out += u",";
    return out;
}

QString WindowState::jsonMembers() const
{
    return fullscreen ? u"\"fullscreen\":true,"_s : u"\"fullscreen\":false,"_s;
}

QString hostMessageScript(const HostMessage &message)
{
    // The generic lambda runs for whichever alternative is held. For example, WindowState with
    // fullscreen true gives {"fullscreen":true,"type":"window:state"}.
    const QString payload = std::visit(
        [](const auto &m) { return QString(u'{' + m.jsonMembers() + u"\"type\":" + jsonLiteral(m.type) + u'}'); },
        message);
    QString script = u"window.dispatchEvent(new MessageEvent(\"message\",{data:"_s;
    // The payload goes in as a JSON string literal, so the event's data is text that the page
    // parses, not an object.
    appendJsonLiteral(script, payload);
    // The final "true;" makes true the script's completion value.
    script += u"}));true;";
    return script;
}

} // namespace brenvox
