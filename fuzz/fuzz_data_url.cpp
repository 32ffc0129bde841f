// Data addresses handed over by the page.
#include "DataURL.h"

#include <cstddef>
#include <cstdint>

// Any input must decode or be rejected without crashing, and an accepted data address must carry a
// non-empty MIME type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<brenvox::DataURL> decoded = brenvox::decodeDataURL(url);
    if (decoded && decoded->mimeType.isEmpty())
        __builtin_trap();
    return 0;
}
