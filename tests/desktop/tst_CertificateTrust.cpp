// The web views' certificate rule against real chains made with the openssl tool.

#include "CertificateTrust.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace brenvox;

// Makes every certificate once in a scratch directory, then checks acceptsCertificateError against
// a table of chains, hosts, trusted roots, error kinds and clock offsets.
class tst_CertificateTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rule_data();
    void rule();

private:
    bool openssl(const QStringList &arguments);
    bool makeCa(const QString &name, const QString &subject, const QString &signer = {});
    bool makeLeaf(const QString &name, const QString &signer);
    QSslCertificate cert(const QString &name) const;

    QTemporaryDir m_dir;
};

bool tst_CertificateTrust::openssl(const QStringList &arguments)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(u"openssl"_qs, arguments);
    // waitForFinished gives false if the tool cannot start or runs past 30000 ms. Either of those,
    // or a nonzero exit code, counts as failure, and the arguments and standard error are logged
    // so the failing step can be seen.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << arguments << p.readAllStandardError();
        return false;
    }
    return true;
}

bool tst_CertificateTrust::makeCa(const QString &name, const QString &subject, const QString &signer)
{
    const QStringList key { u"-newkey"_qs, u"ec"_qs,      u"-pkeyopt"_qs,   u"ec_paramgen_curve:prime256v1"_qs,
                            u"-nodes"_qs,  u"-keyout"_qs, name + u".key"_qs };
    QFile ext(m_dir.filePath(name + u".ext"_qs));
    ext.open(QIODevice::WriteOnly);
    // Only the signed path reads this file. It is what gives a signed CA such as the intermediate
    // its CA:TRUE constraint and key-signing usage.
    ext.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    ext.close();
    if (signer.isEmpty())
        return openssl(QStringList { u"req"_qs, u"-x509"_qs } + key
                       + QStringList { u"-out"_qs, name + u".pem"_qs, u"-days"_qs, u"3650"_qs, u"-subj"_qs, subject,
                                       u"-addext"_qs, u"basicConstraints=critical,CA:TRUE"_qs, u"-addext"_qs,
                                       u"keyUsage=critical,keyCertSign,cRLSign"_qs });
    return openssl(QStringList { u"req"_qs } + key
                   + QStringList { u"-out"_qs, name + u".csr"_qs, u"-subj"_qs, subject })
        && openssl({ u"x509"_qs, u"-req"_qs, u"-in"_qs, name + u".csr"_qs, u"-CA"_qs, signer + u".pem"_qs, u"-CAkey"_qs,
                     signer + u".key"_qs, u"-CAcreateserial"_qs, u"-out"_qs, name + u".pem"_qs, u"-days"_qs, u"3650"_qs,
                     u"-extfile"_qs, name + u".ext"_qs });
}

bool tst_CertificateTrust::makeLeaf(const QString &name, const QString &signer)
{
    QFile ext(m_dir.filePath(name + u".ext"_qs));
    ext.open(QIODevice::WriteOnly);
    ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    return openssl({ u"req"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs, u"ec_paramgen_curve:prime256v1"_qs,
                     u"-nodes"_qs, u"-keyout"_qs, name + u".key"_qs, u"-out"_qs, name + u".csr"_qs, u"-subj"_qs,
                     u"/CN=localhost"_qs })
        && openssl({ u"x509"_qs, u"-req"_qs, u"-in"_qs, name + u".csr"_qs, u"-CA"_qs, signer + u".pem"_qs, u"-CAkey"_qs,
                     signer + u".key"_qs, u"-CAcreateserial"_qs, u"-out"_qs, name + u".pem"_qs, u"-days"_qs, u"30"_qs,
                     u"-extfile"_qs, name + u".ext"_qs });
}

// Loads the first certificate in name.pem. A missing or empty file gives a default, null
// certificate, and rule() rejects that before the code under test runs.
QSslCertificate tst_CertificateTrust::cert(const QString &name) const
{
    return QSslCertificate::fromPath(m_dir.filePath(name + u".pem"_qs)).value(0);
}

