#pragma once

#include "LoadCycle.h"
#include "Models.h"
#include "SignInEpoch.h"
#include "workspace/RetrySchedule.h"
#include "workspace/Workspace.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <optional>

namespace brenvox {

class Session;
class UserContentController;
class WebProfiles;
class WorkspacePage;
struct LoadFailure;

// What the load driver needs from the workspace controller.
class LoadHost
{
public:
    virtual ~LoadHost() = default;
    virtual bool signedIn() const = 0;
    virtual SignInEpoch::Ticket signInTicket() const = 0;
    // The page every load goes to; absent until the view exists.
    virtual WorkspacePage *loadPage() const = 0;
    // The page for the next load, made with the view if it is not there yet.
    virtual WorkspacePage *pageToLoad() = 0;
    // The page of the current load reported ready (after the overlay is cleared).
    virtual void pageBecameReady() = 0;
};

// Drives the workspace's loads: the one-time web handoff, the form POST, the wait for the page's
// "ready" with its timeout, the counted failures (LoadCycle's nextLoad), a crashed renderer, and
// what covers the view meanwhile with its automatic retry.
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
class WorkspaceLoader : public QObject
{
    Q_OBJECT

public:
    WorkspaceLoader(Session *session, WebProfiles *profiles, UserContentController *content, LoadHost *host,
                    WorkspaceTiming timing, QObject *parent = nullptr);
    ~WorkspaceLoader() override;

    bool ready() const { return m_cycle.stage == LoadStage::ready; }
    const LoadCycle &cycle() const { return m_cycle; }
    Overlay overlay() const { return m_overlay; }
    std::optional<QDateTime> retryAt() const { return m_retry.retryAt(); }
    // The origin of the current sign-in's workspace, known once its handoff arrived.
    std::optional<QString> tenantOrigin() const { return m_tenantOrigin; }

    void start();
    // The user asked for it: a new handoff, the retry delays from the start.
    void reload();
    // A sign-out: the load ends and nothing covers the view.
    void reset();
    // Then the sign-in's origin and its retry count go.
    void forgetTenant();
    // The store changed: its workspace loads afresh.
    void startAfresh();
    void connectivityChanged(bool connected);

    // What the page reports.
    void committed(quint64 load);
    void pageReady();
    void signInExpired();
    // The handoff address answered with the sign-in's failure page.
    void handoffRefused();
    void mainFrameHttpStatus(int status);
    void loadFailed(const LoadFailure &failure);
    void renderProcessTerminated();
    void loadFinished(bool ok);

Q_SIGNALS:
    void readyChanged(bool ready);
    void overlayChanged(const brenvox::Overlay &overlay);
    void retryAtChanged();

private:
    // Moves the load cycle on and does what it asks; `message` is the error overlay's text.
    void step(LoadEvent event, const QString &message = {}, quint64 document = 0);
    QCoro::Task<> handoffTask(SignInEpoch::Ticket ticket);
    void load(const WebHandoff &handoff);
    void readySteps();
    void readyTimedOut();
    void pageSettled();
    // What covers the view changes: an equal overlay keeps its countdown, any other ends it, and
    // an error overlay arms the next automatic retry.
    void cover(const Overlay &overlay);
    void setOverlay(const Overlay &overlay);
    void retryFired();

    Session *const m_session;
    WebProfiles *const m_profiles;
    UserContentController *const m_content;
    LoadHost *const m_host;
    const WorkspaceTiming m_timing;

    LoadCycle m_cycle;
    Overlay m_overlay;
    std::optional<QString> m_tenantOrigin;
    std::optional<bool> m_isConnected;
    QTimer m_readyTimer;
    // Runs while the page is ready: a page that stays ready that long has proved itself.
    QTimer m_settleTimer;
    RetrySchedule m_retry;
};

// The handoff code as a form field value: only letters, digits, "-", ".", "_" and "~" stay as
// they are.
QByteArray handoffFormBody(const QString &code);

// A Traditional Chinese sentence for a failed main-frame load.
QString loadFailureDescription(const LoadFailure &failure);

} // namespace brenvox
