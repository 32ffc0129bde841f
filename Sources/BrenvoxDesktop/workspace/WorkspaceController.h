#pragma once

#include "Bridge.h"
#include "HandoffAttempts.h"
#include "LoadCycle.h"
#include "Models.h"
#include "SignInEpoch.h"
#include "shell/TargetOpener.h"
#include "workspace/RetrySchedule.h"
#include "workspace/WorkspacePage.h"
#include "workspace/WorkspaceWebView.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

class QWebEngineFullScreenRequest;

namespace brenvox {

class AlertPresenter;
class DownloadHandler;
class LauncherBadge;
class NetworkMonitor;
class PageDialogPresenter;
class Session;
class SystemOpener;
class UserContentController;
class ViewerWindow;
class WebProfiles;
class WorkspacePopups;
class WorkspaceNotifier;

// What covers the workspace web view.
struct Overlay
{
    enum class Kind { none, error, offline };
    Kind kind = Kind::none;
    QString text; // the message under an error overlay's title

    static Overlay none() { return {}; }
    static Overlay offline() { return { Kind::offline, {} }; }
    static Overlay error(QString text) { return { Kind::error, std::move(text) }; }
    bool isError() const { return kind == Kind::error; }
    friend bool operator==(const Overlay &, const Overlay &) = default;
};

enum class Sheet { settings, stores };

struct WorkspaceTiming
{
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(20);
    // The last entry repeats for every further retry.
    std::array<std::chrono::milliseconds, 4> retryDelays
        = { std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60) };
};

// What the controller works with. Everything but the timing must outlive it.
struct WorkspaceServices
{
    Session *session = nullptr;
    WorkspaceNotifier *notifier = nullptr;
    WebProfiles *profiles = nullptr;
    SystemOpener *opener = nullptr;
    LauncherBadge *badge = nullptr;
    AlertPresenter *alerts = nullptr;
    NetworkMonitor *network = nullptr; // absent: reachability is never known
    QList<QSslCertificate> trustedCertificates; // the extra CA file for the web views
    DownloadHandler *downloads = nullptr; // absent: every download is cancelled (a DownloadSaver)
    PageDialogPresenter *dialogs = nullptr; // absent: the engine's own alert, confirm and file dialogs
};

// The controller of the one workspace web view: loads the one-time web handoff once the user
// is signed in, watches the load until the page reports ready, decides what covers the view when
// something goes wrong (an immediate second attempt, an error overlay with a growing automatic
// retry, the offline overlay), handles the page's bridge messages and drives the page. A sign-out
// blanks the view and moves the web views to a fresh profile, wiping all website data.
//
// The road of one load (its stages and their transitions: LoadCycle):
//   start()            fetchingHandoff: not ready, messages refused
//   handoff task       waits for a previous sign-out's cleanup, asks for the handoff
//   load(handoff)      tenant origin set, overlay cleared, documents marked with the load's
//                      number, form POST, awaitingCommit, ready timer
//   document created   awaitingReady (only one created under this load): messages accepted
//   "ready"            ready: attempts (0, ready), timer off, overlay cleared unless offline,
//                      window state sent, pending target opened; once the page has stayed ready
//                      for the ready timeout, the retry delays and the handoffs in a row start over
// Counted failures go through nextAttempt: the first is retried at once, the second shows the
// error overlay. A crashed renderer or an expiry after ready asks for a new handoff, but never a
// third in a row. Every error overlay schedules an automatic retry after 5, 15, 30, then 60 s.
class WorkspaceController : public QObject, private WorkspacePageDelegate, private TargetHost
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(int badgeCount READ badgeCount NOTIFY badgeCountChanged)

public:
    WorkspaceController(WorkspaceServices services, WorkspaceTiming timing = {}, QObject *parent = nullptr);
    ~WorkspaceController() override;

    bool ready() const { return m_cycle.stage == LoadStage::ready; }
    // Where the load stands, for diagnostics.
    const LoadCycle &loadCycle() const { return m_cycle; }
    Overlay overlay() const { return m_overlay; }
    std::optional<QDateTime> retryAt() const { return m_retry.retryAt(); }
    std::optional<Sheet> sheet() const { return m_sheet; }
    void setSheet(std::optional<Sheet> sheet);
    std::optional<QString> storePickPath() const { return m_storePickPath; }
    int badgeCount() const { return m_badgeCount; }
    QList<NavEntry> navItems() const { return m_navItems; }
    std::optional<QString> tenantOrigin() const { return m_tenantOrigin; }
    // Created on first use (also by start()): the web engine starts with them.
    WorkspaceWebView *webView() const;
    WorkspacePage *page() const;
    bool hasView() const;
    qint64 generation() const { return qint64(m_epoch.value()); }
    // The open viewer windows, oldest first.
    QList<ViewerWindow *> viewers() const;
    WorkspacePopups *popups() const { return m_popups; }

    void start();
    void reset();
    void reloadWorkspace();

    // Never throws.
    QCoro::Task<> switchStore(qint64 storeId, std::optional<QString> returnPath);
    void openTarget(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId);
    void navigate(const QString &path);
    void openPalette();
    void sendWindowState();
    void goBack();
    void goForward();
    bool isTenant(const QUrl &url) const;
    std::optional<QString> currentLink() const;

    // The network monitor's reports end here (public for the monitor's connection and tests).
    void connectivityChanged(bool connected);

