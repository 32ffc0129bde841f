/*
 * Decodes Base64 data: addresses into bytes and a MIME type. decodeDataURL splits off the header
 * at the first comma and passes the rest to a strict Base64 check before Qt decodes it.
 */
#include "DataURL.h"

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

bool isBase64Alphabet(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/'
        || c == u'=';
}

// Standard Base64 with padding; Qt alone would accept a missing padding.
std::optional<QByteArray> decodeBase64(QStringView text)
{
    // Padding is required: "QUE" (3 characters) is refused, while "QUE=" is accepted.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar ch : text) {
        if (!isBase64Alphabet(ch.unicode()))
            return std::nullopt;
    }
    QByteArray::FromBase64Result result
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace

std::optional<DataURL> decodeDataURL(const QString &url)
{
    if (!url.startsWith(u"data:"))
        return std::nullopt;
    const qsizetype comma = url.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QStringView header = QStringView(url).sliced(5, comma - 5);
    if (!header.endsWith(u";base64"))
        return std::nullopt;

    std::optional<QByteArray> data = decodeBase64(QStringView(url).sliced(comma + 1));
    if (!data)
        return std::nullopt;

    // The header always ends with ";base64", so a ';' is always found. "image/png;base64" gives
    // "image/png", "text/plain;charset=utf-8;base64" gives "text/plain", and ";base64" gives the
    // empty type, which becomes application/octet-stream.
    const QStringView mimeType = header.first(header.indexOf(u';'));
    return DataURL { std::move(*data), mimeType.isEmpty() ? u"application/octet-stream"_s : mimeType.toString() };
}

} // namespace brenvox
