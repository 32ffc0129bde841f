#pragma once

#include "Bridge.h"
#include "screens/ShellSettings.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace brenvox {

class Session;
class Workspace;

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
