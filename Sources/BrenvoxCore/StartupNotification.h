#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace brenvox {

// The X11 startup notification protocol's parts that need no display: reading the launcher's
// timestamp from a startup id and encoding the message that ends the launch feedback.
namespace StartupNotification {

// The X server time of the user's action that launched us, from an id such as
// "xfce4-panel-123-host-brenvox-0_TIME4711"; absent when the id carries none.
std::optional<quint32> timestamp(const QString &startupId);

// "remove: ID=<id>" with the id quoted, split into the 20-byte pieces of the client messages the
// protocol sends to the root window: the first goes as _NET_STARTUP_INFO_BEGIN, the rest as
// _NET_STARTUP_INFO. The text ends with a NUL byte; the last piece is padded with NULs.
QList<QByteArray> removeMessagePieces(const QString &startupId);

inline constexpr qsizetype pieceSize = 20;

} // namespace StartupNotification

} // namespace brenvox
