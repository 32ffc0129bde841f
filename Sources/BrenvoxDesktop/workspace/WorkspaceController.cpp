#include "workspace/WorkspaceController.h"

#include "AppLink.h"
#include "LoadPolicy.h"
#include "platform/NetworkMonitor.h"
#include "platform/SystemOpener.h"
#include "platform/WorkspaceNotifier.h"
#include "session/Session.h"
#include "workspace/FindBar.h"
#include "workspace/UserContentController.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspaceLog.h"
#include "workspace/WorkspacePopups.h"
#include "workspace/WorkspaceScripts.h"
#include "workspace/WorkspaceWebView.h"

#include <QCoro/QCoroSignal>
#include <QWebEngineHistory>
#include <QWebEngineHistoryItem>

using namespace Qt::StringLiterals;

namespace brenvox {

// Off unless QT_LOGGING_RULES turns it on: one line per change of the load cycle or the overlay,
// and every message refused. Never a token, a handoff code or a message's text.
Q_LOGGING_CATEGORY(lcWorkspace, "brenvox.workspace", QtFatalMsg)

namespace detail {

// Resumes a waiting task once: when the page answers a script, when the page is gone (its
// pending callbacks are then never run) or after a time limit.
class ScriptWaiter : public QObject
{
    Q_OBJECT

public:
    ScriptWaiter(QObject *parent, QWebEnginePage *page)
        : QObject(parent)
    {
        connect(page, &QObject::destroyed, this, &ScriptWaiter::finish);
        QTimer::singleShot(std::chrono::seconds(10), this, &ScriptWaiter::finish);
    }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT finished();
        deleteLater();
    }

Q_SIGNALS:
    void finished();

private:
    bool m_done = false;
};

} // namespace detail

WorkspaceController::WorkspaceController(WorkspaceServices services, WorkspaceTiming timing, QObject *parent)
    : Workspace(parent)
    , m_services(std::move(services))
    , m_content(std::make_unique<UserContentController>())
    , m_loader(m_services.session, m_services.profiles, m_content.get(), this, timing)
    , m_router(m_services.session, &m_loader, m_services.notifier, m_services.badge)
    , m_targets(m_services.session, m_services.alerts, this)
{
    Q_ASSERT(m_services.session && m_services.profiles);
    connect(&m_loader, &WorkspaceLoader::readyChanged, this, &Workspace::readyChanged);
    connect(&m_loader, &WorkspaceLoader::overlayChanged, this, &Workspace::overlayChanged);
    connect(&m_loader, &WorkspaceLoader::retryAtChanged, this, &Workspace::retryAtChanged);

    connect(&m_router, &BridgeRouter::badgeCountChanged, this, &Workspace::badgeCountChanged);
    connect(&m_router, &BridgeRouter::navItemsChanged, this, &Workspace::navItemsChanged);
    connect(&m_router, &BridgeRouter::storePickRequested, this, &WorkspaceController::pickStore);
    connect(&m_router, &BridgeRouter::storeSwitchRequested, this, &WorkspaceController::switchStoreForPage);
    connect(&m_router, &BridgeRouter::openRequested, this, &WorkspaceController::open);
    connect(&m_router, &BridgeRouter::targetRequested, this, &WorkspaceController::openTargetForPage);
    connect(&m_router, &BridgeRouter::logoutRequested, this, &WorkspaceController::logoutFromPage);
    connect(&m_router, &BridgeRouter::settingsRequested, this, &WorkspaceController::showSettings);
    connect(&m_router, &BridgeRouter::windowDragRequested, this, &WorkspaceController::dragWindow);
    connect(&m_router, &BridgeRouter::windowZoomRequested, this, &Workspace::windowZoomRequested);

    m_content->addUserScript(UserScript { reactNativeWebViewShimSource(), ScriptInjectionTime::documentStart, true });
    QPointer<WorkspaceController> self(this);
    m_content->addScriptMessageHandler(std::make_shared<ScriptRelay>([self](const ScriptMessage &message) {
                                           if (!self || !message.isString() || message.page != self->m_page)
                                               return;
                                           self->m_router.receive(message.body.toString(),
                                                                  message.frameInfo.securityOrigin);
                                       }),
                                       QString::fromUtf16(kBridgeHandlerName), ScriptBodies::stringsOnly);
    connect(m_content.get(), &UserContentController::documentCreated, this, &WorkspaceController::onDocumentCreated);

    m_popups = new WorkspacePopups(
        PopupServices { m_services.opener, m_services.alerts, m_services.dialogs, m_services.trustedCertificates },
        m_content.get(),
        [this] {
            return WorkspaceState { generation(), signedIn(), m_loader.tenantOrigin() };
        },
        this);
    if (m_services.downloads)
        m_services.profiles->setDownloadHandler(m_services.downloads);
    connect(this, &Workspace::viewCreated, this, &WorkspaceController::followView);
    connect(m_popups, &WorkspacePopups::viewerOpened, this,
            [this](ViewerWindow *viewer) { viewer->setZoomFactor(m_zoomFactor); });

    // The view and its page come on first use: the first profile starts the web engine on the
    // main thread, which must not delay the first paint of a signed-out start.
    if (m_services.network)
        connect(m_services.network, &NetworkMonitor::reachabilityChanged, this,
                &WorkspaceController::connectivityChanged);
}

