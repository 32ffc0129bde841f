#pragma once

#include "PageOpenGate.h"

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <functional>

class QWebEngineCertificateError;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace brenvox {

class PageDialogPresenter;
class UserContentController;
class WorkspacePage;

// A main-frame load that failed for a reason other than an HTTP status or a cancellation.
struct LoadFailure
{
    QUrl url;
    QWebEngineLoadingInfo::ErrorDomain domain = QWebEngineLoadingInfo::NoErrorDomain;
    int code = 0;
    QString description;
};

// What a page reports; the controller behind it decides. Every hook runs on the main thread.
class WorkspacePageDelegate
{
public:
    virtual ~WorkspacePageDelegate() = default;

    // True lets the navigation go ahead. isMainFrame is false only for sub-frame navigations.
    virtual bool acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                                  bool isMainFrame)
        = 0;
    // window.open, target=_blank and the like, once the page has let it through (a click of the
    // user in its main frame, one window per click). Unhandled requests open nothing.
    virtual void newWindowRequested(WorkspacePage *page, const QUrl &url)
    {
        Q_UNUSED(page);
        Q_UNUSED(url);
    }
    // A new document exists in the main frame (also an error page), before any of its messages.
    virtual void mainFrameCommitted(WorkspacePage *page, const QString &origin)
    {
        Q_UNUSED(page);
        Q_UNUSED(origin);
    }
    // The main frame's answer carried an error status (4xx, 5xx); the body is shown anyway.
    virtual void mainFrameHttpStatus(WorkspacePage *page, int status, const QUrl &url)
    {
        Q_UNUSED(page);
        Q_UNUSED(status);
        Q_UNUSED(url);
    }
    // Cancelled and interrupted loads (a navigation that became a download) are not reported.
    virtual void loadFailed(WorkspacePage *page, const LoadFailure &failure)
    {
        Q_UNUSED(page);
        Q_UNUSED(failure);
    }
    virtual void renderProcessTerminated(WorkspacePage *page) { Q_UNUSED(page); }
};

// The page of the workspace web view. It reports to its delegate and decides certificate
// errors itself: only a chain that ends in one of the extra trusted certificates is accepted.
class WorkspacePage : public QWebEnginePage
{
    Q_OBJECT

public:
    WorkspacePage(QWebEngineProfile *profile, UserContentController *content, QObject *parent = nullptr);
    ~WorkspacePage() override;

    // Not owned; must outlive the page or be cleared first.
    void setDelegate(WorkspacePageDelegate *delegate) { m_delegate = delegate; }
    void setTrustedCertificates(const QList<QSslCertificate> &certificates) { m_trusted = certificates; }
    // Alerts, confirms and file choices go to it; without one the engine's own dialogs show.
    // Not owned. A text prompt is always refused (the page gets null).
    void setDialogPresenter(PageDialogPresenter *dialogs) { m_dialogs = dialogs; }
    // True while an alert, confirm or file dialog of this page runs its own event loop: the
    // page must not be destroyed before dialogReturned.
    bool inDialog() const { return m_dialogDepth > 0; }

    // Whether the page's content may open something outside the view now (a bridge "open", a
    // download); counts it when it may, logs it when not. New windows are decided by the page
    // itself before they reach the delegate.
    bool admit(OpenKind kind);
    // Calls `go` once the page's gate lets url leave for the desktop: for an external address
    // only after the user's click in the main frame (the frame the focus is in is asked first,
    // so `go` runs later or never).
    void leave(const QUrl &url, OpenKind kind, std::function<void()> go);
    // A click or key press of the user reached this page's view (public for tests).
    void userGesture();

Q_SIGNALS:
    void dialogReturned();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &message, const QString &defaultValue,
                          QString *result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;

private:
    class DialogScope;
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onCertificateError(const QWebEngineCertificateError &error);
    void decideCertificate(QWebEngineCertificateError error);
    void onDocumentCreated(QWebEnginePage *page, const QString &origin);

    QWidget *dialogParent() const;
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void decideNewWindow(const QUrl &url, bool userInitiated, bool mainFrame, bool gestureTaken);
    bool settle(const OpenAsk &ask, const QUrl &url);

    WorkspacePageDelegate *m_delegate = nullptr;
    PageDialogPresenter *m_dialogs = nullptr;
    QList<QSslCertificate> m_trusted;
    int m_dialogDepth = 0;
    PageOpenGate m_gate;
    qint64 m_lastLogMs = -1;
    int m_unlogged = 0;
};

} // namespace brenvox
