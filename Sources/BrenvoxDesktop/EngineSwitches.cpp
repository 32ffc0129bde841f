/*
 * Supplies Chromium's background-throttling switches and merges them into
 * QTWEBENGINE_CHROMIUM_FLAGS without dropping flags already set.
 */
#include "EngineSwitches.h"

#include <QList>
#include <QtGlobal>

namespace brenvox {

QByteArray backgroundThrottlingSwitches()
{
    return QByteArrayLiteral("--disable-background-timer-throttling --disable-renderer-backgrounding "
                             "--disable-backgrounding-occluded-windows "
                             "--disable-features=IntensiveWakeUpThrottling");
}

void keepHiddenPagesRunning()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    // Each switch is added only if absent as a whole space-separated word, so a second call leaves
    // the variable unchanged.
    const auto wanted = backgroundThrottlingSwitches().split(' ');
    for (const auto &flag : wanted) {
        if (flags.split(' ').contains(flag))
            continue;
        if (!flags.isEmpty())
            flags += ' ';
        flags += flag;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

} // namespace brenvox
