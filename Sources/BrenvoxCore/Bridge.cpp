#include "Bridge.h"

#include "LoadPolicy.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <cmath>

namespace brenvox {

namespace {

// Qt's JSON reader accepts a few things standard JSON does not (".5", "1.", raw control
// characters, unknown escapes and unpaired surrogates in strings, a byte order mark). The page
// must speak plain JSON, so the text is checked against the grammar first and only then handed
// to Qt.
class StrictJsonGrammar
{
public:
    explicit StrictJsonGrammar(const QByteArray &bytes)
        : m_at(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {
    }

    bool accepts()
    {
        skipWhiteSpace();
        if (!value(0))
            return false;
        skipWhiteSpace();
        return m_at == m_end;
    }

private:
    // Deeper documents are refused before the recursion could exhaust the stack.
    static constexpr int maxDepth = 512;

    bool atEnd() const { return m_at == m_end; }
    char peek() const { return *m_at; }

    void skipWhiteSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    bool consume(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_at;
        return true;
    }

    bool literal(const char *word)
    {
        for (; *word; ++word) {
            if (!consume(*word))
                return false;
        }
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    std::optional<char16_t> hexUnit()
    {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd() || !isHexDigit(peek()))
                return std::nullopt;
            const char c = peek();
            ++m_at;
            unit = char16_t(unit << 4 | (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10));
        }
        return unit;
    }

    bool digits()
    {
        if (atEnd() || !isDigit(peek()))
            return false;
        while (!atEnd() && isDigit(peek()))
            ++m_at;
        return true;
    }

    bool number()
    {
        consume('-');
        if (consume('0')) {
            if (!atEnd() && isDigit(peek()))
                return false;
        } else if (!digits()) {
            return false;
        }
        if (consume('.') && !digits())
            return false;
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!consume('+'))
                consume('-');
            if (!digits())
                return false;
        }
        return true;
    }

    bool string()
    {
        if (!consume('"'))
            return false;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(peek());
            ++m_at;
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (atEnd())
                return false;
            const char escape = peek();
            ++m_at;
            if (escape == 'u') {
                // Text holds Unicode scalars only: a surrogate escape must be a complete pair.
                const std::optional<char16_t> unit = hexUnit();
                if (!unit || QChar::isLowSurrogate(*unit))
                    return false;
                if (QChar::isHighSurrogate(*unit)) {
                    if (!consume('\\') || !consume('u'))
                        return false;
                    const std::optional<char16_t> low = hexUnit();
                    if (!low || !QChar::isLowSurrogate(*low))
                        return false;
                }
            } else if (!QByteArrayView("\"\\/bfnrt").contains(escape)) {
                return false;
            }
        }
        return false;
    }

    bool value(int depth)
    {
        if (atEnd())
            return false;
        switch (peek()) {
        case '{':
            return container(depth, '}', true);
        case '[':
            return container(depth, ']', false);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool container(int depth, char close, bool isObject)
    {
        if (depth >= maxDepth)
            return false;
        ++m_at;
        skipWhiteSpace();
        if (consume(close))
            return true;
        for (;;) {
            if (isObject) {
                if (!string())
                    return false;
                skipWhiteSpace();
                if (!consume(':'))
                    return false;
                skipWhiteSpace();
            }
            if (!value(depth + 1))
                return false;
            skipWhiteSpace();
            if (consume(close))
                return true;
            if (!consume(','))
                return false;
            skipWhiteSpace();
        }
    }

    const char *m_at;
    const char *m_end;
};

// A JSON number that is not a Boolean, integral, and of magnitude below 1e15. Every such value
// is exact in a double (1e15 < 2^53), so deciding on the parsed double loses nothing.
std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(std::fabs(number) < 1e15) || std::round(number) != number)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<qint64> integerAtLeast(const QJsonValue &value, qint64 minimum)
{
    const std::optional<qint64> number = integer(value);
    if (!number || *number < minimum)
        return std::nullopt;
    return number;
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// At most `limit` user-perceived characters (grapheme clusters).
bool hasAtMostGraphemes(const QString &title, qsizetype limit)
{
    if (title.size() <= limit)
        return true; // a cluster is at least one code unit
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > limit)
            return false;
    }
    return true;
}

