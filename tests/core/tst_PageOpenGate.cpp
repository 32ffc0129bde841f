/*
 * Drives a PageOpenGate through scripted timelines and checks each verdict it gives. Each row of
 * script_data is a list of text steps. parse turns each step into a Step, and script feeds the
 * steps in order to one fresh gate: it records gestures, asks takeGesture, or calls decide and
 * compares the verdict's name with the expected text. Clicks and counts carry over between the
 * steps of a row, so the order of the strings is the order of events.
 */
#include "PageOpenGate.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace brenvox;

namespace {

// One step of a script: "gesture@T", "take@T=yes|no" (takeGesture), or "KIND@T[,flags]=VERDICT" where KIND is window,
// external, redirect, viewer or download, and the flags "script" (not user-initiated) and "frame" (a sub-frame).
struct Step
{
    // Set for "gesture" steps, which only record a click at ask.atMs and expect nothing.
    bool gesture = false;
    // Set for "take" steps, whose expected text is "yes" or "no".
    bool take = false;
    OpenAsk ask;
    // The text after '='. It is empty for gesture steps, which have none.
    QString expected;
};

// Missing pieces fall back to empty strings through QStringList::value. So "gesture@0" gets an
// empty expected text, and a missing time reads as 0.
Step parse(const QString &text)
{
    Step step;
    const auto [left, expected] = [&] {
        const auto parts = text.split(u'=');
        return std::pair { parts.value(0), parts.value(1) };
    }();
    const auto fields = left.split(u',');
    // The first comma field holds the kind and time, and the rest are flags matched as whole
    // strings. Because the first field contains '@', it never matches a flag.
    const auto head = fields.value(0).split(u'@');
    step.ask.atMs = head.value(1).toLongLong();
    const auto kind = head.value(0);
    step.gesture = kind == u"gesture"_s;
    // "window", "gesture" and "take" set no kind here and keep the OpenAsk default.
    if (kind == u"external"_s)
        step.ask.kind = OpenKind::external;
    else if (kind == u"redirect"_s)
        step.ask.kind = OpenKind::redirect;
    else if (kind == u"viewer"_s)
        step.ask.kind = OpenKind::viewer;
    else if (kind == u"download"_s)
        step.ask.kind = OpenKind::download;
    step.ask.userInitiated = !fields.contains(u"script"_s);
    step.ask.mainFrame = !fields.contains(u"frame"_s);
    // The "taken" flag sets gestureTaken; the rows use it for asks that follow a successful take
    // step.
    step.ask.gestureTaken = fields.contains(u"taken"_s);
    step.take = kind == u"take"_s;
    step.expected = expected;
    return step;
}

// Spells verdicts as the scripts write them; downloadQuota is written "quota".
QString name(OpenVerdict verdict)
{
    switch (verdict) {
    case OpenVerdict::allow:
        return u"allow"_s;
    case OpenVerdict::noGesture:
        return u"noGesture"_s;
    case OpenVerdict::subFrame:
        return u"subFrame"_s;
    case OpenVerdict::burst:
        return u"burst"_s;
    case OpenVerdict::downloadQuota:
        return u"quota"_s;
    }
    // Reached only for a value outside the listed enumerators, and the empty name then fails the
    // comparison.
    return {};
}

} // namespace