WorkspaceController::~WorkspaceController()
{
    delete m_popups;
    // The view first when nobody else owns it; the page (our child) follows, both before the
    // profile they use.
    if (m_view && !m_view->parent())
        delete m_view.data();
    if (m_page)
        m_page->setDelegate(nullptr);
    delete m_page.data();
}

WorkspaceWebView *WorkspaceController::webView() const
{
    const_cast<WorkspaceController *>(this)->ensureView();
    return m_view;
}

WorkspacePage *WorkspaceController::page() const
{
    const_cast<WorkspaceController *>(this)->ensureView();
    return m_page;
}

bool WorkspaceController::hasView() const
{
    return m_view != nullptr;
}

FindPanel *WorkspaceController::createFindBar(QWidget *host) const
{
    return new FindBar(webView(), host);
}

void WorkspaceController::ensureView()
{
    if (m_view || m_viewCreated)
        return;
    m_viewCreated = true;
    m_view = new WorkspaceWebView;
    m_page = makePage();
    m_view->setPage(m_page);
    Q_EMIT viewCreated();
}

WorkspacePage *WorkspaceController::makePage()
{
    auto *page = new WorkspacePage(m_services.profiles->profile(), m_content.get(), this);
    page->setDelegate(this);
    page->setTrustedCertificates(m_services.trustedCertificates);
    page->setDialogPresenter(m_services.dialogs);
    // The window's background shows until the page paints.
    page->setBackgroundColor(Qt::transparent);
    m_view->followFullScreen(page);
    connect(page, &QWebEnginePage::loadFinished, &m_loader, &WorkspaceLoader::loadFinished);
    return page;
}

bool WorkspaceController::signedIn() const
{
    return m_services.session->phase().is(SessionPhase::Kind::signedIn);
}

// ---- Loading --------------------------------------------------------------------------------

void WorkspaceController::start()
{
    m_loader.start();
}

void WorkspaceController::pageBecameReady()
{
    sendWindowState();
    m_targets.openPending();
}

void WorkspaceController::reloadWorkspace()
{
    m_loader.reload();
}

void WorkspaceController::reset()
{
    m_epoch.advance();
    m_loader.reset();
    setSheet(std::nullopt);
    m_loader.forgetTenant();
    // A target task of this user may still be running; its ticket is overtaken.
    m_targets.reset();
    m_router.reset();

    if (m_services.notifier)
        m_services.notifier->removeAllDelivered();
    if (m_view)
        m_view->leavePageFullScreen();

    // No viewer may keep the previous user's profile alive.
    // Viewers still inside a dialog go later; their pages hold the old profile until then.
    QList<QWebEnginePage *> old = m_popups->closeAll();

    // A fresh profile and a blank page on it; the old page, its profile and their folder go
    // (WebProfiles), and the next start() waits for that.
    if (m_page) {
        m_page->triggerAction(QWebEnginePage::Stop);
        m_page->setDelegate(nullptr);
        m_page->setParent(nullptr);
        old.append(m_page.data());
    }
    // Without a view nothing used the old profile; the new page comes with the view.
    if (!m_view && old.isEmpty()) {
        m_services.profiles->startFresh();
    } else {
        m_services.profiles->renew(old);
        if (m_view) {
            m_page = makePage();
            m_view->setPage(m_page);
        }
    }
    // A running handoff request finds its ticket overtaken and ends its stage on its way out.
}

void WorkspaceController::connectivityChanged(bool connected)
{
    m_loader.connectivityChanged(connected);
}

// ---- What the page reports ------------------------------------------------------------------

