#include "LoadPolicy.h"

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// The length of the scheme ("http" or "https") when the address starts with it and "://".
qsizetype webSchemeLength(QStringView url, bool &secure)
{
    secure = startsWithIgnoringAsciiCase(url, QLatin1StringView("https://"));
    if (secure)
        return 5;
    return startsWithIgnoringAsciiCase(url, QLatin1StringView("http://")) ? 4 : 0;
}

} // namespace

bool startsWithIgnoringAsciiCase(QStringView text, QLatin1StringView prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        if (c != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}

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

    return (secure ? u"https://"_s : u"http://"_s) + host;
}

std::optional<QString> blobOrigin(const QString &url)
{
    if (!startsWithIgnoringAsciiCase(url, QLatin1StringView("blob:")))
        return std::nullopt;
    return originOf(url.mid(5));
}

bool isOwnScheme(const QString &url)
{
    return startsWithIgnoringAsciiCase(url, QLatin1StringView("brenvox:"))
        || startsWithIgnoringAsciiCase(url, QLatin1StringView("brenvox-desktop:"));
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

    const auto hasScheme = [&url](const char *prefix) {
        return startsWithIgnoringAsciiCase(url, QLatin1StringView(prefix));
    };
    if (hasScheme("http:") || hasScheme("https:")) {
        if (!isTopFrame || !tenantOrigin)
            return LoadDecision::allow;
        const std::optional<QString> origin = originOf(url);
        return origin && *origin == *tenantOrigin ? LoadDecision::allow : LoadDecision::browser;
    }
    if (hasScheme("blob:")) {
        // A blob is a document of the origin that made it. Any frame may make one and send the
        // top frame to it, so in the top frame only the tenant's own stay.
        if (isTopFrame && tenantOrigin && blobOrigin(url) != *tenantOrigin)
            return LoadDecision::block;
        return LoadDecision::allow;
    }
    if (hasScheme("about:") || hasScheme("data:"))
        return LoadDecision::allow;
    // Handed to the system, our own links would come straight back to us as deep links: a page
    // could switch the store or start a sign-in behind the user's back.
    if (isOwnScheme(url))
        return LoadDecision::block;
    return isTopFrame ? LoadDecision::system : LoadDecision::block;
}

} // namespace brenvox
