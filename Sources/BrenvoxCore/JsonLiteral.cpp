/*
 * Writes text as a quoted JSON string literal, escaping it one UTF-16 unit at a time. jsonLiteral
 * wraps appendJsonLiteral around a fresh string.
 */
#include "JsonLiteral.h"

namespace brenvox {

void appendJsonLiteral(QString &out, QStringView text)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    const auto appendUnicodeEscape = [&out](char16_t c) {
        const char16_t escape[]
            = { u'\\', u'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf] };
        out.append(QStringView(escape, 6));
    };

    out.append(u'"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out.append(u"\\\"");
            continue;
        case u'\\':
            out.append(u"\\\\");
            continue;
        // Because the slash is escaped, the output never contains "</", so "</script>" is written
        // as "<\/script>".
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
        } else if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(ch);
            out.append(text[++i]);
        } else if (ch.isSurrogate()) {
            appendUnicodeEscape(c);
        } else {
            out.append(ch);
        }
    }
    out.append(u'"');
}

QString jsonLiteral(QStringView text)
{
    QString out;
    // Room for the quotes and the unescaped text; each escape grows the string beyond this.
    out.reserve(text.size() + 2);
    appendJsonLiteral(out, text);
    return out;
}

} // namespace brenvox
