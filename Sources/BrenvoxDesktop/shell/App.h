#pragma once

#include "AppLink.h"
#include "InstanceMessage.h"
#include "session/Session.h"
#include "shell/AppCommands.h"
#include "shell/MainMenu.h"
#include "shell/MainWindow.h"
#include "workspace/DownloadSaver.h"
#include "workspace/PageDialogs.h"
#include "workspace/WebProfiles.h"
#include "workspace/WebSession.h"
#include "workspace/WorkspaceNotifier.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace brenvox {

class LastPage;
class LauncherBadge;
class LoginItem;
class NetworkMonitor;
class Notifier;
class SignInAlarm;
class SleepInhibitor;
class SingleInstance;
class StatusBar;
class SystemOpener;
class Updater;
class WakeObserver;
class WorkspaceView;
class ZoomController;

// Modal alerts over the main window: window-modal, opened without a nested event loop.
class WindowAlertPresenter : public AlertPresenter
{
public:
    explicit WindowAlertPresenter(QWidget *window = nullptr)
        : m_window(window)
    {
    }
    void setWindow(QWidget *window) { m_window = window; }
    void showAlert(const QString &message, const QString &informativeText) override;

private:
    QPointer<QWidget> m_window;
};

// The desktop actions of our .desktop file reach the running instance as
// brenvox-desktop://action/<name>.
enum class DesktopAction { show, settings, notifications, stores };
std::optional<DesktopAction> desktopActionFor(const QUrl &url);

// How the application is put together. The process uses application(); tests replace the
// server, the stores and the folders.
struct AppOptions
{
    SessionOptions session; // its opener is set by the delegate when absent
    WebProfileOptions profiles;
    WebSessionTiming timing;
    // The extra trusted CA (BRENVOX_CA_FILE), for the web views and the screens; the session's
    // TLS configuration is built from it when the session options carry none.
    QList<QSslCertificate> trustedCertificates;
    // Absent: the desktop's opener and the Unity launcher badge of our desktop file.
    std::shared_ptr<SystemOpener> opener;
    std::shared_ptr<LauncherBadge> badge;
    bool watchNetwork = true;
    // How long the window waits for the stored sign-in before it shows anyway: long enough for a
    // keyring that answers, so a signed-in start shows the workspace's window from the first frame.
    std::chrono::milliseconds firstShowGrace = std::chrono::milliseconds(300);
    // Started at login: the window stays hidden until the tray or the launcher asks for it; the
    // workspace loads and notifies all the same.
    bool startHidden = false;

    static AppOptions application(const QList<QSslCertificate> &trustedCertificates);
};

// The composition root: builds the shell's long-lived objects at launch, wires them together,
// opens the main window and carries out the menu commands, deep links and desktop actions.
// Closing the window only hides it; the process runs until quit().
class AppDelegate : public QObject, public AppCommands
{
    Q_OBJECT

public:
    explicit AppDelegate(AppOptions options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Builds everything, shows the window and starts the session.
    void launch();
    // Routes what a later `brenvox` process forwards.
    void attach(SingleInstance *instance);

    MainWindow *window() const { return m_window; }
    Session *session() const { return m_session.get(); }
    WebSession *web() const { return m_web.get(); }
    WebProfiles *profiles() const { return m_profiles.get(); }
    Notifier *notifier() const { return m_notifier; }
    GoMenu *goMenu() const { return m_goMenu; }
    StatusBar *statusBar() const { return m_statusBar; }
    WakeObserver *wakeObserver() const { return m_wake; }
    SleepInhibitor *sleepInhibitor() const { return m_inhibitor; }
    DownloadSaver *downloads() const { return m_downloads.get(); }
    SignInAlarm *signInAlarm() const { return m_alarm; }
    std::optional<AppLink> pendingLink() const { return m_pendingLink; }
    ZoomController *zoom() const { return m_zoom; }
    LastPage *lastPage() const { return m_lastPage; }

    MenuState menuState() const;
    // Applies the validation rules to every item of the menu bar.
    void updateActions();

    // Deep links: the last link the rules accept wins.
    void openUrls(const QList<QUrl> &urls);
    // brenvox-desktop:// addresses: desktop actions, else LINE Login callbacks.
    void openDesktopUrl(const QUrl &url);
    // A click on a delivered notification.
    void openFromNotification(qint64 storeId, const QString &path, qint64 id);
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

    // Items of the application, edit and window menus. Minimise, zoom and close act on the
    // window in front: a viewer, else the main window.
    void showAbout();
    void hideMainWindow();
    void toggleFullScreen();
    void minimizeMainWindow();
    void zoomMainWindow();
    void closeMainWindow();
    // Undo, redo, cut, copy, paste and select all go to the focused field or page.
    enum class EditCommand { undo, redo, cut, copy, paste, selectAll };
    void edit(EditCommand command);
    // The find bar and the zoom of the workspace.
    void findInPage();
    void zoomIn();
    void zoomOut();
    void actualSize();

Q_SIGNALS:
    // The process is about to leave its event loop (quit()).
    void quitting();

private:
    void signedIn();
    QCoro::Task<> askNotificationPermission();
    QCoro::Task<> refreshNotificationAuthorization();
    void applicationStateChanged(Qt::ApplicationState state);
    void fullScreenChanged(bool fullScreen);
    void woke();
    void phaseChanged();
    void alerted();
    void bringForward();
    void keepActivationToken(const ActivationToken &token);
    void openAppLink(const AppLink &link);
    void launchDecided();
    void showFirstWindow();
    void keyringProblem(const QString &message);
    WorkspaceView *workspaceView() const;
    QWidget *frontWindow() const;

    AppOptions m_options;
    // Created with the delegate, for the whole process.
    Notifier *m_notifier;
    LoginItem *m_loginItem;
    SleepInhibitor *m_inhibitor;
    Updater *m_updater;
    std::shared_ptr<SystemOpener> m_opener;
    std::shared_ptr<LauncherBadge> m_badge;
    WindowAlertPresenter m_alerts;
    WidgetPageDialogs m_pageDialogs;
    std::unique_ptr<DesktopFileRevealer> m_revealer;
    std::unique_ptr<DownloadSaver> m_downloads;
    NetworkMonitor *m_network = nullptr;
    // Destroyed in reverse: the window and its views, the workspace controller, its profiles,
    // then the session they both use.
    std::unique_ptr<Session> m_session;
    std::unique_ptr<WebProfiles> m_profiles;
    std::unique_ptr<WebSession> m_web;
    GoMenu *m_goMenu = nullptr;
    QPointer<MainWindow> m_window;
    StatusBar *m_statusBar = nullptr;
    WakeObserver *m_wake = nullptr;
    SignInAlarm *m_alarm = nullptr;
    std::optional<AppLink> m_pendingLink;
    ZoomController *m_zoom = nullptr;
    LastPage *m_lastPage = nullptr;
    // A later launch's token, for the window it brings forward; dropped once that launch's
    // message has been handled.
    ActivationToken m_activation;
    bool m_windowShown = false;
};

} // namespace brenvox
