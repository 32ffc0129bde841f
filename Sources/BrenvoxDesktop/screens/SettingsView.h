#pragma once

#include "Bridge.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace brenvox {

class LoginItem;
class Notifier;
class Session;
class SleepInhibitor;
class StatusBar;
class Updater;
class Workspace;

// What the settings screen reads and changes of the shell besides the session: launch at login,
// keeping awake, the tray icon, updates, notification banners and the alert sounds. `changed`
// follows every published change.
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

    virtual QString version() const = 0;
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

// The shell's own objects behind ShellSettings; any of them may be absent.
class ShellSettingsAdapter : public ShellSettings
{
    Q_OBJECT

public:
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
    QPointer<Notifier> m_notifier;
    QPointer<SleepInhibitor> m_inhibitor;
    QPointer<LoginItem> m_loginItem;
    QPointer<StatusBar> m_statusBar;
    QPointer<Updater> m_updater;
};

// The settings sheet: who is signed in and where, the shell's switches, the alert sounds,
// switching store, reloading, signing out. Return is "完成". A switch acts when its state changes,
// however that happens (a click, a key, an assistive tool's toggle), and shows the setting as read
// back afterwards.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    SettingsView(Session *session, Workspace *web, ShellSettings *settings, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    QLabel *userValue() const { return m_user; }
    QLabel *storeValue() const { return m_store; }
    QLabel *versionValue() const { return m_version; }
    QLabel *serverValue() const { return m_server; }
    QCheckBox *launchSwitch() const { return m_launch; }
    QLabel *launchErrorLabel() const { return m_launchError; }
    QCheckBox *keepAwakeSwitch() const { return m_keepAwake; }
    QLabel *keepAwakeNote() const { return m_keepAwakeNote; }
    QCheckBox *ringSwitch() const { return m_ring; }
    QSlider *volumeSlider() const { return m_volume; }
    QPushButton *testSoundButton(AlertSoundKind kind) const { return m_testSound[int(kind)]; }
    QCheckBox *traySwitch() const { return m_tray; }
    QLabel *trayNote() const { return m_trayNote; }
    QCheckBox *systemFrameSwitch() const { return m_systemFrame; }
    QWidget *updateRow() const { return m_updateRow; }
    QCheckBox *autoUpdateSwitch() const { return m_autoUpdate; }
    QPushButton *checkNowButton() const { return m_checkNow; }
    QCheckBox *bannerSwitch() const { return m_banners; }
    QWidget *deniedHint() const { return m_deniedHint; }
    QPushButton *switchStoreButton() const { return m_switchStore; }
    QPushButton *reloadButton() const { return m_reload; }
    QPushButton *logoutButton() const { return m_logout; }
    QPushButton *doneButton() const { return m_done; }

Q_SIGNALS:
    // The refresh started when the sheet is shown has ended.
    void refreshed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void redraw();
    void dismiss();
    void launchToggled(bool on);
    // A switch's new state, handed to the setting; the switch then shows what the setting reads.
    void switchToggled(const std::function<void(ShellSettings *, bool)> &apply, bool on);
    void checkNow();
    void reload();
    QCoro::Task<> refresh();

    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    QPointer<ShellSettings> m_settings;
    std::optional<QString> m_loginError;
    QWidget *m_body = nullptr;
    bool m_refreshStarted = false;

    QLabel *m_user = nullptr;
    QLabel *m_store = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_server = nullptr;
    QCheckBox *m_launch = nullptr;
    QLabel *m_launchError = nullptr;
    QCheckBox *m_keepAwake = nullptr;
    QLabel *m_keepAwakeNote = nullptr;
    QCheckBox *m_ring = nullptr;
    QSlider *m_volume = nullptr;
    QPushButton *m_testSound[3] = {};
    // Set while redraw() sets the switches: those are not changes by the user.
    bool m_redrawing = false;
    QCheckBox *m_tray = nullptr;
    QLabel *m_trayNote = nullptr;
    QCheckBox *m_systemFrame = nullptr;
    QWidget *m_updateRow = nullptr;
    QCheckBox *m_autoUpdate = nullptr;
    QPushButton *m_checkNow = nullptr;
    QCheckBox *m_banners = nullptr;
    QWidget *m_deniedHint = nullptr;
    QPushButton *m_switchStore = nullptr;
    QPushButton *m_reload = nullptr;
    QPushButton *m_logout = nullptr;
    QPushButton *m_done = nullptr;
};

} // namespace brenvox
