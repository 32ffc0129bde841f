#pragma once

#include "AppAPI.h"
#include "CaFile.h"
#include "Models.h"
#include "SignInEpoch.h"
#include "TokenStore.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brenvox {

class APIClient;
class LineLoginPresenter;
class Session;
class SystemOpener;

// Where the user stands. `selecting` carries the server's selection token and the stores offered.
class SessionPhase
{
public:
    enum class Kind { launching, loggedOut, selecting, signedIn };

    SessionPhase() = default;
    static SessionPhase launching() { return SessionPhase(Kind::launching); }
    static SessionPhase loggedOut() { return SessionPhase(Kind::loggedOut); }
    static SessionPhase signedIn() { return SessionPhase(Kind::signedIn); }
    static SessionPhase selecting(QString selectionToken, QList<StoreChoice> stores)
    {
        SessionPhase phase(Kind::selecting);
        phase.m_selectionToken = std::move(selectionToken);
        phase.m_stores = std::move(stores);
        return phase;
    }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // Empty unless selecting.
    QString selectionToken() const { return m_selectionToken; }
    QList<StoreChoice> stores() const { return m_stores; }

    friend bool operator==(const SessionPhase &, const SessionPhase &) = default;

private:
    explicit SessionPhase(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind = Kind::launching;
    QString m_selectionToken;
    QList<StoreChoice> m_stores;
};

// Carries the API client's "unauthenticated" signal to the session on the main thread. The client
// holds the relay, never the session, and the relay holds the session only weakly: a late signal
// for a session that is gone does nothing.
class ExpireRelay : public std::enable_shared_from_this<ExpireRelay>
{
public:
    void setSession(Session *session) { m_session = session; }
    // Any thread. Always queued, also when called on the main thread.
    void fire();

private:
    QPointer<Session> m_session;
};

// How a Session is built. The application uses application(); tests point it elsewhere.
struct SessionOptions
{
    QUrl apiBase;
    // Absent: the keychain store under the bundle identifier, tied to apiBase's host.
    std::shared_ptr<TokenStoring> tokens;
    // Absent: the system's roots (plus BRENVOX_CA_FILE for the application).
    SslTrust sslConfiguration;
    double timeoutSeconds = 20;
    // Must outlive the session; opens LINE Login in the browser.
    SystemOpener *opener = nullptr;
    std::chrono::milliseconds lineTimeout = std::chrono::minutes(10);
    // How long launch() waits for the keyring to read the stored sign-in before it shows the login
    // screen (a locked keyring waits for its unlock prompt, a hung one answers nothing).
    std::chrono::milliseconds keyringPatience = std::chrono::seconds(5);

