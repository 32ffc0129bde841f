#pragma once

#include <exception>
#include <optional>

namespace brenvox {

// What the workspace controller does with an error of the web handoff request.
enum class HandoffErrorAction {
    ignore, // 401: the API client has already told the session that the sign-in is lost
    overlayOffline,
    overlayError, // shown with the error's description
    countFailure, // fed into nextAttempt as a failure, with the error's description
};

// An APIError with an HTTP status counts as a failed attempt (401 aside); anything else, an
// APIError with status 0 (no answer: connection, TLS, time limit) as well as any other
// exception, shows the offline overlay when the network is known to be down and the error
// overlay otherwise. `isConnected` is absent until the network monitor has reported.
HandoffErrorAction classifyHandoffError(std::exception_ptr error, std::optional<bool> isConnected);

} // namespace brenvox
