#include "AppLink.h"

#include "Bridge.h"
#include "LoadPolicy.h"

#include <QJsonValue>
#include <QStringDecoder>
#include <limits>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// A query item's value: absent when written without "=", unreadable when its percent-encoded
// bytes are not UTF-8.
struct QueryValue
{
    std::optional<QString> text;
    bool unreadable = false;
};

struct QueryItem
{
    QString name;
    QueryValue value;
};

// Percent-decoded as UTF-8; a "+" stays a plus sign. A leading U+FEFF is a character of the
// value (the decoder would drop it as a byte order mark and let "%EF%BB%BF12" pass as 12).
std::optional<QString> decodeComponent(QByteArrayView encoded)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toByteArray());
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The query items in order. An item whose name does not decode cannot be one we read and is
// left out.
QList<QueryItem> queryItems(const QUrl &url)
{
    QList<QueryItem> items;
    if (!url.hasQuery())
        return items;
    // Fully encoded, so that an encoded "&" or "=" never splits an item.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &rawItem : query.split('&')) {
        const QByteArrayView piece(rawItem);
        const qsizetype equals = piece.indexOf('=');
        std::optional<QString> name = decodeComponent(equals < 0 ? piece : piece.first(equals));
        if (!name)
            continue;
        QueryItem item { std::move(*name), {} };
        if (equals >= 0) {
            item.value.text = decodeComponent(piece.sliced(equals + 1));
            item.value.unreadable = !item.value.text;
        }
        items.append(std::move(item));
    }
    return items;
}

// ASCII digits with at most one leading sign, within 64 bits; no spaces, nothing else.
std::optional<qint64> decimalInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, whose range includes the minimum.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == minimum)
        return std::nullopt;
    return -value;
}

// The value of the first item with that name; absent when there is no such item.
std::optional<QueryValue> firstValue(const QList<QueryItem> &items, QStringView name)
{
    for (const QueryItem &item : items) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

// Unreserved in a query value: RFC 3986's query characters less "&", "=", "?", "+" and "#".
bool isQueryValueAllowed(uchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("-._~!$'()*,;:@/").contains(char(c));
}

void appendEncodedValue(QString &out, const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char byte : value.toUtf8()) {
        const auto c = static_cast<uchar>(byte);
        if (isQueryValueAllowed(c)) {
            out.append(QLatin1Char(char(c)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[c >> 4]));
            out.append(QLatin1Char(hex[c & 0xf]));
        }
    }
}

} // namespace

std::optional<AppLink> parseAppLink(const QUrl &url)
{
    if (!url.isValid() || url.scheme().toLower() != urlScheme)
        return std::nullopt;

    const QString host = url.host().toLower();
    if (host.isEmpty()) {
        const QString path = url.path();
        if (path.isEmpty() || path == u"/")
            return AppLink {};
        return std::nullopt;
    }
    if (host != u"open")
        return std::nullopt;

    const QList<QueryItem> items = queryItems(url);
    const std::optional<QueryValue> store = firstValue(items, u"store");
    const std::optional<QueryValue> path = firstValue(items, u"path");
    // Undecodable bytes in a value we read are bad input, not a missing value.
    if ((store && store->unreadable) || (path && path->unreadable))
        return std::nullopt;

    AppLink link;
    if (store && store->text) {
        // An empty value rejects the link: it does not mean "no store".
        const std::optional<qint64> storeId = decimalInteger(*store->text);
        if (!storeId || *storeId < 1)
            return std::nullopt;
        link.storeId = storeId;
    }
    const QString pathText = path && path->text ? *path->text : u"/"_s;
    link.path = isSafePath(QJsonValue(pathText));
    if (!link.path)
        return std::nullopt;
    return link;
}

QString appLinkURL(const QString &path, std::optional<qint64> storeId)
{
    // Unpaired surrogates have no UTF-8 form; such a link cannot be written.
    if (!QStringView(path).isValidUtf16())
        return u"brenvox://"_s;
    QString link = u"brenvox://open?path="_s;
    appendEncodedValue(link, path);
    if (storeId)
        link += u"&store=" + QString::number(*storeId);
    return link;
}

std::optional<QString> spaPath(const QString &pagePath, const std::optional<QString> &query)
{
    const QList<QStringView> pieces = QStringView(pagePath).split(u'/');
    const qsizetype app = pieces.indexOf(u"app");
    if (app < 0)
        return std::nullopt;

    QString rest;
    for (qsizetype i = app + 1; i < pieces.size(); ++i) {
        if (i > app + 1)
            rest += u'/';
        rest += pieces[i];
    }
    qsizetype leading = 0;
    while (leading < rest.size() && rest[leading] == u'/')
        ++leading;
    QString path = u'/' + QStringView(rest).sliced(leading);
    if (query && !query->isEmpty())
        path += u'?' + *query;
    return path;
}

} // namespace brenvox
