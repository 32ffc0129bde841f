#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <exception>
#include <optional>
#include <variant>

namespace brenvox {

// The error value of server access: the HTTP status (0 when no answer was obtained),
// one sentence for the user, and a machine-readable reason when one is known.
class APIError : public std::exception
{
public:
    APIError(qint64 status, QString message, std::optional<QString> code = std::nullopt)
        : status(status)
        , message(std::move(message))
        , code(std::move(code))
        , m_utf8(this->message.toUtf8())
    {
    }

    const char *what() const noexcept override { return m_utf8.constData(); }

    qint64 status;
    QString message;
    std::optional<QString> code;

private:
    QByteArray m_utf8;
};

// The user's sentence of a failed server access: an APIError's message, else a generic sentence
// (any other exception carries a programmer's English text, never one for users).
QString apiErrorMessage(const std::exception_ptr &error);
// The generic sentence of a failure that has no words of its own.
QString unknownErrorMessage();

// A received record that could not be decoded; names the missing or mistyped key.
class DecodingError : public std::exception
{
public:
    explicit DecodingError(QString key, QString reason = {})
        : key(std::move(key))
        , reason(std::move(reason))
        , m_utf8((this->reason.isEmpty() ? this->key : this->key + QStringLiteral(": ") + this->reason).toUtf8())
    {
    }

    const char *what() const noexcept override { return m_utf8.constData(); }

    QString key;
    QString reason;

private:
    QByteArray m_utf8;
};

// Records received from the application server. Decoding is strict: required fields present and
// not null, strings only from JSON strings, integers only from integral numbers that fit qint64,
// booleans only from true/false; unknown keys are ignored; the first failing field throws
// DecodingError naming its key.

struct MeUser
{
    qint64 identityId = 0;
    QString displayName;
    std::optional<QString> loginAccount;
    QString authMethod;

    static MeUser fromJson(const QJsonValue &json);
    friend bool operator==(const MeUser &, const MeUser &) = default;
};

struct MeStore
{
    qint64 storeId = 0;
    QString name;

    static MeStore fromJson(const QJsonValue &json);
    friend bool operator==(const MeStore &, const MeStore &) = default;
};

struct AvailableStore
{
    qint64 storeId = 0;
    QString name;
    std::optional<QString> icon;
    bool current = false;
    std::optional<qint64> unread;

    static AvailableStore fromJson(const QJsonValue &json);
    friend bool operator==(const AvailableStore &, const AvailableStore &) = default;
};

struct Me
{
    MeUser user;
    MeStore store;
    QString webUrl;
    QList<AvailableStore> availableStores;

    static Me fromJson(const QJsonValue &json);
    friend bool operator==(const Me &, const Me &) = default;
};

struct TokenPair
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresIn = 0;

    static TokenPair fromJson(const QJsonValue &json);
    friend bool operator==(const TokenPair &, const TokenPair &) = default;
};

struct StoreChoice
{
    QString slug;
    QString name;
    std::optional<QString> icon;
    bool lastUsed = false;

    // Lists of choices are keyed by the slug.
    QString id() const { return slug; }

    static StoreChoice fromJson(const QJsonValue &json);
    friend bool operator==(const StoreChoice &a, const StoreChoice &b);
};

struct WebHandoff
{
    QString handoffUrl;
    QString code;
    QString webUrl;

    static WebHandoff fromJson(const QJsonValue &json);
    friend bool operator==(const WebHandoff &, const WebHandoff &) = default;
};

// The credentials were accepted but the user must choose a store; the selection token goes back
// to the server with the chosen slug.
struct SelectStore
{
    QString selectionToken;
    QList<StoreChoice> stores;

    friend bool operator==(const SelectStore &, const SelectStore &) = default;
};

// The answer of the three login endpoints: tokens, or a demand for a store choice.
using LoginResponse = std::variant<TokenPair, SelectStore>;

LoginResponse decodeLoginResponse(const QJsonValue &json);

// Describes the computer that logs in; built by the session, never decoded.
struct DeviceInfo
{
    QString deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> deviceOS;
    QString appVersion;

    friend bool operator==(const DeviceInfo &, const DeviceInfo &) = default;
};

// An answer whose content is not used; accepts any JSON value.
struct EmptyResponse
{
    static EmptyResponse fromJson(const QJsonValue &) { return {}; }
    friend bool operator==(const EmptyResponse &, const EmptyResponse &) = default;
};

// Parses any JSON text (object, array or scalar). Throws DecodingError when it is not JSON.
QJsonValue parseJsonValue(const QByteArray &bytes);

// Uniform decoding entry for the API client: records by their fromJson, LoginResponse by
// decodeLoginResponse, std::optional<T> with null as absent.
template<class T> struct JsonDecoder
{
    static T decode(const QJsonValue &json) { return T::fromJson(json); }
};

template<> struct JsonDecoder<LoginResponse>
{
    static LoginResponse decode(const QJsonValue &json) { return decodeLoginResponse(json); }
};

template<class T> struct JsonDecoder<std::optional<T>>
{
    static std::optional<T> decode(const QJsonValue &json)
    {
        if (json.isNull() || json.isUndefined())
            return std::nullopt;
        return JsonDecoder<T>::decode(json);
    }
};

template<class T> T decodeJson(const QJsonValue &json)
{
    return JsonDecoder<T>::decode(json);
}

} // namespace brenvox
