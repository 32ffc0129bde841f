#include "shell/App.h"

#include "AppConfig.h"
#include "CaFile.h"
#include "LineWebLogin.h"
#include "platform/DesktopSystemOpener.h"
#include "platform/LauncherBadgeLinux.h"
#include "platform/LoginItem.h"
#include "platform/NetworkMonitor.h"
#include "platform/Notifier.h"
#include "platform/SchemeClaim.h"
#include "platform/SleepInhibitor.h"
#include "platform/WakeObserver.h"
#include "platform/WindowActivation.h"
#include "screens/PlainText.h"
#include "session/LineLogin.h"
#include "session/SignInAlarm.h"
#include "shell/FieldEditing.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "shell/SingleInstance.h"
#include "shell/StatusBar.h"
#include "shell/Updater.h"
#include "shell/WindowChrome.h"
#include "workspace/LastPage.h"
#include "workspace/WorkspacePage.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWebView.h"
#include "workspace/ZoomController.h"

#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineHistory>

using namespace Qt::StringLiterals;

namespace brenvox {

// ---- Alerts -----------------------------------------------------------------------------------

void WindowAlertPresenter::showAlert(const QString &message, const QString &informativeText)
{
    auto *box = new QMessageBox(QMessageBox::Warning, u"brenvox"_s, message, QMessageBox::Ok, m_window);
    box->setInformativeText(informativeText);
    // Server and page texts: never markup.
    showAsPlainText(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (m_window)
        box->setWindowModality(Qt::WindowModal);
    // open(): no nested event loop.
    box->open();
}

// ---- Desktop actions --------------------------------------------------------------------------

std::optional<DesktopAction> desktopActionFor(const QUrl &url)
{
    if (url.scheme() != LineWebLogin::callbackScheme || url.host() != u"action"_s || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty() || url.port() != -1)
        return std::nullopt;
    const auto path = url.path();
    if (path == u"/show"_s)
        return DesktopAction::show;
    if (path == u"/settings"_s)
        return DesktopAction::settings;
    if (path == u"/notifications"_s)
        return DesktopAction::notifications;
    if (path == u"/stores"_s)
        return DesktopAction::stores;
    return std::nullopt;
}

// ---- Options ----------------------------------------------------------------------------------

AppOptions AppOptions::application(const QList<QSslCertificate> &trustedCertificates)
{
    AppOptions options;
    options.session.apiBase = AppConfig::apiBase();
    if (!trustedCertificates.isEmpty())
        options.session.sslConfiguration = LazySslConfiguration::withAdditionalCaCertificates(trustedCertificates);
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
    m_profiles.reset();
    m_session.reset();
}

void AppDelegate::launch()
{
    // The process activity "接收新訂單與客服通知" is the web engine's switches set in main(): the
    // workspace page is never throttled while hidden.
    auto sessionOptions = m_options.session;
    if (!sessionOptions.opener)
        sessionOptions.opener = m_opener.get();
    m_session = std::make_unique<Session>(std::move(sessionOptions));
    m_profiles = std::make_unique<WebProfiles>(m_options.profiles);
    if (m_options.watchNetwork)
        m_network = NetworkMonitor::create(this);

    m_revealer = std::make_unique<DesktopFileRevealer>();
    m_downloads = std::make_unique<DownloadSaver>(
        DownloadSaverOptions { {}, &m_alerts, m_revealer.get(), m_badge.get(), m_notifier });

    WebSessionServices services;
    services.session = m_session.get();
    services.notifier = m_notifier;
    services.profiles = m_profiles.get();
    services.opener = m_opener.get();
    services.badge = m_badge.get();
    services.alerts = &m_alerts;
    services.network = m_network;
    services.trustedCertificates = m_options.trustedCertificates;
    services.downloads = m_downloads.get();
    services.dialogs = &m_pageDialogs;
    m_web = std::make_unique<WebSession>(services, m_options.timing);

    m_zoom = new ZoomController(m_session.get(), m_web.get(), this);
    m_lastPage = new LastPage(m_session.get(), m_web.get(), this);

    QPointer<WebSession> web = m_web.get();
    QPointer<LastPage> lastPage = m_lastPage;
    QPointer<Session> signedOutSession = m_session.get();
    DownloadSaver *downloads = m_downloads.get();
    m_session->onSignedOut = [web, lastPage, signedOutSession, downloads] {
        // Before the reset blanks the page. An expired sign-in keeps it for the same user's
        // return; a sign-out leaves nothing of this user's for the next one.
        const bool expired
            = signedOutSession && signedOutSession->notice() == QString::fromUtf8(Session::expiredNotice);
        if (lastPage) {
            if (expired)
                lastPage->save();
            else
                lastPage->clear();
        }
        downloads->clearRecent();
        if (web)
            web->reset();
    };
    QPointer<AppDelegate> self(this);
    // An update dialog must not cut into a sign-in that is under way.
    QPointer<Session> session = m_session.get();
    m_updater->deferAutomaticCheck = [session] {
        return session
            && (session->phase().is(SessionPhase::Kind::launching)
                || session->phase().is(SessionPhase::Kind::selecting));
    };
    m_session->onSignedIn = [self] {
        if (self)
            self->signedIn();
    };
    m_notifier->isWorkspaceVisible = [self] {
        return self && self->isWorkspaceVisible();
    };
    m_notifier->onOpen = [self](qint64 storeId, const QString &path, qint64 id) {
        if (self)
            self->openFromNotification(storeId, path, id);
    };

    m_goMenu = new GoMenu(this, m_web.get());

    m_window = new MainWindow;
    MainMenu::build(this, m_goMenu->menu(), m_window->menuBar());
    m_window->adoptMenuShortcuts();
    connect(m_goMenu, &GoMenu::rebuilt, m_window, &MainWindow::adoptMenuShortcuts);
    connect(m_goMenu, &GoMenu::rebuilt, this, &AppDelegate::updateActions);
    connect(m_window, &MainWindow::fullScreenChanged, this, &AppDelegate::fullScreenChanged);
    m_alerts.setWindow(m_window);

    m_statusBar = new StatusBar(this, m_web.get(), m_session.get(), m_loginItem);
    m_statusBar->setDownloads(m_downloads.get());
    m_alarm = new SignInAlarm(m_session.get(), m_notifier, m_badge.get(), this);
    m_alarm->isWindowInView = [self] {
        return self && self->isWorkspaceVisible();
    };
    m_alarm->onOpen = [self] {
        if (self)
            self->showMainWindow();
    };
    connect(m_alarm, &SignInAlarm::raisedChanged, m_statusBar, &StatusBar::setAlert);
    connect(this, &AppDelegate::quitting, m_alarm, &SignInAlarm::withdrawNotification);

    ScreenContext context;
    context.session = m_session.get();
    context.web = m_web.get();
    context.notifier = m_notifier;
    context.loginItem = m_loginItem;
    context.inhibitor = m_inhibitor;
    context.statusBar = m_statusBar;
    context.updater = m_updater;
    context.trustedCertificates = m_options.trustedCertificates;
    m_window->setCentralWidget(new RootView(context));

    m_wake = new WakeObserver(this);
    connect(m_wake, &WakeObserver::woke, this, &AppDelegate::woke);

    // Validation follows everything it reads.
    connect(m_session.get(), &Session::phaseChanged, this, &AppDelegate::updateActions);
    connect(m_session.get(), &Session::meChanged, this, &AppDelegate::updateActions);
    connect(m_web.get(), &WebSession::readyChanged, this, &AppDelegate::updateActions);
    connect(m_web.get(), &WebSession::overlayChanged, this, &AppDelegate::updateActions);
    connect(m_web.get(), &WebSession::sheetChanged, this, &AppDelegate::updateActions);
    connect(m_web.get(), &WebSession::viewCreated, this,
            [this] { connect(m_web->webView(), &QWebEngineView::urlChanged, this, &AppDelegate::updateActions); });
    connect(m_updater, &Updater::canCheckChanged, this, &AppDelegate::updateActions);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);

    connect(m_session.get(), &Session::phaseChanged, this, &AppDelegate::phaseChanged);
    connect(m_notifier, &Notifier::alerted, this, &AppDelegate::alerted);
    connect(m_session.get(), &Session::launchDecided, this, &AppDelegate::launchDecided);
    connect(m_session.get(), &Session::keyringProblem, this, &AppDelegate::keyringProblem);
    // The keyring answers on its own time (a locked one may wait for its unlock prompt): the
    // window shows after a short grace whatever it says, with the launch screen until it has.
    m_session->launch();
    if (!m_windowShown)
        QTimer::singleShot(m_options.firstShowGrace, this, &AppDelegate::showFirstWindow);
    updateActions();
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
    updateActions();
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
}

void AppDelegate::keyringProblem(const QString &message)
{
    // Elsewhere the login screen shows it as its notice.
    if (m_session->phase().is(SessionPhase::Kind::signedIn))
        m_alerts.showAlert(message, QString());
}

void AppDelegate::attach(SingleInstance *instance)
{
    connect(instance, &SingleInstance::activationTokenReceived, this, &AppDelegate::keepActivationToken);
    connect(instance, &SingleInstance::activationRequested, this, &AppDelegate::showMainWindow);
    connect(instance, &SingleInstance::appLinksReceived, this, &AppDelegate::openUrls);
    connect(instance, &SingleInstance::lineCallbackReceived, this, &AppDelegate::openDesktopUrl);
}

// ---- Sign-in, notifications, wake -------------------------------------------------------------

void AppDelegate::signedIn()
{
    if (m_web)
        m_web->start();
    askNotificationPermission();
    // A deep link that waited for this sign-in wins over the page the user was on.
    m_lastPage->signedIn();
    if (m_pendingLink) {
        m_lastPage->cancelRestore();
        const auto link = *m_pendingLink;
        m_pendingLink.reset();
        if (m_web && m_session && m_session->phase().is(SessionPhase::Kind::signedIn) && link.path)
            m_web->openTarget(link.storeId, *link.path, std::nullopt);
    }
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

void AppDelegate::openFromNotification(qint64 storeId, const QString &path, qint64 id)
{
    bringForward();
    // A click while signed out opens nothing, also not after the next sign-in.
    if (m_web && m_session && m_session->phase().is(SessionPhase::Kind::signedIn)) {
        m_lastPage->cancelRestore();
        m_web->openTarget(storeId, path, id);
    }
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
    if (m_web)
        m_web->start();
}

// ---- Deep links and desktop actions -----------------------------------------------------------

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    std::optional<AppLink> link;
    for (const auto &url : urls) {
        if (auto parsed = parseAppLink(url))
            link = parsed;
    }
    if (!link)
        return;
    bringForward();
    if (!link->path)
        return;
    if (m_session && m_session->phase().is(SessionPhase::Kind::signedIn)) {
        m_lastPage->cancelRestore();
        if (m_web)
            m_web->openTarget(link->storeId, *link->path, std::nullopt);
        return;
    }
    m_pendingLink = link;
}

void AppDelegate::openDesktopUrl(const QUrl &url)
{
    if (url.host() == u"action"_s) {
        // Any other name on this path is ignored; it is never a LINE callback.
        const auto action = desktopActionFor(url);
        if (!action)
            return;
        switch (*action) {
        case DesktopAction::show:
            showMainWindow();
            break;
        case DesktopAction::settings:
            openSettings();
            break;
        case DesktopAction::notifications:
            openNotifications();
            break;
        case DesktopAction::stores:
            openStorePicker();
            break;
        }
        return;
    }
    if (m_session && m_session->linePresenter())
        m_session->linePresenter()->deliverCallback(url);
}

// ---- Menu commands ----------------------------------------------------------------------------

void AppDelegate::keepActivationToken(const ActivationToken &token)
{
    m_activation = token;
    // The launch's links and actions are handled before the event loop turns; a token that none
    // of them used must not lend a later, unrelated request the user's launch.
    QTimer::singleShot(0, this, [this] { m_activation = {}; });
}

void AppDelegate::bringForward()
{
    m_notifier->stopRinging();
    if (!m_window)
        return;
    activateWindow(m_window, std::exchange(m_activation, {}));
}

void AppDelegate::showMainWindow()
{
    bringForward();
}

void AppDelegate::openSettings()
{
    bringForward();
    if (m_web)
        m_web->setSheet(Sheet::settings);
}

void AppDelegate::openStorePicker()
{
    bringForward();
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
    bringForward();
    if (m_web)
        m_web->navigate(u"/notifications"_s);
}

void AppDelegate::goHome()
{
    bringForward();
    if (m_web)
        m_web->navigate(u"/"_s);
}

void AppDelegate::openPalette()
{
    bringForward();
    if (m_web)
        m_web->openPalette();
}

void AppDelegate::openNavItem(const QString &path)
{
    bringForward();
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

void AppDelegate::hideMainWindow()
{
    if (m_window)
        m_window->hide();
}

void AppDelegate::toggleFullScreen()
{
    if (!m_window)
        return;
    if (m_window->isFullScreen())
        m_window->showNormal();
    else
        m_window->showFullScreen();
}

QWidget *AppDelegate::frontWindow() const
{
    // A viewer or a dialog in front, else the main window (also when a menu of it is open).
    if (QWidget *active = QApplication::activeWindow())
        return active;
    return m_window;
}

void AppDelegate::minimizeMainWindow()
{
    if (auto *window = frontWindow())
        window->showMinimized();
}

void AppDelegate::zoomMainWindow()
{
    auto *window = frontWindow();
    if (!window)
        return;
    if (window->isMaximized())
        window->showNormal();
    else
        window->showMaximized();
}

void AppDelegate::closeMainWindow()
{
    if (auto *window = frontWindow())
        window->close();
}

void AppDelegate::edit(EditCommand command)
{
    // The focused field or page does it, as its own key would; pages and fields take their
    // editing keys before the menu's shortcuts, so this runs for menu clicks.
    QWidget *focus = QApplication::focusWidget();
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<QWebEngineView *>(w)) {
            static constexpr QWebEnginePage::WebAction actions[]
                = { QWebEnginePage::Undo, QWebEnginePage::Redo,  QWebEnginePage::Cut,
                    QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll };
            view->page()->triggerAction(actions[int(command)]);
            return;
        }
    }
    editField(focus, command);
}

