#include "shell/AppDelegate.h"

#include "AppConfig.h"
#include "CaFile.h"
#include "platform/DesktopSystemOpener.h"
#include "platform/LauncherBadgeLinux.h"
#include "platform/LoginItem.h"
#include "platform/NetworkMonitor.h"
#include "platform/Notifier.h"
#include "platform/SchemeClaim.h"
#include "platform/SleepInhibitor.h"
#include "platform/WakeObserver.h"
#include "session/SignInAlarm.h"
#include "shell/GoMenu.h"
#include "shell/LinkRouter.h"
#include "shell/MainMenu.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "shell/ShellSettingsAdapter.h"
#include "shell/SingleInstance.h"
#include "shell/StatusBar.h"
#include "shell/Updater.h"
#include "shell/WindowChrome.h"
#include "shell/WindowCommands.h"
#include "shell/WorkspaceModuleLoader.h"
#include "shell/WorkspaceView.h"
#include "workspace/DownloadList.h"
#include "workspace/LastPage.h"
#include "workspace/ZoomController.h"

#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace brenvox {

AppOptions AppOptions::application(const QList<QSslCertificate> &trustedCertificates)
{
    AppOptions options;
    options.session.apiBase = AppConfig::apiBase();
    if (!trustedCertificates.isEmpty())
        options.session.sslConfiguration = SslTrust::withAdditionalCaCertificates(trustedCertificates);
    const auto data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const auto cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    options.profiles = { data + u"/web"_s, cache + u"/web"_s, AppConfig::userAgentSuffix() };
    options.trustedCertificates = trustedCertificates;
    return options;
}

// ---- Creation and launch ----------------------------------------------------------------------

