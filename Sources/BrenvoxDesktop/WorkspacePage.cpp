/*
 * A web page that hands its decisions to two optional helpers. Navigation, failed loads, render
 * crashes, new-window requests and committed main-frame documents go to m_delegate, while
 * JavaScript alerts, confirms and file pickers go to m_dialogs; when a helper is unset, the base
 * QWebEnginePage behaviour applies. DialogScope keeps m_dialogDepth raised while a dialog is open.
 * Certificate errors are deferred and decided on a queued call against m_trusted. A given
 * UserContentController is attached in the constructor, and its documentCreated signal reaches the
 * delegate only for this page.
 */
#include "WorkspacePage.h"

#include "CertificateTrust.h"
#include "PageDialogs.h"
#include "UserContentController.h"

#include <QDateTime>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace brenvox {

namespace {
// Chromium's net::ERR_ABORTED: a cancelled navigation, or one that turned into a download.
constexpr int kAborted = -3;
} // namespace

// Marks the page as inside a dialog for the guard's lifetime.
class WorkspacePage::DialogScope
{
public:
    explicit DialogScope(WorkspacePage *page)
        : m_page(page)
    {
        // Counting rather than flagging lets nested dialogs share one guard: depth goes 0→1→2 and
        // back, and only the outermost close signals.
        ++page->m_dialogDepth;
    }
    ~DialogScope()
    {
        // Emitted only when the last open dialog closes. A drop from 2 to 1 stays silent.
        if (--m_page->m_dialogDepth == 0)
            Q_EMIT m_page->dialogReturned();
    }
    // A copy would decrement the depth twice for one increment.
    DialogScope(const DialogScope &) = delete;
    DialogScope &operator=(const DialogScope &) = delete;

private:
    WorkspacePage *m_page;
};

WorkspacePage::WorkspacePage(QWebEngineProfile *profile, UserContentController *content, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // Without a controller, no documentCreated arrives, so the delegate never hears of
    // mainFrameCommitted.
    if (content) {
        content->attach(this);
        connect(content, &UserContentController::documentCreated, this, &WorkspacePage::onDocumentCreated);
    }
    connect(this, &QWebEnginePage::loadingChanged, this, &WorkspacePage::onLoadingChanged);
    connect(this, &QWebEnginePage::certificateError, this, &WorkspacePage::onCertificateError);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (m_delegate)
            m_delegate->renderProcessTerminated(this);
    });
    // The delegate may act on the request in place; createWindow itself always returns null.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        if (m_delegate)
            m_delegate->newWindowRequested(this, request);
    });
}

WorkspacePage::~WorkspacePage() = default;

bool WorkspacePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!m_delegate)
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    return m_delegate->acceptNavigation(this, url, type, isMainFrame);
}

QWebEnginePage *WorkspacePage::createWindow(WebWindowType type)
{
    // New windows are decided in newWindowRequested; one the delegate left alone opens nothing.
    Q_UNUSED(type);
    return nullptr;
}

// The top-level window of the view showing this page; null when no view shows it.
QWidget *WorkspacePage::dialogParent() const
{
    auto *view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

void WorkspacePage::javaScriptAlert(const QUrl &securityOrigin, const QString &message)
{
    if (m_dialogs) {
        // The scope spans the blocking call, so the depth stays raised until the user answers.
        const DialogScope scope(this);
        m_dialogs->alert(dialogParent(), message);
    } else
        QWebEnginePage::javaScriptAlert(securityOrigin, message);
}

bool WorkspacePage::javaScriptConfirm(const QUrl &securityOrigin, const QString &message)
{
    if (m_dialogs) {
        const DialogScope scope(this);
        return m_dialogs->confirm(dialogParent(), message);
    }
    return QWebEnginePage::javaScriptConfirm(securityOrigin, message);
}

bool WorkspacePage::javaScriptPrompt(const QUrl &securityOrigin, const QString &message, const QString &defaultValue,
                                     QString *result)
{
    // No text prompts: the page gets null, as if the user had cancelled.
    Q_UNUSED(securityOrigin);
    Q_UNUSED(message);
    Q_UNUSED(defaultValue);
    Q_UNUSED(result);
    return false;
}

QStringList WorkspacePage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                       const QStringList &acceptedMimeTypes)
{
    if (!m_dialogs)
        return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
    // A save picker is no file input: nothing to choose here.
    if (mode == FileSelectSave)
        return {};
    FileChooserOptions options;
    // FileSelectOpen sets neither flag: one file, no folders.
    options.multiple = mode == FileSelectOpenMultiple;
    options.directories = mode == FileSelectUploadFolder;
    options.acceptedMimeTypes = acceptedMimeTypes;
    // An empty answer is a cancel: the input keeps what it had.
    const DialogScope scope(this);
    // A chooser answer of nullopt becomes an empty list.
    return m_dialogs->chooseFiles(dialogParent(), options).value_or(QStringList());
}

void WorkspacePage::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // Started and succeeded loads are ignored; only failures are reported.
    if (!m_delegate || info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // An HTTP error status (for example 404) goes to mainFrameHttpStatus instead of loadFailed.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        m_delegate->mainFrameHttpStatus(this, info.errorCode(), info.url());
        return;
    }
    // An aborted navigation is not reported as a failure.
    if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == kAborted)
        return;
    m_delegate->loadFailed(this, LoadFailure { info.url(), info.errorDomain(), info.errorCode(), info.errorString() });
}

void WorkspacePage::onCertificateError(const QWebEngineCertificateError &error)
{
    // Decided on a later turn of the loop, never inside the engine's callback.
    auto deferred = error;
    // defer() keeps the engine waiting for an answer; the lambda's copy of the error carries the
    // decision back.
    deferred.defer();
    QMetaObject::invokeMethod(
        this, [this, deferred] { decideCertificate(deferred); }, Qt::QueuedConnection);
}

void WorkspacePage::decideCertificate(QWebEngineCertificateError error)
{
    // A non-overridable error is always rejected. Otherwise the answer depends on whether the
    // issuer is unknown, the chain, the host, m_trusted and the current UTC time.
    const bool accept = error.isOverridable()
        && acceptsCertificateError(error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid,
                                   error.certificateChain(), error.url().host(), m_trusted,
                                   QDateTime::currentDateTimeUtc());
    if (accept)
        error.acceptCertificate();
    else
        error.rejectCertificate();
}

void WorkspacePage::onDocumentCreated(QWebEnginePage *page, const QString &origin)
{
    // The controller's signal names the page a document belongs to; only this page's documents are
    // forwarded.
    if (page == this && m_delegate)
        m_delegate->mainFrameCommitted(this, origin);
}

} // namespace brenvox
