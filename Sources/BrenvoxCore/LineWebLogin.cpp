/*
 * Builds the pieces of the LINE PKCE sign-in: a random verifier, its challenge, the start address
 * that carries the challenge, the parsing of the callback address, and the sentence shown for a
 * failure reason. The caller keeps the verifier and sends the derived challenge through startURL.
 * parseCallback later yields either the code or a reason, and message turns that reason into text.
 */
#include "LineWebLogin.h"

#include "Models.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <sys/random.h> // getentropy on macOS
#include <unistd.h> // getentropy on glibc

using namespace Qt::StringLiterals;

namespace brenvox::LineWebLogin {

namespace {

QString generalFailure()
{
    return u"LINE 登入失敗，請再試一次。"_s;
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The kernel's CSPRNG, which reports failure; QRandomGenerator::system() would quietly fall back
// to a weak generator instead.
bool systemDraw(std::span<unsigned char> out)
{
    // getentropy (Linux and macOS) gives at most 256 bytes a call.
    for (size_t filled = 0; filled < out.size();) {
        // Filling 300 bytes takes two calls, 256 bytes and then 44. Any failing call abandons the
        // whole draw.
        const size_t chunk = std::min<size_t>(out.size() - filled, 256);
        if (getentropy(out.data() + filled, chunk) != 0)
            return false;
        filled += chunk;
    }
    return true;
}

} // namespace

namespace detail {

QString makeVerifier(const std::function<bool(std::span<unsigned char>)> &draw)
{
    // 32 bytes encode to 43 unpadded Base64 characters. A failed draw throws instead of returning
    // a verifier built from a zeroed or partly filled buffer.
    std::array<unsigned char, 32> bytes {};
    if (!draw(bytes))
        throw APIError(0, generalFailure(), u"line_invalid"_s);
    return base64Url(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

} // namespace detail

QString makeVerifier()
{
    return detail::makeVerifier(systemDraw);
}

QString challenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QUrl startURL(const QUrl &apiBase, const QString &challenge)
{
    QUrl url = apiBase;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    // The base path gets exactly one slash before the suffix. "/api" and "/api/" both become
    // "/api/auth/line/web", and an empty path becomes "/auth/line/web".
    url.setPath(path + u"auth/line/web"_s);
    QUrlQuery query;
    // Fully encoded so that "+", "&" or "=" in a value can never change the query's meaning.
    query.addQueryItem(u"challenge"_s, QString::fromLatin1(QUrl::toPercentEncoding(challenge, "-._~"_ba)));
    url.setQuery(query);
    return url;
}

Callback parseCallback(const QUrl &url)
{
    const Failure invalid { u"line_invalid"_s };
    if (url.scheme() != callbackScheme)
        return invalid;
    if (url.host() != u"auth"_s)
        return invalid;
    if (url.path() != u"/line"_s)
        return invalid;
    if (!url.isValid() || !url.hasQuery())
        return invalid;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    if (items.isEmpty())
        return invalid;
    auto firstNonEmpty = [&items](const QString &name) -> std::optional<QString> {
        for (const auto &item : items) {
            // Only the first item with a given name counts. "code=&code=x" yields no code, so the
            // error item is looked up next.
            if (item.first == name)
                return item.second.isEmpty() ? std::nullopt : std::optional<QString>(item.second);
        }
        return std::nullopt;
    };
    // A code wins when both code and error are present.
    if (auto code = firstNonEmpty(u"code"_s))
        return Code { *code };
    if (auto error = firstNonEmpty(u"error"_s))
        return Failure { *error };
    return invalid;
}

std::optional<QString> message(const QString &reason)
{
    if (reason == u"line_cancelled"_s)
        return std::nullopt;
    if (reason == u"line_expired"_s)
        return u"登入逾時，請再試一次。"_s;
    if (reason == u"line_unavailable"_s)
        return u"LINE 驗證服務暫時無法連線，請稍後再試。"_s;
    if (reason == u"line_unconfigured"_s)
        return u"LINE 登入尚未設定，請聯絡系統管理者。"_s;
    // Unknown reasons, line_invalid included, get the general sentence.
    return generalFailure();
}

} // namespace brenvox::LineWebLogin
