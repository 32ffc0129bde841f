#include "workspace/TargetOpener.h"

#include "platform/WorkspaceNotifier.h"
#include "session/Session.h"

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

const auto kCannotSwitch = u"無法切換公司"_s;
const auto kCannotOpen = u"無法開啟頁面"_s;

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

} // namespace

TargetOpener::TargetOpener(Session *session, AlertPresenter *alerts, TargetHost *host)
    : m_session(session)
    , m_alerts(alerts)
    , m_host(host)
{
}

void TargetOpener::open(WorkspaceTarget target)
{
    m_pending = std::move(target);
    openPending();
}

void TargetOpener::reset()
{
    m_pending.reset();
    m_opening = false;
}

void TargetOpener::openPending()
{
    if (!m_host->pageReady() || m_opening || !m_pending)
        return;
    m_opening = true;
    run(*m_pending, m_host->signInTicket());
}

QCoro::Task<> TargetOpener::run(WorkspaceTarget target, SignInEpoch::Ticket ticket)
{
    co_await handle(target, ticket);
    // After a reset the flag belongs to the next user's tasks.
    if (!ticket.isCurrent())
        co_return;
    m_opening = false;
    // A newer target arrived meanwhile: the newest wins.
    if (m_pending && *m_pending != target)
        openPending();
}

QCoro::Task<> TargetOpener::handle(WorkspaceTarget target, SignInEpoch::Ticket ticket)
{
    const auto me = co_await m_session->refreshMe();
    if (!ticket.isCurrent() || !me || !m_pending || *m_pending != target || !m_host->pageReady())
        co_return;

    if (!target.storeId || *target.storeId == me->store.storeId) {
        m_pending.reset();
        // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
        const HostMessage message = Navigate { target.path, target.notificationId };
        co_await m_host->navigateAndWait(message);
        co_return;
    }

    // Another store: one switch per target; if the store still differs afterwards, give up.
    if (target.switched) {
        m_pending.reset();
        co_return;
    }
    m_pending->switched = true;

    std::optional<Me> switched;
    std::exception_ptr error;
    try {
        switched = co_await m_session->api().switchStore(*target.storeId);
    } catch (...) {
        error = std::current_exception();
    }
    if (ticket.ownerGone())
        co_return;
    if (switched) {
        // The target stays pending, marked switched; the new store's "ready" opens it.
        if (ticket.isCurrent()) {
            m_session->setMe(switched);
            m_host->storeChanged(false);
        }
        co_return;
    }
    if (isUnauthorized(error) || !ticket.isCurrent())
        co_return;
    if (m_pending && m_pending->storeId == target.storeId)
        m_pending.reset();
    if (m_alerts)
        m_alerts->showAlert(kCannotOpen, apiErrorMessage(error));
}

QCoro::Task<> TargetOpener::switchStore(qint64 storeId, std::optional<QString> path)
{
    const auto ticket = m_host->signInTicket();
    std::optional<Me> me;
    std::exception_ptr error;
    try {
        me = co_await m_session->api().switchStore(storeId);
    } catch (...) {
        error = std::current_exception();
    }
    if (ticket.ownerGone())
        co_return;

    if (me) {
        // The answer of a switch that a sign-out overtook belongs to nobody.
        if (ticket.isCurrent()) {
            m_session->setMe(me);
            m_host->storeChanged(true);
            if (path)
                m_pending = WorkspaceTarget { storeId, *path, std::nullopt, true };
        }
        co_return;
    }
    // A lost sign-in is the session's to report.
    if (isUnauthorized(error) || !ticket.isCurrent())
        co_return;
    if (m_alerts)
        m_alerts->showAlert(kCannotSwitch, apiErrorMessage(error));
}

} // namespace brenvox
