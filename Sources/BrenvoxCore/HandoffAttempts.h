#pragma once

#include <QtGlobal>

namespace brenvox {

// The attempt counter of the workspace load loop. Whenever `ready` is true, `failures` is 0.
struct Attempts
{
    qint64 failures = 0; // failed attempts since the page last reported ready
    bool ready = false; // the page of the current load has reported ready

    static Attempts initial() { return {}; }
    bool operator==(const Attempts &) const = default;
};

enum class AttemptEvent {
    ready, // the page sent "ready"
    failure, // an attempt failed (handoff-failure address, or a counted handoff error)
    expired, // the page sent "auth:expired"
};

enum class AttemptAction {
    none,
    retry, // start a new handoff and load at once
    error, // give up and show the error overlay
};

struct AttemptStep
{
    Attempts state;
    AttemptAction action = AttemptAction::none;

    bool operator==(const AttemptStep &) const = default;
};

// The first failure is retried at once, the second in a row shows the error (and so does every
// further one). An expiry after a good load costs nothing: the workspace is entered again.
// Only `ready` resets the count.
//
//   ready               -> (0, ready)                      none
//   expired while ready -> (failures, not ready)           retry
//   expired otherwise   -> (failures + 1, not ready)       retry below 2 failures, else error
//   failure             -> (failures + 1, not ready)       retry below 2 failures, else error
AttemptStep nextAttempt(Attempts attempts, AttemptEvent event);

// The number of consecutive failures that shows the error overlay instead of retrying.
inline constexpr qint64 attemptFailureLimit = 2;

} // namespace brenvox