// Order matters: each signer's key and pem must be written before a leaf or an intermediate is
// signed with them.
void tst_CertificateTrust::initTestCase()
{
    QVERIFY(makeCa(u"ca"_qs, u"/CN=Brenvox Test CA"_qs));
    QVERIFY(makeLeaf(u"leaf"_qs, u"ca"_qs));
    QVERIFY(makeCa(u"other"_qs, u"/CN=Other CA"_qs));
    QVERIFY(makeLeaf(u"otherLeaf"_qs, u"other"_qs));
    // Same name as the trusted CA, another key: a chain can end in a copy of the real one.
    QVERIFY(makeCa(u"impostor"_qs, u"/CN=Brenvox Test CA"_qs));
    QVERIFY(makeLeaf(u"forged"_qs, u"impostor"_qs));
    // The intermediate is signed by ca, so deepLeaf reaches ca through one extra link that the
    // chain must supply.
    QVERIFY(makeCa(u"intermediate"_qs, u"/CN=Brenvox Intermediate"_qs, u"ca"_qs));
    QVERIFY(makeLeaf(u"deepLeaf"_qs, u"intermediate"_qs));
}

void tst_CertificateTrust::rule_data()
{
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<bool>("unknownAuthority");
    QTest::addColumn<int>("daysAhead");
    QTest::addColumn<bool>("accepted");

    // Column order per row: chain, host, trusted, unknownAuthority, daysAhead, accepted.
    const QStringList ca { u"ca"_qs };
    QTest::newRow("leaf of the trusted CA, IP address")
        << QStringList { u"leaf"_qs } << u"127.0.0.1"_qs << ca << true << 0 << true;
    QTest::newRow("leaf and CA sent, host name")
        << QStringList { u"leaf"_qs, u"ca"_qs } << u"localhost"_qs << ca << true << 0 << true;
    QTest::newRow("through an intermediate")
        << QStringList { u"deepLeaf"_qs, u"intermediate"_qs } << u"127.0.0.1"_qs << ca << true << 0 << true;
    QTest::newRow("another host name") << QStringList { u"leaf"_qs } << u"example.com"_qs << ca << true << 0 << false;
    QTest::newRow("another CA") << QStringList { u"otherLeaf"_qs, u"other"_qs } << u"127.0.0.1"_qs << ca << true << 0
                                << false;
    // forged is signed by impostor, whose subject equals ca's. Sending the real ca after it must
    // still fail, because the leaf's signature does not check out under ca's key.
    QTest::newRow("ends in a copy of the trusted CA")
        << QStringList { u"forged"_qs, u"ca"_qs } << u"127.0.0.1"_qs << ca << true << 0 << false;
    // A chain that would otherwise pass is still refused when the error is not of the
    // unknown-authority kind.
    QTest::newRow("not an authority error")
        << QStringList { u"leaf"_qs } << u"127.0.0.1"_qs << ca << false << 0 << false;
    // Sixty days ahead lies past the leaf's 30-day validity, so this row fails on time alone.
    QTest::newRow("expired by now") << QStringList { u"leaf"_qs } << u"127.0.0.1"_qs << ca << true << 60 << false;
    QTest::newRow("nothing trusted") << QStringList { u"leaf"_qs } << u"127.0.0.1"_qs << QStringList {} << true << 0
                                     << false;
    QTest::newRow("empty chain") << QStringList {} << u"127.0.0.1"_qs << ca << true << 0 << false;
    QTest::newRow("several trusted, one matches")
        << QStringList { u"leaf"_qs } << u"127.0.0.1"_qs << QStringList { u"other"_qs, u"ca"_qs } << true << 0 << true;
}

void tst_CertificateTrust::rule()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, host);
    QFETCH(QStringList, trusted);
    QFETCH(bool, unknownAuthority);
    QFETCH(int, daysAhead);
    QFETCH(bool, accepted);

    QList<QSslCertificate> chainCerts, trustedCerts;
    for (const auto &name : chain)
        chainCerts << cert(name);
    for (const auto &name : trusted)
        trustedCerts << cert(name);
    // Every named file must have loaded. A null certificate could make a rejection row pass for
    // the wrong reason.
    for (const auto &c : std::as_const(chainCerts) + trustedCerts)
        QVERIFY(!c.isNull());
    // The check time is passed in, so daysAhead moves the clock forward without any waiting.
    const auto now = QDateTime::currentDateTimeUtc().addDays(daysAhead);
    QCOMPARE(acceptsCertificateError(unknownAuthority, chainCerts, host, trustedCerts, now), accepted);
}

QTEST_GUILESS_MAIN(tst_CertificateTrust)
#include "tst_CertificateTrust.moc"
