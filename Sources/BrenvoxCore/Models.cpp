/*
 * Decodes the server's JSON into the record types. Each fromJson wraps its input in a Reader,
 * which demands an object and then reads fields in the order written, so the first bad field
 * throws. Nested records and lists go back through decodeJson, and any error they raise gets the
 * outer key added to its path. parseJsonValue turns raw bytes into the QJsonValue these take.
 * apiErrorMessage reduces any thrown failure to a sentence for the user.
 */
#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// Feeds the "found …" part of error reasons. Undefined, as for a missing key, reads as "nothing".
QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return u"a boolean"_s;
    case QJsonValue::Double:
        return u"a number"_s;
    case QJsonValue::String:
        return u"a string"_s;
    case QJsonValue::Array:
        return u"an array"_s;
    case QJsonValue::Object:
        return u"an object"_s;
    case QJsonValue::Undefined:
        break;
    }
    return u"nothing"_s;
}

// Reads the fields of one JSON object in order; every failure names the key it was reading.
class Reader
{
public:
    explicit Reader(const QJsonValue &json)
    {
        // The empty key marks a failure of the value itself. An enclosing record or list later
        // puts its own key there through nested.
        if (!json.isObject())
            throw DecodingError(QString(), u"expected an object, found "_s + typeName(json));
        m_object = json.toObject();
    }

    QString string(const QString &key) const { return required(key, &Reader::asString); }
    qint64 integer(const QString &key) const { return required(key, &Reader::asInteger); }
    bool boolean(const QString &key) const { return required(key, &Reader::asBoolean); }
    std::optional<QString> optionalString(const QString &key) const { return optional(key, &Reader::asString); }
    std::optional<qint64> optionalInteger(const QString &key) const { return optional(key, &Reader::asInteger); }
    std::optional<bool> optionalBoolean(const QString &key) const { return optional(key, &Reader::asBoolean); }

    // A missing or null value fails as missing before any decoding. A failure inside the record
    // gets `key` added to its path.
    template<class T> T record(const QString &key) const
    {
        const QJsonValue v = present(key);
        try {
            return decodeJson<T>(v);
        } catch (const DecodingError &e) {
            throw nested(key, e);
        }
    }

    template<class T> QList<T> list(const QString &key) const
    {
        const QJsonValue v = present(key);
        if (!v.isArray())
            throw DecodingError(key, u"expected an array, found "_s + typeName(v));
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                out.append(decodeJson<T>(array.at(i)));
            } catch (const DecodingError &e) {
                // The position becomes part of the path. If element 2 of "stores" lacks "slug",
                // the error key is "slug" and the reason ends "(in stores[2])".
                throw nested(key + u'[' + QString::number(i) + u']', e);
            }
        }
        return out;
    }

private:
    QJsonValue present(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        // Null counts as missing, so a required field can never arrive as null.
        if (v.isUndefined() || v.isNull())
            throw DecodingError(key, u"required value missing"_s);
        return v;
    }

    template<class T> T required(const QString &key, T (*convert)(const QString &, const QJsonValue &)) const
    {
        return convert(key, present(key));
    }

    // Absent and null both give nullopt, but a present value of the wrong type still throws.
    template<class T>
    std::optional<T> optional(const QString &key, T (*convert)(const QString &, const QJsonValue &)) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        return convert(key, v);
    }

    static QString asString(const QString &key, const QJsonValue &v)
    {
        if (!v.isString())
            throw DecodingError(key, u"expected a string, found "_s + typeName(v));
        return v.toString();
    }

    // For 5.5 the two calls return 0 and 1, so it is rejected. For 7 both return 7, so it passes.
    static qint64 asInteger(const QString &key, const QJsonValue &v)
    {
        // toInteger() falls back to its default for fractions and values outside qint64, so two
        // different defaults agree only for an integral value that fits (5.0 and 1e3 count).
        if (!v.isDouble() || v.toInteger(0) != v.toInteger(1))
            throw DecodingError(key, u"expected an integer, found "_s + typeName(v));
        return v.toInteger();
    }

    static bool asBoolean(const QString &key, const QJsonValue &v)
    {
        if (!v.isBool())
            throw DecodingError(key, u"expected a boolean, found "_s + typeName(v));
        return v.toBool();
    }

    // The key stays the innermost one; the path in front of it goes into the reason.
    static DecodingError nested(const QString &outer, const DecodingError &inner)
    {
        // Inner empty key: the value at `outer` itself was wrong, so `outer` becomes the key.
        // Otherwise, for "user" lacking "displayName", the key stays "displayName" and the reason
        // becomes "required value missing (in user)". Deeper levels keep appending, innermost
        // first.
        if (inner.key.isEmpty())
            return DecodingError(outer, inner.reason);
        return DecodingError(inner.key, inner.reason + u" (in "_s + outer + u')');
    }

    QJsonObject m_object;
};

} // namespace

