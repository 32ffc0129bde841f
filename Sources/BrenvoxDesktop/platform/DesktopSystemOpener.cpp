/*
 * Hands a URL to the desktop's default handler only when isOpenableBySystem accepts its scheme.
 */
#include "platform/DesktopSystemOpener.h"

#include "LoadPolicy.h"

#include <QDesktopServices>

using namespace Qt::StringLiterals;

namespace brenvox {

bool isOpenableBySystem(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const auto scheme = url.scheme().toLower();
    // A web address without a host, such as "https:foo", is refused.
    if (scheme == "http"_L1 || scheme == "https"_L1)
        return !url.host().isEmpty();
    return scheme == "mailto"_L1 || scheme == "tel"_L1 || scheme == "sms"_L1 || scheme == "line"_L1
        || scheme == urlScheme;
}

bool DesktopSystemOpener::open(const QUrl &url)
{
    if (!isOpenableBySystem(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace brenvox