AppDelegate::AppDelegate(AppOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_notifier(new Notifier(this))
    , m_loginItem(new LoginItem(this))
    , m_inhibitor(new SleepInhibitor(this))
    , m_updater(new Updater(UpdaterOptions::application(m_options.trustedCertificates), this))
    , m_windows(new WindowCommands(this))
    , m_opener(m_options.opener)
    , m_badge(m_options.badge)
{
    if (!m_opener)
        m_opener = std::make_shared<DesktopSystemOpener>();
    if (!m_badge)
        m_badge = std::make_shared<LauncherBadgeLinux>(AppConfig::desktopId() + u".desktop"_s);
}

AppDelegate::~AppDelegate()
{
    // The window holds the views; they go before the controller, its profiles and the session.
    delete m_window.data();
    delete m_statusBar;
    delete m_goMenu;
    m_web.reset();
    m_session.reset();
}

void AppDelegate::launch()
{
    create();
    wire();
    show();
}

void AppDelegate::attach(SingleInstance *instance)
{
    m_instance = instance;
    if (m_links)
        m_links->attach(instance);
}

// The long-lived objects, each given what it uses. The screens and the menus follow their
// sources from their constructors, before the delegate's own connections of wire().
void AppDelegate::create()
{
    // The process activity "接收新訂單與客服通知" is the web engine's switches set in main(): the
    // workspace page is never throttled while hidden.
    auto sessionOptions = m_options.session;
    if (!sessionOptions.opener)
        sessionOptions.opener = m_opener.get();
    m_session = std::make_unique<Session>(std::move(sessionOptions));
    if (m_options.watchNetwork)
        m_network = NetworkMonitor::create(this);

    // The web engine comes with the workspace module, made when something first needs the
    // workspace and never before the first paint.
    WorkspaceModuleOptions module;
    WorkspaceServices &services = module.services;
    services.session = m_session.get();
    services.notifier = m_notifier;
    services.opener = m_opener.get();
    services.badge = m_badge.get();
    services.alerts = &m_alerts;
    services.network = m_network;
    services.trustedCertificates = m_options.trustedCertificates;
    services.dialogs = &m_pageDialogs;
    module.notifier = m_notifier;
    module.profiles = m_options.profiles;
    module.timing = m_options.timing;
    WorkspaceHost::ModuleSource source = m_options.workspaceModule;
    if (!source)
        source = &WorkspaceModuleLoader::load;
    m_web = std::make_unique<WorkspaceHost>(std::move(source), std::move(module));
    m_web->hold();
    connect(m_web.get(), &WorkspaceHost::partsCreated, this, &AppDelegate::workspaceMade);
    m_zoom = new ZoomController(m_session.get(), m_web.get(), this);
    m_lastPage = new LastPage(m_session.get(), m_web.get(), this);

    m_goMenu = new GoMenu(this, m_web.get());
    m_window = new MainWindow;
    m_windows->setMainWindow(m_window);
    m_alerts.setWindow(m_window);
    // Its downloads come with the workspace (workspaceMade).
    m_statusBar = new StatusBar(this, m_web.get(), m_session.get(), m_loginItem);
    m_alarm = new SignInAlarm(m_session.get(), m_notifier, m_badge.get(), this);

    ScreenContext context;
    context.session = m_session.get();
    context.web = m_web.get();
    context.settings = new ShellSettingsAdapter(m_notifier, m_loginItem, m_statusBar, m_updater, m_inhibitor, this);
    context.trustedCertificates = m_options.trustedCertificates;
    m_root = new RootView(context);
    m_window->setCentralWidget(m_root);
    // After the screens: the validation reads what they show.
    m_mainMenu = new MainMenu(this, m_goMenu, m_window->menuBar(),
                              MenuSources { m_session.get(), m_web.get(), m_updater, m_root }, this);

    m_wake = new WakeObserver(this);
    m_links = new LinkRouter(this, m_windows, m_session.get(), m_web.get(), m_lastPage, this);
}

void AppDelegate::wire()
{
    QPointer<AppDelegate> self(this);
    m_session->onSignedOut = [self] {
        if (self)
            self->signedOut();
    };
    m_session->onSignedIn = [self] {
        if (self)
            self->signedIn();
    };
    // An update dialog must not cut into a sign-in that is under way.
    QPointer<Session> session = m_session.get();
    m_updater->deferAutomaticCheck = [session] {
        return session
            && (session->phase().is(SessionPhase::Kind::launching)
                || session->phase().is(SessionPhase::Kind::selecting));
    };
    m_notifier->isWorkspaceVisible = [self] {
        return self && self->isWorkspaceVisible();
    };
    QPointer<LinkRouter> links = m_links;
    m_notifier->onOpen = [links](qint64 storeId, const QString &path, qint64 id) {
        if (links)
            links->openFromNotification(storeId, path, id);
    };
    if (m_instance)
        m_links->attach(m_instance);

    // The menu bar's keys work while the bar is hidden, the Go menu's new ones too.
    m_window->adoptMenuShortcuts();
    connect(m_goMenu, &GoMenu::rebuilt, m_window, &MainWindow::adoptMenuShortcuts);
    connect(m_window, &MainWindow::fullScreenChanged, this, &AppDelegate::fullScreenChanged);
    connect(m_window, &MainWindow::firstFramePainted, this, &AppDelegate::firstPainted);

    m_alarm->isWindowInView = [self] {
        return self && self->isWorkspaceVisible();
    };
    m_alarm->onOpen = [self] {
        if (self)
            self->showMainWindow();
    };
    connect(m_alarm, &SignInAlarm::raisedChanged, m_statusBar, &StatusBar::setAlert);
    connect(this, &AppDelegate::quitting, m_alarm, &SignInAlarm::withdrawNotification);

    connect(m_wake, &WakeObserver::woke, this, &AppDelegate::woke);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
    connect(m_session.get(), &Session::phaseChanged, this, &AppDelegate::phaseChanged);
    connect(m_notifier, &Notifier::alerted, this, &AppDelegate::alerted);
    connect(m_session.get(), &Session::launchDecided, this, &AppDelegate::launchDecided);
    connect(m_session.get(), &Session::keyringProblem, this, &AppDelegate::keyringProblem);
}

void AppDelegate::show()
{
    // The keyring answers on its own time (a locked one may wait for its unlock prompt): the
    // window shows after a short grace whatever it says, with the launch screen until it has.
    m_session->launch();
    if (!m_windowShown)
        QTimer::singleShot(m_options.firstShowGrace, this, &AppDelegate::showFirstWindow);
    m_mainMenu->updateActions();
    phaseChanged();
    claimUrlSchemesIfInstalled();
}

void AppDelegate::launchDecided()
{
    // Whoever signs in next must not find the website data of whoever used the profile before:
    // without a stored sign-in nobody owns it any more (a sign-out in another run, a lost
    // keyring, a crash between clearing the tokens and the reset).
    if (m_session->phase().is(SessionPhase::Kind::loggedOut))
        m_web->reset();
    showFirstWindow();
    m_mainMenu->updateActions();
}

void AppDelegate::showFirstWindow()
{
    if (std::exchange(m_windowShown, true))
        return;
    // With a stored sign-in the web view comes at once.
    if (m_session->phase().is(SessionPhase::Kind::signedIn))
        m_window->prepareForWebContent();
    m_window->placeOnScreen();
    // Started at login: hidden until the tray or the launcher asks for the window.
    if (!m_options.startHidden) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    m_window->chrome()->layoutButtons();
    // Nothing is painted at a hidden start: what waits for the first frame goes now, and a frame
    // that does not come holds it back only so long.
    QTimer::singleShot(m_options.startHidden ? std::chrono::milliseconds(0) : m_options.firstFrameWait, this,
                       &AppDelegate::firstPainted);
}

void AppDelegate::firstPainted()
{
    if (std::exchange(m_firstFrameHandled, true))
        return;
    // A signed-in start's workspace comes now, with the workspace module; its start's requests
    // leave before the web engine starts with the view.
    m_web->release();
    if (m_session->phase().is(SessionPhase::Kind::signedIn)) {
        if (!m_options.startHidden)
            QTimer::singleShot(0, this, &AppDelegate::prepareWorkspaceView);
        return;
    }
    // Otherwise the module loads and makes its workspace (without starting the engine) while the
    // login screen waits for the user: the sign-in does not wait for it, and the website data of
    // whoever used the profile before goes now.
    QTimer::singleShot(0, m_web.get(), [web = m_web.get()] { web->ensureParts(); });
}

void AppDelegate::workspaceMade(WorkspaceParts *parts)
{
    if (m_statusBar)
        m_statusBar->setDownloads(parts->downloads());
    // The Edit menu's commands reach the web views through the module, in the same order.
    static_assert(int(EditCommand::undo) == int(PageEdit::undo) && int(EditCommand::cut) == int(PageEdit::cut)
                  && int(EditCommand::selectAll) == int(PageEdit::selectAll));
    WorkspaceModule *module = m_web->module();
    WindowCommands::setWebEditor(
        [module](QWidget *widget, EditCommand command) { return module->editWebView(widget, PageEdit(int(command))); });
}

DownloadList *AppDelegate::downloads() const
{
    return m_web && m_web->parts() ? m_web->parts()->downloads() : nullptr;
}

void AppDelegate::keyringProblem(const QString &message)
{
    // Elsewhere the login screen shows it as its notice.
    if (m_session->phase().is(SessionPhase::Kind::signedIn))
        m_alerts.showAlert(message, QString());
}

// ---- Sign-in, notifications, wake -------------------------------------------------------------

void AppDelegate::signedIn()
{
    if (m_web)
        m_web->start();
    // The sign-in's requests leave first (the event loop hands them to the network thread); a
    // window not painted yet has its first frame first.
    if (m_window->framePainted())
        QTimer::singleShot(0, this, &AppDelegate::prepareWorkspaceView);
    askNotificationPermission();
    m_lastPage->signedIn();
    // A deep link that waited for this sign-in wins over the page the user was on.
    m_links->openPendingLink();
}

void AppDelegate::prepareWorkspaceView()
{
    // The web engine starts with the view: on the main thread, while the network works.
    if (m_web && m_session->phase().is(SessionPhase::Kind::signedIn))
        m_web->prepareView();
}

void AppDelegate::signedOut()
{
    // Before the reset blanks the page. An expired sign-in keeps it for the same user's return;
    // a sign-out leaves nothing of this user's for the next one.
    const bool expired = m_session && m_session->notice() == QString::fromUtf8(Session::expiredNotice);
    if (m_lastPage) {
        if (expired)
            m_lastPage->save();
        else
            m_lastPage->clear();
    }
    if (auto *downloads = this->downloads())
        downloads->clearRecent();
    if (m_web)
        m_web->reset();
}

QCoro::Task<> AppDelegate::askNotificationPermission()
{
    // Asking is reading the service here: the freedesktop service has no permission prompt.
    QPointer<Notifier> notifier = m_notifier;
    if (notifier && notifier->hasCenter() && notifier->enabled())
        co_await notifier->refreshAuthorization();
}

bool AppDelegate::isWorkspaceVisible() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive && m_window && m_window->isVisible()
        && !m_window->isMinimized();
}

