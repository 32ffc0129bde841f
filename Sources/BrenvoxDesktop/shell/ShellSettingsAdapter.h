/*
 * Declares the adapter that implements the settings sheet's ShellSettings interface over five
 * shell objects: the notifier, login item, status bar, updater and sleep inhibitor. Each is stored
 * as a QPointer, so an object destroyed before the adapter reads as null, and the adapter's guards
 * treat it like one that was never given.
 */
#pragma once

#include "screens/ShellSettings.h"

#include <QPointer>

namespace brenvox {

class LoginItem;
class Notifier;
class SleepInhibitor;
class StatusBar;
class Updater;

// The shell's own objects behind ShellSettings; any of them may be absent.
class ShellSettingsAdapter : public ShellSettings
{
    Q_OBJECT

public:
    // The inhibitor and the parent default to null. The other four must be passed, though null is
    // accepted for each.
    ShellSettingsAdapter(Notifier *notifier, LoginItem *loginItem, StatusBar *statusBar, Updater *updater,
                         SleepInhibitor *inhibitor = nullptr, QObject *parent = nullptr);

    bool launchAtLogin() const override;
    std::optional<QString> setLaunchAtLogin(bool on) override;
    void refreshLaunchAtLogin() override;
    bool keepAwake() const override;
    void setKeepAwake(bool on) override;
    QString keepAwakeProblem() const override;
    bool trayIconVisible() const override;
    void setTrayIconVisible(bool visible) override;
    bool trayAvailable() const override;
    bool systemFrame() const override;
    void setSystemFrame(bool on) override;
    QString version() const override;
    QString server() const override;
    bool hasUpdater() const override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool on) override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    bool hasNotificationCenter() const override;
    bool bannersEnabled() const override;
    void setBannersEnabled(bool on) override;
    bool notificationsDenied() const override;
    QCoro::Task<> refreshAuthorization() override;
    void openNotificationSettings() override;
    bool ringUntilSeen() const override;
    void setRingUntilSeen(bool on) override;
    int alertVolume() const override;
    void setAlertVolume(int percent) override;
    void testSound(AlertSoundKind kind) override;

private:
    // None of these objects is owned here; deleting one only clears its pointer.
    QPointer<Notifier> m_notifier;
    QPointer<SleepInhibitor> m_inhibitor;
    QPointer<LoginItem> m_loginItem;
    QPointer<StatusBar> m_statusBar;
    QPointer<Updater> m_updater;
};

} // namespace brenvox
