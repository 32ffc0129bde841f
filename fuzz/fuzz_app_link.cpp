// Deep links arrive from anywhere on the computer. Whatever parses must survive being written
// and parsed again unchanged.
#include "AppLink.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QUrl::ParsingMode mode : { QUrl::TolerantMode, QUrl::StrictMode }) {
        const std::optional<brenvox::AppLink> link = brenvox::parseAppLink(QUrl(text, mode));
        if (!link || !link->path)
            continue;
        if (link->storeId && *link->storeId < 1)
            __builtin_trap();
        const QString written = brenvox::appLinkURL(*link->path, link->storeId);
        if (brenvox::parseAppLink(QUrl(written)) != link)
            __builtin_trap();
    }
    (void)brenvox::spaPath(text, text);
    return 0;
}
