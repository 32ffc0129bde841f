#pragma once

#include "Bridge.h"
#include "SignInEpoch.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace brenvox {

class AlertPresenter;
class Session;

// A workspace page to open once the page is ready (a notification's or a deep link's).
struct WorkspaceTarget
{
    std::optional<qint64> storeId; // absent: the current store
    QString path;
    std::optional<qint64> notificationId; // passed on to the page
    bool switched = false; // a store switch has already been made for it
    friend bool operator==(const WorkspaceTarget &, const WorkspaceTarget &) = default;
};

// What the target opener needs from the workspace controller.
class TargetHost
{
public:
    virtual ~TargetHost() = default;
    // Signed in, and the page of the current load reported ready.
    virtual bool pageReady() const = 0;
    virtual SignInEpoch::Ticket signInTicket() const = 0;
    // The store changed: load its workspace afresh; `closeSheet` for a switch from the sheet.
    virtual void storeChanged(bool closeSheet) = 0;
    virtual QCoro::Task<> navigateAndWait(const HostMessage &message) = 0;
};

// Opens targets and switches stores. At most one target is handled at a time and the newest
// pending one wins; a target in another store gets one store switch, and is opened by the new
// store's "ready".
class TargetOpener
{
public:
    TargetOpener(Session *session, AlertPresenter *alerts, TargetHost *host);

    // Replaces any pending target; it opens now if the page is ready, else on the next ready.
    void open(WorkspaceTarget target);
    // The page is ready: open what waits.
    void openPending();
    // Afterwards, the new store's page opens `path` when given. Never throws.
    QCoro::Task<> switchStore(qint64 storeId, std::optional<QString> path);
    // Forgets the pending target; a task still running finds its ticket overtaken.
    void reset();

private:
    QCoro::Task<> run(WorkspaceTarget target, SignInEpoch::Ticket ticket);
    QCoro::Task<> handle(WorkspaceTarget target, SignInEpoch::Ticket ticket);

    Session *const m_session;
    AlertPresenter *const m_alerts;
    TargetHost *const m_host;
    std::optional<WorkspaceTarget> m_pending;
    bool m_opening = false; // a target is being handled
};

} // namespace brenvox
