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
    // The combined progress of running downloads, 0 to 1; absent hides the bar.
    virtual void setProgress(std::optional<double> progress) { Q_UNUSED(progress); }
    // Asks for attention until cleared: the lost sign-in.
    virtual void setUrgent(bool urgent) { Q_UNUSED(urgent); }
};

// The badge text for count: none below 1, the number up to 99, "99+" from 100 on.
std::optional<QString> badgeLabel(int count);

} // namespace brenvox
