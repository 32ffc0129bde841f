#pragma once

#include <QUrl>
#include <optional>

namespace brenvox {

// The desktop actions of our .desktop file reach the running instance as
// brenvox-desktop://action/<name>: the names are lower case, without a query, a fragment or a
// trailing slash; anything else under that host is no action (and never a LINE callback).
enum class DesktopAction { show, settings, notifications, stores };

std::optional<DesktopAction> desktopActionFor(const QUrl &url);

} // namespace brenvox
