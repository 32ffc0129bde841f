#pragma once

#include "platform/LauncherBadge.h"

#include <QVariantMap>

namespace brenvox {

// The Unity launcher API that GNOME docks, KDE's task manager and Plank listen to: a
// com.canonical.Unity.LauncherEntry.Update signal on the session bus for our desktop file.
class LauncherBadgeLinux : public LauncherBadge
{
public:
    explicit LauncherBadgeLinux(const QString &desktopFileId);
    void setCount(int count) override;
    // Unity's "progress" and "progress-visible".
    void setProgress(std::optional<double> progress) override;
    // Unity's "urgent": docks mark or shake the icon until it is cleared.
    void setUrgent(bool urgent) override;

private:
    // Docks merge the properties of each update into what they hold: each call sends only its own.
    void send(const QVariantMap &properties);

    QString m_appUri;
};

} // namespace brenvox
