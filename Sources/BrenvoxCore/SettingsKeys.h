#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QtGlobal>

namespace brenvox {

// Every key the app keeps in QSettings, so that a key is spelt in one place and tests read the
// same spelling. Renaming one loses what users stored under the old name.
namespace SettingsKeys {

// The main window's frame (QWidget::saveGeometry).
inline constexpr QLatin1StringView mainWindowFrame("main");
// Our own chrome traded for the window manager's title bar and borders; false when absent.
inline constexpr QLatin1StringView useSystemTitleBar("useSystemTitleBar");
// The tray icon; shown when absent.
inline constexpr QLatin1StringView showTrayIcon("showMenuBarIcon");

// The automatic update check (on when absent) and the last check's time (ISO 8601 with ms).
inline constexpr QLatin1StringView automaticallyChecksForUpdates("automaticallyChecksForUpdates");
inline constexpr QLatin1StringView lastUpdateCheck("lastUpdateCheck");

// Notification banners (on when absent), the alarm that rings until the order is seen (off when
// absent) and the alert volume in percent.
inline constexpr QLatin1StringView notificationBanners("notificationBanners");
inline constexpr QLatin1StringView ringUntilSeen("ringUntilSeen");
inline constexpr QLatin1StringView alertVolume("alertVolume");

// Keeps the system from sleeping while signed in; on when absent.
inline constexpr QLatin1StringView keepAwake("keepAwake");

// The installation's device identifier, made once.
inline constexpr QLatin1StringView deviceId("brenvox.deviceId");

// The page to reopen after a restart, kept for the identity that saw it.
inline constexpr QLatin1StringView lastPageGroup("lastPage");
inline constexpr QLatin1StringView lastPageIdentity("lastPage/identity");
inline constexpr QLatin1StringView lastPageLink("lastPage/link");

// The workspace's zoom, per identity and store.
inline constexpr QLatin1StringView workspaceZoomGroup("workspaceZoom");
inline QString workspaceZoom(qint64 identityId, qint64 storeId)
{
    return QString(workspaceZoomGroup) + u'/' + QString::number(identityId) + u'/' + QString::number(storeId);
}

} // namespace SettingsKeys

} // namespace brenvox
