#pragma once

#include <QString>
#include <optional>

namespace brenvox {

// What happens to a navigation the workspace web view or a viewer window is about to perform.
enum class LoadDecision {
    handoffFailed, // the server sent us to the handoff-failure address: cancel and count a failed attempt
    allow,
    browser, // a web address outside the tenant origin: the default browser opens it
    system, // another scheme in the top frame (mail, telephone): the system's handler opens it
    block, // also our own link schemes, which page content never hands to the system
};

// The application's own URL scheme, for deep links.
inline constexpr QStringView urlScheme = u"brenvox";

// Where the server sends the top frame when the one-time web handoff cannot be redeemed.
inline constexpr QStringView handoffFailedURL = u"brenvox://auth/web-handoff-failed";

// `url` is the absolute address as text; `isTopFrame` is also true for navigations without a
// target frame (new windows). Without a tenant origin every web address loads; with one, the top
// frame keeps to it (a "blob:" address of another origin is blocked there).
LoadDecision loadDecision(const QString &url, bool isTopFrame, const std::optional<QString> &tenantOrigin);

// "http" or "https", "://" and the lower-case host, without user information and without the
// scheme's default port; absent for anything else.
std::optional<QString> originOf(const QString &url);

// The origin of the document that created a "blob:" address.
std::optional<QString> blobOrigin(const QString &url);

// Whether `text` starts with `prefix` (written in lower case), ignoring the case of ASCII letters
// only: Unicode case folding would let "httpſ" pass for "https".
bool startsWithIgnoringAsciiCase(QStringView text, QLatin1StringView prefix);

// True for the app's own link schemes ("brenvox:", "brenvox-desktop:"), in any letter case.
bool isOwnScheme(const QString &url);

// True when both are present and the address's origin is exactly the allowed one.
bool isFromOrigin(const std::optional<QString> &address, const std::optional<QString> &allowed);

} // namespace brenvox
