#include "workspace/WorkspaceLoader.h"

#include "HandoffError.h"
#include "LoadPolicy.h"
#include "session/Session.h"
#include "workspace/UserContentController.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspaceLog.h"
#include "workspace/WorkspacePage.h"

#include <QWebEngineHttpRequest>
#include <QWebEngineScript>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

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

WorkspaceLoader::WorkspaceLoader(Session *session, WebProfiles *profiles, UserContentController *content,
                                 LoadHost *host, WorkspaceTiming timing, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_profiles(profiles)
    , m_content(content)
    , m_host(host)
    , m_timing(timing)
    , m_retry(timing.retryDelays)
{
    m_readyTimer.setSingleShot(true);
    m_readyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_readyTimer, &QTimer::timeout, this, &WorkspaceLoader::readyTimedOut);
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &WorkspaceLoader::pageSettled);
    connect(&m_retry, &RetrySchedule::retryAtChanged, this, &WorkspaceLoader::retryAtChanged);
    connect(&m_retry, &RetrySchedule::due, this, &WorkspaceLoader::retryFired);
}

WorkspaceLoader::~WorkspaceLoader() = default;

void WorkspaceLoader::start()
{
    step(LoadEvent::start);
}

void WorkspaceLoader::step(LoadEvent event, const QString &message, quint64 document)
{
    const bool wasReady = ready();
    const LoadStep next = nextLoad(m_cycle, event, m_host->signedIn(), document);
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
        // The page's load makes the web view if the shell has not asked for it by then: the
        // engine's start never holds back the sign-in's first request.
        handoffTask(m_host->signInTicket());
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

QCoro::Task<> WorkspaceLoader::handoffTask(SignInEpoch::Ticket ticket)
{
    // A new sign-in never meets the previous user's website data.
    if (m_profiles->isCleaning()) {
        co_await m_profiles->waitForCleanup();
        if (ticket.ownerGone())
            co_return;
    }

    std::optional<WebHandoff> handoff;
    std::exception_ptr error;
    try {
        handoff = co_await m_session->api().webHandoff();
    } catch (...) {
        error = std::current_exception();
    }
    if (ticket.ownerGone())
        co_return;

    std::optional<QString> failure;
    if (ticket.isCurrent() && m_host->signedIn()) {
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

void WorkspaceLoader::load(const WebHandoff &handoff)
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
    WorkspacePage *page = m_host->pageToLoad();
    m_content->markDocuments(page, m_cycle.load);
    page->load(request);
    m_readyTimer.start(m_timing.readyTimeout);
}

void WorkspaceLoader::loadFinished(bool ok)
{
    // A renderer started for a load right after the last one died can come up without our
    // scripts (seen here about once in twenty such loads): the document then never announces
    // itself and nothing it posts is heard. Ask the page itself whether the bridge is there.
    WorkspacePage *current = m_host->loadPage();
    if (!ok || m_cycle.stage != LoadStage::awaitingCommit || !current)
        return;
    current->runJavaScript(
        u"typeof window.webkit"_s, QWebEngineScript::MainWorld,
        [this, page = QPointer(current), load = m_cycle.load, ticket = m_host->signInTicket()](const QVariant &answer) {
            if (!ticket.isCurrent() || page != m_host->loadPage() || m_cycle.load != load
                || m_cycle.stage != LoadStage::awaitingCommit || answer.toString() == u"object"_s)
                return;
            qCDebug(lcWorkspace) << "the loaded page has no bridge";
            step(LoadEvent::crashed, kPageCrashed);
        });
}

void WorkspaceLoader::readyTimedOut()
{
    // Not counted as an attempt: the error overlay and its automatic retry come at once.
    if (!ready() && m_overlay == Overlay::none() && m_host->signedIn())
        cover(Overlay::error(kReadyTimedOut));
}

void WorkspaceLoader::readySteps()
{
    m_settleTimer.start(m_timing.readyTimeout);
    if (m_overlay.kind != Overlay::Kind::offline)
        cover(Overlay::none());
    m_host->pageBecameReady();
}

void WorkspaceLoader::pageSettled()
{
    // Retries start over only for a page that kept working, not for one that fails right after
    // every "ready".
    step(LoadEvent::settled);
    if (ready())
        m_retry.resetCount();
}

void WorkspaceLoader::cover(const Overlay &overlay)
{
    if (overlay == m_overlay)
        return;
    setOverlay(overlay);
    if (overlay.isError() && m_host->signedIn())
        m_retry.arm();
    else
        m_retry.cancel();
}

void WorkspaceLoader::setOverlay(const Overlay &overlay)
{
    qCDebug(lcWorkspace) << "overlay" << int(overlay.kind) << overlay.text;
    m_overlay = overlay;
    Q_EMIT overlayChanged(m_overlay);
}

void WorkspaceLoader::retryFired()
{
    // A sign-out clears the overlay, which cancels the retry; this is only a safeguard.
    if (!m_overlay.isError())
        return;
    cover(Overlay::none());
    step(LoadEvent::startAfresh);
}

void WorkspaceLoader::reload()
{
    if (!m_host->signedIn())
        return;
    m_retry.resetCount();
    cover(Overlay::none());
    step(LoadEvent::startAfresh);
}

void WorkspaceLoader::reset()
{
    step(LoadEvent::reset);
    cover(Overlay::none());
}

void WorkspaceLoader::forgetTenant()
{
    m_tenantOrigin.reset();
    m_retry.resetCount();
}

void WorkspaceLoader::startAfresh()
{
    step(LoadEvent::startAfresh);
}

void WorkspaceLoader::connectivityChanged(bool connected)
{
    const auto previous = m_isConnected;
    m_isConnected = connected;
    if (!m_host->signedIn())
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

void WorkspaceLoader::committed(quint64 load)
{
    step(LoadEvent::committed, {}, load);
}

void WorkspaceLoader::pageReady()
{
    step(LoadEvent::ready);
}

void WorkspaceLoader::signInExpired()
{
    step(LoadEvent::expired, kExpired);
}

void WorkspaceLoader::handoffRefused()
{
    // Not inside the engine's callback: the failure may start a new load. A sign-out in between
    // must not leave a failure counted for the next user.
    QMetaObject::invokeMethod(
        this,
        [this, ticket = m_host->signInTicket()] {
            if (ticket.isCurrent())
                step(LoadEvent::failure, kHandoffFailed);
        },
        Qt::QueuedConnection);
}

void WorkspaceLoader::mainFrameHttpStatus(int status)
{
    // The page still loads underneath the overlay; statuses below 500 are the page's business.
    if (status >= 500 && m_host->signedIn())
        cover(Overlay::error(serverErrorText(status)));
}

void WorkspaceLoader::loadFailed(const LoadFailure &failure)
{
    if (!m_host->signedIn())
        return;
    if (m_isConnected == false)
        cover(Overlay::offline());
    else
        cover(Overlay::error(loadFailureDescription(failure)));
}

void WorkspaceLoader::renderProcessTerminated()
{
    // The page's state is gone: a fresh handoff, unless the last ones ended the same way.
    QMetaObject::invokeMethod(
        this, [this] { step(LoadEvent::crashed, kPageCrashed); }, Qt::QueuedConnection);
}

} // namespace brenvox