void AppDelegate::phaseChanged()
{
    m_inhibitor->setSignedIn(m_session && m_session->phase().is(SessionPhase::Kind::signedIn));
}

void AppDelegate::alerted()
{
    // Only a window on screen can blink; a hidden one has the tray and the notification.
    if (m_window && m_window->isVisible() && !isWorkspaceVisible())
        QApplication::alert(m_window);
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    // Somebody looks at the window now.
    m_notifier->stopRinging();
    m_loginItem->refresh();
    refreshNotificationAuthorization();
}

QCoro::Task<> AppDelegate::refreshNotificationAuthorization()
{
    QPointer<Notifier> notifier = m_notifier;
    if (notifier)
        co_await notifier->refreshAuthorization();
}

void AppDelegate::fullScreenChanged(bool fullScreen)
{
    if (!m_web)
        return;
    // Entering sends only to a ready workspace; sendWindowState checks leaving itself.
    if (fullScreen && !(m_session->phase().is(SessionPhase::Kind::signedIn) && m_web->ready()))
        return;
    m_web->sendWindowState();
}

void AppDelegate::woke()
{
    // Nothing to wake before the workspace is made.
    if (m_web && m_web->parts())
        m_web->start();
}

// ---- Commands ---------------------------------------------------------------------------------

void AppDelegate::showMainWindow()
{
    m_notifier->stopRinging();
    m_windows->bringForward();
}

