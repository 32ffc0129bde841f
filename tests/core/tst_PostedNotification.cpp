/*
 * Tests nextPost and notificationBody. nextPost takes a PostedNotification record, an event and a
 * PostInput, and returns a PostStep holding the next record and the action the caller must take.
 * sequence feeds each row's events to one record in turn, carrying step.posted into the next call.
 * After every event it checks the action, the in-flight count, the stage, the server number, the
 * waiting version and the record's notification. Rows cover first posts, replacements under a
 * server number, refusals with one retry, closes by the service and removals at each stage.
 */
#include "PostedNotification.h"

#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

namespace {

// Three versions of one order's notification, told apart by their titles.
DesktopNotification version(char which)
{
    // Every version shares id 7, so a row speaks of one record. Only the title's last character
    // differs, which lets equality tell the versions apart.
    DesktopNotification n;
    n.id = 7;
    n.title = u"新訂單 "_s + QLatin1Char(which);
    return n;
}

struct Step
{
    PostEvent event;
    PostStage stage; // expected afterwards (not checked when the record is forgotten)
    PostAction action;
    uint serverId = 0; // expected afterwards; for `answered` also the number answered
    int inFlight = 0; // expected afterwards
    char shows = 0; // show: the version shown; afterwards: the version on screen or on its way (0: unchecked)
    char waiting = 0; // expected waiting version (0: none)
};
using Steps = QList<Step>;

// After an action that forgets the record, sequence stops checking the row.
bool forgets(PostAction action)
{
    return action == PostAction::forget || action == PostAction::closeAndForget;
}

} // namespace

// Registers Steps with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Steps)

