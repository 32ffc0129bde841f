// The JSON API under /restaurant/app-api and the LINE Login stand-in.
#include "DevServerImpl.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>

namespace brenvox::devserver::detail {

using namespace Qt::StringLiterals;

namespace {

const QString msgInvalidRequest = u"請求內容不正確。"_s;
const QString msgUnauthenticated = u"登入已失效，請重新登入。"_s;
const QString msgLineFailed = u"LINE 登入失敗，請再試一次。"_s;

// Answers 422 with code invalid_request; the message defaults to the general one.
HttpResponse invalid(const QString &message = msgInvalidRequest)
{
    return HttpResponse::apiError(422, message, u"invalid_request"_s);
}

HttpResponse unauthenticated()
{
    return HttpResponse::apiError(401, msgUnauthenticated, u"unauthenticated"_s);
}

// Comparing SHA-256 digests makes both inputs 32 bytes long, and OR-ing the XOR of every byte
// keeps the loop the same length wherever they differ. An empty a never matches, even against an
// empty b.
bool fixedTimeEquals(const QString &a, const QString &b)
{
    const QByteArray x = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0 && !a.isEmpty();
}

// Device fields as the login bodies carry them; absent when "device_id" is missing or a field
// has the wrong type.
std::optional<QString> deviceId(const QJsonObject &body)
{
    // A device_id that is absent or only whitespace yields nullopt, which callers answer with 422.
    const std::optional<QString> id = stringField(body, u"device_id"_s);
    if (!id || id->trimmed().isEmpty())
        return std::nullopt;
    // The optional device fields may be missing or null but not of another JSON type; for example
    // "device_os": 3 rejects the whole body. Only device_id is returned.
    for (const QString &key : { u"device_name"_s, u"device_os"_s, u"app_version"_s, u"device_kind"_s }) {
        if (body.contains(key) && !body.value(key).isString() && !body.value(key).isNull())
            return std::nullopt;
    }
    return id;
}

QByteArray lineCallback(const QString &name, const QString &value)
{
    return "brenvox-desktop://auth/line?" + name.toUtf8() + '=' + QUrl::toPercentEncoding(value);
}

bool isChallenge(const QString &text)
{
    // Exactly 43 characters of the base64url alphabet, the length of a 32-byte SHA-256 digest in
    // base64url without padding, which is the form s256 produces.
    static const QRegularExpression re(u"^[A-Za-z0-9_-]{43}$"_s);
    return re.match(text).hasMatch();
}

bool isVerifier(const QString &text)
{
    // 43 to 128 characters from the unreserved set only, so toLatin1 in s256 loses nothing once
    // this check has passed.
    static const QRegularExpression re(u"^[A-Za-z0-9._~-]{43,128}$"_s);
    return re.match(text).hasMatch();
}

// Base64url of the verifier's SHA-256 with the trailing '=' dropped, the same 43-character form
// that isChallenge accepts.
QString s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// The two browser-facing paths come first with their own method checks, because they answer with
// redirects and HTML; every other path goes through the table below, then body parsing, then its
// handler.
HttpResponse DevServerImpl::api(const HttpRequest &request, const QString &path)
{
    if (path == u"/auth/line/web") {
        if (request.method != "GET")
            return HttpResponse::apiError(405, u"不支援這個請求方式。"_s, u"method_not_allowed"_s);
        return lineStart(request);
    }
    if (path == u"/auth/line/web/decision") {
        if (request.method != "POST")
            return HttpResponse::apiError(405, u"不支援這個請求方式。"_s, u"method_not_allowed"_s);
        return lineDecision(request);
    }
    // Each JSON route with its one allowed method: an unknown path gives 404 and a wrong method
    // 405 before any body is read.
    static const QHash<QString, QByteArray> methods {
        { u"/auth/password"_s, "POST" }, { u"/auth/line/web/exchange"_s, "POST" },
        { u"/auth/select"_s, "POST" },   { u"/auth/refresh"_s, "POST" },
        { u"/auth/logout"_s, "POST" },   { u"/me"_s, "GET" },
        { u"/web-handoff"_s, "POST" },   { u"/store/switch"_s, "POST" }
    };
    if (!methods.contains(path))
        return HttpResponse::apiError(404, u"找不到這個服務。"_s, u"not_found"_s);
    if (methods.value(path) != request.method)
        return HttpResponse::apiError(405, u"不支援這個請求方式。"_s, u"method_not_allowed"_s);

    QJsonObject body;
    // An empty or whitespace-only POST body stands for an empty object, so handlers report the
    // missing fields as 422; a body that is not a JSON object, such as an array or broken JSON,
    // gives 400.
    if (request.method == "POST" && !request.body.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        if (!doc.isObject())
            return HttpResponse::apiError(400, u"請求格式不正確。"_s, u"invalid_json"_s);
        body = doc.object();
    }
    if (path == u"/auth/password")
        return passwordLogin(body);
    if (path == u"/auth/line/web/exchange")
        return lineExchange(body);
    if (path == u"/auth/select")
        return selectStore(body);
    if (path == u"/auth/refresh")
        return refresh(body);
    if (path == u"/auth/logout")
        return logout(request);
    if (path == u"/me")
        return me(request);
    if (path == u"/web-handoff")
        return webHandoff(request);
    // Only /store/switch reaches this point, since every other listed path has returned above.
    return switchStore(request, body);
}

HttpResponse DevServerImpl::passwordLogin(const QJsonObject &body)
{
    const std::optional<QString> account = stringField(body, u"login_account"_s);
    const std::optional<QString> password = stringField(body, u"password"_s);
    // The account is trimmed both for this check and for the match below; the password is used
    // exactly as given.
    if (!account || !password || account->trimmed().isEmpty() || password->isEmpty())
        return invalid(u"請輸入帳號與密碼。"_s);
    const std::optional<QString> device = deviceId(body);
    if (!device)
        return invalid(u"缺少裝置資訊。"_s);
    // The first identity whose login account matches decides: a wrong password breaks out to the
    // same 401 as an unknown account, so the answer does not tell them apart. Identities without a
    // login account are never matched.
    for (const Identity &identity : std::as_const(m_accounts.identities)) {
        if (identity.loginAccount.isEmpty() || identity.loginAccount != account->trimmed())
            continue;
        if (!fixedTimeEquals(identity.password, *password))
            break;
        return loginAnswer(identity, u"password"_s, *device);
    }
    return HttpResponse::apiError(401, u"帳號或密碼錯誤。"_s, u"invalid_credentials"_s);
}

HttpResponse DevServerImpl::loginAnswer(const Identity &identity, const QString &authMethod, const QString &deviceId)
{
    // An identity with exactly one store gets tokens at once; with zero or several, a selection
    // token records the pending sign-in and the client must finish through /auth/select with one
    // of the listed slugs.
    if (identity.stores.size() == 1)
        return tokensFor(identity.identityId, identity.stores.first(), authMethod, deviceId);
    const QByteArray token = randomToken("st_");
    m_accounts.selections.insert(
        token,
        Pending { identity.identityId, 0, 0, authMethod, deviceId, {}, now().addSecs(m_options.selectionLifetime) });
    QJsonArray stores;
    for (qint64 id : identity.stores) {
        const Store *store = storeById(id);
        QJsonObject choice { { u"slug"_s, store->slug },
                             { u"name"_s, store->name },
                             { u"last_used"_s, identity.lastUsedStore == id } };
        const QString icon = storeIconUrl(*store);
        if (!icon.isEmpty())
            choice.insert(u"icon"_s, icon);
        stores.append(choice);
    }
    return HttpResponse::json(200,
                              { { u"requires_store_selection"_s, true },
                                { u"selection_token"_s, QString::fromLatin1(token) },
                                { u"stores"_s, stores } });
}

// Each call creates a new sign-in with the next id, a fresh refresh token and a fresh access
// token, and registers both tokens, even when the same device signed in before.
HttpResponse DevServerImpl::tokensFor(qint64 identityId, qint64 storeId, const QString &authMethod,
                                      const QString &deviceId)
{
    SignIn signIn;
    signIn.id = m_accounts.nextSignIn++;
    signIn.identityId = identityId;
    signIn.storeId = storeId;
    signIn.authMethod = authMethod;
    signIn.deviceId = deviceId;
    signIn.refreshToken = randomToken("rt_");
    const QByteArray access = randomToken("at_");
    m_accounts.signIns.insert(signIn.id, signIn);
    m_accounts.refreshTokens.insert(signIn.refreshToken, signIn.id);
    m_accounts.accessTokens.insert(access, AccessToken { signIn.id, now().addSecs(m_options.accessTokenLifetime) });
    // Recording the chosen store lets the next multi-store login mark it last_used.
    for (Identity &identity : m_accounts.identities) {
        if (identity.identityId == identityId)
            identity.lastUsedStore = storeId;
    }
    // expires_in is the same lifetime in seconds that was added to now() for the access token's
    // expiresAt.
    return HttpResponse::json(200,
                              { { u"requires_store_selection"_s, false },
                                { u"access_token"_s, QString::fromLatin1(access) },
                                { u"refresh_token"_s, QString::fromLatin1(signIn.refreshToken) },
                                { u"expires_in"_s, m_options.accessTokenLifetime },
                                { u"token_type"_s, u"Bearer"_s } });
}

HttpResponse DevServerImpl::selectStore(const QJsonObject &body)
{
    const std::optional<QString> token = stringField(body, u"selection_token"_s);
    const std::optional<QString> slug = stringField(body, u"slug"_s);
    if (!token || !slug || token->isEmpty() || slug->isEmpty())
        return invalid(u"請選擇公司。"_s);
    const std::optional<QString> device = deviceId(body);
    if (!device)
        return invalid(u"缺少裝置資訊。"_s);
    // Selection tokens are looked up as Latin-1 bytes; an expired one is erased on sight and
    // answered with selection_expired, like an unknown one.
    const auto it = m_accounts.selections.constFind(token->toLatin1());
    if (it == m_accounts.selections.cend() || it->expiresAt <= now()) {
        if (it != m_accounts.selections.cend())
            m_accounts.selections.erase(it);
        return HttpResponse::apiError(401, u"選擇公司的時間已過，請重新登入。"_s, u"selection_expired"_s);
    }
    const Store *store = storeBySlug(*slug);
    const Identity *identity = m_accounts.identityById(it->identityId);
    // The slug must name a store that belongs to the identity; when it does not, the selection
    // token stays usable until it expires.
    if (!store || !identity || !identity->stores.contains(store->storeId))
        return HttpResponse::apiError(422, u"找不到這間公司。"_s, u"store_not_found"_s);
    // The entry is copied before erase because it is the iterator's target; the selection token
    // works for one sign-in only.
    const Pending pending = *it;
    m_accounts.selections.erase(it);
    return tokensFor(pending.identityId, store->storeId, pending.authMethod, pending.deviceId);
}

HttpResponse DevServerImpl::refresh(const QJsonObject &body)
{
    const std::optional<QString> token = stringField(body, u"refresh_token"_s);
    if (!token || token->isEmpty())
        return HttpResponse::apiError(400, msgInvalidRequest, u"invalid_request"_s);
    // A used refresh token is no longer in the table: it is dead, like an unknown one.
    const auto it = m_accounts.refreshTokens.constFind(token->toLatin1());
    if (it == m_accounts.refreshTokens.cend())
        return unauthenticated();
    // The refresh token is removed before the alive check, so presenting the token of an ended
    // sign-in also consumes it.
    SignIn &signIn = m_accounts.signIns[it.value()];
    m_accounts.refreshTokens.erase(it);
    if (!signIn.alive)
        return unauthenticated();
    // Rotation: the old refresh token is gone and the new one is stored both on the sign-in and in
    // the table; earlier access tokens stay valid until their own expiry.
    signIn.refreshToken = randomToken("rt_");
    m_accounts.refreshTokens.insert(signIn.refreshToken, signIn.id);
    const QByteArray access = randomToken("at_");
    m_accounts.accessTokens.insert(access, AccessToken { signIn.id, now().addSecs(m_options.accessTokenLifetime) });
    return HttpResponse::json(200,
                              { { u"access_token"_s, QString::fromLatin1(access) },
                                { u"refresh_token"_s, QString::fromLatin1(signIn.refreshToken) },
                                { u"expires_in"_s, m_options.accessTokenLifetime },
                                { u"token_type"_s, u"Bearer"_s } });
}

HttpResponse DevServerImpl::logout(const HttpRequest &request)
{
    // An expired access token still names its sign-in; logging out with it is allowed.
    const auto it = m_accounts.accessTokens.constFind(request.bearer());
    if (it == m_accounts.accessTokens.cend() || !m_accounts.signIns.value(it->signInId).alive)
        return unauthenticated();
    // endSignIn removes every access token of the sign-in, including this one, so a second logout
    // with it gets 401.
    m_accounts.endSignIn(it->signInId);
    return HttpResponse::json(200, { { u"ok"_s, true } });
}

// Returns a pointer into signIns that holds only until that table changes; null for a missing
// bearer, an unknown token, a token whose expiresAt is at or before now, or an ended sign-in.
SignIn *DevServerImpl::authenticate(const HttpRequest &request)
{
    const QByteArray token = request.bearer();
    if (token.isEmpty())
        return nullptr;
    const auto it = m_accounts.accessTokens.constFind(token);
    if (it == m_accounts.accessTokens.cend() || it->expiresAt <= now())
        return nullptr;
    const auto signIn = m_accounts.signIns.find(it->signInId);
    if (signIn == m_accounts.signIns.end() || !signIn->alive)
        return nullptr;
    return &signIn.value();
}

// Builds the body shared by /me and /store/switch. Each store's unread count is its baseUnread
// plus every unread notification for it; for example a baseUnread of 2 with three notifications,
// one of them read, gives 4.
QJsonObject DevServerImpl::meFor(const SignIn &signIn) const
{
    const Identity *identity = m_accounts.identityById(signIn.identityId);
    const Store *store = storeById(signIn.storeId);
    QJsonObject user { { u"identityId"_s, identity->identityId },
                       { u"displayName"_s, identity->displayName },
                       { u"authMethod"_s, signIn.authMethod } };
    if (!identity->loginAccount.isEmpty())
        user.insert(u"loginAccount"_s, identity->loginAccount);
    QJsonArray available;
    for (qint64 id : identity->stores) {
        const Store *s = storeById(id);
        qint64 unread = s->baseUnread;
        for (const Notification &n : m_notifications)
            unread += n.storeId == id && !n.read ? 1 : 0;
        QJsonObject entry { { u"storeId"_s, s->storeId },
                            { u"name"_s, s->name },
                            { u"current"_s, id == signIn.storeId },
                            { u"unread"_s, unread } };
        const QString icon = storeIconUrl(*s);
        if (!icon.isEmpty())
            entry.insert(u"icon"_s, icon);
        available.append(entry);
    }
    // store and webUrl follow the sign-in's current store, which switchStore can change.
    return { { u"user"_s, user },
             { u"store"_s, QJsonObject { { u"storeId"_s, store->storeId }, { u"name"_s, store->name } } },
             { u"webUrl"_s, workspaceUrl(*store) },
             { u"availableStores"_s, available } };
}

HttpResponse DevServerImpl::me(const HttpRequest &request)
{
    const SignIn *signIn = authenticate(request);
    if (!signIn)
        return unauthenticated();
    return HttpResponse::json(200, meFor(*signIn));
}

HttpResponse DevServerImpl::webHandoff(const HttpRequest &request)
{
    const SignIn *signIn = authenticate(request);
    if (!signIn)
        return unauthenticated();
    // The handoff code carries the identity, sign-in and store, with blank method, device and
    // challenge, and lasts handoffLifetime seconds; endSignIn removes it with the sign-in.
    const QByteArray code = randomToken("hc_");
    m_accounts.handoffs.insert(
        code,
        Pending {
            signIn->identityId, signIn->id, signIn->storeId, {}, {}, {}, now().addSecs(m_options.handoffLifetime) });
    const QString origin = u"https://127.0.0.1:"_s + QString::number(m_server->serverPort());
    return HttpResponse::json(200,
                              QJsonObject { { u"handoff_url"_s, QString(origin + u"/web/handoff"_s) },
                                            { u"code"_s, QString::fromLatin1(code) },
                                            { u"web_url"_s, workspaceUrl(*storeById(signIn->storeId)) } });
}

HttpResponse DevServerImpl::switchStore(const HttpRequest &request, const QJsonObject &body)
{
    SignIn *signIn = authenticate(request);
    if (!signIn)
        return unauthenticated();
    // store_id must be a JSON number holding a whole value below 1e15 in magnitude, so the cast to
    // qint64 below is exact; 3 passes, while 3.5, "3" or a missing field give 422.
    const QJsonValue value = body.value(u"store_id"_s);
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::floor(number) || std::abs(number) >= 1e15)
        return invalid(u"請選擇公司。"_s);
    const Store *store = storeById(static_cast<qint64>(number));
    if (!store)
        return HttpResponse::apiError(404, u"找不到這間公司。"_s, u"store_not_found"_s);
    const Identity *identity = m_accounts.identityById(signIn->identityId);
    if (!identity->stores.contains(store->storeId))
        return HttpResponse::apiError(403, u"您沒有這間公司的權限。"_s, u"forbidden"_s);
    // The sign-in's store changes in place and its tokens are kept, so later /me and /web-handoff
    // answers use the new store.
    signIn->storeId = store->storeId;
    for (Identity &i : m_accounts.identities) {
        if (i.identityId == identity->identityId)
            i.lastUsedStore = store->storeId;
    }
    return HttpResponse::json(200, meFor(*signIn));
}

HttpResponse DevServerImpl::lineStart(const HttpRequest &request)
{
    // Failures here redirect to the app's callback instead of answering JSON, because a browser is
    // showing this page.
    const QString challenge = request.query.queryItemValue(u"challenge"_s, QUrl::FullyDecoded);
    if (!isChallenge(challenge))
        return HttpResponse::redirect(302, lineCallback(u"error"_s, u"line_invalid"_s));
    // m_lineFailure acts once: std::exchange clears it, so only the next start fails with that
    // reason.
    if (!m_lineFailure.isEmpty()) {
        const QString reason = std::exchange(m_lineFailure, QString());
        return HttpResponse::redirect(302, lineCallback(u"error"_s, reason));
    }
    if (m_accounts.lineIdentities.isEmpty())
        return HttpResponse::redirect(302, lineCallback(u"error"_s, u"line_unconfigured"_s));
    const QByteArray id = randomToken("lr_");
    // The first configured line identity is always the one asked to consent; there is no choice of
    // user.
    const Identity *identity = m_accounts.identityById(m_accounts.lineIdentities.first().identityId);
    // The request keeps the challenge for the later exchange and has a fixed 600-second lifetime,
    // unlike the configurable code lifetime.
    m_accounts.lineRequests.insert(
        id, Pending { identity->identityId, 0, 0, u"line"_s, {}, challenge, now().addSecs(600) });

    QByteArray page = readResource(u":/devserver/web/line-consent.html"_s);
    // Both values are HTML-escaped before being placed into the consent page.
    page.replace("{{NAME}}", htmlEscape(identity->displayName));
    page.replace("{{REQUEST}}", htmlEscape(QString::fromLatin1(id)));
    HttpResponse response = HttpResponse::html(200, page);
    // X-Frame-Options DENY keeps the consent page from being shown inside a frame.
    response.setHeader("X-Frame-Options", "DENY");
    return response;
}

HttpResponse DevServerImpl::lineDecision(const HttpRequest &request)
{
    const QUrlQuery form = formBody(request.body);
    const QByteArray id = form.queryItemValue(u"request"_s, QUrl::FullyDecoded).toLatin1();
    const auto it = m_accounts.lineRequests.constFind(id);
    if (id.isEmpty() || it == m_accounts.lineRequests.cend())
        return HttpResponse::redirect(303, lineCallback(u"error"_s, u"line_expired"_s));
    const Pending pending = *it;
    // The request is erased before the expiry and decision checks, so a request id can be answered
    // only once, whatever the outcome.
    m_accounts.lineRequests.erase(it);
    if (pending.expiresAt <= now())
        return HttpResponse::redirect(303, lineCallback(u"error"_s, u"line_expired"_s));
    // Any decision other than exactly "allow" counts as a cancel.
    if (form.queryItemValue(u"decision"_s) != u"allow")
        return HttpResponse::redirect(303, lineCallback(u"error"_s, u"line_cancelled"_s));
    const QByteArray code = randomToken("lc_");
    // The code inherits the identity, auth method and challenge from the request and gets its own
    // expiry.
    Pending granted = pending;
    granted.expiresAt = now().addSecs(m_options.lineCodeLifetime);
    m_accounts.lineCodes.insert(code, granted);
    return HttpResponse::redirect(303, lineCallback(u"code"_s, QString::fromLatin1(code)));
}

HttpResponse DevServerImpl::lineExchange(const QJsonObject &body)
{
    const std::optional<QString> code = stringField(body, u"code"_s);
    const std::optional<QString> verifier = stringField(body, u"verifier"_s);
    if (!code || !verifier || code->isEmpty() || verifier->isEmpty())
        return invalid();
    const std::optional<QString> device = deviceId(body);
    if (!device)
        return invalid(u"缺少裝置資訊。"_s);
    const auto it = m_accounts.lineCodes.constFind(code->toLatin1());
    if (it == m_accounts.lineCodes.cend())
        return HttpResponse::apiError(400, msgLineFailed, u"line_invalid"_s);
    // One attempt per code, right or wrong: a failed verifier cannot be retried against it.
    const Pending pending = *it;
    m_accounts.lineCodes.erase(it);
    if (pending.expiresAt <= now())
        return HttpResponse::apiError(400, u"登入逾時，請再試一次。"_s, u"line_expired"_s);
    // isVerifier runs first, so s256 only sees Latin-1-safe text; the stored challenge must equal
    // the base64url SHA-256 of the verifier.
    if (!isVerifier(*verifier) || !fixedTimeEquals(s256(*verifier), pending.challenge))
        return HttpResponse::apiError(400, msgLineFailed, u"invalid_verifier"_s);
    const Identity *identity = m_accounts.identityById(pending.identityId);
    // A successful exchange still goes through loginAnswer, so an identity with several stores
    // must then pick one through /auth/select.
    return loginAnswer(*identity, u"line"_s, *device);
}

} // namespace brenvox::devserver::detail

