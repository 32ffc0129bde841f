// libsecret first: its GLib headers must not meet Qt's keyword macros.
#include "TokenStore.h"

#include <QByteArray>
#include <QStringDecoder>
#include <libsecret/secret.h>
#include <memory>

using namespace Qt::StringLiterals;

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

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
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
    // A leading U+FEFF is a character of the token; the decoder would drop it as a byte order mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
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
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(bytes.constData(), gssize(bytes.size()), "text/plain"));

    // Update first, wherever the item lives: storing into the default collection would leave a
    // second, stale item behind once the user's default keyring is another one.
    GError *error = nullptr;
    std::unique_ptr<SecretService, ObjectUnref> secretService(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!secretService) {
        dropError(error);
        return;
    }
    GHashTable *attributes
        = secret_attributes_build(tokenSchema(), "service", service.constData(), "account", kAccount, nullptr);
    GList *items
        = secret_service_search_sync(secretService.get(), tokenSchema(), attributes,
                                     SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        // The update failed for another reason than a missing item: nothing is added.
        dropError(error);
        g_list_free_full(items, g_object_unref);
        return;
    }
    if (items) {
        for (GList *item = items; item; item = item->next) {
            secret_item_set_secret_sync(SECRET_ITEM(item->data), value.get(), nullptr, &error);
            dropError(error);
            error = nullptr;
        }
        g_list_free_full(items, g_object_unref);
        return;
    }

    // No item yet: add one. The Secret Service needs a label to show in keyring managers; it says
    // what the item is, never what it holds.
    const QByteArray label = u"%1 sign-in"_s.arg(m_service).toUtf8();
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
