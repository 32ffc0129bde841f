#pragma once

#include <QString>
#include <QStringView>

namespace brenvox {

// `text` as a JSON string that is also a JavaScript string literal: quotes, backslash, slash and
// control characters escaped, the line and paragraph separators (which older script engines refuse
// inside a literal) and unpaired surrogates (which only survive as escapes) written as \u escapes,
// everything else as it stands. The one way our scripts and messages put text into a page.
QString jsonLiteral(QStringView text);
void appendJsonLiteral(QString &out, QStringView text);

// For text built on the spot (a QStringBuilder expression only becomes a QString).
inline QString jsonLiteral(const QString &text)
{
    return jsonLiteral(QStringView(text));
}

} // namespace brenvox