void AppDelegate::openSettings()
{
    showMainWindow();
    if (m_web)
        m_web->setSheet(Sheet::settings);
}

void AppDelegate::openStorePicker()
{
    showMainWindow();
    if (m_web)
        m_web->setSheet(Sheet::stores);
}

void AppDelegate::reloadWorkspace()
{
    if (m_web && m_session && m_session->phase().is(SessionPhase::Kind::signedIn))
        m_web->reloadWorkspace();
}

void AppDelegate::openNotifications()
{
    openNavItem(u"/notifications"_s);
}

void AppDelegate::goHome()
{
    openNavItem(u"/"_s);
}

void AppDelegate::openPalette()
{
    showMainWindow();
    if (m_web)
        m_web->openPalette();
}

void AppDelegate::openNavItem(const QString &path)
{
    showMainWindow();
    if (m_web)
        m_web->navigate(path);
}

void AppDelegate::goBack()
{
    if (m_web)
        m_web->goBack();
}

void AppDelegate::goForward()
{
    if (m_web)
        m_web->goForward();
}

void AppDelegate::copyAppLink()
{
    const auto link = m_web ? m_web->currentLink() : std::nullopt;
    if (!link) {
        QApplication::beep();
        return;
    }
    auto *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*link);
}

void AppDelegate::checkForUpdates()
{
    if (m_updater->hasController())
        m_updater->checkForUpdates();
}

void AppDelegate::toggleLaunchAtLogin()
{
    if (const auto error = m_loginItem->set(!m_loginItem->enabled()))
        m_alerts.showAlert(u"無法變更開機啟動"_s, *error);
}

void AppDelegate::quit()
{
    if (m_lastPage)
        m_lastPage->save();
    // The lock goes with the process anyway; logind hears of it before the engine shuts down.
    m_inhibitor->setSignedIn(false);
    Q_EMIT quitting();
    if (m_window) {
        m_window->saveFrame();
        m_window->allowClose();
    }
    // exit(), not quit(): quit() asks every window to close first, and ours only hides.
    QCoreApplication::exit(0);
}

void AppDelegate::showAbout()
{
    auto *box = new QMessageBox(QMessageBox::Information, u"關於 brenvox"_s, u"brenvox "_s + AppConfig::appVersion(),
                                QMessageBox::Ok, m_window);
    box->setInformativeText(u"版本 "_s + m_updater->version() + u"\n伺服器："_s + AppConfig::apiHost());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void AppDelegate::findInPage()
{
    if (auto *workspace = m_root ? m_root->workspace() : nullptr)
        workspace->openFindBar();
}

bool AppDelegate::workspaceReady() const
{
    return m_zoom && m_web && m_web->ready();
}

void AppDelegate::zoomIn()
{
    if (workspaceReady())
        m_zoom->zoomIn();
}

void AppDelegate::zoomOut()
{
    if (workspaceReady())
        m_zoom->zoomOut();
}

void AppDelegate::actualSize()
{
    if (workspaceReady())
        m_zoom->resetZoom();
}

void AppDelegate::hideMainWindow()
{
    m_windows->hideMainWindow();
}

void AppDelegate::toggleFullScreen()
{
    m_windows->toggleFullScreen();
}

void AppDelegate::minimizeWindow()
{
    m_windows->minimize();
}

void AppDelegate::zoomWindow()
{
    m_windows->zoom();
}

void AppDelegate::closeWindow()
{
    m_windows->close();
}

void AppDelegate::edit(EditCommand command)
{
    WindowCommands::edit(command);
}

} // namespace brenvox
