#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <optional>

namespace brenvox {

// A Boolean setting as stored, or absent when the entry is missing or holds anything else. The
// INI format hands a stored Boolean back as the text "true" or "false".
inline std::optional<bool> storedBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == u"true")
            return true;
        if (text == u"false")
            return false;
    }
    return std::nullopt;
}

} // namespace brenvox
