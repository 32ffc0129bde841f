#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brenvox {

// How far the keyring let an operation go.
enum class KeyringAccess {
    ok, // done (a read may still have found nothing)
    locked, // the keyring or the item stayed locked: the unlock prompt was dismissed or refused
    unavailable, // no Secret Service, or it failed or gave no answer in time
};

// What a background keyring operation was for, to say what its failure means to the user.
enum class KeyringTask { read, write, removal };

// The sentence shown when the keyring held an operation back; `waited` is a read that has not
// answered yet after the patience the caller gives it.
QString keyringProblemMessage(KeyringTask task, KeyringAccess access, bool waited = false);

struct StoredRefreshToken
{
    std::optional<QString> token;
    KeyringAccess access = KeyringAccess::ok;
};

// The two tokens of a sign-in, shared by reference between the session and the API client.
// Every operation answers from memory at once, so no caller ever waits for the keyring; every
// implementation guards itself with its own lock.
class TokenStoring
{
public:
    using FailureHandler = std::function<void(KeyringTask, KeyringAccess)>;

    virtual ~TokenStoring() = default;

    virtual std::optional<QString> accessToken() = 0;
    // An absent value clears the access token only.
    virtual void setAccessToken(std::optional<QString> token) = 0;
    // Absent until load() has answered or a token was set.
    virtual std::optional<QString> refreshToken() = 0;
    // Known at once; persisted in the background.
    virtual void setRefreshToken(const QString &token) = 0;
    // Removes both tokens: gone from memory at once, from the keyring in the background.
    virtual void clear() = 0;

    // Reads the persisted refresh token without blocking the caller. `done` runs later on the main
    // thread (never once `context` is gone); from then on refreshToken() answers what was read,
    // unless a set or a clear came first: the newer value wins. May answer before returning.
    virtual void load(QObject *context, std::function<void(StoredRefreshToken)> done) = 0;
    // Runs on the main thread, while `context` lives, whenever a background write or removal
    // could not be done.
    virtual void setFailureHandler(QObject *context, FailureHandler handler)
    {
        Q_UNUSED(context);
        Q_UNUSED(handler);
    }
    // Blocks until every write and removal asked so far has reached the persistent store, at most
    // `timeout`; false when one has not (the end of the process, tests).
    virtual bool waitUntilSettled(std::chrono::milliseconds timeout)
    {
        Q_UNUSED(timeout);
        return true;
    }
};

namespace detail {
struct KeychainShared;
class KeyringQueue;
} // namespace detail

// Keeps the access token in memory and the refresh token in the Secret Service (libsecret), as one
// item with the attributes service = `service`, account = "refresh_token" and host = `host` (the
// API server it belongs to, so that a start against another server never sends it there).
// `readsUnkeyedItem` also accepts an item without a host, as kept before tokens were tied to their
// server; the first write or removal replaces it.
//
// Every keyring call runs on one worker thread, in the order asked: a locked keyring shows an
// unlock prompt that may wait for minutes, and a hung Secret Service answers nothing at all.
// There is deliberately no fallback to a file: the refresh token never lands on disk in the clear.
class KeychainTokenStore final : public TokenStoring
{
public:
    explicit KeychainTokenStore(QString service, QString host = QString(), bool readsUnkeyedItem = false);
    // Waits for writes and removals still queued, at most shutdownPatience, then cancels.
    ~KeychainTokenStore() override;

    std::optional<QString> accessToken() override;
    void setAccessToken(std::optional<QString> token) override;
    std::optional<QString> refreshToken() override;
    void setRefreshToken(const QString &token) override;
    void clear() override;
    void load(QObject *context, std::function<void(StoredRefreshToken)> done) override;
    void setFailureHandler(QObject *context, FailureHandler handler) override;

    bool waitUntilSettled(std::chrono::milliseconds timeout) override;

    QString service() const;

    // How long the end of the process waits for the keyring to take a sign-out or a new token.
    std::chrono::milliseconds shutdownPatience = std::chrono::seconds(3);

private:
    void persist(KeyringTask task, std::optional<QString> token);

    const std::shared_ptr<detail::KeychainShared> m_shared;
    std::unique_ptr<detail::KeyringQueue> m_queue;
};

// Both tokens in memory only (tests, and callers that must not persist anything).
class MemoryTokenStore final : public TokenStoring
{
public:
    explicit MemoryTokenStore(std::optional<QString> accessToken = std::nullopt,
                              std::optional<QString> refreshToken = std::nullopt);

    std::optional<QString> accessToken() override;
    void setAccessToken(std::optional<QString> token) override;
    std::optional<QString> refreshToken() override;
    void setRefreshToken(const QString &token) override;
    void clear() override;
    // Answers at once with the token held.
    void load(QObject *context, std::function<void(StoredRefreshToken)> done) override;

private:
    std::mutex m_lock;
    std::optional<QString> m_access;
    std::optional<QString> m_refresh;
};

} // namespace brenvox
