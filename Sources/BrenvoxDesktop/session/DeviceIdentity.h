#pragma once

#include <QString>
#include <optional>

namespace brenvox {

// Who is logging in from where: the fields of the DeviceInfo that every login sends.
namespace DeviceIdentity {

// Made once per installation and user (a lower-case UUID), kept in the settings and returned
// unchanged afterwards.
QString deviceId();
// The host name as the system reports it; absent when it reports none.
std::optional<QString> deviceName();
// The operating system's product name and its major.minor version, e.g. "macOS 14.5",
// "Debian GNU/Linux 12", "Ubuntu 24.04".
QString deviceOS();

namespace detail {
// "name major.minor"; a version the system does not know leaves just the name.
QString deviceOSText(const QString &productName, const QString &productVersion);
// The NAME of an os-release file's content (quotes removed), or empty.
QString osReleaseName(const QByteArray &osRelease);
} // namespace detail

} // namespace DeviceIdentity

} // namespace brenvox
