/*
 * Implements the transition table of the attempt counter. Each call maps a state and an event to
 * the new state and an action, and no state is kept between calls.
 */
#include "HandoffAttempts.h"

#include <limits>

namespace brenvox {

namespace {

AttemptStep countFailure(Attempts attempts)
{
    // Saturate: a page that fails forever must not overflow the counter.
    const qint64 failures
        = attempts.failures < std::numeric_limits<qint64>::max() ? attempts.failures + 1 : attempts.failures;
    // With the limit of 2, failures 0 becomes 1 and retries, and 1 becomes 2 and shows the error.
    return { { failures, false }, failures < attemptFailureLimit ? AttemptAction::retry : AttemptAction::error };
}

} // namespace

AttemptStep nextAttempt(Attempts attempts, AttemptEvent event)
{
    switch (event) {
    case AttemptEvent::ready:
        return { { 0, true }, AttemptAction::none };
    case AttemptEvent::expired:
        if (attempts.ready)
            return { { attempts.failures, false }, AttemptAction::retry };
        return countFailure(attempts);
    case AttemptEvent::failure:
        return countFailure(attempts);
    }
    return { attempts, AttemptAction::none };
}

} // namespace brenvox
