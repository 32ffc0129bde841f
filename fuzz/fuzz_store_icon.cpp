// Store icons are fetched from the server and may be any text.
#include "StoreIcon.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)brenvox::embeddedRaster(text);
    (void)brenvox::isSvgURL(text);
    return 0;
}
