/*
 * Encodes and decodes the length-prefixed JSON request that a later process sends to the first one
 * over the single-instance socket, and the reply to it. A reader appends incoming bytes and calls
 * takeFrame until it stops returning complete. Each payload then goes to parseInstanceMessage or
 * parseInstanceReply, and both first pass it through versionedObject. Addresses from the command
 * line and from a payload go through the same absoluteUrl filter, and launcher tokens go through
 * isPlausibleToken on both sides.
 */
#include "InstanceMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <algorithm>

namespace brenvox {

namespace {

QByteArray frame(const QJsonObject &object)
{
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The four header bytes start uninitialized and are then overwritten by the payload length. A
    // 20-byte payload gives the header 00 00 00 14.
    QByteArray out(InstanceProtocol::headerSize, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    out += payload;
    return out;
}

std::optional<QJsonObject> versionedObject(const QByteArray &payload)
{
    // The size limit is checked before parsing, so an oversized payload never reaches the JSON
    // parser.
    if (payload.size() > InstanceProtocol::maxPayload)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    // The version must be a JSON number equal to 1. The string "1" or a missing key is refused.
    if (!version.isDouble() || version.toDouble() != InstanceProtocol::version)
        return std::nullopt;
    return object;
}

// An address the first instance can route: absolute, with a scheme, parsed strictly.
std::optional<QUrl> absoluteUrl(const QString &text)
{
    if (text.isEmpty() || text.size() > InstanceProtocol::maxPayload)
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

bool isPlausibleToken(const QString &token)
{
    if (token.isEmpty() || token.size() > InstanceProtocol::maxTokenLength)
        return false;
    // Only 0x21 to 0x7e is accepted. A space, a control character or anything beyond ASCII makes
    // the whole token implausible.
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

ActivationToken ActivationToken::fromEnvironment()
{
    ActivationToken token;
    if (const auto xdg = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); isPlausibleToken(xdg))
        token.xdg = xdg;
    if (const auto startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID"); isPlausibleToken(startupId))
        token.startupId = startupId;
    return token;
}

QList<QUrl> urlsFromArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        if (argument.startsWith(u'-') || !argument.contains(u':'))
            continue;
        if (auto url = absoluteUrl(argument))
            urls.append(*url);
        // Stops at maxUrls, so the encoded message never holds more entries than
        // parseInstanceMessage accepts. Rejected arguments do not count toward the limit.
        if (urls.size() == InstanceProtocol::maxUrls)
            break;
    }
    return urls;
}

QByteArray encodeInstanceMessage(const InstanceMessage &message)
{
    QJsonArray urls;
    for (const QUrl &url : message.urls)
        urls.append(url.toString(QUrl::FullyEncoded));
    QJsonObject object { { QLatin1String("version"), InstanceProtocol::version }, { QLatin1String("urls"), urls } };
    QJsonObject activation;
    if (!message.activation.xdg.isEmpty())
        activation.insert(QLatin1String("xdg"), message.activation.xdg);
    if (!message.activation.startupId.isEmpty())
        activation.insert(QLatin1String("startupId"), message.activation.startupId);
    if (!activation.isEmpty())
        object.insert(QLatin1String("activation"), activation);
    return frame(object);
}

QByteArray encodeInstanceReply()
{
    return frame(
        QJsonObject { { QLatin1String("version"), InstanceProtocol::version }, { QLatin1String("ok"), true } });
}

FrameStatus takeFrame(QByteArray &buffer, QByteArray &payload)
{
    if (buffer.size() < InstanceProtocol::headerSize)
        return FrameStatus::incomplete;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // The announced length is judged as soon as the header arrives, so the reader never buffers
    // toward an oversized length.
    if (length > quint32(InstanceProtocol::maxPayload))
        return FrameStatus::invalid;
    if (buffer.size() - InstanceProtocol::headerSize < qsizetype(length))
        return FrameStatus::incomplete;
    payload = buffer.mid(InstanceProtocol::headerSize, length);
    // Only this frame is consumed. With a length of 10 and 17 bytes buffered, 14 bytes are removed
    // and the remaining 3 start the next frame.
    buffer.remove(0, InstanceProtocol::headerSize + length);
    return FrameStatus::complete;
}

std::optional<InstanceMessage> parseInstanceMessage(const QByteArray &payload)
{
    const auto object = versionedObject(payload);
    if (!object)
        return std::nullopt;
    const QJsonValue urls = object->value(QLatin1String("urls"));
    if (!urls.isArray())
        return std::nullopt;
    const QJsonArray list = urls.toArray();
    if (list.size() > InstanceProtocol::maxUrls)
        return std::nullopt;
    InstanceMessage message;
    for (const QJsonValue &entry : list) {
        if (!entry.isString())
            return std::nullopt;
        if (auto url = absoluteUrl(entry.toString()))
            message.urls.append(*url);
    }
    // Only a hint for the focus: a bad token costs the focus, never the links.
    const QJsonObject activation = object->value(QLatin1String("activation")).toObject();
    // A missing or non-object "activation" gives an empty object. Its values then read as empty
    // strings and fail isPlausibleToken.
    if (const auto xdg = activation.value(QLatin1String("xdg")).toString(); isPlausibleToken(xdg))
        message.activation.xdg = xdg;
    if (const auto id = activation.value(QLatin1String("startupId")).toString(); isPlausibleToken(id))
        message.activation.startupId = id;
    return message;
}

bool parseInstanceReply(const QByteArray &payload)
{
    const auto object = versionedObject(payload);
    if (!object)
        return false;
    const QJsonValue ok = object->value(QLatin1String("ok"));
    // Anything but the boolean true, including 1 or "true", counts as no acknowledgement.
    return ok.isBool() && ok.toBool();
}

} // namespace brenvox
