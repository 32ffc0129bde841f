#include "workspace/WorkspacePage.h"

#include "CertificateTrust.h"
#include "workspace/PageDialogs.h"
#include "workspace/UserContentController.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

// Off unless turned on (QT_LOGGING_RULES="brenvox.*=true"): the app writes nothing by itself.
Q_LOGGING_CATEGORY(lcPopups, "brenvox.popups", QtFatalMsg)

namespace brenvox {

namespace {
// Chromium's net::ERR_ABORTED: a cancelled navigation, or one that turned into a download.
constexpr int kAborted = -3;

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Run in the main frame's isolated world when a new window is asked for: where the keyboard
// focus is. A click moves it into the frame it lands in; the page's scripts cannot reach this
// world, and a frame of another origin cannot move its parent's focus out of itself.
const auto kFocusedFrame = uR"JS((function () {
  var el = document.activeElement;
  for (var depth = 0; el && depth < 16; ++depth) {
    var tag = el.tagName;
    if (tag === 'OBJECT' || tag === 'EMBED') return 'sub';
    if (tag !== 'IFRAME' && tag !== 'FRAME') return 'main';
    var inner = null;
    try { inner = el.contentDocument; } catch (e) {}
    if (!inner) return 'sub';
    el = inner.activeElement;
  }
  return 'main';
})())JS"_s;

const char *verdictText(OpenVerdict verdict)
{
    switch (verdict) {
    case OpenVerdict::allow:
        return "allowed";
    case OpenVerdict::noGesture:
        return "no user gesture";
    case OpenVerdict::subFrame:
        return "asked for by a sub-frame";
    case OpenVerdict::burst:
        return "too many in one second";
    case OpenVerdict::downloadQuota:
        return "too many downloads without a user gesture";
    }
    return "";
}
} // namespace

// Marks the page as inside a dialog for the guard's lifetime.
class WorkspacePage::DialogScope
{
public:
    explicit DialogScope(WorkspacePage *page)
        : m_page(page)
    {
        ++page->m_dialogDepth;
    }
    ~DialogScope()
    {
        if (--m_page->m_dialogDepth == 0)
            Q_EMIT m_page->dialogReturned();
    }
    DialogScope(const DialogScope &) = delete;
    DialogScope &operator=(const DialogScope &) = delete;

private:
    WorkspacePage *m_page;
};

WorkspacePage::WorkspacePage(QWebEngineProfile *profile, UserContentController *content, QObject *parent)
    : QWebEnginePage(profile, parent)
{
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
    connect(this, &QWebEnginePage::newWindowRequested, this, &WorkspacePage::onNewWindowRequested);
    // Chromium's own rule first: a window only for a user activation, one per activation.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // The user's clicks and key presses on this page's view, wherever the view lives.
    qApp->installEventFilter(this);
}

WorkspacePage::~WorkspacePage() = default;

bool WorkspacePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!m_delegate)
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    return m_delegate->acceptNavigation(this, url, type, isMainFrame);
}

bool WorkspacePage::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        break;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Held keys and lone modifiers are no new decision of the user.
        if (key->isAutoRepeat() || key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control
            || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta)
            return false;
        break;
    }
    default:
        return false;
    }
    if (!watched->isWidgetType())
        return false;
    auto *view = QWebEngineView::forPage(this);
    auto *widget = static_cast<QWidget *>(watched);
    if (view && (widget == view || view->isAncestorOf(widget)))
        userGesture();
    return false;
}

void WorkspacePage::userGesture()
{
    m_gate.gesture(monotonicMs());
}

bool WorkspacePage::admit(OpenKind kind)
{
    return settle(OpenAsk { kind, true, true, monotonicMs() }, QUrl());
}

