// libsecret first: its GLib headers must not meet Qt's keyword macros.
#include "TokenStore.h"

#include <QByteArray>
#include <QStringDecoder>
#include <libsecret/secret.h>
#include <memory>

namespace brenvox {

namespace {

const char *const kAccount = "refresh_token";

const SecretSchema *tokenSchema()
{
    static const SecretSchema schema = {
        "app.brenvox.desktop.Token",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ValueUnref
{
    void operator()(SecretValue *v) const { secret_value_unref(v); }
};

// Errors are deliberately dropped: the caller learns of a failure only through a missing token.
void dropError(GError *error)
{
    if (error)
        g_error_free(error);
}

} // namespace

KeychainTokenStore::KeychainTokenStore(QString service)
    : m_service(std::move(service))
{
}

std::optional<QString> KeychainTokenStore::accessToken()
{
    std::lock_guard guard(m_lock);
    return m_access;
}

void KeychainTokenStore::setAccessToken(std::optional<QString> token)
{
    std::lock_guard guard(m_lock);
    m_access = std::move(token);
}

std::optional<QString> KeychainTokenStore::refreshToken()
{
    std::lock_guard guard(m_lock);
    const QByteArray service = m_service.toUtf8();
    GError *error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        tokenSchema(), nullptr, &error, "service", service.constData(), "account", kAccount, nullptr));
    dropError(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void KeychainTokenStore::setRefreshToken(const QString &token)
{
    std::lock_guard guard(m_lock);
    const QByteArray service = m_service.toUtf8();
    const QByteArray bytes = token.toUtf8();
    // The Secret Service needs a label to show in keyring managers; it says what the item is, never
    // what it holds. Storing with the same attributes replaces the item in place.
    const QByteArray label = QStringLiteral("%1 sign-in").arg(m_service).toUtf8();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(bytes.constData(), gssize(bytes.size()), "text/plain"));
    GError *error = nullptr;
    secret_password_store_binary_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr,
                                      &error, "service", service.constData(), "account", kAccount, nullptr);
    dropError(error);
}

void KeychainTokenStore::clear()
{
    std::lock_guard guard(m_lock);
    m_access.reset();
    const QByteArray service = m_service.toUtf8();
    GError *error = nullptr;
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", service.constData(), "account", kAccount,
                               nullptr);
    dropError(error);
}

MemoryTokenStore::MemoryTokenStore(std::optional<QString> accessToken, std::optional<QString> refreshToken)
    : m_access(std::move(accessToken))
    , m_refresh(std::move(refreshToken))
{
}

std::optional<QString> MemoryTokenStore::accessToken()
{
    std::lock_guard guard(m_lock);
    return m_access;
}

void MemoryTokenStore::setAccessToken(std::optional<QString> token)
{
    std::lock_guard guard(m_lock);
    m_access = std::move(token);
}

std::optional<QString> MemoryTokenStore::refreshToken()
{
    std::lock_guard guard(m_lock);
    return m_refresh;
}

void MemoryTokenStore::setRefreshToken(const QString &token)
{
    std::lock_guard guard(m_lock);
    m_refresh = token;
}

void MemoryTokenStore::clear()
{
    std::lock_guard guard(m_lock);
    m_access.reset();
    m_refresh.reset();
}

} // namespace brenvox
