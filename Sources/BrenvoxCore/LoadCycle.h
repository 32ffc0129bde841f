#pragma once

#include "HandoffAttempts.h"

#include <QtGlobal>

namespace brenvox {

// Where the one workspace load stands.
enum class LoadStage {
    // Nothing loads: signed out, or the last handoff gave nothing to load.
    // Next: fetchingHandoff on a start.
    idle,
    // The handoff request runs (also one a sign-out made stale); messages are refused.
    // Next: awaitingCommit when its handoff is posted, idle when it gives none, fetchingHandoff
    // again when a start came meanwhile.
    fetchingHandoff,
    // The handoff is posted and the ready timer runs; messages are still refused.
    // Next: awaitingReady on the first main-frame document created after this load.
    awaitingCommit,
    // The handoff's document exists; its messages are accepted.
    // Next: ready on its "ready"; fetchingHandoff on a retry.
    awaitingReady,
    // The page reported ready.
    // Next: fetchingHandoff on a start or a retry; awaitingReady when its sign-in expired and no
    // more handoffs are allowed in a row.
    ready,
};

struct LoadCycle
{
    LoadStage stage = LoadStage::idle;
    bool rerun = false; // a start came while the handoff request ran
    // Numbers the handoff loads; a document carries the number of the load it was created under.
    quint64 load = 0;
    Attempts attempts = Attempts::initial();
    // Handoffs asked for since the last start from outside or since the page stayed ready for a
    // while: a page that fails after every load must not reload for ever behind the cover.
    qint64 handoffsInARow = 0;

    bool acceptsMessages() const { return stage == LoadStage::awaitingReady || stage == LoadStage::ready; }
    bool operator==(const LoadCycle &) const = default;
};

enum class LoadEvent {
    start, // from outside: sign-in, wake, the network back, a target's store switch
    startAfresh, // the same with the failure count cleared: reload, automatic retry, store switch
    reset, // the user signed out
    loaded, // the handoff task posted its handoff in the web view
    handoffEnded, // the handoff task ends without a failure to count (after `loaded`, or without)
    handoffFailed, // the handoff task ends with a counted failure
    committed, // a main-frame document announced itself; `document` is the load it was created under
    ready, // the page sent "ready"
    settled, // the page has stayed ready for as long as a load may take
    expired, // the page sent "auth:expired"
    failure, // the web view reached the handoff-failure address
    crashed, // the page's renderer ended
};

enum class LoadAction {
    none,
    fetchHandoff, // ask for a handoff now (the ready timer stops)
    showError, // the error overlay with the event's message, unless an overlay is shown
    readySteps, // the page is ready: timer off, overlay cleared, window state, pending target
};

struct LoadStep
{
    LoadCycle cycle;
    LoadAction action = LoadAction::none;
    bool operator==(const LoadStep &) const = default;
};

// Names for logs and test reports.
const char *loadStageName(LoadStage stage);
const char *loadEventName(LoadEvent event);
const char *loadActionName(LoadAction action);

// The number of handoffs in a row that a page may use up without showing an overlay.
inline constexpr qint64 handoffsInARowLimit = 2;

// The load cycle's transitions. While signed out only `reset` and the end of a handoff task
// change anything, and a pending rerun is dropped.
//
//   start, startAfresh   fetching: rerun (the count starts over); else fetch, 1 in a row
//   reset                idle (a running fetch stays fetching, without rerun), counts cleared
//   loaded               fetching -> awaitingCommit, next load number
//   handoffEnded         the fetch is over (fetching -> idle); a rerun fetches again
//   handoffFailed        the same, but without a rerun nextAttempt(failure) decides
//   committed            awaitingCommit -> awaitingReady, only for a document of the current load
//   ready                awaitingReady or ready -> ready, readySteps
//   settled              ready: the in-a-row count starts over
//   expired              (messages accepted only) ready -> awaitingReady; nextAttempt(expired)
//   failure              nextAttempt(failure)
//   crashed              a new fetch (idle when none is allowed)
// Every automatic fetch (nextAttempt's retry, a crash) adds one in a row; at the limit it
// becomes showError instead. A retry while fetching becomes a rerun.
LoadStep nextLoad(LoadCycle cycle, LoadEvent event, bool signedIn, quint64 document = 0);

} // namespace brenvox
