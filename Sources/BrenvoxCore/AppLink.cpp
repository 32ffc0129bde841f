#include "AppLink.h"

#include "Bridge.h"
#include "LoadPolicy.h"

#include <QJsonValue>
#include <QStringDecoder>
#include <limits>

namespace brenvox {

namespace {

struct QueryItem
{
    QString name;
    std::optional<QString> value; // absent when written without "="
};

// Percent-decoded as UTF-8; a "+" stays a plus sign. Bytes that are not UTF-8 make the item unusable.
std::optional<QString> decodeComponent(QByteArrayView encoded)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toByteArray());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The query items in order. False when a name or a value does not decode.
bool queryItems(const QUrl &url, QList<QueryItem> &items)
{
    if (!url.hasQuery())
        return true;
    // Fully encoded, so that an encoded "&" or "=" never splits an item.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &rawItem : query.split('&')) {
        const QByteArrayView piece(rawItem);
        const qsizetype equals = piece.indexOf('=');
        const std::optional<QString> name = decodeComponent(equals < 0 ? piece : piece.first(equals));
        if (!name)
            return false;
        QueryItem item { *name, std::nullopt };
        if (equals >= 0) {
            item.value = decodeComponent(piece.sliced(equals + 1));
            if (!item.value)
                return false;
        }
        items.append(std::move(item));
    }
    return true;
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

const std::optional<QString> *firstValue(const QList<QueryItem> &items, QStringView name)
{
    for (const QueryItem &item : items) {
        if (item.name == name)
            return &item.value;
    }
    return nullptr;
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

    QList<QueryItem> items;
    if (!queryItems(url, items))
        return std::nullopt;

    AppLink link;
    if (const std::optional<QString> *store = firstValue(items, u"store"); store && *store) {
        // An empty value rejects the link: it does not mean "no store".
        const std::optional<qint64> storeId = decimalInteger(**store);
        if (!storeId || *storeId < 1)
            return std::nullopt;
        link.storeId = storeId;
    }
    const std::optional<QString> *pathValue = firstValue(items, u"path");
    const QString path = pathValue && *pathValue ? **pathValue : QStringLiteral("/");
    link.path = isSafePath(QJsonValue(path));
    if (!link.path)
        return std::nullopt;
    return link;
}

QString appLinkURL(const QString &path, std::optional<qint64> storeId)
{
    // Unpaired surrogates have no UTF-8 form; such a link cannot be written.
    if (!QStringView(path).isValidUtf16())
        return QStringLiteral("brenvox://");
    QString link = QStringLiteral("brenvox://open?path=");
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
