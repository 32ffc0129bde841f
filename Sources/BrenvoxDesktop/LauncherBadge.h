#pragma once

#include <QString>
#include <optional>

namespace brenvox {

// The unread count on the application's launcher icon (the dock tile elsewhere).
class LauncherBadge
{
public:
    virtual ~LauncherBadge() = default;
    // Below 1 removes the badge.
    virtual void setCount(int count) = 0;
};

// The badge text for count: none below 1, the number up to 99, "99+" from 100 on.
std::optional<QString> badgeLabel(int count);

} // namespace brenvox