class tst_PostedNotification : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row feeds its events to a new record in turn and checks every step.
    void sequence_data()
    {
        QTest::addColumn<Steps>("steps");
        using E = PostEvent;
        using S = PostStage;
        using A = PostAction;

        // The server answers the first post with number 5, and the next show posts again as a
        // replacement under that same number.
        QTest::newRow("shown, then replaced under its number")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::answered, S::shown, A::none, 5, 0, 'a' },
                       { E::show, S::replacing, A::post, 5, 1, 'b' },
                       { E::answered, S::shown, A::none, 5, 0, 'b' } };
        // Shows arriving while the first post has no number do not post. Each newer show
        // overwrites the waiting version, and the answer posts the newest, c, as a replacement
        // under number 5.
        QTest::newRow("shows before the first answer wait; the newest replaces it")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::show, S::posting, A::none, 0, 1, 'b', 'b' },
                       { E::show, S::posting, A::none, 0, 1, 'c', 'c' },
                       { E::answered, S::replacing, A::post, 5, 1, 'c' },
                       { E::answered, S::shown, A::none, 5, 0, 'c' } };
        QTest::newRow("refused once: tried again a little later")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::refused, S::posting, A::retryLater, 0, 1, 'a' },
                       { E::retryDue, S::posting, A::postRetry, 0, 1, 'a' },
                       { E::answered, S::shown, A::none, 3, 0, 'a' } };
        // After the retry is refused too, the record rests unposted with nothing in flight and
        // keeps version a as its notification. Only the next show posts again.
        QTest::newRow("refused twice: kept, and the next show posts it")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::refused, S::posting, A::retryLater, 0, 1 },
                       { E::retryDue, S::posting, A::postRetry, 0, 1 },
                       { E::refusedAgain, S::unposted, A::none, 0, 0, 'a' },
                       { E::show, S::posting, A::post, 0, 1, 'b' } };
        QTest::newRow("a show waiting through a refusal goes out with the retry")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::show, S::posting, A::none, 0, 1, 'b', 'b' },
                       { E::refused, S::posting, A::retryLater, 0, 1, 'a', 'b' },
                       { E::retryDue, S::posting, A::postRetry, 0, 1, 'b' } };
        // A show that arrives after the retry went out waits. refusedAgain then posts it at once
        // instead of leaving the record unposted.
        QTest::newRow("a show waiting through a second refusal goes out after it")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::refused, S::posting, A::retryLater, 0, 1 },
                       { E::retryDue, S::posting, A::postRetry, 0, 1 },
                       { E::show, S::posting, A::none, 0, 1, 'b', 'b' },
                       { E::refusedAgain, S::posting, A::post, 0, 1, 'b' } };
        // When a replacement is refused twice, the stage returns to shown under number 5 with
        // nothing in flight.
        QTest::newRow("a refused replacement leaves the old one showing")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::answered, S::shown, A::none, 5, 0 },
                       { E::show, S::replacing, A::post, 5, 1, 'b' },
                       { E::refused, S::replacing, A::retryLater, 5, 1 },
                       { E::retryDue, S::replacing, A::postRetry, 5, 1 },
                       { E::refusedAgain, S::shown, A::none, 5, 0, 'b' } };
        // Two replacements can be in flight at once, and inFlight counts them. The second answer's
        // number, 6, is the one kept.
        QTest::newRow("two replacements on their way")
            << Steps { { E::show, S::posting, A::post, 0, 1 },        { E::answered, S::shown, A::none, 5, 0 },
                       { E::show, S::replacing, A::post, 5, 1, 'b' }, { E::show, S::replacing, A::post, 5, 2, 'c' },
                       { E::answered, S::replacing, A::none, 5, 1 },  { E::answered, S::shown, A::none, 6, 0, 'c' } };
        // A close by the service during a replacement drops the number to 0, so the record starts
        // over. The next show waits, and the answer, number 8, posts it as a replacement.
        QTest::newRow("closed by the service while a replacement is on its way") << Steps {
            { E::show, S::posting, A::post, 0, 1 },           { E::answered, S::shown, A::none, 5, 0 },
            { E::show, S::replacing, A::post, 5, 1, 'b' },    { E::closed, S::posting, A::none, 0, 1, 'b' },
            { E::show, S::posting, A::none, 0, 1, 'c', 'c' }, { E::answered, S::replacing, A::post, 8, 1, 'c' }
        };
        QTest::newRow("closed by the service: forgotten") << Steps { { E::show, S::posting, A::post, 0, 1 },
                                                                     { E::answered, S::shown, A::none, 5, 0 },
                                                                     { E::closed, S::shown, A::forget, 5, 0 } };
        // Removing before the first answer has no number to close yet. The record waits in
        // removing, and when the answer comes its number is closed and the record forgotten.
        QTest::newRow("removed before the answer: its number closed when it comes")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::remove, S::removing, A::none, 0, 1 },
                       { E::answered, S::removing, A::closeAndForget, 4, 0 } };
        QTest::newRow("removed before a refusal: forgotten, not tried again")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::remove, S::removing, A::none, 0, 1 },
                       { E::refused, S::removing, A::forget, 0, 0 } };
        QTest::newRow("removed while a retry waits") << Steps { { E::show, S::posting, A::post, 0, 1 },
                                                                { E::refused, S::posting, A::retryLater, 0, 1 },
                                                                { E::remove, S::removing, A::none, 0, 1 },
                                                                { E::retryDue, S::removing, A::forget, 0, 0 } };
        QTest::newRow("removed with a show waiting: the show goes too")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::show, S::posting, A::none, 0, 1, 'b', 'b' },
                       { E::remove, S::removing, A::none, 0, 1, 'a' },
                       { E::answered, S::removing, A::closeAndForget, 4, 0 } };
        // A removal while replacing closes number 4 at once. The in-flight replacement's answer
        // must then be closed again.
        QTest::newRow("removed while replacing: closed at once and again when the answer comes")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::answered, S::shown, A::none, 4, 0 },
                       { E::show, S::replacing, A::post, 4, 1, 'b' },
                       { E::remove, S::removing, A::close, 4, 1 },
                       { E::answered, S::removing, A::closeAndForget, 4, 0 } };
        QTest::newRow("shown again while removing: listed again")
            << Steps { { E::show, S::posting, A::post, 0, 1, 'a' },
                       { E::remove, S::removing, A::none, 0, 1 },
                       { E::show, S::posting, A::none, 0, 1, 'b', 'b' },
                       { E::answered, S::replacing, A::post, 4, 1, 'b' } };
        // A show during such a removal replaces number 4 again, leaving two posts in flight.
        QTest::newRow("shown again after a removal while replacing: replaces its number")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::answered, S::shown, A::none, 4, 0 },
                       { E::show, S::replacing, A::post, 4, 1, 'b' },
                       { E::remove, S::removing, A::close, 4, 1 },
                       { E::show, S::replacing, A::post, 4, 2, 'c' } };
        QTest::newRow("closed while removing: the answer still closes") << Steps {
            { E::show, S::posting, A::post, 0, 1 },        { E::answered, S::shown, A::none, 4, 0 },
            { E::show, S::replacing, A::post, 4, 1, 'b' }, { E::remove, S::removing, A::close, 4, 1 },
            { E::closed, S::removing, A::none, 0, 1 },     { E::answered, S::removing, A::closeAndForget, 9, 0 }
        };
        // With nothing in flight, a removal closes and forgets at once.
        QTest::newRow("removed when shown: closed and forgotten")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::answered, S::shown, A::none, 4, 0 },
                       { E::remove, S::shown, A::closeAndForget, 4, 0 } };
        QTest::newRow("removed when refused twice: forgotten, nothing to close")
            << Steps { { E::show, S::posting, A::post, 0, 1 },
                       { E::refused, S::posting, A::retryLater, 0, 1 },
                       { E::retryDue, S::posting, A::postRetry, 0, 1 },
                       { E::refusedAgain, S::unposted, A::none, 0, 0 },
                       { E::remove, S::unposted, A::forget, 0, 0 } };
    }

    void sequence()
    {
        QFETCH(Steps, steps);
        PostedNotification posted;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &expected = steps[i];
            PostInput input;
            // Only a show carries a notification; other events get a default-constructed one.
            if (expected.event == PostEvent::show)
                input.notification = version(expected.shows);
            // One field serves both as the number fed in and as the number expected afterwards, so
            // for answered rows the two coincide.
            input.serverId = expected.serverId;
            const PostStep step = nextPost(posted, expected.event, input);
            // The failure text names the step index, the event, the resulting stage and action,
            // the number and the in-flight count.
            const auto where = u"step %1 (%2): %3, %4, number %5, %6 on their way"_s.arg(i)
                                   .arg(QLatin1StringView(postEventName(expected.event)),
                                        QLatin1StringView(postStageName(step.posted.stage)),
                                        QLatin1StringView(postActionName(step.action)))
                                   .arg(step.posted.serverId)
                                   .arg(step.posted.inFlight);
            QVERIFY2(step.action == expected.action, qPrintable(where));
            QVERIFY2(step.posted.inFlight == expected.inFlight, qPrintable(where));
            // Stage, number and waiting version go unchecked once the record is to be forgotten,
            // and the row ends there.
            if (forgets(expected.action))
                break;
            QVERIFY2(step.posted.stage == expected.stage, qPrintable(where));
            QVERIFY2(step.posted.serverId == expected.serverId, qPrintable(where));
            // A show waits only for a first number that is on its way.
            QVERIFY2(!step.posted.waiting || step.posted.stage == PostStage::posting, qPrintable(where));
            if (expected.waiting)
                QVERIFY2(step.posted.waiting == version(expected.waiting), qPrintable(where));
            else
                QVERIFY2(!step.posted.waiting, qPrintable(where));
            const bool posts = expected.action == PostAction::post || expected.action == PostAction::postRetry;
            // A show that only waits leaves the older version as the record's notification. So
            // shows is compared only when the step posts or the event is not a show.
            if (expected.shows && (posts || expected.event != PostEvent::show))
                QVERIFY2(step.posted.notification == version(expected.shows), qPrintable(where));
            // Each event acts on the record that the previous event returned.
            posted = step.posted;
        }
    }

    void body_data()
    {
        QTest::addColumn<QString>("storeName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        // Store name and text are joined by one newline, and an empty part is left out together
        // with its newline.
        QTest::newRow("store, then text") << u"士林店"_s << u"外帶 2 份"_s << false << u"士林店\n外帶 2 份"_s;
        QTest::newRow("no store") << QString() << u"外帶 2 份"_s << false << u"外帶 2 份"_s;
        QTest::newRow("no text") << u"士林店"_s << QString() << false << u"士林店"_s;
        // Without markup, the text passes through with its tags and ampersand untouched.
        QTest::newRow("markup kept as typed without markup")
            << QString() << u"<b>2</b> & 飲料"_s << false << u"<b>2</b> & 飲料"_s;
        // With markup, &, < and > are escaped in both parts. An existing &amp; is escaped again to
        // &amp;amp; rather than kept as an entity.
        QTest::newRow("markup escaped, also in the store name")
            << u"A&B <店>"_s << u"<a href=\"https://x.example\">2</a> &amp;"_s << true
            << u"A&amp;B &lt;店&gt;\n&lt;a href=\"https://x.example\"&gt;2&lt;/a&gt; &amp;amp;"_s;
    }

    void body()
    {
        QFETCH(QString, storeName);
        QFETCH(QString, text);
        QFETCH(bool, markup);
        QFETCH(QString, body);
        DesktopNotification n = version('a');
        n.storeName = storeName;
        n.body = text;
        QCOMPARE(notificationBody(n, markup), body);
    }

    // What the notifier asks of a record: listed while not taken away, showing under a number.
    void stagesSayWhatIsShown()
    {
        // A show answered with 5 reaches shown. Replacing and then removing leaves the stage at
        // removing, with number 5 still held.
        PostedNotification posted;
        posted = nextPost(posted, PostEvent::show, { version('a') }).posted;
        // { {}, 5 } is a default notification with server number 5.
        posted = nextPost(posted, PostEvent::answered, { {}, 5 }).posted;
        QCOMPARE(posted.stage, PostStage::shown);
        posted = nextPost(posted, PostEvent::show, { version('b') }).posted;
        // Relies on nextPost's default input, since a remove carries none here.
        posted = nextPost(posted, PostEvent::remove).posted;
        QCOMPARE(posted.stage, PostStage::removing);
        QCOMPARE(posted.serverId, 5u);
    }
};

QTEST_GUILESS_MAIN(tst_PostedNotification)
#include "tst_PostedNotification.moc"
