#pragma once

#include <QString>
#include <mutex>
#include <optional>

namespace brenvox {

// The two tokens of a sign-in, shared by reference between the session and the API client.
// No operation reports an error; every implementation guards itself with its own lock.
class TokenStoring
{
public:
    virtual ~TokenStoring() = default;

    virtual std::optional<QString> accessToken() = 0;
    // An absent value clears the access token only.
    virtual void setAccessToken(std::optional<QString> token) = 0;
    virtual std::optional<QString> refreshToken() = 0;
    virtual void setRefreshToken(const QString &token) = 0;
    // Removes both tokens.
    virtual void clear() = 0;
};

// Keeps the access token in memory and the refresh token in the Secret Service (libsecret), as one
// item with the attributes service = `service` and account = "refresh_token". Secret Service
// errors are swallowed: a failed read looks like a missing token, a failed write changes nothing.
// There is deliberately no fallback to a file: the refresh token never lands on disk in the clear.
class KeychainTokenStore final : public TokenStoring
{
public:
    explicit KeychainTokenStore(QString service);

    std::optional<QString> accessToken() override;
    void setAccessToken(std::optional<QString> token) override;
    std::optional<QString> refreshToken() override;
    void setRefreshToken(const QString &token) override;
    void clear() override;

    QString service() const { return m_service; }

private:
    std::mutex m_lock;
    std::optional<QString> m_access;
    const QString m_service;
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

private:
    std::mutex m_lock;
    std::optional<QString> m_access;
    std::optional<QString> m_refresh;
};

} // namespace brenvox
