#include "StoreIcon.h"

#include "DataURL.h"

#include <QRegularExpression>

namespace brenvox {

namespace {

constexpr auto patternOptions
    = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

QString withoutWhiteSpace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (!ch.isSpace())
            out.append(ch);
    }
    return out;
}

} // namespace

QStringList detail::matches(const QString &pattern, const QString &text, int group)
{
    const QRegularExpression expression(pattern, patternOptions);
    QStringList found;
    if (!expression.isValid())
        return found;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart(group) >= 0)
            found.append(match.captured(group));
    }
    return found;
}

std::optional<QByteArray> embeddedRaster(const QString &svg)
{
    const QStringList images = detail::matches(QStringLiteral(R"(<image\b[^>]*>)"), svg, 0);
    if (images.size() != 1)
        return std::nullopt;

    static const QRegularExpression reference(
        QStringLiteral(R"re((?:xlink:)?href\s*=\s*"(data:image/(?:png|jpe?g|webp|gif);base64,[^"]+)")re"),
        patternOptions);
    const QRegularExpressionMatch match = reference.match(images.front());
    if (!match.hasMatch())
        return std::nullopt;

    // Editors wrap long Base64 lines; the wrapping is not part of the data.
    std::optional<DataURL> data = decodeDataURL(withoutWhiteSpace(match.captured(1)));
    if (!data)
        return std::nullopt;
    return std::move(data->data);
}

bool isSvgURL(const QString &url)
{
    static const QRegularExpression svgSuffix(QStringLiteral(R"(\.svg(?:[?#].*)?$)"), patternOptions);
    return svgSuffix.match(url).hasMatch();
}

} // namespace brenvox
