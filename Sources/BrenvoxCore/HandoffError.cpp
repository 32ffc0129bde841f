#include "HandoffError.h"

#include "Models.h"

namespace brenvox {

HandoffErrorAction classifyHandoffError(std::exception_ptr error, std::optional<bool> isConnected)
{
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const APIError &apiError) {
            if (apiError.status != 0)
                return apiError.status == 401 ? HandoffErrorAction::ignore : HandoffErrorAction::countFailure;
        } catch (...) {
            // Decoding errors, the transport's own exceptions and whatever else: no HTTP answer to judge.
        }
    }
    return isConnected == false ? HandoffErrorAction::overlayOffline : HandoffErrorAction::overlayError;
}

} // namespace brenvox
