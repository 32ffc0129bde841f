#include "Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace brenvox {

namespace {

QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Reads the fields of one JSON object in order; every failure names the key it was reading.
class Reader
{
public:
    explicit Reader(const QJsonValue &json)
    {
        if (!json.isObject())
            throw DecodingError(QString(), QStringLiteral("expected an object, found ") + typeName(json));
        m_object = json.toObject();
    }

    QString string(const QString &key) const { return required(key, &Reader::asString); }
    qint64 integer(const QString &key) const { return required(key, &Reader::asInteger); }
    bool boolean(const QString &key) const { return required(key, &Reader::asBoolean); }
    std::optional<QString> optionalString(const QString &key) const { return optional(key, &Reader::asString); }
    std::optional<qint64> optionalInteger(const QString &key) const { return optional(key, &Reader::asInteger); }
    std::optional<bool> optionalBoolean(const QString &key) const { return optional(key, &Reader::asBoolean); }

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
            throw DecodingError(key, QStringLiteral("expected an array, found ") + typeName(v));
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                out.append(decodeJson<T>(array.at(i)));
            } catch (const DecodingError &e) {
                throw nested(key + u'[' + QString::number(i) + u']', e);
            }
        }
        return out;
    }

private:
    QJsonValue present(const QString &key) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull())
            throw DecodingError(key, QStringLiteral("required value missing"));
        return v;
    }

    template<class T> T required(const QString &key, T (*convert)(const QString &, const QJsonValue &)) const
    {
        return convert(key, present(key));
    }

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
            throw DecodingError(key, QStringLiteral("expected a string, found ") + typeName(v));
        return v.toString();
    }

    static qint64 asInteger(const QString &key, const QJsonValue &v)
    {
        // toInteger() falls back to its default for fractions and values outside qint64, so two
        // different defaults agree only for an integral value that fits (5.0 and 1e3 count).
        if (!v.isDouble() || v.toInteger(0) != v.toInteger(1))
            throw DecodingError(key, QStringLiteral("expected an integer, found ") + typeName(v));
        return v.toInteger();
    }

    static bool asBoolean(const QString &key, const QJsonValue &v)
    {
        if (!v.isBool())
            throw DecodingError(key, QStringLiteral("expected a boolean, found ") + typeName(v));
        return v.toBool();
    }

    // The key stays the innermost one; the path in front of it goes into the reason.
    static DecodingError nested(const QString &outer, const DecodingError &inner)
    {
        if (inner.key.isEmpty())
            return DecodingError(outer, inner.reason);
        return DecodingError(inner.key, inner.reason + QStringLiteral(" (in ") + outer + u')');
    }

    QJsonObject m_object;
};

} // namespace

MeUser MeUser::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    MeUser out;
    out.identityId = r.integer(QStringLiteral("identityId"));
    out.displayName = r.string(QStringLiteral("displayName"));
    out.loginAccount = r.optionalString(QStringLiteral("loginAccount"));
    out.authMethod = r.string(QStringLiteral("authMethod"));
    return out;
}

MeStore MeStore::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    MeStore out;
    out.storeId = r.integer(QStringLiteral("storeId"));
    out.name = r.string(QStringLiteral("name"));
    return out;
}

AvailableStore AvailableStore::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    AvailableStore out;
    out.storeId = r.integer(QStringLiteral("storeId"));
    out.name = r.string(QStringLiteral("name"));
    out.icon = r.optionalString(QStringLiteral("icon"));
    out.current = r.boolean(QStringLiteral("current"));
    out.unread = r.optionalInteger(QStringLiteral("unread"));
    return out;
}

Me Me::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    Me out;
    out.user = r.record<MeUser>(QStringLiteral("user"));
    out.store = r.record<MeStore>(QStringLiteral("store"));
    out.webUrl = r.string(QStringLiteral("webUrl"));
    out.availableStores = r.list<AvailableStore>(QStringLiteral("availableStores"));
    return out;
}

TokenPair TokenPair::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    TokenPair out;
    out.accessToken = r.string(QStringLiteral("access_token"));
    out.refreshToken = r.string(QStringLiteral("refresh_token"));
    out.expiresIn = r.integer(QStringLiteral("expires_in"));
    return out;
}

StoreChoice StoreChoice::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    StoreChoice out;
    out.slug = r.string(QStringLiteral("slug"));
    out.name = r.string(QStringLiteral("name"));
    out.icon = r.optionalString(QStringLiteral("icon"));
    out.lastUsed = r.boolean(QStringLiteral("last_used"));
    return out;
}

namespace {
// Canonically equivalent texts (precomposed or decomposed accents) compare equal.
bool sameText(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
} // namespace

bool operator==(const StoreChoice &a, const StoreChoice &b)
{
    if (a.icon.has_value() != b.icon.has_value())
        return false;
    return sameText(a.slug, b.slug) && sameText(a.name, b.name) && (!a.icon || sameText(*a.icon, *b.icon))
        && a.lastUsed == b.lastUsed;
}

WebHandoff WebHandoff::fromJson(const QJsonValue &json)
{
    const Reader r(json);
    WebHandoff out;
    out.handoffUrl = r.string(QStringLiteral("handoff_url"));
    out.code = r.string(QStringLiteral("code"));
    out.webUrl = r.string(QStringLiteral("web_url"));
    return out;
}

LoginResponse decodeLoginResponse(const QJsonValue &json)
{
    const Reader r(json);
    if (r.optionalBoolean(QStringLiteral("requires_store_selection")).value_or(false)) {
        SelectStore out;
        out.selectionToken = r.string(QStringLiteral("selection_token"));
        out.stores = r.list<StoreChoice>(QStringLiteral("stores"));
        return out;
    }
    return TokenPair::fromJson(json);
}

QJsonValue parseJsonValue(const QByteArray &bytes)
{
    // QJsonDocument only takes an object or an array at the top, so scalars ride in a one-element
    // array; anything that does not come back as exactly one element was not a single JSON value.
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw DecodingError(QString(), QStringLiteral("the data is not valid JSON"));
    return doc.array().at(0);
}

} // namespace brenvox
