#include "session/Session.h"

#include "APIClient.h"
#include "AppConfig.h"
#include "CaFile.h"
#include "LineWebLogin.h"
#include "NetworkThread.h"
#include "session/DeviceIdentity.h"
#include "session/LineLogin.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace brenvox {

namespace {

// Off unless QT_LOGGING_RULES turns it on: the phase, an expired sign-in and the store in use.
// Never the selection token or the signed-in record's other fields.
Q_LOGGING_CATEGORY(lcSession, "brenvox.session", QtFatalMsg)

const char *kindName(SessionPhase::Kind kind)
{
    switch (kind) {
    case SessionPhase::Kind::launching:
        return "launching";
    case SessionPhase::Kind::loggedOut:
        return "loggedOut";
    case SessionPhase::Kind::selecting:
        return "selecting";
    case SessionPhase::Kind::signedIn:
        return "signedIn";
    }
    Q_UNREACHABLE();
}

std::optional<qint64> storeOf(const std::optional<Me> &me)
{
    return me ? std::optional(me->store.storeId) : std::nullopt;
}

} // namespace

void ExpireRelay::fire()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    std::weak_ptr<ExpireRelay> weak = weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak] {
            const std::shared_ptr<ExpireRelay> relay = weak.lock();
            if (!relay)
                return;
            if (Session *session = relay->m_session.data())
                session->expiredFromAPI();
        },
        Qt::QueuedConnection);
}

SessionOptions SessionOptions::application(SystemOpener *opener)
{
    SessionOptions options;
    options.apiBase = AppConfig::apiBase();
    if (const auto caFile = loadCaFileFromEnvironment(); caFile && caFile->ok())
        options.sslConfiguration = SslTrust::withAdditionalCaCertificates(caFile->certificates);
    options.opener = opener;
    return options;
}

namespace {

std::shared_ptr<APIClient> makeClient(const SessionOptions &options, const std::shared_ptr<TokenStoring> &tokens,
                                      const std::shared_ptr<ExpireRelay> &relay)
{
    // Its own network thread: the sign-in's refresh and handoff go out while the main thread loads
    // and starts the web engine.
    auto client = std::make_shared<APIClient>(options.apiBase, tokens, std::make_shared<NetworkThread>(),
                                              options.timeoutSeconds, [relay] { relay->fire(); });
    if (options.sslConfiguration)
        client->setSslConfiguration(options.sslConfiguration);
    return client;
}

// The keyring store of the application: its items are tied to the API server, and the server the
// application talks to by default also takes the item kept before they were.
std::shared_ptr<TokenStoring> keychainStoreFor(const QUrl &apiBase)
{
    const QString host = apiBase.authority(QUrl::FullyEncoded).toLower();
    const auto defaultBase = AppConfig::detail::apiBaseFor(AppConfig::defaultAPIHost());
    const bool isDefault = defaultBase && defaultBase->authority(QUrl::FullyEncoded).toLower() == host;
    return std::make_shared<KeychainTokenStore>(AppConfig::bundleId(), host, isDefault);
}

} // namespace

// Creation order: initial values, presenter, token store, relay, client and endpoints, then the
// relay learns its session.
Session::Session(SessionOptions options, QObject *parent)
    : QObject(parent)
    , m_keyringPatience(new QTimer(this))
    , m_linePresenter(new LineLoginPresenter(options.opener, this))
    , m_tokens(options.tokens ? options.tokens : keychainStoreFor(options.apiBase))
    , m_relay(std::make_shared<ExpireRelay>())
    , m_client(makeClient(options, m_tokens, m_relay))
    , m_api(m_client)
    , m_apiBase(options.apiBase)
{
    m_linePresenter->setTimeout(options.lineTimeout);
    m_relay->setSession(this);
    m_keyringPatience->setSingleShot(true);
    m_keyringPatience->setInterval(options.keyringPatience);
    connect(m_keyringPatience, &QTimer::timeout, this, &Session::keyringPatienceEnded);
    m_tokens->setFailureHandler(this, [this](KeyringTask task, KeyringAccess access) { keyringFailed(task, access); });
}

Session::~Session()
{
    // The process is ending: a sign-out or a renewed token must reach the keyring first, or the
    // next start finds the user signed in, or holding a refresh token the server has replaced.
    // Coroutines still in flight may keep the store itself alive past this point.
    m_tokens->waitUntilSettled(std::chrono::seconds(3));
}

