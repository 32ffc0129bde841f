/*
 * Drives the signed-in workspace in an embedded web page. It builds the view and page on first
 * use, asks the session's API for a web handoff, posts the handoff code to the tenant and waits
 * for the page's "ready" bridge message within a time limit. Failures pass through the attempt
 * state from nextAttempt, an offline or error overlay and a retry timer whose delays grow. A
 * generation counter, raised by reset(), lets every running task (handoff, store switch, pending
 * target) see that its user has gone and drop its result. Bridge messages count only after the
 * handoff's main frame commits and only from the tenant origin, and host messages go back to the
 * page as scripts.
 */
#include "WebSession.h"

#include "AppLink.h"
#include "HandoffError.h"
#include "LauncherBadge.h"
#include "LoadPolicy.h"
#include "NetworkMonitor.h"
#include "Session.h"
#include "SystemOpener.h"
#include "UserContentController.h"
#include "WebProfiles.h"
#include "WindowChrome.h"
#include "WorkspaceNotifier.h"
#include "WorkspacePopups.h"
#include "WorkspaceScripts.h"
#include "WorkspaceWebView.h"

#include <QCoro/QCoroSignal>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineHistoryItem>
#include <QWebEngineHttpRequest>
#include <QWebEngineNewWindowRequest>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace detail {

// Resumes a waiting task once: when the page answers a script, when the page is gone (its
// pending callbacks are then never run) or after a time limit.
class ScriptWaiter : public QObject
{
    Q_OBJECT

public:
    // Parented to the caller, so it cannot outlive it. Three things can end the wait: the page's
    // destruction, a 10 second single-shot timer, or a call to finish() from the script callback.
    ScriptWaiter(QObject *parent, QWebEnginePage *page)
        : QObject(parent)
    {
        connect(page, &QObject::destroyed, this, &ScriptWaiter::finish);
        QTimer::singleShot(std::chrono::seconds(10), this, &ScriptWaiter::finish);
    }

    void finish()
    {
        // Whichever trigger comes first emits finished(). Any later trigger returns here, so the
        // waiting task is never resumed twice.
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

// Merges several lambdas into one visitor, so std::visit in handle() can take one lambda per
// message type.
template<class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Deduction guide, so that Overloaded { ... } takes its base types from the lambdas given.
template<class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// User-facing texts for the overlays and alerts set below.
const auto kHandoffMalformed = u"交接網址格式不正確"_s;
const auto kReadyTimedOut = u"工作區載入逾時，請重新載入。"_s;
const auto kHandoffFailed = u"無法進入工作區，請重新載入。"_s;
const auto kExpired = u"登入狀態已失效，請重新載入。"_s;
const auto kCannotSwitch = u"無法切換公司"_s;
const auto kCannotOpen = u"無法開啟頁面"_s;

// For example, status 503 puts "HTTP 503" inside the sentence.
QString serverErrorText(int status)
{
    return u"伺服器錯誤（HTTP "_s + QString::number(status) + u"），請稍後重新載入。"_s;
}

// Rethrows the error to test its type. Only an APIError with status 401 gives true, and any other
// exception type gives false.
bool isUnauthorized(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.status == 401;
    } catch (...) {
    }
    return false;
}

// Only an APIError's own message reaches the user, and every other exception maps to the generic
// text below.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message;
    } catch (...) {
        // Anything else carries a programmer's English text, never one for users.
    }
    return u"發生未知的錯誤。"_s;
}

} // namespace

// Percent-encodes the code, so '&' or '=' inside it cannot split the form field. For example, a&b
// becomes code=a%26b.
QByteArray handoffFormBody(const QString &code)
{
    return "code=" + QUrl::toPercentEncoding(code);
}

// Connection and DNS failures share one text. Any other domain shows the engine's numeric code so
// it can be reported.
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

