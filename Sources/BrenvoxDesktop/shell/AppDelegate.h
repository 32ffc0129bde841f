#pragma once

#include "session/Session.h"
#include "shell/AppCommands.h"
#include "shell/MainWindow.h"
#include "shell/WindowAlertPresenter.h"
#include "shell/WorkspaceHost.h"
#include "workspace/PageDialogs.h"
#include "workspace/WorkspaceModule.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <chrono>
#include <memory>

namespace brenvox {

class DownloadList;
class GoMenu;
class LastPage;
class LauncherBadge;
class LinkRouter;
class LoginItem;
class MainMenu;
class NetworkMonitor;
class Notifier;
class RootView;
class SignInAlarm;
class SleepInhibitor;
class SingleInstance;
class StatusBar;
class SystemOpener;
class Updater;
class WakeObserver;
class WindowCommands;
class ZoomController;

// How the application is put together. The process uses application(); tests replace the
// server, the stores and the folders.
struct AppOptions
{
    SessionOptions session; // its opener is set by the delegate when absent
    WebProfileOptions profiles;
    WorkspaceTiming timing;
    // The extra trusted CA (BRENVOX_CA_FILE), for the web views and the screens; the session's
    // TLS configuration is built from it when the session options carry none.
    QList<QSslCertificate> trustedCertificates;
    // Absent: the desktop's opener and the Unity launcher badge of our desktop file.
    std::shared_ptr<SystemOpener> opener;
    std::shared_ptr<LauncherBadge> badge;
    bool watchNetwork = true;
    // Where the workspace comes from. Absent: the module beside the executable.
    WorkspaceHost::ModuleSource workspaceModule;
    // How long the window waits for the stored sign-in before it shows anyway: long enough for a
    // keyring that answers, so a signed-in start shows the workspace's window from the first frame.
    std::chrono::milliseconds firstShowGrace = std::chrono::milliseconds(300);
    // How long the workspace waits for the window's first frame before it starts anyway: a window
    // the desktop does not expose (another virtual desktop, closed at once) must not hold back the
    // orders.
    std::chrono::milliseconds firstFrameWait = std::chrono::seconds(1);
    // Started at login: the window stays hidden until the tray or the launcher asks for it; the
    // workspace loads and notifies all the same.
    bool startHidden = false;

    static AppOptions application(const QList<QSslCertificate> &trustedCertificates);
};

// The composition root: builds the shell's long-lived objects at launch, wires them together and
// opens the main window. It carries out the commands of the menus, the tray and the links; the
// links themselves are routed by the link router, the windows handled by the window commands
// and the menus validated by the main menu. Closing the window only hides it; the process runs
// until quit().
class AppDelegate : public QObject, public AppCommands
{
    Q_OBJECT

public:
    explicit AppDelegate(AppOptions options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Builds everything, shows the window and starts the session.
    void launch();
    // Routes what a later `brenvox` process forwards (before or after launch()).
    void attach(SingleInstance *instance);

    MainWindow *window() const { return m_window; }
    Session *session() const { return m_session.get(); }
    WorkspaceHost *web() const { return m_web.get(); }
    // The module's workspace, once something needed it.
    WorkspaceParts *workspaceParts() const { return m_web ? m_web->parts() : nullptr; }
    Notifier *notifier() const { return m_notifier; }
    MainMenu *mainMenu() const { return m_mainMenu; }
    StatusBar *statusBar() const { return m_statusBar; }
    WakeObserver *wakeObserver() const { return m_wake; }
    SleepInhibitor *sleepInhibitor() const { return m_inhibitor; }
    DownloadList *downloads() const;
    SignInAlarm *signInAlarm() const { return m_alarm; }
    LinkRouter *links() const { return m_links; }
    ZoomController *zoom() const { return m_zoom; }
    LastPage *lastPage() const { return m_lastPage; }

    bool isWorkspaceVisible() const;

    // AppCommands
    void showMainWindow() override;
    void openSettings() override;
    void openStorePicker() override;
    void reloadWorkspace() override;
    void openNotifications() override;
    void goHome() override;
    void openPalette() override;
    void openNavItem(const QString &path) override;
    void goBack() override;
    void goForward() override;
    void copyAppLink() override;
    void checkForUpdates() override;
    void toggleLaunchAtLogin() override;
    void quit() override;
    void showAbout() override;
    void findInPage() override;
    void zoomIn() override;
    void zoomOut() override;
    void actualSize() override;
    void hideMainWindow() override;
    void toggleFullScreen() override;
    void minimizeWindow() override;
    void zoomWindow() override;
    void closeWindow() override;
    void edit(EditCommand command) override;

Q_SIGNALS:
    // The process is about to leave its event loop (quit()).
    void quitting();

private:
    // The three steps of launch().
    void create();
    void wire();
    void show();

    void signedIn();
    void prepareWorkspaceView();
    void signedOut();
    QCoro::Task<> askNotificationPermission();
    QCoro::Task<> refreshNotificationAuthorization();
    void applicationStateChanged(Qt::ApplicationState state);
    void fullScreenChanged(bool fullScreen);
    void woke();
    void phaseChanged();
    void alerted();
    void launchDecided();
    void showFirstWindow();
    void firstPainted();
    void workspaceMade(WorkspaceParts *parts);
    void keyringProblem(const QString &message);
    bool workspaceReady() const;

    AppOptions m_options;
    // Created with the delegate, for the whole process.
    Notifier *m_notifier;
    LoginItem *m_loginItem;
    SleepInhibitor *m_inhibitor;
    Updater *m_updater;
    WindowCommands *m_windows;
    std::shared_ptr<SystemOpener> m_opener;
    std::shared_ptr<LauncherBadge> m_badge;
    WindowAlertPresenter m_alerts;
    WidgetPageDialogs m_pageDialogs;
    QPointer<SingleInstance> m_instance;
    NetworkMonitor *m_network = nullptr;
    // Destroyed in reverse: the window and its views, the workspace with its profiles and
    // downloads, then the session they use.
    std::unique_ptr<Session> m_session;
    std::unique_ptr<WorkspaceHost> m_web;
    GoMenu *m_goMenu = nullptr;
    QPointer<MainWindow> m_window;
    QPointer<RootView> m_root;
    MainMenu *m_mainMenu = nullptr;
    StatusBar *m_statusBar = nullptr;
    WakeObserver *m_wake = nullptr;
    SignInAlarm *m_alarm = nullptr;
    LinkRouter *m_links = nullptr;
    ZoomController *m_zoom = nullptr;
    LastPage *m_lastPage = nullptr;
    bool m_windowShown = false;
    bool m_firstFrameHandled = false;
};

} // namespace brenvox
