// Stand-in until the update check lands: no controller.
#include "Updater.h"

#include "AppConfig.h"
#include "BuildConfig.h"

namespace brenvox {

Updater::Updater(QObject *parent)
    : QObject(parent)
{
}

Updater::~Updater() = default;

bool Updater::hasController() const
{
    // With no controller, the settings screen hides the update row.
    return false;
}

void Updater::setAutomaticallyChecks(bool on)
{
    // Stored and announced only on change. No timer or check follows from it.
    if (m_automaticallyChecks == on)
        return;
    m_automaticallyChecks = on;
    Q_EMIT automaticallyChecksChanged(on);
}

// Does nothing, as for any build without a controller.
void Updater::checkForUpdates() { }

QString Updater::version() const
{
    // The version followed by the build number in full-width parentheses: version 1.4.0 with build
    // 52 gives 1.4.0（52）.
    return AppConfig::appVersion() + u"（" + QLatin1String(build::buildNumber) + u"）";
}

} // namespace brenvox
