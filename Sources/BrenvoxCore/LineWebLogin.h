#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <span>
#include <variant>

namespace brenvox::LineWebLogin {

// The URL scheme of the callback address the server redirects to at the end of the flow.
inline const QString callbackScheme = QStringLiteral("brenvox-desktop");

struct Code
{
    QString value;
    friend bool operator==(const Code &, const Code &) = default;
};

struct Failure
{
    QString reason;
    friend bool operator==(const Failure &, const Failure &) = default;
};

using Callback = std::variant<Code, Failure>;

// A new PKCE verifier: 32 bytes from the OS's secure random source, URL-safe Base64 without
// padding (43 characters). When the random source fails it throws APIError (status 0, the
// general LINE failure sentence, code "line_invalid") instead of returning a weak verifier.
QString makeVerifier();

// The S256 challenge of a verifier (RFC 7636).
QString challenge(const QString &verifier);

// The start address of the flow: the API base's path followed by "/auth/line/web", with the
// single query item "challenge".
QUrl startURL(const QUrl &apiBase, const QString &challenge);

// The code of a callback address "brenvox-desktop://auth/line?code=…", or its failure reason;
// every unusable address becomes the reason "line_invalid".
Callback parseCallback(const QUrl &url);

// The sentence to show for a failure reason; none when the user cancelled.
std::optional<QString> message(const QString &reason);

namespace detail {
// makeVerifier over a given random source, which fills the span and reports success.
QString makeVerifier(const std::function<bool(std::span<unsigned char>)> &draw);
} // namespace detail

} // namespace brenvox::LineWebLogin