bool WorkspacePage::settle(const OpenAsk &ask, const QUrl &url)
{
    const auto verdict = m_gate.decide(ask);
    if (verdict == OpenVerdict::allow)
        return true;
    // A flood is logged once a second, with how many went unlogged.
    const qint64 now = ask.atMs;
    if (m_lastLogMs >= 0 && now - m_lastLogMs < 1000) {
        ++m_unlogged;
        return false;
    }
    qCWarning(lcPopups).nospace() << "dropped " << (ask.kind == OpenKind::download ? "a download" : "an open") << " ("
                                  << verdictText(verdict) << ") " << url.scheme() << ", " << m_unlogged
                                  << " more dropped before";
    m_lastLogMs = now;
    m_unlogged = 0;
    return false;
}

void WorkspacePage::leave(const QUrl &url, OpenKind kind, std::function<void()> go)
{
    // Without a gesture there is nothing to ask the page: a flood costs no round trip.
    if (kind != OpenKind::external || !m_gate.takeGesture(monotonicMs())) {
        if (settle(OpenAsk { kind, true, true, monotonicMs() }, url))
            go();
        return;
    }
    QPointer<WorkspacePage> self(this);
    runJavaScript(
        kFocusedFrame, QWebEngineScript::ApplicationWorld,
        [self, url, kind, go = std::move(go)](const QVariant &where) {
            if (self && self->settle(OpenAsk { kind, true, where.toString() == u"main"_s, monotonicMs(), true }, url))
                go();
        });
}

void WorkspacePage::onNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    if (!m_delegate)
        return;
    const QUrl url = request.requestedUrl();
    const bool userInitiated = request.isUserInitiated();
    if (!userInitiated || !m_gate.takeGesture(monotonicMs())) {
        decideNewWindow(url, userInitiated, true, false);
        return;
    }
    // Which frame holds the focus is only known to the page: ask, then decide. The request
    // object is gone by then; the delegate only needs its address.
    QPointer<WorkspacePage> self(this);
    runJavaScript(kFocusedFrame, QWebEngineScript::ApplicationWorld, [self, url](const QVariant &where) {
        if (self)
            self->decideNewWindow(url, true, where.toString() == u"main"_s, true);
    });
}

void WorkspacePage::decideNewWindow(const QUrl &url, bool userInitiated, bool mainFrame, bool gestureTaken)
{
    if (!settle(OpenAsk { OpenKind::newWindow, userInitiated, mainFrame, monotonicMs(), gestureTaken }, url))
        return;
    if (m_delegate)
        m_delegate->newWindowRequested(this, url);
}

QWebEnginePage *WorkspacePage::createWindow(WebWindowType type)
{
    // New windows are decided in newWindowRequested; one the delegate left alone opens nothing.
    Q_UNUSED(type);
    return nullptr;
}

QWidget *WorkspacePage::dialogParent() const
{
    auto *view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

void WorkspacePage::javaScriptAlert(const QUrl &securityOrigin, const QString &message)
{
    if (m_dialogs) {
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
    options.multiple = mode == FileSelectOpenMultiple;
    options.directories = mode == FileSelectUploadFolder;
    options.acceptedMimeTypes = acceptedMimeTypes;
    // An empty answer is a cancel: the input keeps what it had.
    const DialogScope scope(this);
    return m_dialogs->chooseFiles(dialogParent(), options).value_or(QStringList());
}

void WorkspacePage::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (!m_delegate || info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        m_delegate->mainFrameHttpStatus(this, info.errorCode(), info.url());
        return;
    }
    if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == kAborted)
        return;
    m_delegate->loadFailed(this, LoadFailure { info.url(), info.errorDomain(), info.errorCode(), info.errorString() });
}

void WorkspacePage::onCertificateError(const QWebEngineCertificateError &error)
{
    // Decided on a later turn of the loop, never inside the engine's callback.
    auto deferred = error;
    deferred.defer();
    QMetaObject::invokeMethod(
        this, [this, deferred] { decideCertificate(deferred); }, Qt::QueuedConnection);
}

void WorkspacePage::decideCertificate(QWebEngineCertificateError error)
{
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
    if (page == this && m_delegate)
        m_delegate->mainFrameCommitted(this, origin);
}

} // namespace brenvox
