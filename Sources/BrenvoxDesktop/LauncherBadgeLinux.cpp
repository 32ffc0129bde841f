#include "LauncherBadgeLinux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace brenvox {

std::optional<QString> badgeLabel(int count)
{
    // Zero and negatives give no label; 42 gives "42" and 100 gives "99+".
    if (count < 1)
        return std::nullopt;
    if (count >= 100)
        return u"99+"_s;
    return QString::number(count);
}

LauncherBadgeLinux::LauncherBadgeLinux(const QString &desktopFileId)
    : m_appUri(u"application://"_s + desktopFileId)
{
}

void LauncherBadgeLinux::setCount(int count)
{
    auto signal = QDBusMessage::createSignal(u"/"_s, u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s);
    QVariantMap properties;
    // A negative count is sent as 0 with count-visible false, so setCount(-3) hides the badge.
    properties.insert(u"count"_s, qint64(qMax(count, 0)));
    properties.insert(u"count-visible"_s, count > 0);
    signal << m_appUri << properties;
    // Without a session bus there is simply no badge.
    QDBusConnection::sessionBus().send(signal);
}

} // namespace brenvox
