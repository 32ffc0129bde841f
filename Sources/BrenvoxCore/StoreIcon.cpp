/*
 * Pulls a raster image out of a store icon given as SVG when the SVG holds exactly one image
 * element with a data URL, and recognises SVG addresses by their suffix. imageElements scans for
 * image elements by hand, and matches runs a pattern with the shared options. embeddedRaster caps
 * the input length, requires a single element, finds its href data URL and decodes it with
 * whitespace removed.
 */
#include "StoreIcon.h"

#include "DataURL.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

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

// A word character as the patterns see it (Unicode properties on): a letter, a number or "_".
bool isWordCharacterAt(QStringView text, qsizetype at)
{
    const QChar ch = text[at];
    if (ch == u'_')
        return true;
    // A character outside the basic plane comes as a surrogate pair, so both halves are combined
    // before the test; a lone surrogate falls through to the single-character check.
    if (ch.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::isLetterOrNumber(QChar::surrogateToUcs4(ch, text[at + 1]));
    return ch.isLetterOrNumber();
}

} // namespace

QList<QStringView> detail::imageElements(QStringView svg)
{
    static constexpr QStringView opening = u"<image";
    QList<QStringView> found;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = svg.indexOf(opening, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype afterName = start + opening.size();
        // The tag name must end right after "<image", else "<images" or "<image2" would count as
        // an image.
        if (afterName < svg.size() && isWordCharacterAt(svg, afterName)) {
            from = afterName; // "<imagex": no element, and no "<image" starts inside it
            continue;
        }
        // The element ends at the first ">", even one inside an attribute value.
        const qsizetype end = svg.indexOf(u'>', afterName);
        if (end < 0)
            break; // no ">" left to close this element or any later one
        found.append(svg.sliced(start, end + 1 - start));
        from = end + 1;
    }
    return found;
}

QStringList detail::matches(const QString &pattern, const QString &text, int group)
{
    const QRegularExpression expression(pattern, patternOptions);
    QStringList found;
    if (!expression.isValid())
        return found;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // A group that took no part in a match is skipped rather than added as an empty string.
        if (match.capturedStart(group) >= 0)
            found.append(match.captured(group));
    }
    return found;
}

std::optional<QByteArray> embeddedRaster(const QString &svg)
{
    if (svg.size() > maxStoreIconSvgLength)
        return std::nullopt;
    const QList<QStringView> images = detail::imageElements(svg);
    // No image or several images give no raster, so only an icon holding exactly one image element
    // is taken.
    if (images.size() != 1)
        return std::nullopt;

    static const QRegularExpression reference(
        uR"re((?:xlink:)?href\s*=\s*"(data:image/(?:png|jpe?g|webp|gif);base64,[^"]+)")re"_s, patternOptions);
    const QRegularExpressionMatch match = reference.match(images.front().toString());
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
    // The address must end in .svg, optionally followed by a query or fragment, in any letter
    // case: "a.SVG?v=2" matches, "a.svgz" does not.
    static const QRegularExpression svgSuffix(uR"(\.svg(?:[?#].*)?$)"_s, patternOptions);
    return svgSuffix.match(url).hasMatch();
}

} // namespace brenvox
