// Server answers and LINE callback addresses come from outside. Decoding must either give a
// record or throw DecodingError naming a key, never crash; callbacks always give a usable result.
#include "LineWebLogin.h"
#include "Models.h"

#include <cstddef>
#include <cstdint>

namespace {

template<class T> void decodeAs(const QJsonValue &json)
{
    try {
        (void)brenvox::decodeJson<T>(json);
    } catch (const brenvox::DecodingError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QJsonValue json = brenvox::parseJsonValue(bytes);
        decodeAs<brenvox::Me>(json);
        decodeAs<brenvox::WebHandoff>(json);
        decodeAs<brenvox::LoginResponse>(json);
        decodeAs<std::optional<brenvox::EmptyResponse>>(json);
    } catch (const brenvox::DecodingError &) {
    }

    const auto callback = brenvox::LineWebLogin::parseCallback(QUrl(QString::fromUtf8(bytes)));
    if (const auto *code = std::get_if<brenvox::LineWebLogin::Code>(&callback); code && code->value.isEmpty())
        __builtin_trap();
    if (const auto *failure = std::get_if<brenvox::LineWebLogin::Failure>(&callback)) {
        if (failure->reason.isEmpty())
            __builtin_trap();
        (void)brenvox::LineWebLogin::message(failure->reason);
    }
    return 0;
}
