#pragma once

#include "DevServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace brenvox::devserver::detail {

struct Identity
{
    qint64 identityId = 0;
    QString displayName;
    QString loginAccount; // empty for a LINE-only identity
    QString password;
    QList<qint64> stores;
    qint64 lastUsedStore = 0;
};

struct LineIdentity
{
    QString lineUserId;
    qint64 identityId = 0;
};

struct SignIn
{
    qint64 id = 0;
    qint64 identityId = 0;
    qint64 storeId = 0;
    QString authMethod;
    QString deviceId;
    QByteArray refreshToken;
    bool alive = true;
};

struct AccessToken
{
    qint64 signInId = 0;
    QDateTime expiresAt;
};

struct Pending
{
    qint64 identityId = 0;
    qint64 signInId = 0;
    qint64 storeId = 0;
    QString authMethod;
    QString deviceId;
    QString challenge;
    QDateTime expiresAt;
};

struct WebSession
{
    qint64 signInId = 0;
    qint64 storeId = 0;
    QDateTime lastSeen;
};

// Who can sign in, and every sign-in with its tokens, pending codes and web sessions. No HTTP.
class Accounts
{
public:
    const Identity *identityById(qint64 id) const;
    // Ends a sign-in as a logout does: its tokens, handoff codes and web sessions go.
    void endSignIn(qint64 signInId);
    int liveSignIns() const;
    // Ends sign-ins (Expiry::signIn) or makes their access tokens expire, for the login account or
    // LINE display name given, or all; returns how many were affected.
    int expire(Expiry what, const QString &account, const QDateTime &now);
    // Forgets codes and tokens that can no longer be used, so a long demo does not grow.
    void purge(const QDateTime &now);

    QList<Identity> identities;
    QList<LineIdentity> lineIdentities;
    qint64 nextSignIn = 1;
    QHash<qint64, SignIn> signIns;
    QHash<QByteArray, AccessToken> accessTokens;
    QHash<QByteArray, qint64> refreshTokens;
    QHash<QByteArray, Pending> selections;
    QHash<QByteArray, Pending> lineRequests;
    QHash<QByteArray, Pending> lineCodes;
    QHash<QByteArray, Pending> handoffs;
    QHash<QByteArray, WebSession> webSessions;
};

} // namespace brenvox::devserver::detail
