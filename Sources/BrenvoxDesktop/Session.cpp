#include "Session.h"

#include "APIClient.h"
#include "AppConfig.h"
#include "CaFile.h"
#include "DeviceIdentity.h"
#include "LineLogin.h"
#include "LineWebLogin.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace brenvox {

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
        options.sslConfiguration = LazySslConfiguration::withAdditionalCaCertificates(caFile->certificates);
    options.opener = opener;
    return options;
}

namespace {

std::shared_ptr<APIClient> makeClient(const SessionOptions &options, const std::shared_ptr<TokenStoring> &tokens,
                                      const std::shared_ptr<ExpireRelay> &relay)
{
    // The manager lives exactly as long as the client that uses it (it becomes its child).
    auto *manager = new QNetworkAccessManager;
    auto client = std::make_shared<APIClient>(options.apiBase, tokens, manager, options.timeoutSeconds,
                                              [relay] { relay->fire(); });
    manager->setParent(client.get());
    if (options.sslConfiguration)
        client->setSslConfiguration(options.sslConfiguration);
    return client;
}

} // namespace

// Creation order: initial values, presenter, token store, relay, client and endpoints, then the
// relay learns its session.
Session::Session(SessionOptions options, QObject *parent)
    : QObject(parent)
    , m_linePresenter(new LineLoginPresenter(options.opener, this))
    , m_tokens(options.tokens ? options.tokens : std::make_shared<KeychainTokenStore>(AppConfig::bundleId()))
    , m_relay(std::make_shared<ExpireRelay>())
    , m_client(makeClient(options, m_tokens, m_relay))
    , m_api(m_client)
    , m_apiBase(options.apiBase)
{
    m_linePresenter->setTimeout(options.lineTimeout);
    m_relay->setSession(this);
}

Session::~Session() = default;

void Session::setPhase(const Phase &phase)
{
    if (m_phase == phase)
        return;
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
    // An empty stored token counts as none, as it does for the API client's refresh.
    const auto refresh = m_tokens->refreshToken();
    if (refresh && !refresh->isEmpty())
        enterSignedIn();
    else
        setPhase(Phase::loggedOut());
}

void Session::enterSignedIn()
{
    setPhase(Phase::signedIn());
    if (onSignedIn)
        onSignedIn();
    // In the background; nobody waits for it.
    refreshMe();
}

QCoro::Task<> Session::login(QString account, QString password)
{
    setNotice(std::nullopt);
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
    QPointer<Session> self(this);
    const std::shared_ptr<APIClient> client = m_client;
    const std::shared_ptr<TokenStoring> tokens = m_tokens;
    const AppAPI api = m_api;

    const auto ticket = m_signOuts.ticket();
    // The server learns which sign-in ends only from the bearer, so get one when only the refresh
    // token survived a restart.
    const auto access = tokens->accessToken();
    const auto refresh = tokens->refreshToken();
    if ((!access || access->isEmpty()) && refresh && !refresh->isEmpty())
        co_await client->refresh();
    co_await api.logout();
    // An expiry or another logout signed out while the server answered, and the user may have
    // signed in again since: that sign-out was done and told; this one must not end the new sign-in.
    if (ticket.isOvertaken())
        co_return;
    client->invalidate();
    tokens->clear();
    if (!self)
        co_return;
    m_signOuts.advance();
    setMe(std::nullopt);
    setPhase(Phase::loggedOut());
    if (onSignedOut)
        onSignedOut();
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
    m_signOuts.advance();
    setMe(std::nullopt);
    setNotice(QString::fromUtf8(expiredNotice));
    setPhase(Phase::loggedOut());
    if (onSignedOut)
        onSignedOut();
    Q_EMIT expired();
}

} // namespace brenvox