void Session::setPhase(const Phase &phase)
{
    if (m_phase == phase)
        return;
    if (phase.kind() != m_phase.kind()) {
        if (phase.is(Phase::Kind::selecting))
            qCDebug(lcSession) << "phase" << kindName(m_phase.kind()) << "->" << kindName(phase.kind())
                               << phase.stores().size() << "stores";
        else
            qCDebug(lcSession) << "phase" << kindName(m_phase.kind()) << "->" << kindName(phase.kind());
    }
    m_phase = phase;
    Q_EMIT phaseChanged(m_phase);
}

void Session::setNotice(const std::optional<QString> &notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged(m_notice);
}

void Session::setMe(const std::optional<Me> &me)
{
    if (m_me == me)
        return;
    if (storeOf(me) != storeOf(m_me)) {
        if (const auto store = storeOf(me))
            qCDebug(lcSession) << "store" << *store;
        else
            qCDebug(lcSession) << "store none";
    }
    m_me = me;
    Q_EMIT meChanged(m_me);
}

DeviceInfo Session::device() const
{
    return DeviceInfo { DeviceIdentity::deviceId(), DeviceIdentity::deviceName(), DeviceIdentity::deviceOS(),
                        AppConfig::appVersion() };
}

void Session::launch()
{
    // Signed in at once when a refresh token is stored; whether it is still good shows with the
    // first request that needs it (the API client then reports the expiry).
    m_keyringPatience->start();
    QPointer<Session> self(this);
    m_tokens->load(this, [self](const StoredRefreshToken &stored) {
        if (self)
            self->storedSignInRead(stored);
    });
}

void Session::storedSignInRead(const StoredRefreshToken &stored)
{
    m_keyringPatience->stop();
    // An empty stored token counts as none, as it does for the API client's refresh.
    const bool found = stored.token && !stored.token->isEmpty();
    if (m_phase.is(Phase::Kind::launching)) {
        if (found) {
            enterSignedIn();
        } else {
            if (stored.access != KeyringAccess::ok)
                setNotice(keyringProblemMessage(KeyringTask::read, stored.access));
            setPhase(Phase::loggedOut());
        }
        Q_EMIT launchDecided();
        return;
    }
    // The login screen has been up since the patience ran out.
    if (!std::exchange(m_awaitingLateRead, false) || !m_phase.is(Phase::Kind::loggedOut))
        return;
    if (found && m_tokens->refreshToken() == stored.token) {
        setNotice(std::nullopt);
        enterSignedIn();
    } else {
        setNotice(stored.access == KeyringAccess::ok
                      ? std::nullopt
                      : std::optional<QString>(keyringProblemMessage(KeyringTask::read, stored.access)));
    }
}

void Session::keyringPatienceEnded()
{
    if (!m_phase.is(Phase::Kind::launching))
        return;
    // The window must not wait on the keyring: the login screen says why, and a read that answers
    // later still signs in.
    m_awaitingLateRead = true;
    setNotice(keyringProblemMessage(KeyringTask::read, KeyringAccess::unavailable, true));
    setPhase(Phase::loggedOut());
    Q_EMIT launchDecided();
}

void Session::keyringFailed(KeyringTask task, KeyringAccess access)
{
    const QString message = keyringProblemMessage(task, access);
    // The login screen shows the notice; on the workspace the application shows the signal.
    if (!m_phase.is(Phase::Kind::signedIn))
        setNotice(message);
    Q_EMIT keyringProblem(message);
}

void Session::enterSignedIn()
{
    m_signedOutSinceSignIn = false;
    m_awaitingLateRead = false;
    setPhase(Phase::signedIn());
    if (onSignedIn)
        onSignedIn();
    // In the background; nobody waits for it.
    refreshMe();
}

QCoro::Task<> Session::login(QString account, QString password)
{
    setNotice(std::nullopt);
    m_awaitingLateRead = false;
    const DeviceInfo info = device();
    QPointer<Session> self(this);
    // The endpoints run on a copy: it keeps the client alive should the session go meanwhile.
    const AppAPI api = m_api;
    const LoginResponse response = co_await api.passwordLogin(std::move(account), std::move(password), info);
    if (!self)
        co_return;
    handle(response);
}

void Session::handle(const LoginResponse &response)
{
    if (const auto *selection = std::get_if<SelectStore>(&response)) {
        setPhase(Phase::selecting(selection->selectionToken, selection->stores));
        return;
    }
    const auto &pair = std::get<TokenPair>(response);
    m_tokens->setAccessToken(pair.accessToken);
    m_tokens->setRefreshToken(pair.refreshToken);
    enterSignedIn();
}

