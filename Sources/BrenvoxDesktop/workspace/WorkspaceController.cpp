#include "workspace/WorkspaceController.h"

#include "AppLink.h"
#include "HandoffError.h"
#include "LoadPolicy.h"
#include "platform/LauncherBadge.h"
#include "platform/NetworkMonitor.h"
#include "platform/SystemOpener.h"
#include "session/Session.h"
#include "shell/WindowChrome.h"
#include "workspace/UserContentController.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspaceNotifier.h"
#include "workspace/WorkspacePopups.h"
#include "workspace/WorkspaceScripts.h"
#include "workspace/WorkspaceWebView.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineHistoryItem>
#include <QWebEngineHttpRequest>
#include <QWebEngineScript>

using namespace Qt::StringLiterals;

namespace brenvox {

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

namespace {

// Off unless QT_LOGGING_RULES turns it on: one line per change of the load cycle or the overlay,
// and every message refused. Never a token, a handoff code or a message's text.
Q_LOGGING_CATEGORY(lcWorkspace, "brenvox.workspace", QtFatalMsg)

const auto kHandoffMalformed = u"交接網址格式不正確"_s;
const auto kReadyTimedOut = u"工作區載入逾時，請重新載入。"_s;
const auto kHandoffFailed = u"無法進入工作區，請重新載入。"_s;
const auto kExpired = u"登入狀態已失效，請重新載入。"_s;
const auto kPageCrashed = u"工作區意外停止，請重新載入。"_s;

QString serverErrorText(int status)
{
    return u"伺服器錯誤（HTTP "_s + QString::number(status) + u"），請稍後重新載入。"_s;
}

} // namespace

QByteArray handoffFormBody(const QString &code)
{
    return "code=" + QUrl::toPercentEncoding(code);
}

QString loadFailureDescription(const LoadFailure &failure)
{
    switch (failure.domain) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return u"無法連線到伺服器，請檢查網路連線。"_s;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return u"伺服器的安全憑證無法驗證。"_s;
    default:
        return u"無法載入工作區（錯誤 "_s + QString::number(failure.code) + u"）。"_s;
    }
}

WorkspaceController::WorkspaceController(WorkspaceServices services, WorkspaceTiming timing, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_timing(timing)
    , m_content(std::make_unique<UserContentController>())
    , m_retry(timing.retryDelays)
    , m_targets(m_services.session, m_services.alerts, this)
{
    Q_ASSERT(m_services.session && m_services.profiles);
    m_readyTimer.setSingleShot(true);
    m_readyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_readyTimer, &QTimer::timeout, this, &WorkspaceController::readyTimedOut);
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &WorkspaceController::pageSettled);
    connect(&m_retry, &RetrySchedule::retryAtChanged, this, &WorkspaceController::retryAtChanged);
    connect(&m_retry, &RetrySchedule::due, this, &WorkspaceController::retryFired);

    m_content->addUserScript(UserScript { reactNativeWebViewShimSource(), ScriptInjectionTime::documentStart, true });
    QPointer<WorkspaceController> self(this);
    m_content->addScriptMessageHandler(std::make_shared<ScriptRelay>([self](const ScriptMessage &message) {
                                           if (!self || !message.isString() || message.page != self->m_page)
                                               return;
                                           self->receive(message.body.toString(), message.frameInfo.securityOrigin);
                                       }),
                                       QString::fromUtf16(kBridgeHandlerName), ScriptBodies::stringsOnly);
    connect(m_content.get(), &UserContentController::documentCreated, this, &WorkspaceController::onDocumentCreated);

    m_popups = new WorkspacePopups(
        PopupServices { m_services.opener, m_services.alerts, m_services.dialogs, m_services.trustedCertificates },
        m_content.get(),
        [this] {
            return WorkspaceState { generation(), signedIn(), m_tenantOrigin };
        },
        this);
    if (m_services.downloads)
        m_services.profiles->setDownloadHandler(m_services.downloads);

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
    connect(page, &QWebEnginePage::fullScreenRequested, this, &WorkspaceController::onFullScreenRequested);
    connect(page, &QWebEnginePage::loadFinished, this, &WorkspaceController::onLoadFinished);
    return page;
}

bool WorkspaceController::signedIn() const
{
    return m_services.session->phase().is(SessionPhase::Kind::signedIn);
}