std::optional<NativeMessage> parseNavSet(const QJsonValue &itemsValue)
{
    if (!itemsValue.isArray())
        return std::nullopt;
    const QJsonArray items = itemsValue.toArray();
    if (items.size() > maxNavEntries)
        return std::nullopt;

    NavSet navSet;
    navSet.entries.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject entry = item.toObject();
        if (entry.isEmpty())
            return std::nullopt;
        const std::optional<QString> rawTitle = text(entry.value(u"title"));
        if (!rawTitle)
            return std::nullopt;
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

std::optional<NativeMessage> parseNotificationShow(const QJsonObject &object)
{
    const std::optional<qint64> id = integerAtLeast(object.value(u"id"), 1);
    const std::optional<qint64> storeId = integerAtLeast(object.value(u"storeId"), 1);
    std::optional<QString> path = isSafePath(object.value(u"path"));
    std::optional<QString> title = text(object.value(u"title"));
    const std::optional<QString> levelText = text(object.value(u"level"));
    const std::optional<DesktopNotification::Level> level
        = levelText ? notificationLevelFromRaw(*levelText) : std::nullopt;
    if (!id || !storeId || !path || !title || title->isEmpty() || !level)
        return std::nullopt;

    DesktopNotification notification;
    notification.id = *id;
    notification.title = std::move(*title);
    notification.body = text(object.value(u"body")).value_or(QString());
    notification.level = *level;
    notification.storeId = *storeId;
    notification.storeName = text(object.value(u"storeName")).value_or(QString());
    notification.path = std::move(*path);
    return NotificationShow { std::move(notification) };
}

// A web address, or a blob whose creator has a web origin.
bool isOpenableURL(const QString &url)
{
    return startsWithIgnoringAsciiCase(url, QLatin1StringView("http://"))
        || startsWithIgnoringAsciiCase(url, QLatin1StringView("https://")) || blobOrigin(url).has_value();
}

enum class MessageType {
    ready,
    authExpired,
    authLogout,
    appSettings,
    storePick,
    storeSwitch,
    open,
    haptic,
    sound,
    notificationOpen,
    badgeSet,
    notificationShow,
    notificationClear,
    navSet,
    windowDrag,
    windowZoom,
};

const QHash<QString, MessageType> &messageTypes()
{
    static const QHash<QString, MessageType> types = {
        { QStringLiteral("ready"), MessageType::ready },
        { QStringLiteral("auth:expired"), MessageType::authExpired },
        { QStringLiteral("auth:logout"), MessageType::authLogout },
        { QStringLiteral("app:settings"), MessageType::appSettings },
        { QStringLiteral("store:pick"), MessageType::storePick },
        { QStringLiteral("store:switch"), MessageType::storeSwitch },
        { QStringLiteral("open"), MessageType::open },
        { QStringLiteral("haptic"), MessageType::haptic },
        { QStringLiteral("sound"), MessageType::sound },
        { QStringLiteral("notification:open"), MessageType::notificationOpen },
        { QStringLiteral("badge:set"), MessageType::badgeSet },
        { QStringLiteral("notification:show"), MessageType::notificationShow },
        { QStringLiteral("notification:clear"), MessageType::notificationClear },
        { QStringLiteral("nav:set"), MessageType::navSet },
        { QStringLiteral("window:drag"), MessageType::windowDrag },
        { QStringLiteral("window:zoom"), MessageType::windowZoom },
    };
    return types;
}

std::optional<NativeMessage> parseMessage(MessageType type, const QJsonObject &object)
{
    switch (type) {
    case MessageType::ready:
        return Ready {};
    case MessageType::authExpired:
        return AuthExpired {};
    case MessageType::authLogout:
        return AuthLogout {};
    case MessageType::appSettings:
        return AppSettings {};
    case MessageType::windowDrag:
        return WindowDrag {};
    case MessageType::windowZoom:
        return WindowZoom {};
    case MessageType::storePick:
        // An unsafe path is dropped; the page still gets its store switcher.
        return StorePick { isSafePath(object.value(u"path")) };
    case MessageType::storeSwitch: {
        // No range check: the server decides which stores exist.
        const std::optional<qint64> storeId = integer(object.value(u"storeId"));
        if (!storeId)
            return std::nullopt;
        return StoreSwitch { *storeId, isSafePath(object.value(u"path")) };
    }
    case MessageType::open: {
        std::optional<QString> url = text(object.value(u"url"));
        if (!url || !isOpenableURL(*url))
            return std::nullopt;
        return Open { std::move(*url) };
    }
    case MessageType::haptic: {
        const std::optional<QString> kind = text(object.value(u"kind"));
        if (!kind || !hapticKinds().contains(*kind))
            return std::nullopt;
        return Haptic {};
    }
    case MessageType::sound: {
        const std::optional<QString> raw = text(object.value(u"kind"));
        const std::optional<AlertSoundKind> kind = raw ? alertSoundKindFromRaw(*raw) : std::nullopt;
        if (!kind)
            return std::nullopt;
        return Sound { *kind };
    }
    case MessageType::notificationOpen: {
        const std::optional<qint64> storeId = integerAtLeast(object.value(u"storeId"), 1);
        std::optional<QString> path = isSafePath(object.value(u"path"));
        if (!storeId || !path)
            return std::nullopt;
        return NotificationOpen { *storeId, std::move(*path) };
    }
    case MessageType::badgeSet: {
        const std::optional<qint64> count = integerAtLeast(object.value(u"count"), 0);
        if (!count)
            return std::nullopt;
        return BadgeSet { *count };
    }
    case MessageType::notificationShow:
        return parseNotificationShow(object);
    case MessageType::notificationClear: {
        const std::optional<qint64> id = integerAtLeast(object.value(u"id"), 1);
        if (!id)
            return std::nullopt;
        return NotificationClear { *id };
    }
    case MessageType::navSet:
        return parseNavSet(object.value(u"items"));
    }
    return std::nullopt;
}

// JSON text of a string, as the page's JSON parser and a script literal both read it: the slash
// escaped, control characters escaped, everything else as it stands, except the line and paragraph
// separators, which older script engines refuse inside a literal, and unpaired surrogates, which
// only survive as escapes.
void appendJsonString(QString &out, QStringView value)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    const auto appendUnicodeEscape = [&out](char16_t c) {
        const char16_t escape[]
            = { u'\\', u'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf] };
        out.append(QStringView(escape, 6));
    };

    out.append(u'"');
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value[i];
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out.append(u"\\\"");
            continue;
        case u'\\':
            out.append(u"\\\\");
            continue;
        case u'/':
            out.append(u"\\/");
            continue;
        case u'\b':
            out.append(u"\\b");
            continue;
        case u'\f':
            out.append(u"\\f");
            continue;
        case u'\n':
            out.append(u"\\n");
            continue;
        case u'\r':
            out.append(u"\\r");
            continue;
        case u'\t':
            out.append(u"\\t");
            continue;
        case 0x2028:
        case 0x2029:
            appendUnicodeEscape(c);
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            appendUnicodeEscape(c);
        } else if (ch.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            out.append(ch);
            out.append(value[++i]);
        } else if (ch.isSurrogate()) {
            appendUnicodeEscape(c);
        } else {
            out.append(ch);
        }
    }
    out.append(u'"');
}

