/*
 * In-memory bookkeeping behind the dev server's sign-ins: finding identities, ending a sign-in
 * together with every token, handoff and web session that names it, counting live sign-ins,
 * expiring them in bulk by account, and dropping stale entries. Ended sign-ins stay in signIns
 * with alive set to false; only the tables that refer to them are emptied.
 */
#include "Accounts.h"

namespace brenvox::devserver::detail {

// Linear scan; the pointer points into identities and holds only until that list changes.
const Identity *Accounts::identityById(qint64 id) const
{
    for (const Identity &i : identities) {
        if (i.identityId == id)
            return &i;
    }
    return nullptr;
}

void Accounts::endSignIn(qint64 signInId)
{
    // A sign-in id that is not in the table is not an error; the other tables are still swept for
    // it.
    const auto signIn = signIns.find(signInId);
    if (signIn != signIns.end())
        signIn->alive = false;
    accessTokens.removeIf([signInId](const auto &it) { return it.value().signInId == signInId; });
    refreshTokens.removeIf([signInId](const auto &it) { return it.value() == signInId; });
    handoffs.removeIf([signInId](const auto &it) { return it.value().signInId == signInId; });
    webSessions.removeIf([signInId](const auto &it) { return it.value().signInId == signInId; });
}

int Accounts::liveSignIns() const
{
    int live = 0;
    for (const SignIn &s : signIns)
        live += s.alive ? 1 : 0;
    return live;
}

int Accounts::expire(Expiry what, const QString &account, const QDateTime &now)
{
    int affected = 0;
    // The ids are taken as a snapshot and each is looked up in turn, so the loop body may call
    // endSignIn.
    const QList<qint64> ids = signIns.keys();
    for (qint64 id : ids) {
        const SignIn &signIn = signIns[id];
        if (!signIn.alive)
            continue;
        const Identity *identity = identityById(signIn.identityId);
        // An empty account matches every live sign-in; otherwise the login account or the display
        // name must equal it exactly, and a sign-in whose identity is gone is skipped.
        if (!account.isEmpty()
            && (!identity || (identity->loginAccount != account && identity->displayName != account)))
            continue;
        ++affected;
        if (what == Expiry::signIn) {
            endSignIn(id);
            continue;
        }
        // For any Expiry other than signIn, each access token of the sign-in gets an expiry one
        // second in the past: authenticate then rejects it, while logout and purge still find it.
        for (auto it = accessTokens.begin(); it != accessTokens.end(); ++it) {
            if (it->signInId == id)
                it->expiresAt = now.addSecs(-1);
        }
    }
    // The count is of sign-ins, not of the tokens changed.
    return affected;
}

void Accounts::purge(const QDateTime &now)
{
    auto expired = [&now](const auto &it) {
        return it.value().expiresAt < now;
    };
    // Each of these tables drops entries whose expiresAt is before now; signIns, refreshTokens and
    // webSessions are not touched here.
    selections.removeIf(expired);
    lineRequests.removeIf(expired);
    lineCodes.removeIf(expired);
    handoffs.removeIf(expired);
    // An expired access token still names its sign-in for a logout; keep it a day.
    const QDateTime dayAgo = now.addDays(-1);
    accessTokens.removeIf([&dayAgo](const auto &it) { return it.value().expiresAt < dayAgo; });
}

} // namespace brenvox::devserver::detail
