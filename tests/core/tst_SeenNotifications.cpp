/*
 * Checks SeenNotifications, a bounded record of shown notifications keyed by a string. A
 * notification is a repeat only if the same key was remembered with the same content. When the
 * record is full, remembering a new key drops the one remembered longest ago.
 */
#include "SeenNotifications.h"

#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

namespace {

// Only the id and title are set, and the title defaults to one fixed text, so two calls with the
// same id compare equal.
DesktopNotification order(qint64 id, const QString &title = u"新訂單"_s)
{
    DesktopNotification n;
    n.id = id;
    n.title = title;
    return n;
}

QString key(qint64 id)
{
    return u"n-"_s + QString::number(id);
}

} // namespace

class tst_SeenNotifications : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void repeatIsTheSameContent()
    {
        // Capacity 10 is never reached here, so nothing is dropped for lack of room.
        SeenNotifications seen(10);
        QVERIFY(!seen.isRepeat(key(1), order(1)));
        seen.remember(key(1), order(1));
        QVERIFY(seen.isRepeat(key(1), order(1)));
        // Changed content under the same identifier is news.
        QVERIFY(!seen.isRepeat(key(1), order(1, u"訂單已取消"_s)));
        seen.remember(key(1), order(1, u"訂單已取消"_s));
        // Remembering the new title replaced the old content under key 1, so the original is news
        // again and the record still holds one key.
        QVERIFY(!seen.isRepeat(key(1), order(1)));
        QCOMPARE(seen.size(), 1);
        seen.clear();
        QVERIFY(!seen.isRepeat(key(1), order(1, u"訂單已取消"_s)));
    }

    // Full: the one shown longest ago goes; showing one again makes it the newest.
    void theOldestIsForgotten()
    {
        SeenNotifications seen(3);
        for (qint64 id : { 1, 2, 3 })
            seen.remember(key(id), order(id));
        // Remembering 1 again moves it to newest, giving the order 2, 3, 1 from oldest, so adding
        // 4 drops 2.
        seen.remember(key(1), order(1));
        seen.remember(key(4), order(4));
        QCOMPARE(seen.size(), 3);
        QVERIFY(!seen.isRepeat(key(2), order(2)));
        for (qint64 id : { 1, 3, 4 })
            QVERIFY2(seen.isRepeat(key(id), order(id)), qPrintable(key(id)));
        // The order is now 3, 1, 4, so adding 5 drops 3 and keeps 1.
        seen.remember(key(5), order(5));
        QVERIFY(!seen.isRepeat(key(3), order(3)));
        QVERIFY(seen.isRepeat(key(1), order(1)));
    }
};

QTEST_GUILESS_MAIN(tst_SeenNotifications)
#include "tst_SeenNotifications.moc"
