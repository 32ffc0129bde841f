#pragma once

#include <QString>

namespace brenvox {

class UserContentController;

// The handler name the web workspace posts its native messages to.
inline constexpr auto kBridgeHandlerName = u"brenvox";

// window.ReactNativeWebView for the workspace page: every postMessage(s) reaches the handler
// "brenvox" as String(s). Runs at document start in the main frame only.
QString reactNativeWebViewShimSource();

// The user agent the web views send: Chromium's own, then a space and our suffix
// ("BrenvoxApp/<version> BrenvoxBridge/4 BrenvoxDesktop/4").
QString userAgentWithSuffix(const QString &engineUserAgent, const QString &suffix);

} // namespace brenvox
