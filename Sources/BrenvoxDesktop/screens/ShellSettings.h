#pragma once

#include "Bridge.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace brenvox {

// What the settings screen reads and changes of the shell besides the session: launch at login,
// keeping awake, the tray icon, updates, notification banners and the alert sounds. `changed`
// follows every published change. The shell implements it with its own objects; tests and
// screenshots with plain values.
class ShellSettings : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool launchAtLogin() const = 0;
    // Absent on success, else the sentence to show.
    virtual std::optional<QString> setLaunchAtLogin(bool on) = 0;
    virtual void refreshLaunchAtLogin() = 0;

    virtual bool keepAwake() const = 0;
    virtual void setKeepAwake(bool on) = 0;
    // Why the computer may sleep all the same (no logind, or it refused); empty otherwise.
    virtual QString keepAwakeProblem() const = 0;

    virtual bool trayIconVisible() const = 0;
    virtual void setTrayIconVisible(bool visible) = 0;
    virtual bool trayAvailable() const = 0;

    // The window manager's title bar and borders instead of our chrome.
    virtual bool systemFrame() const = 0;
    virtual void setSystemFrame(bool on) = 0;

    // This build's version, and the server it talks to.
    virtual QString version() const = 0;
    virtual QString server() const = 0;
    virtual bool hasUpdater() const = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

    virtual bool hasNotificationCenter() const = 0;
    virtual bool bannersEnabled() const = 0;
    virtual void setBannersEnabled(bool on) = 0;
    virtual bool notificationsDenied() const = 0;
    virtual QCoro::Task<> refreshAuthorization() = 0;
    virtual void openNotificationSettings() = 0;

    virtual bool ringUntilSeen() const = 0;
    virtual void setRingUntilSeen(bool on) = 0;
    // 0 to 100.
    virtual int alertVolume() const = 0;
    virtual void setAlertVolume(int percent) = 0;
    virtual void testSound(AlertSoundKind kind) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace brenvox