    // AppConfig's API base and the extra CA file of BRENVOX_CA_FILE when set (start-up has
    // checked that it loads); the tokens stay absent, so the keychain store is used.
    static SessionOptions application(SystemOpener *opener);
};

// The sign-in state machine. Lives on the main thread for the whole process.
//
//   launching ─launch()─▶ (the keyring read answers) ─▶ signedIn   (a refresh token is stored;
//             │                                                     the server is not asked)
//             │                                       └─▶ loggedOut (+ notice when unreadable)
//             └─(no answer within the patience)─▶ loggedOut + notice; a token read later still
//                                                  signs in while nobody has started a sign-in
//   loggedOut/selecting ─login/lineLogin─▶ selecting(token, stores)   (store choice demanded)
//                                       └▶ signedIn                  (tokens stored)
//   selecting ─selectStore─▶ signedIn;  selecting ─"back" (setPhase)─▶ loggedOut
//   signedIn ─logout()─▶ loggedOut at once (tokens cleared), then the server is told;
//   signedIn ─expiry from the API client─▶ loggedOut + notice
//   A failed login or selection changes nothing; its error goes to the caller. A selection answered
//   after the phase moved on ("back") is dropped; a logout right after another sign-out (expiry, a
//   second logout) finds nothing left to end. A keyring that fails a write or removal puts its
//   sentence in the notice and keyringProblem().
class Session : public QObject
{
    Q_OBJECT
    Q_PROPERTY(brenvox::SessionPhase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(std::optional<QString> notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(std::optional<brenvox::Me> me READ me NOTIFY meChanged)

public:
    using Phase = SessionPhase;

    static constexpr char expiredNotice[] = "登入已失效，請重新登入。";

    explicit Session(SessionOptions options, QObject *parent = nullptr);
    ~Session() override;

    Phase phase() const { return m_phase; }
    // Also set by the store picker's "back".
    void setPhase(const Phase &phase);
    std::optional<QString> notice() const { return m_notice; }
    std::optional<Me> me() const { return m_me; }

    std::shared_ptr<TokenStoring> tokens() const { return m_tokens; }
    const AppAPI &api() const { return m_api; }
    LineLoginPresenter *linePresenter() const { return m_linePresenter; }

    // Set once by the application before launch(). Called each time the phase becomes signedIn,
    // and each time a signed-in user is signed out.
    std::function<void()> onSignedIn = [] {
    };
    std::function<void()> onSignedOut = [] {
    };

    // Decides the first phase once the keyring answers (at once for an in-memory store);
    // launchDecided() follows the first decision.
    void launch();
    // `account` already trimmed. Throws the API client's errors; the phase then stays as it was.
    QCoro::Task<> login(QString account, QString password);
    // Returns normally also when the user cancelled. Throws APIError for a failure with a message.
    QCoro::Task<> lineLogin();
    QCoro::Task<> selectStore(QString selectionToken, QString slug);
    // Never throws. Signs out locally before the first suspension, so that quitting while the
    // server is told keeps the user signed out; the server is told with the tokens of the sign-in
    // that ended.
    QCoro::Task<> logout();
    // Never throws; returns the (possibly updated) user record.
    QCoro::Task<std::optional<Me>> refreshMe();

    // A fresh record on every read.
    DeviceInfo device() const;

    // The store switch answers the new user record; the workspace hands it over here instead of
    // fetching it again.
    void setMe(const std::optional<Me> &me);

Q_SIGNALS:
    void phaseChanged(const brenvox::SessionPhase &phase);
    void noticeChanged(const std::optional<QString> &notice);
    void meChanged(const std::optional<brenvox::Me> &me);
    // The server could no longer renew the tokens and the user was signed out (not by their own
    // sign-out): sent once the phase is loggedOut and onSignedOut has run.
    void expired();
    // The first phase after launching is set.
    void launchDecided();
    // The keyring did not take a new sign-in or a sign-out: a sentence for the user.
    void keyringProblem(const QString &message);

private:
    friend class ExpireRelay;

    void setNotice(const std::optional<QString> &notice);
    void handle(const LoginResponse &response);
    void enterSignedIn();
    void expiredFromAPI();
    void storedSignInRead(const StoredRefreshToken &stored);
    void keyringPatienceEnded();
    void keyringFailed(KeyringTask task, KeyringAccess access);
    void signOutLocally();
    static QCoro::Task<> tellServer(std::shared_ptr<APIClient> client, std::optional<QString> access,
                                    std::optional<QString> refresh);

    Phase m_phase = Phase::launching();
    // launching has passed the keyring's patience: a token read later still signs in, unless the
    // user has started a sign-in of their own since.
    bool m_awaitingLateRead = false;
    // A sign-out happened and no sign-in since: a further logout has nothing to end.
    bool m_signedOutSinceSignIn = false;
    QTimer *m_keyringPatience = nullptr;
    // Advanced by every sign-out (logout or expiry): a task that started before one drops its result.
    SignInEpoch m_signOuts;
    std::optional<QString> m_notice;
    std::optional<Me> m_me;
    LineLoginPresenter *m_linePresenter = nullptr;
    std::shared_ptr<TokenStoring> m_tokens;
    std::shared_ptr<ExpireRelay> m_relay;
    std::shared_ptr<APIClient> m_client;
    AppAPI m_api;
    const QUrl m_apiBase;
};

} // namespace brenvox