// The payload object with its members in ascending key order, as the page expects to read it.
QString payloadText(const HostMessage &message)
{
    QString out;
    if (const auto *navigate = std::get_if<Navigate>(&message)) {
        out += u"{";
        if (navigate->notificationId)
            out += u"\"notificationId\":" + QString::number(*navigate->notificationId) + u",";
        out += u"\"path\":";
        appendJsonString(out, navigate->path);
        out += u",\"type\":\"navigate\"}";
    } else if (const auto *state = std::get_if<WindowState>(&message)) {
        out += state->fullscreen ? u"{\"fullscreen\":true,\"type\":\"window:state\"}"
                                 : u"{\"fullscreen\":false,\"type\":\"window:state\"}";
    } else {
        out += u"{\"type\":\"palette:open\"}";
    }
    return out;
}

} // namespace

QString rawValue(AlertSoundKind kind)
{
    switch (kind) {
    case AlertSoundKind::chat:
        return QStringLiteral("chat");
    case AlertSoundKind::order:
        return QStringLiteral("order");
    case AlertSoundKind::alert:
        return QStringLiteral("alert");
    }
    return {};
}

std::optional<AlertSoundKind> alertSoundKindFromRaw(const QString &raw)
{
    for (const AlertSoundKind kind : allAlertSoundKinds) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

QString rawValue(DesktopNotification::Level level)
{
    return level == DesktopNotification::Level::push ? QStringLiteral("push") : QStringLiteral("alert");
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
    static const QSet<QString> kinds = { QStringLiteral("success"), QStringLiteral("warning"), QStringLiteral("error"),
                                         QStringLiteral("selection"), QStringLiteral("light") };
    return kinds;
}

std::optional<QString> isSafePath(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    QString path = value.toString();
    if (!path.startsWith(u'/') || path.startsWith(u"//"))
        return std::nullopt;
    return path;
}

QString notificationIdentifier(qint64 id)
{
    return u"n-" + QString::number(id);
}

std::optional<NativeMessage> parseNativeMessage(const QString &text)
{
    // The grammar judges the text as it came: after the rewrite below, a backslash before a raw
    // U+FEFF (an invalid escape) would read as an escaped backslash.
    QByteArray bytes = text.toUtf8();
    if (!StrictJsonGrammar(bytes).accepts())
        return std::nullopt;
    // Qt's reader drops a U+FEFF that opens a string or key, taking "\uFEFFready" for "ready";
    // written as an escape it is kept. The grammar allows the character only inside strings.
    static constexpr QChar zeroWidthNoBreakSpace(0xFEFF);
    if (text.contains(zeroWidthNoBreakSpace))
        bytes = QString(text).replace(zeroWidthNoBreakSpace, QLatin1StringView("\\ufeff")).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    const QJsonObject object = document.object();
    const QJsonValue type = object.value(u"type");
    if (!type.isString())
        return std::nullopt;
    const auto found = messageTypes().constFind(type.toString());
    if (found == messageTypes().constEnd())
        return std::nullopt;
    return parseMessage(*found, object);
}

QString hostMessageScript(const HostMessage &message)
{
    QString script = QStringLiteral(R"(window.dispatchEvent(new MessageEvent("message",{data:)");
    appendJsonString(script, payloadText(message));
    script += u"}));true;";
    return script;
}

} // namespace brenvox
