#include "LineWebLogin.h"

#include "Models.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <sys/random.h> // getentropy on macOS
#include <unistd.h> // getentropy on glibc

namespace brenvox::LineWebLogin {

namespace {

QString generalFailure()
{
    return QStringLiteral("LINE 登入失敗，請再試一次。");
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
    std::array<unsigned char, 32> bytes {};
    if (!draw(bytes))
        throw APIError(0, generalFailure(), QStringLiteral("line_invalid"));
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
    url.setPath(path + QStringLiteral("auth/line/web"));
    QUrlQuery query;
    // Fully encoded so that "+", "&" or "=" in a value can never change the query's meaning.
    query.addQueryItem(QStringLiteral("challenge"),
                       QString::fromLatin1(QUrl::toPercentEncoding(challenge, QByteArrayLiteral("-._~"))));
    url.setQuery(query);
    return url;
}

Callback parseCallback(const QUrl &url)
{
    const Failure invalid { QStringLiteral("line_invalid") };
    if (url.scheme() != callbackScheme)
        return invalid;
    if (url.host() != QStringLiteral("auth"))
        return invalid;
    if (url.path() != QStringLiteral("/line"))
        return invalid;
    if (!url.isValid() || !url.hasQuery())
        return invalid;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    if (items.isEmpty())
        return invalid;
    auto firstNonEmpty = [&items](const QString &name) -> std::optional<QString> {
        for (const auto &item : items) {
            if (item.first == name)
                return item.second.isEmpty() ? std::nullopt : std::optional<QString>(item.second);
        }
        return std::nullopt;
    };
    if (auto code = firstNonEmpty(QStringLiteral("code")))
        return Code { *code };
    if (auto error = firstNonEmpty(QStringLiteral("error")))
        return Failure { *error };
    return invalid;
}

std::optional<QString> message(const QString &reason)
{
    if (reason == QStringLiteral("line_cancelled"))
        return std::nullopt;
    if (reason == QStringLiteral("line_expired"))
        return QStringLiteral("登入逾時，請再試一次。");
    if (reason == QStringLiteral("line_unavailable"))
        return QStringLiteral("LINE 驗證服務暫時無法連線，請稍後再試。");
    if (reason == QStringLiteral("line_unconfigured"))
        return QStringLiteral("LINE 登入尚未設定，請聯絡系統管理者。");
    return generalFailure();
}

} // namespace brenvox::LineWebLogin