Q_SIGNALS:
    void readyChanged(bool ready);
    void overlayChanged(const brenvox::Overlay &overlay);
    void retryAtChanged();
    void sheetChanged();
    void badgeCountChanged(int count);
    void navItemsChanged();
    // The web view exists from now on.
    void viewCreated();

private:
    // TargetHost
    bool pageReady() const override;
    SignInEpoch::Ticket signInTicket() const override { return m_epoch.ticket(); }
    void storeChanged(bool closeSheet) override;
    QCoro::Task<> navigateAndWait(const HostMessage &message) override;

    // WorkspacePageDelegate
    bool acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                          bool isMainFrame) override;
    void newWindowRequested(WorkspacePage *page, const QUrl &url) override;
    void mainFrameHttpStatus(WorkspacePage *page, int status, const QUrl &url) override;
    void loadFailed(WorkspacePage *page, const LoadFailure &failure) override;
    void renderProcessTerminated(WorkspacePage *page) override;

    void ensureView();
    WorkspacePage *makePage();
    void onFullScreenRequested(QWebEngineFullScreenRequest request);
    void onLoadFinished(bool ok);
    void leavePageFullScreen();
    bool signedIn() const;
    void onDocumentCreated(QWebEnginePage *page, const QString &origin, quint64 load);
    QCoro::Task<> handoffTask(SignInEpoch::Ticket ticket);
    // Moves the load cycle on and does what it asks; `message` is the error overlay's text.
    void step(LoadEvent event, const QString &message = {}, quint64 document = 0);
    void load(const WebHandoff &handoff);
    void armReadyTimer();
    void readyTimedOut();
    void pageSettled();
    // What covers the view changes: an equal overlay keeps its countdown, any other ends it, and
    // an error overlay arms the next automatic retry.
    void cover(const Overlay &overlay);
    void setOverlay(const Overlay &overlay);
    void retryFired();

    void receive(const QString &text, const QString &origin);
    void handle(const NativeMessage &message);
    // One handler per bridge message.
    void handle(const StorePick &message); // the store switcher opens, remembering the page's path
    void handle(const StoreSwitch &message); // switch store, then load the new store's workspace
    void handle(const Open &message); // a pop-up or a viewer window
    void handle(const Sound &message); // an alert sound
    void handle(const NotificationOpen &message); // a workspace page, as for a notification click
    void handle(const BadgeSet &message); // the unread count
    void handle(const NotificationShow &message); // a desktop notification
    void handle(const NotificationClear &message); // takes a delivered notification back
    void handle(const NavSet &message); // the Go menu's entries
    void handle(const Ready &message); // the workspace is ready
    void handle(const AuthExpired &message); // the page's sign-in expired: a new handoff
    void handle(const AuthLogout &message); // the user signed out in the page
    void handle(const AppSettings &message); // the settings sheet opens
    void handle(const Haptic &message); // nothing on a desktop
    void handle(const WindowDrag &message); // the window follows the mouse
    void handle(const WindowZoom &message); // the window is zoomed
    void readySteps();
    void setBadge(qint64 count);
    void setNavItems(const QList<NavEntry> &items);
    QCoro::Task<> logoutFromPage();
    void evaluate(const HostMessage &message);
    QCoro::Task<> evaluateAndWait(const HostMessage &message);
    void open(const QString &address);
    void openWithSystem(const QUrl &url);

    WorkspaceServices m_services;
    WorkspaceTiming m_timing;

    LoadCycle m_cycle;
    Overlay m_overlay;
    std::optional<Sheet> m_sheet;
    std::optional<QString> m_storePickPath;
    int m_badgeCount = 0;
    QList<NavEntry> m_navItems;
    QPointer<WorkspaceWebView> m_view;
    QPointer<WorkspacePage> m_page;
    std::unique_ptr<UserContentController> m_content;
    WorkspacePopups *m_popups = nullptr;
    std::optional<QString> m_tenantOrigin;
    QTimer m_readyTimer;
    // Runs while the page is ready: a page that stays ready that long has proved itself.
    QTimer m_settleTimer;
    // Advanced by every reset(): a task whose ticket is overtaken drops its result.
    SignInEpoch m_epoch;
    std::optional<bool> m_isConnected;
    RetrySchedule m_retry;
    TargetOpener m_targets;
    bool m_fullScreenForPage = false;
    bool m_viewCreated = false;
};

// The handoff code as a form field value: only letters, digits, "-", ".", "_" and "~" stay as
// they are.
QByteArray handoffFormBody(const QString &code);

// A Traditional Chinese sentence for a failed main-frame load.
QString loadFailureDescription(const LoadFailure &failure);

} // namespace brenvox

Q_DECLARE_METATYPE(brenvox::Overlay)
