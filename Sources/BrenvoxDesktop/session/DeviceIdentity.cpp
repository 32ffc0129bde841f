/*
 * Works out the device fields sent with a login. A stable id is created once and stored in the
 * settings. The host name is read as reported. The OS text is built from a product name and a
 * version trimmed to major.minor. The product name comes from Qt's product type for macOS and
 * Windows. Otherwise it comes from the first os-release file that has a NAME, with the kernel type
 * as the last fallback.
 */
#include "session/DeviceIdentity.h"

#include "SettingsKeys.h"

#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace brenvox::DeviceIdentity {

namespace detail {

QString deviceOSText(const QString &productName, const QString &productVersion)
{
    // Example: "14.5.1" splits into 14, 5 and 1, and is cut to "14.5". "24.04" is kept as "24.04",
    // since "04" still parses.
    QStringList parts = productVersion.trimmed().split(u'.');
    if (parts.size() > 2)
        parts.resize(2);
    // An empty version splits into one empty part, which fails toUInt, so the result is just the
    // name.
    bool numeric = !parts.isEmpty();
    for (const QString &part : std::as_const(parts)) {
        bool ok = false;
        part.toUInt(&ok);
        numeric = numeric && ok;
    }
    // A non-numeric part, e.g. "rolling", drops the whole version rather than only that part.
    if (!numeric)
        return productName;
    return productName + u' ' + parts.join(u'.');
}

QString osReleaseName(const QByteArray &osRelease)
{
    for (const QByteArray &rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Only a line starting with NAME= counts; PRETTY_NAME= and VERSION_NAME= lines are
        // skipped. The first NAME line wins.
        if (!line.startsWith("NAME="))
            continue;
        QByteArray value = line.mid(5);
        // Quotes are removed only when both ends match: "Debian GNU/Linux" loses them, while a
        // value with one stray quote is kept as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value).trimmed();
    }
    return {};
}

} // namespace detail

namespace {

QString productName()
{
    const QString type = QSysInfo::productType();
    if (type == QLatin1String("macos") || type == QLatin1String("osx"))
        return u"macOS"_s;
    if (type == QLatin1String("windows"))
        return u"Windows"_s;
    // Tried in this order; a missing file, or one without a NAME, moves on to the next.
    for (const char *path : { "/etc/os-release", "/usr/lib/os-release" }) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 64 KiB, which is enough for the NAME line of a typical os-release file.
        const QString name = detail::osReleaseName(file.read(64 * 1024));
        if (!name.isEmpty())
            return name;
    }
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return u"Linux"_s;
    return kernel.isEmpty() ? u"Unknown"_s : kernel;
}

} // namespace

QString deviceId()
{
    QSettings settings;
    const QVariant stored = settings.value(SettingsKeys::deviceId);
    // A stored value of another type, or an empty string, counts as none and is replaced by a new
    // id.
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return stored.toString();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    settings.setValue(SettingsKeys::deviceId, id);
    // Synced at once so the id is on disk before any login sends it.
    settings.sync();
    return id;
}

std::optional<QString> deviceName()
{
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString deviceOS()
{
    // Computed once per process on the first call; later calls return the same text without
    // reading files again.
    static const QString text = detail::deviceOSText(productName(), QSysInfo::productVersion());
    return text;
}

} // namespace brenvox::DeviceIdentity
