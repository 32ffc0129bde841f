#pragma once

#include "Bridge.h"
#include "LoadCycle.h"
#include "Models.h"
#include "SignInEpoch.h"
#include "workspace/BridgeRouter.h"
#include "workspace/TargetOpener.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceLoader.h"
#include "workspace/WorkspacePage.h"
#include "workspace/WorkspaceWebView.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <memory>
#include <optional>

namespace brenvox {

class UserContentController;
class ViewerWindow;
class WorkspacePopups;

// The controller of the one workspace web view: it owns the view and its page, loads the
// workspace once the user is signed in (WorkspaceLoader), hears the page's bridge messages
// (BridgeRouter), decides where the page may go, opens targets and switches stores
// (TargetOpener), and drives the page (host messages, history, links). A sign-out blanks the
// view and moves the web views to a fresh profile, wiping all website data.
class WorkspaceController : public Workspace, private WorkspacePageDelegate, private TargetHost, private LoadHost
{
    Q_OBJECT

public:
    WorkspaceController(WorkspaceServices services, WorkspaceTiming timing = {}, QObject *parent = nullptr);
    ~WorkspaceController() override;

    bool ready() const override { return m_loader.ready(); }
    // Where the load stands, for diagnostics.
    const LoadCycle &loadCycle() const { return m_loader.cycle(); }
    Overlay overlay() const override { return m_loader.overlay(); }
    std::optional<QDateTime> retryAt() const override { return m_loader.retryAt(); }
    std::optional<Sheet> sheet() const override { return m_sheet; }
    void setSheet(std::optional<Sheet> sheet) override;
    std::optional<QString> storePickPath() const { return m_storePickPath; }
    int badgeCount() const override { return m_router.badgeCount(); }
    QList<NavEntry> navItems() const override { return m_router.navItems(); }
    std::optional<QString> tenantOrigin() const { return m_loader.tenantOrigin(); }
    // Created on first use (also by start()): the web engine starts with them.
    WorkspaceWebView *webView() const;
    WorkspacePage *page() const;
    QWidget *widget() const override { return webView(); }
    bool hasView() const override;
    void prepareView() override { ensureView(); }
    FindPanel *createFindBar(QWidget *host) const override;
    qint64 generation() const { return qint64(m_epoch.value()); }
    // The open viewer windows, oldest first.
    QList<ViewerWindow *> viewers() const;
    WorkspacePopups *popups() const { return m_popups; }

    void start() override;
    void reset() override;
    void reloadWorkspace() override;

    // Never throws.
    QCoro::Task<> switchStore(qint64 storeId, std::optional<QString> returnPath) override;
    void openTarget(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId) override;
    void navigate(const QString &path) override;
    void openPalette() override;
    void sendWindowState() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void setZoomFactor(double factor) override;
    bool isTenant(const QUrl &url) const;
    std::optional<QString> currentLink() const override;

    // The network monitor's reports end here (public for the monitor's connection and tests).
    void connectivityChanged(bool connected);

private:
    // TargetHost
    bool pageReady() const override;
    SignInEpoch::Ticket signInTicket() const override { return m_epoch.ticket(); }
    void storeChanged(bool closeSheet) override;
    QCoro::Task<> navigateAndWait(const HostMessage &message) override;

    // LoadHost
    bool signedIn() const override;
    WorkspacePage *loadPage() const override { return m_page; }
    WorkspacePage *pageToLoad() override { return page(); }
    void pageBecameReady() override;

    // WorkspacePageDelegate
    bool acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                          bool isMainFrame) override;
    void newWindowRequested(WorkspacePage *page, const QUrl &url) override;
    void mainFrameHttpStatus(WorkspacePage *page, int status, const QUrl &url) override;
    void loadFailed(WorkspacePage *page, const LoadFailure &failure) override;
    void renderProcessTerminated(WorkspacePage *page) override;

    void ensureView();
    void followView();
    WorkspacePage *makePage();
    void onDocumentCreated(QWebEnginePage *page, const QString &origin, quint64 load);

    // What the page's messages ask of the controller.
    void pickStore(const std::optional<QString> &path);
    void switchStoreForPage(qint64 storeId, const std::optional<QString> &path);
    void openTargetForPage(const WorkspaceTarget &target);
    void showSettings();
    void dragWindow();
    QCoro::Task<> logoutFromPage();

    void evaluate(const HostMessage &message);
    QCoro::Task<> evaluateAndWait(const HostMessage &message);
    void open(const QString &address);
    void openWithSystem(const QUrl &url);

    WorkspaceServices m_services;

    std::optional<Sheet> m_sheet;
    std::optional<QString> m_storePickPath;
    QPointer<WorkspaceWebView> m_view;
    QPointer<WorkspacePage> m_page;
    std::unique_ptr<UserContentController> m_content;
    WorkspacePopups *m_popups = nullptr;
    // Advanced by every reset(): a task whose ticket is overtaken drops its result.
    SignInEpoch m_epoch;
    WorkspaceLoader m_loader;
    BridgeRouter m_router;
    TargetOpener m_targets;
    bool m_viewCreated = false;
    double m_zoomFactor = 1.0;
};

} // namespace brenvox