void WorkspaceController::onFullScreenRequested(QWebEngineFullScreenRequest request)
{
    // An element in full screen fills the window, so the window goes full screen with it and
    // comes back only if the page put it there.
    request.accept();
    auto *window = m_view ? m_view->window() : nullptr;
    if (!window)
        return;
    if (request.toggleOn()) {
        m_fullScreenForPage = !window->isFullScreen();
        if (m_fullScreenForPage)
            window->showFullScreen();
    } else if (m_fullScreenForPage) {
        m_fullScreenForPage = false;
        window->showNormal();
    }
}

void WorkspaceController::leavePageFullScreen()
{
    // The page that took the window into full screen is going and will never give it back.
    if (!m_fullScreenForPage)
        return;
    m_fullScreenForPage = false;
    if (auto *window = m_view ? m_view->window() : nullptr)
        window->showNormal();
}

// ---- Loading --------------------------------------------------------------------------------

void WorkspaceController::start()
{
    step(LoadEvent::start);
}

void WorkspaceController::step(LoadEvent event, const QString &message, quint64 document)
{
    const bool wasReady = ready();
    const LoadStep next = nextLoad(m_cycle, event, signedIn(), document);
    if (next.cycle != m_cycle || next.action != LoadAction::none)
        qCDebug(lcWorkspace).nospace() << loadEventName(event) << ": " << loadStageName(m_cycle.stage) << " -> "
                                       << loadStageName(next.cycle.stage) << ", " << loadActionName(next.action)
                                       << ", load " << next.cycle.load << ", in a row " << next.cycle.handoffsInARow
                                       << (next.cycle.rerun ? ", rerun" : "");
    m_cycle = next.cycle;
    if (m_cycle.stage != LoadStage::awaitingCommit && m_cycle.stage != LoadStage::awaitingReady)
        m_readyTimer.stop();
    if (m_cycle.stage != LoadStage::ready)
        m_settleTimer.stop();
    if (ready() != wasReady)
        Q_EMIT readyChanged(ready());

    switch (next.action) {
    case LoadAction::none:
        break;
    case LoadAction::fetchHandoff:
        // The handoff request goes out first: the network works on it while the web engine starts
        // for the view (the first view starts the engine, which takes a while).
        handoffTask(m_epoch.ticket());
        ensureView();
        break;
    case LoadAction::showError:
        // An overlay already shown (offline or another error) stays.
        if (m_overlay == Overlay::none())
            cover(Overlay::error(message));
        break;
    case LoadAction::readySteps:
        readySteps();
        break;
    }
}

QCoro::Task<> WorkspaceController::handoffTask(SignInEpoch::Ticket ticket)
{
    // A new sign-in never meets the previous user's website data.
    if (m_services.profiles->isCleaning()) {
        co_await m_services.profiles->waitForCleanup();
        if (ticket.ownerGone())
            co_return;
    }

    std::optional<WebHandoff> handoff;
    std::exception_ptr error;
    try {
        handoff = co_await m_services.session->api().webHandoff();
    } catch (...) {
        error = std::current_exception();
    }
    if (ticket.ownerGone())
        co_return;

    std::optional<QString> failure;
    if (ticket.isCurrent() && signedIn()) {
        if (handoff) {
            m_tenantOrigin = originOf(handoff->webUrl);
            cover(Overlay::none());
            load(*handoff);
        } else {
            switch (classifyHandoffError(error, m_isConnected)) {
            case HandoffErrorAction::ignore:
                break;
            case HandoffErrorAction::overlayOffline:
                cover(Overlay::offline());
                break;
            case HandoffErrorAction::overlayError:
                cover(Overlay::error(apiErrorMessage(error)));
                break;
            case HandoffErrorAction::countFailure:
                failure = apiErrorMessage(error);
                break;
            }
        }
    }

    // A start that came meanwhile asks for the next handoff here.
    step(failure ? LoadEvent::handoffFailed : LoadEvent::handoffEnded, failure.value_or(QString()));
}

void WorkspaceController::load(const WebHandoff &handoff)
{
    const QUrl url(handoff.handoffUrl, QUrl::StrictMode);
    if (handoff.handoffUrl.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        cover(Overlay::error(kHandoffMalformed));
        return;
    }
    QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setPostData(handoffFormBody(handoff.code));
    step(LoadEvent::loaded);
    m_content->markDocuments(m_page, m_cycle.load);
    m_page->load(request);
    armReadyTimer();
}