// The bridge shim and its message handler are registered on the content controller before any page
// exists. Every page that makePage() creates uses that controller, so each one gets them.
WebSession::WebSession(WebSessionServices services, WebSessionTiming timing, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_timing(timing)
    , m_content(std::make_unique<UserContentController>())
{
    // Only the session and the profiles are required. Every other service is checked for null
    // where it is used.
    Q_ASSERT(m_services.session && m_services.profiles);
    m_readyTimer.setSingleShot(true);
    m_readyTimer.setTimerType(Qt::PreciseTimer);
    // Single-shot, so one load arms it once. readySteps() and a new start() stop it.
    connect(&m_readyTimer, &QTimer::timeout, this, &WebSession::readyTimedOut);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &WebSession::retryFired);

    m_content->addUserScript(UserScript { reactNativeWebViewShimSource(), ScriptInjectionTime::documentStart, true });
    QPointer<WebSession> self(this);
    // The handler holds only a QPointer. Messages that arrive after destruction, messages from any
    // page other than the current main page, and non-string bodies are all dropped.
    m_content->addScriptMessageHandler(std::make_shared<ScriptRelay>([self](const ScriptMessage &message) {
                                           if (!self || !message.isString() || message.page != self->m_page)
                                               return;
                                           self->receive(message.body.toString(), message.frameInfo.securityOrigin);
                                       }),
                                       QString::fromUtf16(kBridgeHandlerName), ScriptBodies::stringsOnly);

    // Popups read the live state through this lambda, so they always see the current generation,
    // sign-in and tenant origin rather than values captured now.
    m_popups = new WorkspacePopups(
        PopupServices { m_services.opener, m_services.alerts, m_services.dialogs, m_services.trustedCertificates },
        m_content.get(),
        [this] { return WorkspaceState { m_generation, signedIn(), m_tenantOrigin }; }, this);
    if (m_services.downloads)
        m_services.profiles->setDownloadHandler(m_services.downloads);

    // The view and its page come on first use: the first profile starts the web engine on the
    // main thread, which must not delay the first paint of a signed-out start.
    if (m_services.network)
        connect(m_services.network, &NetworkMonitor::reachabilityChanged, this, &WebSession::connectivityChanged);
}

WebSession::~WebSession()
{
    // Popups go first, so their pages are gone before the main page and the profile.
    delete m_popups;
    // The view first when nobody else owns it; the page (our child) follows, both before the
    // profile they use.
    if (m_view && !m_view->parent())
        delete m_view.data();
    // Clears the delegate, so the page's own teardown cannot call back into this object while it
    // is being destroyed.
    if (m_page)
        m_page->setDelegate(nullptr);
    delete m_page.data();
}

WorkspaceWebView *WebSession::webView() const
{
    // The accessors are const but create the view on first call, hence the const_cast.
    const_cast<WebSession *>(this)->ensureView();
    return m_view;
}

WorkspacePage *WebSession::page() const
{
    const_cast<WebSession *>(this)->ensureView();
    return m_page;
}

bool WebSession::hasView() const
{
    return m_view != nullptr;
}

void WebSession::ensureView()
{
    // m_viewCreated stays true after the first build. A view later destroyed elsewhere, which
    // leaves the QPointer null, is therefore never rebuilt here.
    if (m_view || m_viewCreated)
        return;
    m_viewCreated = true;
    m_view = new WorkspaceWebView;
    m_page = makePage();
    m_view->setPage(m_page);
    // Emitted once, when the lazily built view first exists.
    Q_EMIT viewCreated();
}

WorkspacePage *WebSession::makePage()
{
    // The page is this object's child and uses whichever profile is current. reset() calls this
    // again after renewing the profile.
    auto *page = new WorkspacePage(m_services.profiles->profile(), m_content.get(), this);
    page->setDelegate(this);
    page->setTrustedCertificates(m_services.trustedCertificates);
    page->setDialogPresenter(m_services.dialogs);
    // The window's background shows until the page paints.
    page->setBackgroundColor(Qt::transparent);
    connect(page, &QWebEnginePage::fullScreenRequested, this, &WebSession::onFullScreenRequested);
    return page;
}

bool WebSession::signedIn() const
{
    return m_services.session->phase().is(SessionPhase::Kind::signedIn);
}