WorkspaceView *AppDelegate::workspaceView() const
{
    auto *root = m_window ? qobject_cast<RootView *>(m_window->centralWidget()) : nullptr;
    return root ? root->workspace() : nullptr;
}

void AppDelegate::findInPage()
{
    if (auto *workspace = workspaceView())
        workspace->openFindBar();
}

void AppDelegate::zoomIn()
{
    if (m_zoom && m_web && m_web->ready())
        m_zoom->zoomIn();
}

void AppDelegate::zoomOut()
{
    if (m_zoom && m_web && m_web->ready())
        m_zoom->zoomOut();
}

void AppDelegate::actualSize()
{
    if (m_zoom && m_web && m_web->ready())
        m_zoom->resetZoom();
}

// ---- Validation -------------------------------------------------------------------------------

MenuState AppDelegate::menuState() const
{
    MenuState state;
    state.signedIn = m_session && m_session->phase().is(SessionPhase::Kind::signedIn);
    state.hasWorkspace = m_web != nullptr;
    state.workspaceReady = m_web && m_web->ready();
    // Only a page that exists has a history; asking for it must not start the engine.
    if (state.workspaceReady && m_web->hasView()) {
        auto *history = m_web->page()->history();
        state.backIsTenant = history->canGoBack() && m_web->isTenant(history->backItem().url());
        state.forwardIsTenant = history->canGoForward() && m_web->isTenant(history->forwardItem().url());
    }
    if (m_session && m_session->me())
        state.availableStores = int(m_session->me()->availableStores.size());
    state.canCheckForUpdates = m_updater->canCheck();
    if (auto *workspace = workspaceView())
        state.pageShown = workspace->pageShown();
    return state;
}

void AppDelegate::updateActions()
{
    if (!m_window)
        return;
    const auto state = menuState();
    const auto barItems = m_window->menuBar()->actions();
    for (auto *barItem : barItems) {
        if (!barItem->menu())
            continue;
        for (auto *action : barItem->menu()->actions()) {
            if (!action->isSeparator())
                action->setEnabled(isMenuCommandEnabled(menuCommandOf(action), state));
        }
    }
}

} // namespace brenvox