void WorkspaceController::onLoadFinished(bool ok)
{
    // A renderer started for a load right after the last one died can come up without our
    // scripts (seen here about once in twenty such loads): the document then never announces
    // itself and nothing it posts is heard. Ask the page itself whether the bridge is there.
    if (!ok || m_cycle.stage != LoadStage::awaitingCommit || !m_page)
        return;
    m_page->runJavaScript(
        u"typeof window.webkit"_s, QWebEngineScript::MainWorld,
        [this, page = QPointer(m_page), load = m_cycle.load, ticket = m_epoch.ticket()](const QVariant &answer) {
            if (!ticket.isCurrent() || page != m_page || m_cycle.load != load
                || m_cycle.stage != LoadStage::awaitingCommit || answer.toString() == u"object"_s)
                return;
            qCDebug(lcWorkspace) << "the loaded page has no bridge";
            step(LoadEvent::crashed, kPageCrashed);
        });
}

void WorkspaceController::armReadyTimer()
{
    m_readyTimer.start(m_timing.readyTimeout);
}

void WorkspaceController::readyTimedOut()
{
    // Not counted as an attempt: the error overlay and its automatic retry come at once.
    if (!ready() && m_overlay == Overlay::none() && signedIn())
        cover(Overlay::error(kReadyTimedOut));
}

void WorkspaceController::pageSettled()
{
    // Retries start over only for a page that kept working, not for one that fails right after
    // every "ready".
    step(LoadEvent::settled);
    if (ready())
        m_retry.resetCount();
}

void WorkspaceController::cover(const Overlay &overlay)
{
    if (overlay == m_overlay)
        return;
    setOverlay(overlay);
    if (overlay.isError() && signedIn())
        m_retry.arm();
    else
        m_retry.cancel();
}

void WorkspaceController::setOverlay(const Overlay &overlay)
{
    qCDebug(lcWorkspace) << "overlay" << int(overlay.kind) << overlay.text;
    m_overlay = overlay;
    Q_EMIT overlayChanged(m_overlay);
}

void WorkspaceController::retryFired()
{
    // A sign-out clears the overlay, which cancels the retry; this is only a safeguard.
    if (!m_overlay.isError())
        return;
    cover(Overlay::none());
    step(LoadEvent::startAfresh);
}

void WorkspaceController::reloadWorkspace()
{
    if (!signedIn())
        return;
    m_retry.resetCount();
    cover(Overlay::none());
    step(LoadEvent::startAfresh);
}

void WorkspaceController::reset()
{
    m_epoch.advance();
    step(LoadEvent::reset);

    cover(Overlay::none());
    setSheet(std::nullopt);
    m_tenantOrigin.reset();
    m_retry.resetCount();
    // A target task of this user may still be running; its ticket is overtaken.
    m_targets.reset();
    setNavItems({});
    setBadge(0);

    if (m_services.notifier)
        m_services.notifier->removeAllDelivered();
    leavePageFullScreen();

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
    const auto previous = m_isConnected;
    m_isConnected = connected;
    if (!signedIn())
        return;
    if (!connected) {
        cover(Overlay::offline());
        return;
    }
    // Only a return of the network, never the first report.
    if (previous == false && m_overlay == Overlay::offline())
        start();
}

// ---- What the page reports ------------------------------------------------------------------

