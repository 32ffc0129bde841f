/*
 * Tests the retry state machine for a handoff and the classification of handoff errors.
 * nextAttempt takes an Attempts value, made of a failure count and a ready flag, plus an event. It
 * returns the next state together with the action to take. The sequence rows feed their events in
 * order and carry each returned state into the next step. classifyHandoffError maps a stored
 * exception and an optional connectivity flag to what the handoff should do about it.
 */
#include "HandoffAttempts.h"
#include "HandoffError.h"
#include "Models.h"

#include <QTest>
#include <stdexcept>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(AttemptEvent)
Q_DECLARE_METATYPE(AttemptAction)
Q_DECLARE_METATYPE(HandoffErrorAction)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// One expected step: the event fed in, then the failure count, ready flag and action that must
// follow it.
struct Step
{
    AttemptEvent event;
    qint64 failures;
    bool ready;
    AttemptAction action;
};
using Steps = QList<Step>;

} // namespace

Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Attempts)
Q_DECLARE_METATYPE(std::exception_ptr)

class tst_HandoffAttempts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row feeds its events in turn, starting from `start`, and checks every step.
    void sequence_data()
    {
        QTest::addColumn<Attempts>("start");
        QTest::addColumn<Steps>("steps");
        using E = AttemptEvent;
        using A = AttemptAction;
        const Attempts initial = Attempts::initial();
        // The first failure retries, every later one reports an error, and the count keeps
        // climbing.
        QTest::newRow("failures: retry, then error, then error again") << initial
                                                                       << Steps { { E::failure, 1, false, A::retry },
                                                                                  { E::failure, 2, false, A::error },
                                                                                  { E::failure, 3, false, A::error } };
        // Before ready, an expiry behaves exactly like a failure.
        QTest::newRow("expiry before ready counts as a failure")
            << initial << Steps { { E::expired, 1, false, A::retry }, { E::expired, 2, false, A::error } };
        // After ready, an expiry clears the flag without counting, so the next failure is treated
        // as the first again.
        QTest::newRow("expiry after ready is free") << Attempts { 0, true }
                                                    << Steps { { E::expired, 0, false, A::retry },
                                                               { E::failure, 1, false, A::retry },
                                                               { E::failure, 2, false, A::error } };
        // Ready sets the count to zero whatever it was before, here 5.
        QTest::newRow("ready resets the count") << Attempts { 5, false } << Steps { { E::ready, 0, true, A::none } };
        QTest::newRow("ready again changes nothing")
            << Attempts { 0, true } << Steps { { E::ready, 0, true, A::none } };
        QTest::newRow("a good load in between starts over") << initial
                                                            << Steps { { E::failure, 1, false, A::retry },
                                                                       { E::ready, 0, true, A::none },
                                                                       { E::failure, 1, false, A::retry } };
        // At the qint64 maximum a failure keeps the count at the maximum rather than wrapping to a
        // negative number.
        QTest::newRow("the count does not overflow")
            << Attempts { std::numeric_limits<qint64>::max(), false }
            << Steps { { E::failure, std::numeric_limits<qint64>::max(), false, A::error } };
    }

    void sequence()
    {
        QFETCH(Attempts, start);
        QFETCH(Steps, steps);
        Attempts state = start;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &expected = steps[i];
            const AttemptStep step = nextAttempt(state, expected.event);
            // Compares the whole state at once, and on failure prints the step index and the
            // actual count and flag.
            QVERIFY2(step.state == (Attempts { expected.failures, expected.ready }),
                     qPrintable(u"step %1: (%2, %3)"_s.arg(i).arg(step.state.failures).arg(step.state.ready)));
            QCOMPARE(step.action, expected.action);
            // Carrying the returned state forward is what turns each row into a sequence rather
            // than separate single steps.
            state = step.state;
        }
    }

    void classify_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<std::optional<bool>>("isConnected");
        QTest::addColumn<HandoffErrorAction>("expected");
        using A = HandoffErrorAction;
        // The API errors differ only in status; the message text plays no part in classification.
        const auto api = [](qint64 status) {
            return std::make_exception_ptr(APIError(status, u"無法連線，請稍後再試。"_s));
        };
        const std::optional<bool> unknown;
        // A 401 is ignored whatever the connectivity flag says.
        QTest::newRow("401 while connected") << api(401) << std::optional<bool>(true) << A::ignore;
        QTest::newRow("401 while offline") << api(401) << std::optional<bool>(false) << A::ignore;
        // Any other status that came back, even 200 with an error member, counts as a failure
        // regardless of connectivity.
        QTest::newRow("500 while offline") << api(500) << std::optional<bool>(false) << A::countFailure;
        QTest::newRow("404 while unknown") << api(404) << unknown << A::countFailure;
        QTest::newRow("200 with an error member") << api(200) << std::optional<bool>(true) << A::countFailure;
        // Status 0 means no answer. It shows the offline overlay only when connectivity is known
        // to be false; unknown or connected gives the error overlay.
        QTest::newRow("no answer while offline") << api(0) << std::optional<bool>(false) << A::overlayOffline;
        QTest::newRow("no answer while unknown") << api(0) << unknown << A::overlayError;
        QTest::newRow("no answer while connected") << api(0) << std::optional<bool>(true) << A::overlayError;
        // A decoding error gives the error overlay even while connected, rather than counting a
        // failure.
        QTest::newRow("decoding error while connected")
            << std::make_exception_ptr(DecodingError(u"web_url"_s)) << std::optional<bool>(true) << A::overlayError;
        // Other exceptions, a non-exception value and a null pointer follow the no-answer rule:
        // offline overlay when known offline, error overlay otherwise.
        QTest::newRow("other exception while offline")
            << std::make_exception_ptr(std::runtime_error("socket")) << std::optional<bool>(false) << A::overlayOffline;
        QTest::newRow("non-exception value") << std::make_exception_ptr(42) << unknown << A::overlayError;
        QTest::newRow("no error at all") << std::exception_ptr() << std::optional<bool>(false) << A::overlayOffline;
    }

    void classify()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(std::optional<bool>, isConnected);
        QFETCH(HandoffErrorAction, expected);
        QCOMPARE(classifyHandoffError(error, isConnected), expected);
    }
};

QTEST_GUILESS_MAIN(tst_HandoffAttempts)
#include "tst_HandoffAttempts.moc"
