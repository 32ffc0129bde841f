// Placeholder until the workspace check lands.
#include <QTest>

class tst_DevServerWorkspace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placeholder() { }
};

QTEST_GUILESS_MAIN(tst_DevServerWorkspace)
#include "tst_DevServerWorkspace.moc"
