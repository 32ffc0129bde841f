/*
 * Drives the workspace load as a pure state machine. nextLoad takes the current cycle and one
 * event, and returns the new cycle with the single action the caller must perform. A cycle moves
 * from fetchingHandoff through awaitingCommit and awaitingReady to ready, and the attempt counter
 * decides between retrying and showing the error. Handoffs the cycle starts itself are counted in
 * handoffsInARow. fetchHandoff is never returned while the stage is fetchingHandoff; a further
 * start only sets rerun.
 */
#include "LoadCycle.h"

namespace brenvox {

namespace {

LoadStep fetch(LoadCycle cycle, qint64 inARow)
{
    cycle.stage = LoadStage::fetchingHandoff;
    // Entering fetchingHandoff clears rerun and marks the page not ready, since the next document
    // belongs to a new load.
    cycle.rerun = false;
    cycle.attempts.ready = false;
    cycle.handoffsInARow = inARow;
    return { cycle, LoadAction::fetchHandoff };
}

// A handoff that nobody outside asked for.
LoadStep again(LoadCycle cycle)
{
    // Checked first, so reaching the limit shows the error even while a request is still running.
    if (cycle.handoffsInARow >= handoffsInARowLimit)
        return { cycle, LoadAction::showError };
    // The running request's answer would be for the page that just failed: one more follows it.
    if (cycle.stage == LoadStage::fetchingHandoff) {
        cycle.rerun = true;
        return { cycle, LoadAction::none };
    }
    return fetch(cycle, cycle.handoffsInARow + 1);
}

LoadStep count(LoadCycle cycle, AttemptEvent event)
{
    const AttemptStep step = nextAttempt(cycle.attempts, event);
    cycle.attempts = step.state;
    switch (step.action) {
    case AttemptAction::retry:
        return again(cycle);
    case AttemptAction::error:
        return { cycle, LoadAction::showError };
    case AttemptAction::none:
        break;
    }
    return { cycle, LoadAction::none };
}

} // namespace

const char *loadStageName(LoadStage stage)
{
    switch (stage) {
    case LoadStage::idle:
        return "idle";
    case LoadStage::fetchingHandoff:
        return "fetchingHandoff";
    case LoadStage::awaitingCommit:
        return "awaitingCommit";
    case LoadStage::awaitingReady:
        return "awaitingReady";
    case LoadStage::ready:
        return "ready";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

const char *loadEventName(LoadEvent event)
{
    switch (event) {
    case LoadEvent::start:
        return "start";
    case LoadEvent::startAfresh:
        return "startAfresh";
    case LoadEvent::reset:
        return "reset";
    case LoadEvent::loaded:
        return "loaded";
    case LoadEvent::handoffEnded:
        return "handoffEnded";
    case LoadEvent::handoffFailed:
        return "handoffFailed";
    case LoadEvent::committed:
        return "committed";
    case LoadEvent::ready:
        return "ready";
    case LoadEvent::settled:
        return "settled";
    case LoadEvent::expired:
        return "expired";
    case LoadEvent::failure:
        return "failure";
    case LoadEvent::crashed:
        return "crashed";
    }
    return "?";
}

const char *loadActionName(LoadAction action)
{
    switch (action) {
    case LoadAction::none:
        return "none";
    case LoadAction::fetchHandoff:
        return "fetchHandoff";
    case LoadAction::showError:
        return "showError";
    case LoadAction::readySteps:
        return "readySteps";
    }
    return "?";
}

LoadStep nextLoad(LoadCycle cycle, LoadEvent event, bool signedIn, quint64 document)
{
    switch (event) {
    case LoadEvent::reset:
        // A running request finds its sign-in gone and ends by itself.
        if (cycle.stage != LoadStage::fetchingHandoff)
            cycle.stage = LoadStage::idle;
        cycle.rerun = false;
        cycle.attempts = Attempts::initial();
        cycle.handoffsInARow = 0;
        return { cycle, LoadAction::none };
    case LoadEvent::handoffEnded:
    case LoadEvent::handoffFailed:
        // Both outcomes also arrive after a reset, which leaves the stage at fetchingHandoff, and
        // they end that stage here.
        if (cycle.stage == LoadStage::fetchingHandoff)
            cycle.stage = LoadStage::idle;
        if (!signedIn) {
            cycle.rerun = false;
            return { cycle, LoadAction::none };
        }
        // A start came meanwhile: this outcome is used only if it was a load.
        if (cycle.rerun)
            return fetch(cycle, cycle.handoffsInARow + 1);
        if (event == LoadEvent::handoffFailed)
            return count(cycle, AttemptEvent::failure);
        return { cycle, LoadAction::none };
    default:
        break;
    }

    if (!signedIn)
        return { cycle, LoadAction::none };
    switch (event) {
    case LoadEvent::startAfresh:
        cycle.attempts = Attempts::initial();
        [[fallthrough]];
    case LoadEvent::start:
        // An outside start resets the in-a-row count and waits for the running request to end.
        if (cycle.stage == LoadStage::fetchingHandoff) {
            cycle.rerun = true;
            cycle.handoffsInARow = 0;
            return { cycle, LoadAction::none };
        }
        return fetch(cycle, 1);
    case LoadEvent::loaded:
        if (cycle.stage != LoadStage::fetchingHandoff)
            break;
        cycle.stage = LoadStage::awaitingCommit;
        // Each handoff that reaches loaded numbers a new load, and committed compares the
        // document's number with it.
        ++cycle.load;
        break;
    case LoadEvent::committed:
        // A document of an earlier load may announce itself late; only this load's counts.
        if (cycle.stage == LoadStage::awaitingCommit && document == cycle.load)
            cycle.stage = LoadStage::awaitingReady;
        break;
    case LoadEvent::ready:
        if (!cycle.acceptsMessages())
            break;
        // Resets failures to 0 and marks the page ready, so a later expiry is retried without
        // being counted.
        cycle.attempts = nextAttempt(cycle.attempts, AttemptEvent::ready).state;
        cycle.stage = LoadStage::ready;
        return { cycle, LoadAction::readySteps };
    case LoadEvent::settled:
        // Only settling in the ready stage ends a run of self-started handoffs.
        if (cycle.stage == LoadStage::ready)
            cycle.handoffsInARow = 0;
        break;
    case LoadEvent::expired:
        if (!cycle.acceptsMessages())
            break;
        // After an expiry the page must report ready again, and the counter decides between retry
        // and error.
        cycle.stage = LoadStage::awaitingReady;
        return count(cycle, AttemptEvent::expired);
    case LoadEvent::failure:
        // Counted in any stage, unlike ready and expired, which need acceptsMessages.
        return count(cycle, AttemptEvent::failure);
    case LoadEvent::crashed: {
        // The page is gone; without a new handoff nothing is left to wait for.
        const LoadStep step = again(cycle);
        // A retry, a deferred rerun, or an error during a running request is returned as it
        // stands. Only an error with nothing running moves the cycle to idle.
        if (step.action != LoadAction::showError || cycle.stage == LoadStage::fetchingHandoff)
            return step;
        cycle.stage = LoadStage::idle;
        cycle.attempts.ready = false;
        return { cycle, LoadAction::showError };
    }
    case LoadEvent::reset:
    case LoadEvent::handoffEnded:
    case LoadEvent::handoffFailed:
        // These three events always return in the first switch.
        Q_UNREACHABLE();
    }
    return { cycle, LoadAction::none };
}

} // namespace brenvox
