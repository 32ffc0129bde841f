// What arrives on the single-instance socket may come from any process of the user. Framing and
// parsing must survive anything, and whatever is accepted must survive a round trip unchanged.
#include "InstanceMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray payload;
    for (int frames = 0; frames < 8; ++frames) {
        const qsizetype before = buffer.size();
        const brenvox::FrameStatus status = brenvox::takeFrame(buffer, payload);
        if (status != brenvox::FrameStatus::complete)
            break;
        if (buffer.size() >= before)
            __builtin_trap();
        (void)brenvox::parseInstanceReply(payload);
        const std::optional<brenvox::InstanceMessage> message = brenvox::parseInstanceMessage(payload);
        if (!message)
            continue;
        if (message->urls.size() > brenvox::InstanceProtocol::maxUrls)
            __builtin_trap();
        const QByteArray encoded = brenvox::encodeInstanceMessage(*message);
        QByteArray again = encoded;
        QByteArray repayload;
        if (brenvox::takeFrame(again, repayload) != brenvox::FrameStatus::complete)
            __builtin_trap();
        // The same addresses and token, compared as they travel: two QUrls of one address may
        // still differ inside (a fragment's "%2d" kept as typed in one, decoded in the other).
        const std::optional<brenvox::InstanceMessage> reparsed = brenvox::parseInstanceMessage(repayload);
        if (!reparsed || reparsed->activation != message->activation
            || brenvox::encodeInstanceMessage(*reparsed) != encoded)
            __builtin_trap();
    }
    return 0;
}
