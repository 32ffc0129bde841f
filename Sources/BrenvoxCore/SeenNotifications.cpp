/*
 * Keeps the last notification per identifier in a hash, plus a map from a rising serial to the
 * identifier, so that once capacity is reached the oldest entry is evicted first.
 */
#include "SeenNotifications.h"

namespace brenvox {

bool SeenNotifications::isRepeat(const QString &identifier, const DesktopNotification &notification) const
{
    const auto found = m_seen.constFind(identifier);
    return found != m_seen.cend() && found->notification == notification;
}

void SeenNotifications::remember(const QString &identifier, const DesktopNotification &notification)
{
    // A known identifier drops its old serial and gets a new one, so remembering it again makes it
    // the newest without growing the set.
    if (const auto found = m_seen.constFind(identifier); found != m_seen.cend()) {
        m_byAge.erase(found->serial);
    } else if (m_seen.size() >= m_capacity && !m_byAge.empty()) {
        m_seen.remove(m_byAge.begin()->second);
        m_byAge.erase(m_byAge.begin());
    }
    const quint64 serial = ++m_nextSerial;
    m_seen.insert(identifier, Seen { notification, serial });
    m_byAge.emplace(serial, identifier);
}

void SeenNotifications::clear()
{
    m_seen.clear();
    m_byAge.clear();
}

} // namespace brenvox
