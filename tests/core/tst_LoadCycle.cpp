/*
 * Tests nextLoad, a pure transition function. Given a LoadCycle, an event, whether the user is
 * signed in and, for a commit, the load the document was created under, it returns the next cycle
 * and the LoadAction the caller must carry out. sequence feeds each row's steps in order, passing
 * each resulting cycle into the next call. Every step checks the stage, the action, the rerun
 * flag, the optional handoff count, and that messages are accepted only in awaitingReady and
 * ready. The rows cover coalesced starts during a fetch, stale commits and the handoffsInARow
 * limit that turns a second failure, expiry or crash into an error.
 */
#include "LoadCycle.h"

#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

namespace {

// One expected transition: the event fed in, and what the cycle and action must look like after
// it.
struct Step
{
    LoadEvent event;
    LoadStage stage; // expected afterwards
    LoadAction action;
    qint64 inARow = -1; // expected handoffsInARow; -1: not checked
    bool signedIn = true;
    quint64 document = 0; // committed: the load the document was created under
    bool rerun = false; // expected
};
using Steps = QList<Step>;

// A cycle whose page is ready after `inARow` handoffs in a row.
LoadCycle readyAfter(qint64 inARow)
{
    return LoadCycle {
        .stage = LoadStage::ready, .load = 1, .attempts = Attempts { 0, true }, .handoffsInARow = inARow
    };
}

} // namespace

// Registered so that rows can carry a whole cycle and a list of steps as columns.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(LoadCycle)

