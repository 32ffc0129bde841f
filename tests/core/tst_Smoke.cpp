/*
 * Checks that an APIError built from 0 and a message gives that message back, as UTF-8, from
 * what().
 */
#include "Models.h"

#include <QTest>

class tst_Smoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void apiErrorDescribesItself()
    {
        const brenvox::APIError error(0, QStringLiteral("無法連線"));
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("無法連線"));
    }
};

QTEST_GUILESS_MAIN(tst_Smoke)
#include "tst_Smoke.moc"