class tst_PageOpenGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void script_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("no click, no window")
            << QStringList { u"window@0=noGesture"_s, u"window@10=noGesture"_s, u"window@20=noGesture"_s };
        QTest::newRow("one window per click")
            << QStringList { u"gesture@0"_s,    u"window@10=allow"_s,   u"window@20=noGesture"_s,
                             u"gesture@2000"_s, u"window@2010=allow"_s, u"window@2020=noGesture"_s };
        // Two gestures before any window give two allows, so unspent clicks add up rather than the
        // second replacing the first.
        QTest::newRow("two quick clicks before their windows are asked for")
            << QStringList { u"gesture@0"_s, u"gesture@1"_s, u"window@5=allow"_s, u"window@6=allow"_s,
                             u"window@7=noGesture"_s };
        QTest::newRow("the engine saw no gesture")
            << QStringList { u"gesture@0"_s, u"window@10,script=noGesture"_s, u"window@20=allow"_s };
        QTest::newRow("a click in another origin's frame")
            << QStringList { u"gesture@0"_s, u"window@10,frame=subFrame"_s, u"window@20=allow"_s };
        QTest::newRow("a click goes stale") << QStringList { u"gesture@0"_s, u"window@5001=noGesture"_s };
        QTest::newRow("a gesture from the future counts not")
            << QStringList { u"gesture@100"_s, u"window@50=noGesture"_s };
        // Five allowed opens fit within 10 ms, and the sixth at 11 is a burst despite a fresh
        // gesture. That unspent gesture still allows a window at 1002, once the burst has passed.
        QTest::newRow("clicks faster than the burst limit")
            << QStringList { u"gesture@0"_s,        u"window@1=allow"_s, u"gesture@2"_s,  u"window@3=allow"_s,
                             u"gesture@4"_s,        u"window@5=allow"_s, u"gesture@6"_s,  u"window@7=allow"_s,
                             u"gesture@8"_s,        u"window@9=allow"_s, u"gesture@10"_s, u"window@11=burst"_s,
                             u"window@1002=allow"_s };
        QTest::newRow("an address for the system needs a click, one per click")
            << QStringList { u"external@0=noGesture"_s,  u"gesture@10"_s, u"external@20=allow"_s,
                             u"external@30=noGesture"_s, u"gesture@40"_s, u"external@50,frame=subFrame"_s,
                             u"external@1100=allow"_s };
        // Five server-driven opens pass at 0 to 4 ms, while the sixth at 5 and one at 999 are
        // bursts, and one at 1001 passes. The limit therefore counts opens over roughly a second.
        QTest::newRow("the server's redirects and viewers need no click, but are few")
            << QStringList { u"redirect@0=allow"_s, u"viewer@1=allow"_s,     u"redirect@2=allow"_s,
                             u"viewer@3=allow"_s,   u"viewer@4=allow"_s,     u"redirect@5=burst"_s,
                             u"viewer@999=burst"_s, u"redirect@1001=allow"_s };
        QTest::newRow("all kinds share the limit")
            << QStringList { u"viewer@0=allow"_s,   u"redirect@1=allow"_s, u"viewer@2=allow"_s, u"redirect@3=allow"_s,
                             u"download@4=allow"_s, u"gesture@5"_s,        u"window@6=burst"_s };
        // Three gestureless downloads pass 2000 ms apart, and a fourth at 6000 hits the quota. A
        // gesture lets one through at 7001, and by 60001 the quota allows one again.
        QTest::newRow("downloads without a gesture have a quota")
            << QStringList { u"download@0=allow"_s,    u"download@2000=allow"_s, u"download@4000=allow"_s,
                             u"download@6000=quota"_s, u"gesture@7000"_s,        u"download@7001=allow"_s,
                             u"download@60001=allow"_s };
        // Decided after asking the page which frame has the focus: a click meanwhile stays unspent.
        QTest::newRow("a gesture taken for a later decision") << QStringList { u"gesture@0"_s,
                                                                               u"take@5=yes"_s,
                                                                               u"gesture@6"_s,
                                                                               u"window@10,taken=allow"_s,
                                                                               u"window@11=allow"_s,
                                                                               u"take@12=no"_s,
                                                                               u"window@13,taken,frame=subFrame"_s };
        QTest::newRow("a download uses up the click")
            << QStringList { u"gesture@0"_s, u"download@1=allow"_s, u"window@2=noGesture"_s };
    }

    void script()
    {
        QFETCH(QStringList, steps);
        // A new gate per row, so no clicks or counts leak between rows.
        PageOpenGate gate;
        for (const auto &text : steps) {
            const Step step = parse(text);
            if (step.gesture) {
                gate.gesture(step.ask.atMs);
                continue;
            }
            if (step.take) {
                QCOMPARE(gate.takeGesture(step.ask.atMs) ? u"yes"_s : u"no"_s, step.expected);
                continue;
            }
            // The step text is appended to both sides, so a failing comparison names the step that
            // failed.
            QCOMPARE(name(gate.decide(step.ask)) + u" at "_s + text, step.expected + u" at "_s + text);
        }
    }
};

QTEST_GUILESS_MAIN(tst_PageOpenGate)
#include "tst_PageOpenGate.moc"