bool WorkspaceController::acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                                           bool isMainFrame)
{
    if (page != m_page || url.isEmpty())
        return false;
    const auto decision = loadDecision(url.toString(QUrl::FullyEncoded), isMainFrame, m_loader.tenantOrigin());
    switch (decision) {
    case LoadDecision::allow:
        return true;
    case LoadDecision::browser:
    case LoadDecision::system: {
        // The page's own way out (a link, a script) needs the user's click. Only the handoff's
        // own redirect to another site, before any document of it exists, goes to the browser
        // without one. A script's navigation while its document loads also counts as a
        // redirect, so other schemes never pass that way.
        const bool handoffRedirect = type == QWebEnginePage::NavigationTypeRedirect
            && m_loader.cycle().stage == LoadStage::awaitingCommit && decision == LoadDecision::browser;
        m_page->leave(url, handoffRedirect ? OpenKind::redirect : OpenKind::external,
                      [self = QPointer<WorkspaceController>(this), asking = page, url] {
                          // Not for a page that a sign-out has replaced meanwhile.
                          if (self && self->m_page == asking)
                              self->openWithSystem(url);
                      });
        return false;
    }
    case LoadDecision::block:
        return false;
    case LoadDecision::handoffFailed:
        if (isMainFrame && signedIn())
            m_loader.handoffRefused();
        return false;
    }
    return false;
}

void WorkspaceController::newWindowRequested(WorkspacePage *page, const QUrl &url)
{
    if (page != m_page)
        return;
    switch (loadDecision(url.toString(QUrl::FullyEncoded), true, m_loader.tenantOrigin())) {
    case LoadDecision::allow:
    case LoadDecision::browser:
    case LoadDecision::system:
        m_popups->open(m_page, url.toString(QUrl::FullyEncoded), true);
        break;
    case LoadDecision::block:
    case LoadDecision::handoffFailed:
        break;
    }
}

void WorkspaceController::onDocumentCreated(QWebEnginePage *page, const QString &origin, quint64 load)
{
    // The handshake of the channel is this stand-in for a commit. It can come late, from a
    // document that existed before the current load: only one created under it counts.
    Q_UNUSED(origin);
    if (page == m_page)
        m_loader.committed(load);
}

void WorkspaceController::mainFrameHttpStatus(WorkspacePage *page, int status, const QUrl &url)
{
    Q_UNUSED(url);
    if (page == m_page)
        m_loader.mainFrameHttpStatus(status);
}

void WorkspaceController::loadFailed(WorkspacePage *page, const LoadFailure &failure)
{
    if (page == m_page)
        m_loader.loadFailed(failure);
}

void WorkspaceController::renderProcessTerminated(WorkspacePage *page)
{
    qCDebug(lcWorkspace) << "renderer ended" << (page == m_page ? "(the workspace's)" : "(an old page's)");
    if (page == m_page)
        m_loader.renderProcessTerminated();
}

// ---- What the page's messages ask -----------------------------------------------------------

void WorkspaceController::pickStore(const std::optional<QString> &path)
{
    setSheet(Sheet::stores);
    m_storePickPath = path;
}

void WorkspaceController::switchStoreForPage(qint64 storeId, const std::optional<QString> &path)
{
    switchStore(storeId, path);
}

void WorkspaceController::openTargetForPage(const WorkspaceTarget &target)
{
    m_targets.open(target);
}

void WorkspaceController::showSettings()
{
    setSheet(Sheet::settings);
}

void WorkspaceController::dragWindow()
{
    m_view->dragWindow();
}

QCoro::Task<> WorkspaceController::logoutFromPage()
{
    co_await m_services.session->logout();
}

void WorkspaceController::setSheet(std::optional<Sheet> sheet)
{
    // Sheets belong to the workspace: one asked for from the login screens (the tray, a desktop
    // action) would otherwise wait and pop up over the next sign-in.
    if (sheet && !signedIn())
        return;
    const bool changed = sheet != m_sheet;
    m_sheet = sheet;
    if (sheet != Sheet::stores)
        m_storePickPath.reset();
    if (changed)
        Q_EMIT sheetChanged();
}

void WorkspaceController::open(const QString &address)
{
    m_popups->open(m_page, address);
}

QList<ViewerWindow *> WorkspaceController::viewers() const
{
    return m_popups->viewers();
}

void WorkspaceController::openWithSystem(const QUrl &url)
{
    if (!m_services.opener)
        return;
    // Never from inside the engine's navigation callback.
    QMetaObject::invokeMethod(
        this, [this, url] { m_services.opener->open(url); }, Qt::QueuedConnection);
}