void WebSession::onFullScreenRequested(QWebEngineFullScreenRequest request)
{
    // An element in full screen fills the window, so the window goes full screen with it and
    // comes back only if the page put it there.
    request.accept();
    auto *window = m_view ? m_view->window() : nullptr;
    if (!window)
        return;
    if (request.toggleOn()) {
        // Remembers whether this request is what made the window full screen. If the window was
        // already full screen, the page leaving full screen must not shrink it.
        m_fullScreenForPage = !window->isFullScreen();
        if (m_fullScreenForPage)
            window->showFullScreen();
    } else if (m_fullScreenForPage) {
        m_fullScreenForPage = false;
        window->showNormal();
    }
}

void WebSession::leavePageFullScreen()
{
    // The page that took the window into full screen is going and will never give it back.
    if (!m_fullScreenForPage)
        return;
    m_fullScreenForPage = false;
    if (auto *window = m_view ? m_view->window() : nullptr)
        window->showNormal();
}

// ---- Loading --------------------------------------------------------------------------------

void WebSession::start()
{
    // No handoff without a signed-in session. A later sign-in has to call start() again.
    if (!signedIn())
        return;
    // A start during a running handoff is folded into one rerun when that handoff ends, so two
    // handoffs never run in parallel.
    if (m_inFlight) {
        m_rerun = true;
        return;
    }
    ensureView();
    m_inFlight = true;
    setReady(false);
    // The old page's bridge stays shut until the new handoff's main frame commits. The cleared
    // ready flag also keeps targets and host messages waiting.
    m_acceptingMessages = false;
    m_awaitingCommit = false;
    m_attempts.ready = false;
    m_readyTimer.stop();
    // Not awaited. The generation passed in lets the task detect a reset that happens meanwhile.
    handoffTask(m_generation);
}