MeUser MeUser::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    MeUser out;
    out.identityId = r.integer(u"identityId"_s);
    out.displayName = r.string(u"displayName"_s);
    out.loginAccount = r.optionalString(u"loginAccount"_s);
    out.authMethod = r.string(u"authMethod"_s);
    return out;
}

MeStore MeStore::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    MeStore out;
    out.storeId = r.integer(u"storeId"_s);
    out.name = r.string(u"name"_s);
    return out;
}

AvailableStore AvailableStore::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    AvailableStore out;
    out.storeId = r.integer(u"storeId"_s);
    out.name = r.string(u"name"_s);
    out.icon = r.optionalString(u"icon"_s);
    out.current = r.boolean(u"current"_s);
    out.unread = r.optionalInteger(u"unread"_s);
    return out;
}

// A failure inside user or store is reported through nested. availableStores must be present, but
// an empty array gives an empty list.
Me Me::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    Me out;
    out.user = r.record<MeUser>(u"user"_s);
    out.store = r.record<MeStore>(u"store"_s);
    out.webUrl = r.string(u"webUrl"_s);
    out.availableStores = r.list<AvailableStore>(u"availableStores"_s);
    return out;
}

TokenPair TokenPair::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    TokenPair out;
    out.accessToken = r.string(u"access_token"_s);
    out.refreshToken = r.string(u"refresh_token"_s);
    out.expiresIn = r.integer(u"expires_in"_s);
    return out;
}

StoreChoice StoreChoice::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    StoreChoice out;
    out.slug = r.string(u"slug"_s);
    out.name = r.string(u"name"_s);
    out.icon = r.optionalString(u"icon"_s);
    // Unlike icon, "last_used" is required.
    out.lastUsed = r.boolean(u"last_used"_s);
    return out;
}

namespace {
// Canonically equivalent texts (precomposed or decomposed accents) compare equal.
bool sameText(const QString &a, const QString &b)
{
    // The plain comparison first skips normalizing when the texts are already identical.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
} // namespace

bool operator==(const StoreChoice &a, const StoreChoice &b)
{
    // Icons must be both present or both absent; only then is their text compared.
    if (a.icon.has_value() != b.icon.has_value())
        return false;
    return sameText(a.slug, b.slug) && sameText(a.name, b.name) && (!a.icon || sameText(*a.icon, *b.icon))
        && a.lastUsed == b.lastUsed;
}

WebHandoff WebHandoff::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    WebHandoff out;
    out.handoffUrl = r.string(u"handoff_url"_s);
    out.code = r.string(u"code"_s);
    out.webUrl = r.string(u"web_url"_s);
    return out;
}

LoginResponse decodeLoginResponse(const QJsonValue &json)
{
    const Reader r(json);
    // Only a true flag selects the store branch. False, null or a missing key fall through to
    // tokens, while a non-boolean throws. The fallback builds its own Reader on the same json.
    if (r.optionalBoolean(u"requires_store_selection"_s).value_or(false)) {
        SelectStore out;
        out.selectionToken = r.string(u"selection_token"_s);
        out.stores = r.list<StoreChoice>(u"stores"_s);
        return out;
    }
    return TokenPair::fromJson(json);
}

QJsonValue parseJsonValue(const QByteArray &bytes)
{
    // QJsonDocument only takes an object or an array at the top, so scalars ride in a one-element
    // array; anything that does not come back as exactly one element was not a single JSON value.
    QJsonParseError error {};
    // Input `42` parses as `[42]` and yields 42. Input `1,2` yields two elements and empty input
    // yields none, so both are rejected.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw DecodingError(QString(), u"the data is not valid JSON"_s);
    return doc.array().at(0);
}

// Rethrows to learn the exception's type. Anything other than APIError, DecodingError included,
// falls through to the generic sentence.
QString apiErrorMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e.message;
    } catch (...) {
    }
    return unknownErrorMessage();
}

QString unknownErrorMessage()
{
    return u"發生未知的錯誤。"_s;
}

} // namespace brenvox
