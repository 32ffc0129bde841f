#include "platform/LauncherBadgeLinux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace brenvox {

std::optional<QString> badgeLabel(int count)
{
    if (count < 1)
        return std::nullopt;
    // 100 and above read "99+"; 7 reads "7".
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
    QVariantMap properties;
    // A negative count is sent as 0 and hidden.
    properties.insert(u"count"_s, qint64(qMax(count, 0)));
    properties.insert(u"count-visible"_s, count > 0);
    send(properties);
}

void LauncherBadgeLinux::setProgress(std::optional<double> progress)
{
    QVariantMap properties;
    // Absent progress sends 0 with progress-visible false; 1.7 is sent as 1.0.
    properties.insert(u"progress"_s, std::clamp(progress.value_or(0.0), 0.0, 1.0));
    properties.insert(u"progress-visible"_s, progress.has_value());
    send(properties);
}

void LauncherBadgeLinux::setUrgent(bool urgent)
{
    send({ { u"urgent"_s, urgent } });
}

void LauncherBadgeLinux::send(const QVariantMap &properties)
{
    auto signal = QDBusMessage::createSignal(u"/"_s, u"com.canonical.Unity.LauncherEntry"_s, u"Update"_s);
    signal << m_appUri << properties;
    // Without a session bus there is simply no badge.
    QDBusConnection::sessionBus().send(signal);
}

} // namespace brenvox
