/*
 * Parses the launcher's timestamp from a startup id and encodes the protocol's remove message as
 * fixed-size pieces.
 */
#include "StartupNotification.h"

#include <algorithm>

namespace brenvox::StartupNotification {

std::optional<quint32> timestamp(const QString &startupId)
{
    // The last "_TIME" counts, and everything after it must be digits: "x_TIME4711" gives 4711,
    // while "x_TIME47a" or a value above 4294967295 gives none.
    const qsizetype at = startupId.lastIndexOf(QLatin1String("_TIME"));
    if (at < 0)
        return std::nullopt;
    const QString digits = startupId.mid(at + 5);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    if (!ok || value > 0xffffffffULL)
        return std::nullopt;
    return quint32(value);
}

QList<QByteArray> removeMessagePieces(const QString &startupId)
{
    // Inside double quotes only the quote and the backslash need escaping.
    QByteArray quoted = startupId.toUtf8();
    quoted.replace('\\', "\\\\");
    quoted.replace('"', "\\\"");
    QByteArray text = "remove: ID=\"" + quoted + "\"";
    text.append('\0');
    QList<QByteArray> pieces;
    // With the trailing NUL, a 25-byte text gives two pieces, the second holding 5 bytes plus 15
    // NULs; a text of exactly 20 bytes gives one piece.
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        QByteArray piece = text.mid(at, pieceSize);
        piece.append(QByteArray(pieceSize - piece.size(), '\0'));
        pieces.append(piece);
    }
    return pieces;
}

} // namespace brenvox::StartupNotification
