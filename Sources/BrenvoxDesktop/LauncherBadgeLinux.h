#pragma once

#include "LauncherBadge.h"

namespace brenvox {

// The Unity launcher API that GNOME docks, KDE's task manager and Plank listen to: a
// com.canonical.Unity.LauncherEntry.Update signal on the session bus for our desktop file.
class LauncherBadgeLinux : public LauncherBadge
{
public:
    explicit LauncherBadgeLinux(const QString &desktopFileId);
    void setCount(int count) override;

private:
    QString m_appUri;
};

} // namespace brenvox
