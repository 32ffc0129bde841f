/*
 * Builds two strings for the web views: a script that hands each window.ReactNativeWebView
 * message, as a string, to the brenvox handler, and a user agent with a suffix.
 */
#include "workspace/WorkspaceScripts.h"

using namespace Qt::StringLiterals;

namespace brenvox {

QString reactNativeWebViewShimSource()
{
    return u"window.ReactNativeWebView={postMessage:function(s){window.webkit.messageHandlers.brenvox.postMessage(String(s))}};"_s;
}

QString userAgentWithSuffix(const QString &engineUserAgent, const QString &suffix)
{
    const auto base = engineUserAgent.trimmed();
    const auto tail = suffix.trimmed();
    // Trimmed sides join with one space; an empty side gives the other alone, so no stray space
    // appears.
    if (tail.isEmpty())
        return base;
    if (base.isEmpty())
        return tail;
    return base + u' ' + tail;
}

} // namespace brenvox
