#pragma once

#include "Bridge.h"

#include <QHash>
#include <QString>
#include <map>

namespace brenvox {

// What was shown in one sign-in, by identifier: the page sends its last poll's notifications
// again after a reload or a crash (so that none is lost), and one already seen with the same
// content must not alert anybody twice. Beyond `capacity` the one shown longest ago is forgotten.
class SeenNotifications
{
public:
    explicit SeenNotifications(qsizetype capacity)
        : m_capacity(capacity)
    {
    }

    // Whether exactly this was the last shown under the identifier.
    bool isRepeat(const QString &identifier, const DesktopNotification &notification) const;
    // Remembers it as the newest shown.
    void remember(const QString &identifier, const DesktopNotification &notification);
    void clear();
    qsizetype size() const { return m_seen.size(); }

private:
    struct Seen
    {
        DesktopNotification notification;
        quint64 serial = 0;
    };

    qsizetype m_capacity;
    QHash<QString, Seen> m_seen;
    // The identifiers by age: the oldest is found without a scan.
    std::map<quint64, QString> m_byAge;
    quint64 m_nextSerial = 0;
};

} // namespace brenvox
