/*
 * Tests two StartupNotification helpers. timestamp() reads the number after the last _TIME in a
 * startup id, and accepts only plain digits that fit in 32 bits. removeMessagePieces() builds a
 * remove: ID="..." text with quotes and backslashes escaped, ends it with NUL, and cuts it into
 * pieces of pieceSize bytes, padding the last one.
 */
#include "StartupNotification.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

class tst_StartupNotification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timestamp_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("time"); // -1: none
        QTest::newRow("launcher id") << u"xfce4-panel-77-host-brenvox-0_TIME4711"_s << qint64(4711);
        // Only the last _TIME marker counts, so 22 wins over the earlier 1.
        QTest::newRow("last _TIME counts") << u"a_TIME1-b_TIME22"_s << qint64(22);
        // 4294967295 is the largest 32-bit unsigned value; one more is rejected outright rather
        // than wrapped.
        QTest::newRow("largest server time") << u"x_TIME4294967295"_s << qint64(4294967295);
        QTest::newRow("beyond 32 bits") << u"x_TIME4294967296"_s << qint64(-1);
        QTest::newRow("no time") << u"gnome-shell-1234"_s << qint64(-1);
        QTest::newRow("empty time") << u"x_TIME"_s << qint64(-1);
        QTest::newRow("trailing text") << u"x_TIME12ab"_s << qint64(-1);
        QTest::newRow("sign") << u"x_TIME-5"_s << qint64(-1);
    }

    void timestamp()
    {
        QFETCH(QString, id);
        QFETCH(qint64, time);
        const auto got = StartupNotification::timestamp(id);
        // The optional result is mapped to -1 when empty, matching the table's marker for no time.
        QCOMPARE(got ? qint64(*got) : qint64(-1), time);
    }

    void removeMessage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain") << u"panel-1_TIME9"_s << QByteArray("remove: ID=\"panel-1_TIME9\"");
        // The id a"b\c is escaped to a\"b\\c, seven bytes, giving a 20-byte text that needs a NUL
        // and so spills into a second piece.
        QTest::newRow("quote and backslash") << u"a\"b\\c"_s << QByteArray("remove: ID=\"a\\\"b\\\\c\"");
        // 19 text bytes + NUL fill one piece exactly.
        QTest::newRow("one full piece") << u"123456"_s << QByteArray("remove: ID=\"123456\"");
    }

    void removeMessage()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, text);
        const auto pieces = StartupNotification::removeMessagePieces(id);
        QByteArray joined;
        for (const auto &piece : pieces) {
            QCOMPARE(piece.size(), StartupNotification::pieceSize);
            joined += piece;
        }
        // The whole text, its NUL, then only padding, and no piece made of padding alone.
        QVERIFY(joined.startsWith(QByteArray(text + '\0')));
        // Every byte after the text must be NUL: first its terminator, then the padding of the
        // last piece.
        QCOMPARE(joined.mid(text.size()), QByteArray(joined.size() - text.size(), '\0'));
        // This is rounded-up division of text plus NUL. At the pieceSize of 20 that the
        // one-full-piece row implies, 19+1 bytes give (20+19)/20 = 1 piece, and the 26-byte plain
        // text gives (27+19)/20 = 2.
        QCOMPARE(pieces.size(),
                 (text.size() + 1 + StartupNotification::pieceSize - 1) / StartupNotification::pieceSize);
    }
};

QTEST_GUILESS_MAIN(tst_StartupNotification)
#include "tst_StartupNotification.moc"