QCoro::Task<> WebSession::handoffTask(qint64 generation)
{
    QPointer<WebSession> self(this);
    // A new sign-in never meets the previous user's website data.
    if (m_services.profiles->isCleaning()) {
        co_await m_services.profiles->waitForCleanup();
        if (!self)
            co_return;
    }

    std::optional<WebHandoff> handoff;
    std::exception_ptr error;
    try {
        // Any exception is kept in error for classification below, so m_inFlight is always cleared
        // at the end.
        handoff = co_await m_services.session->api().webHandoff();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    std::optional<QString> failure;
    // If reset() raised the generation or the user signed out during the wait, the answer is
    // dropped. The in-flight flag is still cleared below.
    if (generation == m_generation && signedIn()) {
        if (handoff) {
            // The tenant origin is set before the load, so acceptNavigation() and receive() can
            // judge the handoff's pages against it.
            m_tenantOrigin = originOf(handoff->webUrl);
            setOverlay(Overlay::none());
            load(*handoff);
        } else {
            switch (classifyHandoffError(error, m_isConnected)) {
            case HandoffErrorAction::ignore:
                break;
            case HandoffErrorAction::overlayOffline:
                setOverlay(Overlay::offline());
                break;
            case HandoffErrorAction::overlayError:
                setOverlay(Overlay::error(describe(error)));
                break;
            case HandoffErrorAction::countFailure:
                failure = describe(error);
                break;
            }
        }
    }

    m_inFlight = false;
    // A pending rerun wins over counting this failure, because the new start begins its own
    // attempt.
    if (m_rerun) {
        m_rerun = false;
        start();
    } else if (failure) {
        record(AttemptEvent::failure, *failure);
    }
}

void WebSession::load(const WebHandoff &handoff)
{
    // Strict parsing, so a malformed address is rejected here rather than sent to the engine.
    const QUrl url(handoff.handoffUrl, QUrl::StrictMode);
    if (handoff.handoffUrl.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        setOverlay(Overlay::error(kHandoffMalformed));
        return;
    }
    QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setPostData(handoffFormBody(handoff.code));
    // Set before the load, so the next main-frame commit of this page is the one that opens the
    // bridge.
    m_awaitingCommit = true;
    m_page->load(request);
    // The page must report "ready" within readyTimeout of this point, or readyTimedOut() shows an
    // error.
    armReadyTimer();
}

void WebSession::armReadyTimer()
{
    m_readyTimer.start(m_timing.readyTimeout);
}

void WebSession::readyTimedOut()
{
    // Not counted as an attempt: the error overlay and its automatic retry come at once.
    if (!m_ready && m_overlay == Overlay::none() && signedIn())
        setOverlay(Overlay::error(kReadyTimedOut));
}

void WebSession::record(AttemptEvent event, const QString &message)
{
    // nextAttempt decides from the stored attempt state and this event whether to retry, show the
    // error or do nothing.
    const auto step = nextAttempt(m_attempts, event);
    m_attempts = step.state;
    switch (step.action) {
    case AttemptAction::retry:
        start();
        break;
    case AttemptAction::error:
        // An overlay already shown (offline or another error) stays.
        if (m_overlay == Overlay::none())
            setOverlay(Overlay::error(message));
        break;
    case AttemptAction::none:
        break;
    }
}

void WebSession::setOverlay(const Overlay &overlay)
{
    if (overlay == m_overlay)
        return;
    m_overlay = overlay;
    Q_EMIT overlayChanged(m_overlay);
    // Every overlay change restarts the retry schedule: an error arms the timer, and any other
    // overlay cancels it.
    scheduleRetry();
}

void WebSession::setReady(bool ready)
{
    if (ready == m_ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged(m_ready);
}

void WebSession::setRetryAt(std::optional<QDateTime> at)
{
    if (at == m_retryAt)
        return;
    m_retryAt = at;
    Q_EMIT retryAtChanged();
}

void WebSession::scheduleRetry()
{
    m_retryTimer.stop();
    setRetryAt(std::nullopt);
    if (!m_overlay.isError() || !signedIn())
        return;
    // retryDelays must not be empty. The index stops at the last entry; for example, with delays
    // {2s, 5s, 15s} the retries wait 2s, 5s, 15s, 15s and so on.
    const auto delay = m_timing.retryDelays[std::min<size_t>(size_t(m_retryCount), m_timing.retryDelays.size() - 1)];
    ++m_retryCount;
    setRetryAt(QDateTime::currentDateTimeUtc().addMSecs(delay.count()));
    // The generation is noted, so a retry that fires after a reset does nothing.
    m_retryGeneration = m_generation;
    m_retryTimer.start(delay);
}

void WebSession::retryFired()
{
    // Skips stale timers and overlays the user or a later load has already cleared.
    if (m_generation != m_retryGeneration || !m_overlay.isError())
        return;
    setRetryAt(std::nullopt);
    // A timed retry starts a fresh attempt count but keeps m_retryCount, so the next delay grows.
    m_attempts = Attempts::initial();
    setOverlay(Overlay::none());
    start();
}

void WebSession::reloadWorkspace()
{
    if (!signedIn())
        return;
    // A manual reload also resets m_retryCount, so its next automatic retry begins again at the
    // first delay.
    m_attempts = Attempts::initial();
    m_retryCount = 0;
    setOverlay(Overlay::none());
    start();
}

void WebSession::reset()
{
    // Every task holding the previous generation now drops its result.
    ++m_generation;
    m_rerun = false;
    m_readyTimer.stop();
    setReady(false);
    m_acceptingMessages = false;
    m_awaitingCommit = false;

    setOverlay(Overlay::none());
    setSheet(std::nullopt);
    m_tenantOrigin.reset();
    m_attempts = Attempts::initial();
    m_retryCount = 0;
    // A pending or running target belongs to the user who just left.
    m_pendingTarget.reset();
    // A target task of this user may still be running; it finds its generation stale.
    m_openingTarget = false;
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
        // Detached from this object, so only the profiles service decides when the old page goes,
        // together with its profile.
        m_page->setParent(nullptr);
        old.append(m_page.data());
    }
    // Without a view nothing used the old profile; the new page comes with the view.
    if (!m_view && old.isEmpty()) {
        // Nothing used the old profile, so a fresh one is enough without any cleanup.
        m_services.profiles->startFresh();
    } else {
        m_services.profiles->renew(old);
        if (m_view) {
            // The new page sits on the renewed profile and shows blank until the next start().
            m_page = makePage();
            m_view->setPage(m_page);
        }
    }
    // `inFlight` stays: a running handoff finds its generation stale and clears it on its way out.
}

void WebSession::connectivityChanged(bool connected)
{
    const auto previous = m_isConnected;
    m_isConnected = connected;
    if (!signedIn())
        return;
    // Losing the network always shows the offline overlay while signed in. Regaining it restarts
    // only from that overlay.
    if (!connected) {
        setOverlay(Overlay::offline());
        return;
    }
    // Only a return of the network, never the first report.
    if (previous == false && m_overlay == Overlay::offline())
        start();
}

// ---- What the page reports ------------------------------------------------------------------

bool WebSession::acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                                  bool isMainFrame)
{
    Q_UNUSED(type);
    // Navigations of other pages, or with an empty address, are refused here.
    if (page != m_page || url.isEmpty())
        return false;
    // The decision looks at the fully encoded address, the frame kind and the tenant origin.
    switch (loadDecision(url.toString(QUrl::FullyEncoded), isMainFrame, m_tenantOrigin)) {
    case LoadDecision::allow:
        return true;
    case LoadDecision::browser:
    case LoadDecision::system:
        // Refused in the page and handed to the system opener instead.
        openWithSystem(url);
        return false;
    case LoadDecision::block:
        return false;
    case LoadDecision::handoffFailed:
        if (isMainFrame && signedIn()) {
            // Not inside the engine's callback: record() may start a new load. A sign-out in
            // between must not leave a failure counted for the next user.
            QMetaObject::invokeMethod(
                this,
                [this, generation = m_generation] {
                    // Checked again when the queued call runs, since a sign-out or reset may have
                    // happened in between.
                    if (generation == m_generation && signedIn())
                        record(AttemptEvent::failure, kHandoffFailed);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    return false;
}

void WebSession::newWindowRequested(WorkspacePage *page, QWebEngineNewWindowRequest &request)
{
    if (page != m_page)
        return;
    const auto url = request.requestedUrl();
    // A new window counts as a main-frame load. Every allowed kind goes through open(), and block
    // and handoffFailed drop the request.
    switch (loadDecision(url.toString(QUrl::FullyEncoded), true, m_tenantOrigin)) {
    case LoadDecision::allow:
    case LoadDecision::browser:
    case LoadDecision::system:
        open(url.toString(QUrl::FullyEncoded));
        break;
    case LoadDecision::block:
    case LoadDecision::handoffFailed:
        break;
    }
}

void WebSession::mainFrameCommitted(WorkspacePage *page, const QString &origin)
{
    Q_UNUSED(origin);
    // Only the first commit after load() opens the bridge. Later navigations leave it as it is.
    if (page != m_page || !m_awaitingCommit)
        return;
    m_awaitingCommit = false;
    m_acceptingMessages = true;
}

void WebSession::mainFrameHttpStatus(WorkspacePage *page, int status, const QUrl &url)
{
    Q_UNUSED(url);
    // The page still loads underneath the overlay; statuses below 500 are the page's business.
    if (page == m_page && status >= 500 && signedIn())
        setOverlay(Overlay::error(serverErrorText(status)));
}

void WebSession::loadFailed(WorkspacePage *page, const LoadFailure &failure)
{
    if (page != m_page || !signedIn())
        return;
    // An offline network explains the failure better than the engine's error code.
    if (m_isConnected == false)
        setOverlay(Overlay::offline());
    else
        setOverlay(Overlay::error(loadFailureDescription(failure)));
}

void WebSession::renderProcessTerminated(WorkspacePage *page)
{
    // The page's state is gone: a fresh handoff. The failure count stays.
    if (page == m_page)
        QMetaObject::invokeMethod(this, &WebSession::start, Qt::QueuedConnection);
}

// ---- Bridge messages ------------------------------------------------------------------------

void WebSession::receive(const QString &text, const QString &origin)
{
    // Messages arriving before the handoff commits, or after sign-out, are ignored.
    if (!m_acceptingMessages || !signedIn())
        return;
    // Only main frames reach the handler; the origin is the sending document's own.
    if (!m_tenantOrigin || !isFromOrigin(origin, m_tenantOrigin))
        return;
    // Text that does not parse into a known message is dropped silently.
    const auto message = parseNativeMessage(text);
    if (message)
        handle(*message);
}

void WebSession::handle(const NativeMessage &message)
{
    std::visit(Overloaded {
                   [this](const StorePick &m) {
                       setSheet(Sheet::stores);
                       // Kept for switchStore(), which uses it when the switch message carries no
                       // path of its own.
                       m_storePickPath = m.path;
                   },
                   [this](const StoreSwitch &m) { switchStore(m.storeId, m.path); },
                   [this](const Open &m) { open(m.url); },
                   [this](const Sound &m) {
                       if (m_services.notifier)
                           m_services.notifier->playSound(m.kind);
                   },
                   [this](const NotificationOpen &m) {
                       // Replaces any earlier target. It opens at once if the page is ready,
                       // otherwise at the next readySteps().
                       m_pendingTarget = Target { m.storeId, m.path, std::nullopt, false };
                       openPendingTarget();
                   },
                   [this](const BadgeSet &m) { setBadge(m.count); },
                   [this](const NotificationShow &m) {
                       if (m_services.notifier)
                           m_services.notifier->show(m.notification);
                   },
                   [this](const NotificationClear &m) {
                       if (m_services.notifier && m_services.notifier->hasCenter())
                           m_services.notifier->removeDelivered(notificationIdentifier(m.id));
                   },
                   [this](const NavSet &m) { setNavItems(m.entries); },
                   [this](const Ready &) { readySteps(); },
                   [this](const AuthExpired &) { record(AttemptEvent::expired, kExpired); },
                   [this](const AuthLogout &) { logoutFromPage(); },
                   [this](const AppSettings &) { setSheet(Sheet::settings); },
                   [](const Haptic &) {},
                   [this](const WindowDrag &) { m_view->dragWindow(); },
                   [this](const WindowZoom &) {
                       // Zooms only when the view sits inside a separate top-level window.
                       if (auto *window = m_view->window(); window && window != m_view)
                           WindowChrome::zoom(window);
                   },
               },
               message);
}

void WebSession::readySteps()
{
    // Only the new attempt state is used. The action from nextAttempt is not needed here.
    m_attempts = nextAttempt(m_attempts, AttemptEvent::ready).state;
    setReady(true);
    m_retryCount = 0;
    m_readyTimer.stop();
    // An offline overlay stays until the network returns. Any other overlay, including a pending
    // retry, is cleared.
    if (m_overlay.kind != Overlay::Kind::offline)
        setOverlay(Overlay::none());
    sendWindowState();
    // A target that arrived before the page was ready opens now.
    openPendingTarget();
}

QCoro::Task<> WebSession::logoutFromPage()
{
    co_await m_services.session->logout();
}

void WebSession::setSheet(std::optional<Sheet> sheet)
{
    const bool changed = sheet != m_sheet;
    m_sheet = sheet;
    // The remembered pick path belongs only to the store sheet, so any other sheet or none drops
    // it.
    if (sheet != Sheet::stores)
        m_storePickPath.reset();
    if (changed)
        Q_EMIT sheetChanged();
}

void WebSession::setBadge(qint64 count)
{
    // For example, -3 becomes 0 and 2^40 becomes INT_MAX. The badge service receives the value
    // even when it is unchanged.
    const int clamped = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    if (m_services.badge)
        m_services.badge->setCount(clamped);
    if (clamped == m_badgeCount)
        return;
    m_badgeCount = clamped;
    Q_EMIT badgeCountChanged(m_badgeCount);
}

void WebSession::setNavItems(const QList<NavEntry> &items)
{
    if (items == m_navItems)
        return;
    m_navItems = items;
    Q_EMIT navItemsChanged();
}

void WebSession::open(const QString &address)
{
    // Popups decide, for the current main page, whether and where the address opens.
    m_popups->open(m_page, address);
}

QList<ViewerWindow *> WebSession::viewers() const
{
    return m_popups->viewers();
}

void WebSession::openWithSystem(const QUrl &url)
{
    // Queued, so the system opener never runs inside the engine's navigation callback.
    if (!m_services.opener)
        return;
    // Never from inside the engine's navigation callback.
    QMetaObject::invokeMethod(
        this, [this, url] { m_services.opener->open(url); }, Qt::QueuedConnection);
}

// ---- Store switches and targets -------------------------------------------------------------

QCoro::Task<> WebSession::switchStore(qint64 storeId, std::optional<QString> returnPath)
{
    QPointer<WebSession> self(this);
    // The generation at the start tells later whether a sign-out overtook this switch.
    const auto started = m_generation;
    // A path in the message wins over the one remembered from the store sheet.
    const auto path = returnPath ? returnPath : m_storePickPath;

    std::optional<Me> me;
    std::exception_ptr error;
    try {
        me = co_await m_services.session->api().switchStore(storeId);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    if (me) {
        // The answer of a switch that a sign-out overtook belongs to nobody.
        if (started == m_generation) {
            m_services.session->setMe(me);
            setSheet(std::nullopt);
            m_attempts = Attempts::initial();
            // start() clears ready, so the target set next waits for the new store's "ready"
            // before it opens.
            start();
            if (path)
                m_pendingTarget = Target { storeId, *path, std::nullopt, true };
        }
        co_return;
    }
    // A lost sign-in is the session's to report.
    if (isUnauthorized(error) || started != m_generation)
        co_return;
    // The alert service is optional. Without it a failed switch passes silently.
    if (m_services.alerts)
        m_services.alerts->showAlert(kCannotSwitch, describe(error));
}

void WebSession::openTarget(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId)
{
    if (!signedIn())
        return;
    // A newer request replaces any pending target.
    m_pendingTarget = Target { storeId, path, notificationId, false };
    openPendingTarget();
}

void WebSession::openPendingTarget()
{
    // One target task at a time, and only on a ready page.
    if (!m_ready || m_openingTarget || !m_pendingTarget)
        return;
    m_openingTarget = true;
    runPendingTarget(*m_pendingTarget, m_generation);
}

QCoro::Task<> WebSession::runPendingTarget(Target target, qint64 started)
{
    QPointer<WebSession> self(this);
    co_await handleTarget(target, started);
    // After a reset the flag belongs to the next user's tasks.
    if (!self || started != m_generation)
        co_return;
    // Reached only when the generation is unchanged, so a reset's cleared flag is never
    // overwritten.
    m_openingTarget = false;
    // A newer target arrived meanwhile: the newest wins.
    if (m_pendingTarget && *m_pendingTarget != target)
        openPendingTarget();
}

QCoro::Task<> WebSession::handleTarget(Target target, qint64 started)
{
    QPointer<WebSession> self(this);
    // Asks for the current user first, so the target's store can be compared with the active one.
    const auto me = co_await m_services.session->refreshMe();
    if (!self)
        co_return;
    // Gives up if the user left, the target was replaced or cleared, or the page is no longer
    // ready.
    if (started != m_generation || !signedIn() || !me || !m_pendingTarget || *m_pendingTarget != target || !m_ready)
        co_return;

    // A target without a store, or for the active store, navigates directly.
    if (!target.storeId || *target.storeId == me->store.storeId) {
        m_pendingTarget.reset();
        // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
        const HostMessage message = Navigate { target.path, target.notificationId };
        co_await evaluateAndWait(message);
        co_return;
    }

    // Another store: one switch per target; if the store still differs afterwards, give up.
    if (target.switched) {
        // The single switch already happened and the store still differs, so the target is
        // dropped.
        m_pendingTarget.reset();
        co_return;
    }
    // Marks the stored target, not the local copy. The two then differ, so runPendingTarget() runs
    // it once more after the new store's "ready".
    m_pendingTarget->switched = true;

    std::optional<Me> switched;
    std::exception_ptr error;
    try {
        switched = co_await m_services.session->api().switchStore(*target.storeId);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (switched) {
        // The target stays pending, marked switched; the new store's "ready" opens it.
        if (started == m_generation) {
            m_services.session->setMe(switched);
            m_attempts = Attempts::initial();
            start();
        }
        co_return;
    }
    if (isUnauthorized(error) || started != m_generation)
        co_return;
    // Cleared only while the pending target still names this store, so a newer target for another
    // store survives.
    if (m_pendingTarget && m_pendingTarget->storeId == target.storeId)
        m_pendingTarget.reset();
    if (m_services.alerts)
        m_services.alerts->showAlert(kCannotOpen, describe(error));
}

// ---- Host messages, history, links ----------------------------------------------------------

void WebSession::evaluate(const HostMessage &message)
{
    // Fire and forget, with no result read. Without a page, nothing happens.
    if (m_page)
        m_page->runJavaScript(hostMessageScript(message));
}

QCoro::Task<> WebSession::evaluateAndWait(const HostMessage &message)
{
    if (!m_page)
        co_return;
    // The waiter lets the task resume when the script answers, when the page goes or after 10
    // seconds, whichever comes first.
    QPointer<detail::ScriptWaiter> waiter = new detail::ScriptWaiter(this, m_page);
    m_page->runJavaScript(hostMessageScript(message), [waiter](const QVariant &) {
        if (waiter)
            waiter->finish();
    });
    if (waiter)
        co_await qCoro(waiter.data(), &detail::ScriptWaiter::finished);
}

void WebSession::navigate(const QString &path)
{
    // Before "ready" the page's bridge cannot take host messages, so the request is dropped.
    if (signedIn() && m_ready)
        evaluate(Navigate { path, std::nullopt });
}

void WebSession::openPalette()
{
    if (signedIn() && m_ready)
        evaluate(PaletteOpen {});
}

void WebSession::sendWindowState()
{
    if (!signedIn() || !m_ready)
        return;
    auto *window = m_view ? m_view->window() : nullptr;
    // Reports whether the enclosing window is in full screen. It reports false when there is no
    // view or no window.
    evaluate(WindowState { window && window->isFullScreen() });
}

bool WebSession::isTenant(const QUrl &url) const
{
    if (url.isEmpty() || !m_tenantOrigin)
        return false;
    // Compared as origins, so only scheme, host and port must match the tenant.
    return originOf(url.toString(QUrl::FullyEncoded)) == m_tenantOrigin;
}

void WebSession::goBack()
{
    if (!m_ready || !m_page)
        return;
    auto *history = m_page->history();
    // Moves back only to tenant pages, never to an address outside the workspace.
    if (history->canGoBack() && isTenant(history->backItem().url()))
        history->back();
}

void WebSession::goForward()
{
    if (!m_ready || !m_page)
        return;
    auto *history = m_page->history();
    if (history->canGoForward() && isTenant(history->forwardItem().url()))
        history->forward();
}

std::optional<QString> WebSession::currentLink() const
{
    // No link while the page is not ready or shows a page outside the tenant.
    if (!m_ready || !m_page)
        return std::nullopt;
    const auto url = m_page->url();
    if (!isTenant(url))
        return std::nullopt;
    // Decoded: the link encodes its values itself.
    const auto path = spaPath(url.path(QUrl::FullyDecoded),
                              url.hasQuery() ? std::optional<QString>(url.query(QUrl::FullyDecoded)) : std::nullopt);
    // A path that spaPath cannot map gives no link.
    if (!path)
        return std::nullopt;
    const auto me = m_services.session->me();
    // The active store goes into the link when the current user record is known.
    return appLinkURL(*path, me ? std::optional<qint64>(me->store.storeId) : std::nullopt);
}

} // namespace brenvox

#include "WebSession.moc"
