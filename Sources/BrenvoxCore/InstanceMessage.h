#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace brenvox {

// What a later `brenvox` process tells the first one over the single-instance socket.
//
// Wire form, both directions: a 4-byte big-endian payload length, then the payload, a compact JSON
// object. Request {"version":1,"urls":["…",…],"activation":{"xdg":"…","startupId":"…"}}; reply
// {"version":1,"ok":true}. "activation" is optional and only present when the launcher gave a
// token: a reader of version 1 without it ignores unknown keys, so older and newer processes
// still understand each other. A reader that sees another version, a malformed frame or an
// oversized one drops the connection.

// What lets the process that was launched take the focus, handed on to the one that shows the
// window: the Wayland compositor's xdg-activation token, or the X11 startup notification id
// ("…_TIME<server time>"). Desktops refuse to focus a window that asks without one.
struct ActivationToken
{
    QString xdg; // XDG_ACTIVATION_TOKEN
    QString startupId; // DESKTOP_STARTUP_ID

    bool isEmpty() const { return xdg.isEmpty() && startupId.isEmpty(); }
    // The variables a launcher sets, each dropped when it could not be a token.
    static ActivationToken fromEnvironment();

    friend bool operator==(const ActivationToken &, const ActivationToken &) = default;
};

struct InstanceMessage
{
    QList<QUrl> urls;
    ActivationToken activation {};

    friend bool operator==(const InstanceMessage &, const InstanceMessage &) = default;
};

namespace InstanceProtocol {
inline constexpr int version = 1;
// Plenty for a handful of links; a peer that sends more is not a brenvox process.
inline constexpr qsizetype maxPayload = 64 * 1024;
inline constexpr qsizetype maxUrls = 64;
inline constexpr qsizetype headerSize = 4;
// Tokens are short printable strings; anything else is not one and is dropped on its own.
inline constexpr qsizetype maxTokenLength = 1024;
} // namespace InstanceProtocol

// The command-line arguments worth forwarding: absolute addresses with a scheme, in order.
// Options and plain words are left out.
QList<QUrl> urlsFromArguments(const QStringList &arguments);

QByteArray encodeInstanceMessage(const InstanceMessage &message);
QByteArray encodeInstanceReply();

// Result of reading one frame from the front of a buffer.
enum class FrameStatus {
    incomplete, // wait for more bytes
    complete, // a frame was taken from the buffer
    invalid, // the peer speaks something else; close the connection
};

// Takes one complete frame from the front of `buffer` into `payload`.
FrameStatus takeFrame(QByteArray &buffer, QByteArray &payload);

// A launcher's token as we accept it: printable ASCII, not empty, within the length limit.
bool isPlausibleToken(const QString &token);

// Parses a request payload. Entries that are not absolute addresses are dropped, as is a token
// that is not plausible; a payload of the wrong shape or version gives nothing.
std::optional<InstanceMessage> parseInstanceMessage(const QByteArray &payload);

// True when the reply payload acknowledges delivery in the version we speak.
bool parseInstanceReply(const QByteArray &payload);

} // namespace brenvox
