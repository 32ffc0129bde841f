/*
 * Tests ResumeOnce<int>, which ends a wait with the first value or exception it is given. wait()
 * hands a shared handle to a start function and suspends until something resumes that handle.
 * test::run drives the resulting task to an outcome that holds either a value or an error. Later
 * resumptions are expected to change nothing. The awaiting coroutine should continue on its own
 * thread, and a start function that throws should end the wait. Built directly with a
 * continuation, ResumeOnce should call it exactly once, even when many threads race to resume it.
 */
#include "ResumeOnce.h"
#include "TestSupport.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace brenvox;

class tst_ResumeOnce : public QObject
{
    Q_OBJECT

    static QCoro::Task<QThread *> threadAfterResumption(std::function<void(std::shared_ptr<ResumeOnce<int>>)> start)
    {
        // If the handle is resumed by throwing, the exception leaves through this co_await, so the
        // thread is read only after a value arrives.
        co_await ResumeOnce<int>::wait(std::move(start));
        // This is read after the await, so it names the thread the coroutine continued on, not the
        // one that resumed it.
        co_return QThread::currentThread();
    }

private Q_SLOTS:
    void firstResumptionWins_data()
    {
        QTest::addColumn<bool>("valueFirst");
        QTest::newRow("value, then error") << true;
        QTest::newRow("error, then value") << false;
    }

    void firstResumptionWins()
    {
        QFETCH(bool, valueFirst);
        const auto outcome = test::run(ResumeOnce<int>::wait([valueFirst](std::shared_ptr<ResumeOnce<int>> once) {
            if (valueFirst) {
                once->resumeReturning(7);
                once->resumeThrowing(std::runtime_error("late"));
            } else {
                once->resumeThrowing(std::runtime_error("first"));
                once->resumeReturning(7);
            }
            // A third resumption, after both kinds have been tried, must still leave the outcome
            // at 7 or at the "first" error.
            once->resumeReturning(8);
        }));
        if (valueFirst) {
            QCOMPARE(outcome.value, std::optional<int>(7));
        } else {
            // The value 7 supplied after the throw is dropped, and the message shows which of the
            // two throws won.
            const auto error = outcome.errorAs<std::runtime_error>();
            QVERIFY(error);
            QCOMPARE(QByteArray(error->what()), QByteArray("first"));
        }
    }

    void resumesOnTheAwaitingThread()
    {
        std::vector<std::thread> racers;
        // racers is filled inside start and joined only after test::run returns, so the losing
        // threads may still be calling resume while the outcome is read.
        const auto outcome = test::run(threadAfterResumption([&racers](std::shared_ptr<ResumeOnce<int>> once) {
            // Several threads race to finish; the caller wakes on its own thread, once.
            for (int i = 0; i < 4; ++i)
                racers.emplace_back([once, i] { once->resumeReturning(i); });
        }));
        for (auto &racer : racers)
            racer.join();
        // Whichever racer's value won, the coroutine must report the test's own thread, not a
        // racer's.
        QCOMPARE(outcome.value, std::optional<QThread *>(QThread::currentThread()));
    }

    void startThatThrowsEndsTheWait()
    {
        // The start function throws before anyone holds the handle, and the wait must end with
        // that exception instead of staying suspended forever.
        const auto outcome = test::run(ResumeOnce<int>::wait(
            [](std::shared_ptr<ResumeOnce<int>>) { throw std::runtime_error("could not start"); }));
        QVERIFY(outcome.errorAs<std::runtime_error>());
    }

    void continuationRunsOnce()
    {
        std::atomic<int> calls = 0;
        ResumeOnce<int> once([&calls](ResumeOnce<int>::Result) { ++calls; });
        std::vector<std::thread> racers;
        // Four odd-numbered threads return values and four even-numbered threads throw, all at
        // once; whichever arrives first, the counter must end at exactly 1.
        for (int i = 0; i < 8; ++i)
            racers.emplace_back([&once, i] {
                if (i % 2)
                    once.resumeReturning(i);
                else
                    once.resumeThrowing(std::runtime_error("e"));
            });
        for (auto &racer : racers)
            racer.join();
        QCOMPARE(calls.load(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ResumeOnce)
#include "tst_ResumeOnce.moc"