namespace brenvox::devserver {

using namespace Qt::StringLiterals;

// Issues a code directly for the first line identity, skipping the consent page; returns an empty
// string when the server is not running or no line identity exists. The challenge is stored as
// given, without the isChallenge check.
QString DevServer::lineAuthorize(const QString &challenge)
{
    if (!d->m_server || d->m_accounts.lineIdentities.isEmpty())
        return {};
    const QByteArray code = detail::randomToken("lc_");
    d->m_accounts.lineCodes.insert(code,
                                   detail::Pending { d->m_accounts.lineIdentities.first().identityId,
                                                     0,
                                                     0,
                                                     u"line"_s,
                                                     {},
                                                     challenge,
                                                     d->now().addSecs(d->m_options.lineCodeLifetime) });
    return QString::fromLatin1(code);
}

// Signs in without a password; an empty slug picks the identity's first store. Returns the token
// JSON, or an empty object when the server is not running, the account is unknown, or the store is
// not one of the identity's.
QJsonObject DevServer::signIn(const QString &loginAccount, const QString &storeSlug)
{
    if (!d->m_server)
        return {};
    for (const detail::Identity &identity : std::as_const(d->m_accounts.identities)) {
        if (identity.loginAccount != loginAccount)
            continue;
        const detail::Store *store
            = storeSlug.isEmpty() ? d->storeById(identity.stores.first()) : d->storeBySlug(storeSlug);
        if (!store || !identity.stores.contains(store->storeId))
            return {};
        const HttpResponse answer
            = d->tokensFor(identity.identityId, store->storeId, u"password"_s, u"devserver-test"_s);
        // tokensFor answers with an HttpResponse, so its JSON body is parsed back into an object.
        return QJsonDocument::fromJson(answer.body).object();
    }
    return {};
}

} // namespace brenvox::devserver
