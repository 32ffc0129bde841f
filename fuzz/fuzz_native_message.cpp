// Page-supplied bridge messages: parsing must never crash, and whatever it accepts must be
// writable back to the page.
#include "Bridge.h"

#include <cstddef>
#include <cstdint>

// Each accepted message must keep its limits: a navigation set stays within maxNavEntries, and a
// notification carries a positive id and storeId.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<brenvox::NativeMessage> message = brenvox::parseNativeMessage(text);
    if (!message)
        return 0;
    if (const auto *nav = std::get_if<brenvox::NavSet>(&*message)) {
        if (nav->entries.size() > brenvox::maxNavEntries)
            __builtin_trap();
        for (const brenvox::NavEntry &entry : nav->entries) {
            // Every entry needs a title and a path that starts with exactly one slash. Each path
            // is then turned into a host script, which must not crash.
            if (entry.title.isEmpty() || !entry.path.startsWith(u'/') || entry.path.startsWith(u"//"))
                __builtin_trap();
            (void)brenvox::hostMessageScript(brenvox::Navigate { entry.path, std::nullopt });
        }
    } else if (const auto *show = std::get_if<brenvox::NotificationShow>(&*message)) {
        if (show->notification.id < 1 || show->notification.storeId < 1)
            __builtin_trap();
        (void)brenvox::hostMessageScript(brenvox::Navigate { show->notification.path, show->notification.id });
    }
    return 0;
}