class tst_LoadCycle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row feeds its events in turn, starting from `start`, and checks every step.
    void sequence_data()
    {
        QTest::addColumn<LoadCycle>("start");
        QTest::addColumn<Steps>("steps");
        using E = LoadEvent;
        using S = LoadStage;
        using A = LoadAction;
        const LoadCycle idle;

        // From idle, a start fetches the first handoff at count 1. loaded then waits for the
        // commit, and the handoff ending in the meantime changes nothing. The commit of document 1
        // moves on to awaitingReady, and every ready message asks for the ready steps again.
        QTest::newRow("road to ready") << idle
                                       << Steps { { E::start, S::fetchingHandoff, A::fetchHandoff, 1 },
                                                  { E::loaded, S::awaitingCommit, A::none },
                                                  { E::handoffEnded, S::awaitingCommit, A::none },
                                                  { E::committed, S::awaitingReady, A::none, 1, true, 1 },
                                                  { E::ready, S::ready, A::readySteps, 1 },
                                                  { E::ready, S::ready, A::readySteps, 1 } };
        QTest::newRow("signed out: a start does nothing")
            << idle << Steps { { .event = E::start, .stage = S::idle, .action = A::none, .signedIn = false } };
        // Before the commit, the page's ready and expired messages are ignored.
        QTest::newRow("messages before the commit change nothing")
            << idle
            << Steps { { E::start, S::fetchingHandoff, A::fetchHandoff },
                       { E::ready, S::fetchingHandoff, A::none },
                       { E::loaded, S::awaitingCommit, A::none },
                       { E::ready, S::awaitingCommit, A::none },
                       { E::expired, S::awaitingCommit, A::none } };
        // Starting at load 4, loaded moves the cycle on to load 5. The commit of document 4
        // belongs to the earlier page and is ignored, 5 is accepted, and a later commit of 6
        // changes nothing once the cycle waits for ready.
        QTest::newRow("a document of an earlier load is not this load's commit")
            << LoadCycle { .stage = LoadStage::fetchingHandoff, .load = 4 }
            << Steps { { E::loaded, S::awaitingCommit, A::none },
                       { .event = E::committed, .stage = S::awaitingCommit, .action = A::none, .document = 4 },
                       { .event = E::committed, .stage = S::awaitingReady, .action = A::none, .document = 5 },
                       { .event = E::committed, .stage = S::awaitingReady, .action = A::none, .document = 6 } };
        // While a handoff is being fetched, any number of starts set rerun just once. When that
        // handoff ends after the page has loaded, the rerun fetches again at count 1 and clears,
        // and the next end returns the cycle to idle.
        QTest::newRow("starts while fetching coalesce into one more")
            << idle
            << Steps { { E::start, S::fetchingHandoff, A::fetchHandoff, 1 },
                       { .event = E::start, .stage = S::fetchingHandoff, .action = A::none, .rerun = true },
                       { .event = E::start, .stage = S::fetchingHandoff, .action = A::none, .rerun = true },
                       { .event = E::loaded, .stage = S::awaitingCommit, .action = A::none, .rerun = true },
                       { E::handoffEnded, S::fetchingHandoff, A::fetchHandoff, 1 },
                       { E::handoffEnded, S::idle, A::none } };
        // With a rerun waiting, a failed fetch just becomes the rerun's fetch, counted as 1,
        // rather than a counted failure.
        QTest::newRow("a failure with a rerun waiting is dropped")
            << LoadCycle { .stage = LoadStage::fetchingHandoff, .rerun = true }
            << Steps { { E::handoffFailed, S::fetchingHandoff, A::fetchHandoff, 1 } };
        // When signed out, the waiting rerun is dropped and the cycle goes idle.
        QTest::newRow("a rerun after a sign-out is dropped")
            << LoadCycle { .stage = LoadStage::fetchingHandoff, .rerun = true }
            << Steps { { .event = E::handoffEnded, .stage = S::idle, .action = A::none, .signedIn = false } };
        // A reset zeroes the count and clears rerun but cannot cancel the request in flight. The
        // cycle stays in fetchingHandoff until handoffEnded brings it to idle.
        QTest::newRow("reset while fetching: the request ends by itself")
            << LoadCycle { .stage = LoadStage::fetchingHandoff, .rerun = true, .handoffsInARow = 2 }
            << Steps { { E::reset, S::fetchingHandoff, A::none, 0 }, { E::handoffEnded, S::idle, A::none } };
        QTest::newRow("reset of a ready page")
            << readyAfter(1) << Steps { { E::reset, S::idle, A::none, 0 }, { E::ready, S::idle, A::none } };
        // At count 1 a failure retries at count 2. At count 2 the next failure shows the error and
        // goes idle without adding to the count, and startAfresh begins again at 1.
        QTest::newRow("counted handoff failures: retry, then error")
            << idle
            << Steps { { E::start, S::fetchingHandoff, A::fetchHandoff, 1 },
                       { E::handoffFailed, S::fetchingHandoff, A::fetchHandoff, 2 },
                       { E::handoffFailed, S::idle, A::showError, 2 },
                       { E::startAfresh, S::fetchingHandoff, A::fetchHandoff, 1 },
                       { E::handoffFailed, S::fetchingHandoff, A::fetchHandoff, 2 } };
        // From a ready page, the first failure address retries at count 2. The second shows the
        // error while the stage stays fetchingHandoff.
        QTest::newRow("two handoff-failure addresses: retry, then error")
            << readyAfter(1)
            << Steps { { E::failure, S::fetchingHandoff, A::fetchHandoff, 2 },
                       { E::failure, S::fetchingHandoff, A::showError, 2 } };
        QTest::newRow("expiry after ready: one free reload")
            << readyAfter(1) << Steps { { E::expired, S::fetchingHandoff, A::fetchHandoff, 2 } };
        // Every handoff adds one to the count even after the page became ready. An expiry on the
        // second ready page, at count 2, therefore shows the error and stays in awaitingReady
        // instead of reloading forever.
        QTest::newRow("expiry after every ready: error after two handoffs")
            << idle
            << Steps { { E::start, S::fetchingHandoff, A::fetchHandoff, 1 },
                       { E::loaded, S::awaitingCommit, A::none },
                       { E::handoffEnded, S::awaitingCommit, A::none },
                       { .event = E::committed, .stage = S::awaitingReady, .action = A::none, .document = 1 },
                       { E::ready, S::ready, A::readySteps },
                       { E::expired, S::fetchingHandoff, A::fetchHandoff, 2 },
                       { E::loaded, S::awaitingCommit, A::none },
                       { E::handoffEnded, S::awaitingCommit, A::none },
                       { .event = E::committed, .stage = S::awaitingReady, .action = A::none, .document = 2 },
                       { E::ready, S::ready, A::readySteps },
                       { E::expired, S::awaitingReady, A::showError, 2 } };
        QTest::newRow("expiry twice before ready")
            << LoadCycle { .stage = LoadStage::awaitingReady, .load = 1, .handoffsInARow = 1 }
            << Steps { { E::expired, S::fetchingHandoff, A::fetchHandoff, 2 },
                       { E::loaded, S::awaitingCommit, A::none },
                       { .event = E::committed, .stage = S::awaitingReady, .action = A::none, .document = 2 },
                       { E::expired, S::awaitingReady, A::showError, 2 } };
        // settled zeroes the count on a ready page, so a later expiry fetches again at count 1.
        QTest::newRow("a page that stayed ready earns new handoffs")
            << readyAfter(2)
            << Steps { { E::settled, S::ready, A::none, 0 }, { E::expired, S::fetchingHandoff, A::fetchHandoff, 1 } };
        // Before ready, settled leaves the count as it is.
        QTest::newRow("settled means nothing before ready")
            << LoadCycle { .stage = LoadStage::awaitingReady, .handoffsInARow = 2 }
            << Steps { { E::settled, S::awaitingReady, A::none, 2 } };
        // A crash after ready reloads at count 2. A second crash before ready shows the error and
        // goes idle, and startAfresh starts over at 1.
        QTest::newRow("a renderer that dies after every load")
            << readyAfter(1)
            << Steps { { E::crashed, S::fetchingHandoff, A::fetchHandoff, 2 },
                       { E::loaded, S::awaitingCommit, A::none },
                       { E::handoffEnded, S::awaitingCommit, A::none },
                       { E::crashed, S::idle, A::showError, 2 },
                       { E::startAfresh, S::fetchingHandoff, A::fetchHandoff, 1 } };
        // A crash during a fetch only sets rerun. The end of the request starts the reload at
        // count 2, and a further crash at 2 shows the error.
        QTest::newRow("a crash while fetching waits for the request")
            << LoadCycle { .stage = LoadStage::fetchingHandoff, .handoffsInARow = 1 }
            << Steps {
                   { .event = E::crashed, .stage = S::fetchingHandoff, .action = A::none, .inARow = 1, .rerun = true },
                   { E::handoffEnded, S::fetchingHandoff, A::fetchHandoff, 2 },
                   { E::crashed, S::fetchingHandoff, A::showError, 2 }
               };
        // A start from outside resets the count to 1, even on a ready page at count 2.
        QTest::newRow("a start from outside starts the count over")
            << readyAfter(2) << Steps { { E::start, S::fetchingHandoff, A::fetchHandoff, 1 } };
        // During a fetch, a start zeroes the count and sets rerun, so the rerun's fetch counts 1.
        QTest::newRow("a start while fetching starts the count over")
            << LoadCycle { .stage = LoadStage::fetchingHandoff, .handoffsInARow = 2 }
            << Steps {
                   { .event = E::start, .stage = S::fetchingHandoff, .action = A::none, .inARow = 0, .rerun = true },
                   { E::handoffEnded, S::fetchingHandoff, A::fetchHandoff, 1 }
               };
    }

    void sequence()
    {
        QFETCH(LoadCycle, start);
        QFETCH(Steps, steps);
        // Each step starts from the cycle the previous step returned, so a row checks a whole path
        // rather than single transitions.
        LoadCycle cycle = start;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &expected = steps[i];
            const LoadStep step = nextLoad(cycle, expected.event, expected.signedIn, expected.document);
            // The message names the step index with the actual stage, action and count, so a
            // failure shows where the path went astray.
            const auto where = u"step %1: %2, %3, %4 in a row"_s.arg(i)
                                   .arg(QLatin1StringView(loadStageName(step.cycle.stage)),
                                        QLatin1StringView(loadActionName(step.action)))
                                   .arg(step.cycle.handoffsInARow);
            QVERIFY2(step.cycle.stage == expected.stage, qPrintable(where));
            QVERIFY2(step.action == expected.action, qPrintable(where));
            QVERIFY2(step.cycle.rerun == expected.rerun, qPrintable(where));
            if (expected.inARow >= 0)
                QVERIFY2(step.cycle.handoffsInARow == expected.inARow, qPrintable(where));
            // For every step, acceptsMessages must be true exactly in awaitingReady and ready.
            QVERIFY2(step.cycle.acceptsMessages()
                         == (expected.stage == LoadStage::awaitingReady || expected.stage == LoadStage::ready),
                     qPrintable(where));
            cycle = step.cycle;
        }
    }

    // The attempt bookkeeping follows nextAttempt; a start afresh clears it, a start keeps it.
    void attemptsFollowNextAttempt()
    {
        LoadCycle cycle { .stage = LoadStage::awaitingReady, .attempts = Attempts { 1, false } };
        // Ready from awaitingReady turns attempts {1, false} into {0, true}.
        auto step = nextLoad(cycle, LoadEvent::ready, true);
        QCOMPARE(step.cycle.attempts, (Attempts { 0, true }));
        // A start from ready keeps the number 0 and clears the flag, giving {0, false}.
        step = nextLoad(step.cycle, LoadEvent::start, true);
        QCOMPARE(step.cycle.attempts, (Attempts { 0, false }));
        cycle.stage = LoadStage::idle;
        // From idle, start leaves {1, false} unchanged, while startAfresh and a signed-out reset
        // both return Attempts::initial().
        QCOMPARE(nextLoad(cycle, LoadEvent::start, true).cycle.attempts, (Attempts { 1, false }));
        QCOMPARE(nextLoad(cycle, LoadEvent::startAfresh, true).cycle.attempts, Attempts::initial());
        QCOMPARE(nextLoad(cycle, LoadEvent::reset, false).cycle.attempts, Attempts::initial());
    }
};

QTEST_GUILESS_MAIN(tst_LoadCycle)
#include "tst_LoadCycle.moc"
