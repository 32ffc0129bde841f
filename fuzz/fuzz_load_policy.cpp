// Navigation addresses come from pages and servers; the origin of a web address must keep
// that address in the web view when it is the tenant origin.
#include "LoadPolicy.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> origin = brenvox::originOf(url);
    (void)brenvox::blobOrigin(url);
    (void)brenvox::loadDecision(url, false, std::nullopt);
    const brenvox::LoadDecision top = brenvox::loadDecision(url, true, origin);
    if (origin) {
        if (!origin->startsWith(u"http://") && !origin->startsWith(u"https://"))
            __builtin_trap();
        if (!url.startsWith(brenvox::handoffFailedURL) && top != brenvox::LoadDecision::allow)
            __builtin_trap();
        if (!brenvox::isFromOrigin(url, origin))
            __builtin_trap();
    }
    if (brenvox::loadDecision(url, true, QStringLiteral("https://shop.example")) == brenvox::LoadDecision::allow
        && url.startsWith(u"https://", Qt::CaseInsensitive) && origin != QStringLiteral("https://shop.example"))
        __builtin_trap();
    return 0;
}
