#include "LoadPolicy.h"

namespace brenvox {

namespace {

bool isAsciiLetter(QChar c, char lower)
{
    return c.unicode() == ushort(lower) || c.unicode() == ushort(lower - 'a' + 'A');
}

// Scheme test on ASCII letters only: Unicode case folding would let "httpſ" pass for "https",
// and an origin's scheme must be exactly "http" or "https".
qsizetype webSchemeLength(QStringView url, bool &secure)
{
    if (url.size() < 7 || !isAsciiLetter(url[0], 'h') || !isAsciiLetter(url[1], 't') || !isAsciiLetter(url[2], 't')
        || !isAsciiLetter(url[3], 'p'))
        return 0;
    qsizetype at = 4;
    secure = isAsciiLetter(url[at], 's');
    if (secure)
        ++at;
    if (url.mid(at, 3) != u"://")
        return 0;
    return at;
}

// Lower-cases only what the prefix tests look at; the mapping is per character, so this is a
// prefix of the whole text lower-cased.
QString lowerPrefix(const QString &url, qsizetype length)
{
    return url.left(length).toLower();
}

} // namespace

std::optional<QString> originOf(const QString &url)
{
    bool secure = false;
    const qsizetype schemeLength = webSchemeLength(url, secure);
    if (schemeLength == 0)
        return std::nullopt;

    const qsizetype start = schemeLength + 3;
    qsizetype end = start;
    while (end < url.size()) {
        const char16_t c = url[end].unicode();
        if (c == u'/' || c == u'?' || c == u'#')
            break;
        ++end;
    }
    QStringView authority = QStringView(url).mid(start, end - start);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);

    QString host = authority.toString().toLower();
    const QLatin1StringView defaultPort = secure ? QLatin1StringView(":443") : QLatin1StringView(":80");
    if (host.endsWith(defaultPort))
        host.chop(defaultPort.size());
    if (host.isEmpty() || host.startsWith(u':'))
        return std::nullopt;

    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

std::optional<QString> blobOrigin(const QString &url)
{
    if (!lowerPrefix(url, 5).startsWith(u"blob:"))
        return std::nullopt;
    return originOf(url.mid(5));
}

bool isFromOrigin(const std::optional<QString> &address, const std::optional<QString> &allowed)
{
    if (!address || !allowed)
        return false;
    const std::optional<QString> origin = originOf(*address);
    return origin && *origin == *allowed;
}

LoadDecision loadDecision(const QString &url, bool isTopFrame, const std::optional<QString> &tenantOrigin)
{
    // Case-sensitive on purpose: only the server's exact redirect counts.
    if (url.startsWith(handoffFailedURL))
        return LoadDecision::handoffFailed;

    const QString lower = lowerPrefix(url, 6);
    if (lower.startsWith(u"http:") || lower.startsWith(u"https:")) {
        if (!isTopFrame || !tenantOrigin)
            return LoadDecision::allow;
        const std::optional<QString> origin = originOf(url);
        return origin && *origin == *tenantOrigin ? LoadDecision::allow : LoadDecision::browser;
    }
    if (lower.startsWith(u"blob:")) {
        // A blob is a document of the origin that made it. Any frame may make one and send the
        // top frame to it, so in the top frame only the tenant's own stay.
        if (isTopFrame && tenantOrigin && blobOrigin(url) != *tenantOrigin)
            return LoadDecision::block;
        return LoadDecision::allow;
    }
    if (lower.startsWith(u"about:") || lower.startsWith(u"data:"))
        return LoadDecision::allow;
    return isTopFrame ? LoadDecision::system : LoadDecision::block;
}

} // namespace brenvox
