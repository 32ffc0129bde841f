#include "DesktopAction.h"

#include "LineWebLogin.h"

using namespace Qt::StringLiterals;

namespace brenvox {

std::optional<DesktopAction> desktopActionFor(const QUrl &url)
{
    if (url.scheme() != LineWebLogin::callbackScheme || url.host() != u"action"_s || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty() || url.port() != -1)
        return std::nullopt;
    const auto path = url.path();
    if (path == u"/show"_s)
        return DesktopAction::show;
    if (path == u"/settings"_s)
        return DesktopAction::settings;
    if (path == u"/notifications"_s)
        return DesktopAction::notifications;
    if (path == u"/stores"_s)
        return DesktopAction::stores;
    return std::nullopt;
}

} // namespace brenvox