bool WorkspaceController::acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                                           bool isMainFrame)
{
    if (page != m_page || url.isEmpty())
        return false;
    const auto decision = loadDecision(url.toString(QUrl::FullyEncoded), isMainFrame, m_tenantOrigin);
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
            && m_cycle.stage == LoadStage::awaitingCommit && decision == LoadDecision::browser;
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
        if (isMainFrame && signedIn()) {
            // Not inside the engine's callback: the failure may start a new load. A sign-out in
            // between must not leave a failure counted for the next user.
            QMetaObject::invokeMethod(
                this,
                [this, ticket = m_epoch.ticket()] {
                    if (ticket.isCurrent())
                        step(LoadEvent::failure, kHandoffFailed);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    return false;
}

void WorkspaceController::newWindowRequested(WorkspacePage *page, const QUrl &url)
{
    if (page != m_page)
        return;
    switch (loadDecision(url.toString(QUrl::FullyEncoded), true, m_tenantOrigin)) {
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
        step(LoadEvent::committed, {}, load);
}

void WorkspaceController::mainFrameHttpStatus(WorkspacePage *page, int status, const QUrl &url)
{
    Q_UNUSED(url);
    // The page still loads underneath the overlay; statuses below 500 are the page's business.
    if (page == m_page && status >= 500 && signedIn())
        cover(Overlay::error(serverErrorText(status)));
}

void WorkspaceController::loadFailed(WorkspacePage *page, const LoadFailure &failure)
{
    if (page != m_page || !signedIn())
        return;
    if (m_isConnected == false)
        cover(Overlay::offline());
    else
        cover(Overlay::error(loadFailureDescription(failure)));
}

void WorkspaceController::renderProcessTerminated(WorkspacePage *page)
{
    // The page's state is gone: a fresh handoff, unless the last ones ended the same way.
    qCDebug(lcWorkspace) << "renderer ended" << (page == m_page ? "(the workspace's)" : "(an old page's)");
    if (page == m_page)
        QMetaObject::invokeMethod(
            this, [this] { step(LoadEvent::crashed, kPageCrashed); }, Qt::QueuedConnection);
}

// ---- Bridge messages ------------------------------------------------------------------------

void WorkspaceController::receive(const QString &text, const QString &origin)
{
    if (!signedIn())
        return;
    // Only main frames reach the handler; the origin is the sending document's own.
    if (!m_tenantOrigin || !isFromOrigin(origin, m_tenantOrigin)) {
        qCDebug(lcWorkspace) << "message refused from another origin";
        return;
    }
    const auto message = parseNativeMessage(text);
    if (!message)
        return;
    // Until the next load commits, the document on screen is the one that was there before it:
    // it still polls and posts, and once replaced it takes what it posted as delivered. Its
    // orders are this user's and must not be lost; anything that steers the workspace waits for
    // the new document.
    const bool delivery = std::holds_alternative<NotificationShow>(*message) || std::holds_alternative<Sound>(*message);
    if (!m_cycle.acceptsMessages() && !delivery) {
        qCDebug(lcWorkspace) << "message refused in stage" << loadStageName(m_cycle.stage);
        return;
    }
    handle(*message);
}

void WorkspaceController::handle(const NativeMessage &message)
{
    std::visit([this](const auto &m) { handle(m); }, message);
}

void WorkspaceController::handle(const StorePick &message)
{
    setSheet(Sheet::stores);
    m_storePickPath = message.path;
}

void WorkspaceController::handle(const StoreSwitch &message)
{
    switchStore(message.storeId, message.path);
}

void WorkspaceController::handle(const Open &message)
{
    open(message.url);
}

void WorkspaceController::handle(const Sound &message)
{
    if (m_services.notifier)
        m_services.notifier->playSound(message.kind);
}

void WorkspaceController::handle(const NotificationOpen &message)
{
    m_targets.open(WorkspaceTarget { message.storeId, message.path, std::nullopt, false });
}

void WorkspaceController::handle(const BadgeSet &message)
{
    setBadge(message.count);
}

void WorkspaceController::handle(const NotificationShow &message)
{
    qCDebug(lcWorkspace) << "notification:show" << message.notification.id;
    if (m_services.notifier)
        m_services.notifier->show(message.notification);
}

void WorkspaceController::handle(const NotificationClear &message)
{
    if (m_services.notifier && m_services.notifier->hasCenter())
        m_services.notifier->removeDelivered(notificationIdentifier(message.id));
}

void WorkspaceController::handle(const NavSet &message)
{
    setNavItems(message.entries);
}

void WorkspaceController::handle(const Ready &)
{
    step(LoadEvent::ready);
}

void WorkspaceController::handle(const AuthExpired &)
{
    step(LoadEvent::expired, kExpired);
}

void WorkspaceController::handle(const AuthLogout &)
{
    logoutFromPage();
}

void WorkspaceController::handle(const AppSettings &)
{
    setSheet(Sheet::settings);
}

void WorkspaceController::handle(const Haptic &) { }

void WorkspaceController::handle(const WindowDrag &)
{
    m_view->dragWindow();
}

void WorkspaceController::handle(const WindowZoom &)
{
    if (auto *window = m_view->window(); window && window != m_view)
        WindowChrome::zoom(window);
}

void WorkspaceController::readySteps()
{
    m_settleTimer.start(m_timing.readyTimeout);
    if (m_overlay.kind != Overlay::Kind::offline)
        cover(Overlay::none());
    sendWindowState();
    m_targets.openPending();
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

void WorkspaceController::setBadge(qint64 count)
{
    const int clamped = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    if (m_services.badge)
        m_services.badge->setCount(clamped);
    if (clamped == m_badgeCount)
        return;
    m_badgeCount = clamped;
    Q_EMIT badgeCountChanged(m_badgeCount);
}

void WorkspaceController::setNavItems(const QList<NavEntry> &items)
{
    if (items == m_navItems)
        return;
    m_navItems = items;
    Q_EMIT navItemsChanged();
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
    step(LoadEvent::startAfresh);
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
    if (url.isEmpty() || !m_tenantOrigin)
        return false;
    return originOf(url.toString(QUrl::FullyEncoded)) == m_tenantOrigin;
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