QCoro::Task<> Session::selectStore(QString selectionToken, QString slug)
{
    const QString deviceId = device().deviceId;
    QPointer<Session> self(this);
    const AppAPI api = m_api;
    const Phase asked = m_phase;
    const LoginResponse response = co_await api.selectStore(std::move(selectionToken), std::move(slug), deviceId);
    if (!self)
        co_return;
    // The picker's "back" (or another login) moved on while the server answered: the user no
    // longer asks to be signed in with this choice.
    if (m_phase != asked)
        co_return;
    handle(response);
}

QCoro::Task<> Session::lineLogin()
{
    setNotice(std::nullopt);
    m_awaitingLateRead = false;
    const QString verifier = LineWebLogin::makeVerifier();
    const QUrl start = LineWebLogin::startURL(m_apiBase, LineWebLogin::challenge(verifier));

    QPointer<Session> self(this);
    const AppAPI api = m_api;
    const std::optional<QUrl> callback = co_await m_linePresenter->run(start);
    if (!self || !callback)
        co_return; // closed or cancelled: nothing changes

    const LineWebLogin::Callback parsed = LineWebLogin::parseCallback(*callback);
    if (const auto *code = std::get_if<LineWebLogin::Code>(&parsed)) {
        const LoginResponse response = co_await api.lineWebExchange(code->value, verifier, device());
        if (!self)
            co_return;
        handle(response);
        co_return;
    }
    const QString reason = std::get<LineWebLogin::Failure>(parsed).reason;
    if (const auto message = LineWebLogin::message(reason))
        throw APIError(0, *message, reason);
    // Cancelled on the LINE side: no message.
}

QCoro::Task<> Session::logout()
{
    // An expiry or another logout ended this sign-in already and told the server what it had to.
    if (m_signedOutSinceSignIn)
        co_return;
    const std::shared_ptr<APIClient> client = m_client;
    const auto access = m_tokens->accessToken();
    const auto refresh = m_tokens->refreshToken();
    // Local first: quitting, a crash or a server that never answers must not leave the user
    // signed in at the next start.
    signOutLocally();
    co_await tellServer(client, access, refresh);
}

void Session::signOutLocally()
{
    m_client->invalidate();
    m_tokens->clear();
    m_signOuts.advance();
    m_signedOutSinceSignIn = true;
    m_awaitingLateRead = false;
    setMe(std::nullopt);
    setPhase(Phase::loggedOut());
    if (onSignedOut)
        onSignedOut();
}

QCoro::Task<> Session::tellServer(std::shared_ptr<APIClient> client, std::optional<QString> access,
                                  std::optional<QString> refresh)
{
    // A client of its own, holding the ended sign-in's tokens: the session's client and store
    // already belong to whoever signs in next.
    const std::shared_ptr<APIClient> ended
        = client->withTokens(std::make_shared<MemoryTokenStore>(std::move(access), std::move(refresh)));
    // The server learns which sign-in ends only from the bearer, so get one when only the refresh
    // token survived a restart.
    const auto bearer = ended->tokens()->accessToken();
    const auto stored = ended->tokens()->refreshToken();
    if ((!bearer || bearer->isEmpty()) && stored && !stored->isEmpty())
        co_await ended->refresh();
    const AppAPI api(ended);
    co_await api.logout();
}

QCoro::Task<std::optional<Me>> Session::refreshMe()
{
    QPointer<Session> self(this);
    const AppAPI api = m_api;
    const auto ticket = m_signOuts.ticket();
    try {
        Me fresh = co_await api.me();
        // An answer for a sign-in that has ended since must not show up as the current user.
        if (ticket.isCurrent())
            self->setMe(fresh);
    } catch (...) {
        // The last good record stays; an expired sign-in arrives through the relay.
    }
    co_return self ? self->m_me : std::nullopt;
}

void Session::expiredFromAPI()
{
    // Several waiting requests may report one expiry; only the first finds us signed in.
    if (!m_phase.is(Phase::Kind::signedIn))
        return;
    qCDebug(lcSession) << "sign-in expired";
    m_signOuts.advance();
    m_signedOutSinceSignIn = true;
    setMe(std::nullopt);
    setNotice(QString::fromUtf8(expiredNotice));
    setPhase(Phase::loggedOut());
    if (onSignedOut)
        onSignedOut();
    Q_EMIT expired();
}

} // namespace brenvox