// ---- Store switches and targets -------------------------------------------------------------

QCoro::Task<> WorkspaceController::switchStore(qint64 storeId, std::optional<QString> returnPath)
{
    co_await m_targets.switchStore(storeId, returnPath ? returnPath : m_storePickPath);
}

void WorkspaceController::openTarget(std::optional<qint64> storeId, const QString &path,
                                     std::optional<qint64> notificationId)
{
    if (!signedIn())
        return;
    m_targets.open(WorkspaceTarget { storeId, path, notificationId, false });
}

bool WorkspaceController::pageReady() const
{
    return signedIn() && ready();
}

void WorkspaceController::storeChanged(bool closeSheet)
{
    if (closeSheet)
        setSheet(std::nullopt);
    m_loader.startAfresh();
}

QCoro::Task<> WorkspaceController::navigateAndWait(const HostMessage &message)
{
    co_await evaluateAndWait(message);
}

// ---- Host messages, history, links ----------------------------------------------------------

void WorkspaceController::evaluate(const HostMessage &message)
{
    if (m_page)
        m_page->runJavaScript(hostMessageScript(message));
}

QCoro::Task<> WorkspaceController::evaluateAndWait(const HostMessage &message)
{
    if (!m_page)
        co_return;
    QPointer<detail::ScriptWaiter> waiter = new detail::ScriptWaiter(this, m_page);
    m_page->runJavaScript(hostMessageScript(message), [waiter](const QVariant &) {
        if (waiter)
            waiter->finish();
    });
    if (waiter)
        co_await qCoro(waiter.data(), &detail::ScriptWaiter::finished);
}

void WorkspaceController::navigate(const QString &path)
{
    if (signedIn() && ready())
        evaluate(Navigate { path, std::nullopt });
}

void WorkspaceController::openPalette()
{
    if (signedIn() && ready())
        evaluate(PaletteOpen {});
}

void WorkspaceController::sendWindowState()
{
    if (!signedIn() || !ready())
        return;
    auto *window = m_view ? m_view->window() : nullptr;
    evaluate(WindowState { window && window->isFullScreen() });
}

bool WorkspaceController::isTenant(const QUrl &url) const
{
    const auto tenantOrigin = m_loader.tenantOrigin();
    if (url.isEmpty() || !tenantOrigin)
        return false;
    return originOf(url.toString(QUrl::FullyEncoded)) == tenantOrigin;
}

void WorkspaceController::goBack()
{
    if (!ready() || !m_page)
        return;
    auto *history = m_page->history();
    if (history->canGoBack() && isTenant(history->backItem().url()))
        history->back();
}

void WorkspaceController::goForward()
{
    if (!ready() || !m_page)
        return;
    auto *history = m_page->history();
    if (history->canGoForward() && isTenant(history->forwardItem().url()))
        history->forward();
}

bool WorkspaceController::canGoBack() const
{
    if (!m_page)
        return false;
    auto *history = m_page->history();
    return history->canGoBack() && isTenant(history->backItem().url());
}

bool WorkspaceController::canGoForward() const
{
    if (!m_page)
        return false;
    auto *history = m_page->history();
    return history->canGoForward() && isTenant(history->forwardItem().url());
}

void WorkspaceController::setZoomFactor(double factor)
{
    m_zoomFactor = factor;
    if (m_page)
        m_page->setZoomFactor(factor);
}

void WorkspaceController::followView()
{
    connect(m_view, &QWebEngineView::urlChanged, this, &Workspace::urlChanged);
    // Every finished load, on whichever page the view shows: a new page (sign-out, crash) and a
    // new document (reload, store switch) may come back at 100 %.
    connect(m_view, &QWebEngineView::loadFinished, this, [this] { setZoomFactor(m_zoomFactor); });
    setZoomFactor(m_zoomFactor);
}

std::optional<QString> WorkspaceController::currentLink() const
{
    if (!ready() || !m_page)
        return std::nullopt;
    const auto url = m_page->url();
    if (!isTenant(url))
        return std::nullopt;
    // Decoded: the link encodes its values itself.
    const auto path = spaPath(url.path(QUrl::FullyDecoded),
                              url.hasQuery() ? std::optional<QString>(url.query(QUrl::FullyDecoded)) : std::nullopt);
    if (!path)
        return std::nullopt;
    const auto me = m_services.session->me();
    return appLinkURL(*path, me ? std::optional<qint64>(me->store.storeId) : std::nullopt);
}

} // namespace brenvox

#include "WorkspaceController.moc"
