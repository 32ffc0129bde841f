/*
 * Checks that a ticket from a SignInEpoch counts as current only until the epoch advances, and as
 * overtaken afterwards. Destroying the epoch makes every ticket neither current nor overtaken and
 * marks its owner as gone. A default-built ticket starts in that ownerless state.
 */
#include "SignInEpoch.h"

#include <QTest>
#include <optional>

using namespace brenvox;

class tst_SignInEpoch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ticketFollowsTheEpoch()
    {
        // The epoch is held in an optional so that reset() can destroy it while tickets taken from
        // it still exist.
        std::optional<SignInEpoch> epoch(std::in_place);
        const auto before = epoch->ticket();
        QVERIFY(before.isCurrent());
        QVERIFY(!before.isOvertaken());
        QVERIFY(!before.ownerGone());

        epoch->advance();
        const auto after = epoch->ticket();
        QVERIFY(!before.isCurrent());
        QVERIFY(before.isOvertaken());
        QVERIFY(after.isCurrent());
        // One advance from a fresh epoch gives value() 1.
        QCOMPARE(epoch->value(), quint64(1));

        // The owner is gone: nobody's result is current, and none is overtaken either.
        epoch.reset();
        QVERIFY(!after.isCurrent());
        QVERIFY(!after.isOvertaken());
        QVERIFY(after.ownerGone());
        QVERIFY(!before.isOvertaken());
    }

    void defaultTicketBelongsToNobody()
    {
        // Never taken from an epoch, so it behaves like a ticket whose owner is destroyed.
        const SignInEpoch::Ticket ticket;
        QVERIFY(!ticket.isCurrent());
        QVERIFY(ticket.ownerGone());
    }
};

QTEST_GUILESS_MAIN(tst_SignInEpoch)
#include "tst_SignInEpoch.moc"
