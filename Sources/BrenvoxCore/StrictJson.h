#pragma once

#include <QByteArrayView>

namespace brenvox {

// Whether `utf8` is one JSON value as the standard's grammar writes it, with white space around it.
// Qt's JSON reader also takes ".5", "1.", raw control characters, unknown escapes, unpaired
// surrogate escapes and a byte order mark; text a page sends must pass this check first.
// Documents nested deeper than 512 levels are refused.
bool isStrictJson(QByteArrayView utf8);

} // namespace brenvox
