/*
 * Checks how PEM certificate bundles are loaded and how extra CA certificates are merged into Qt's
 * TLS trust. initTestCase uses the openssl command-line tool to make two self-signed certificates.
 * It then writes a set of fixture files into one temporary directory, and every later test reads
 * those files by name. The load rows pair each fixture with an expected certificate count and an
 * error fragment. The other tests cover an unreadable file, loading through the environment
 * variable, and the SslTrust and withAdditionalCaCertificates helpers.
 */
#include "CaFile.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;

class tst_CaFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Two self-signed CAs in one bundle, made fresh so no key material sits in the repository.
        QByteArray bundle;
        // Each pass makes one key and certificate pair named after its letter. The bundle
        // therefore holds exactly two certificates, which both the "bundle" row and the
        // environment test expect.
        for (const char *name : { "a", "b" }) {
            const QString key = m_dir.filePath(u"%1.key"_s.arg(QLatin1String(name)));
            const QString cert = m_dir.filePath(u"%1.pem"_s.arg(QLatin1String(name)));
            QProcess openssl;
            // P-256 EC keys generate quickly, and -nodes leaves the key unencrypted so no
            // passphrase prompt can stall the process. Two days of validity is enough for one run.
            openssl.start(u"openssl"_s,
                          { u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s,
                            u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                            u"/CN=brenvox test %1"_s.arg(QLatin1String(name)), u"-keyout"_s, key, u"-out"_s, cert });
            // The 30 second limit stops a hung openssl from blocking the run. If the program
            // cannot start, waitForFinished returns false and the check fails here.
            QVERIFY(openssl.waitForFinished(30000));
            QCOMPARE(openssl.exitCode(), 0);
            QFile file(cert);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A comment line goes before each certificate to check that text outside the BEGIN/END
            // blocks is skipped rather than failing the load.
            bundle += "# comment lines between certificates are fine\n" + file.readAll();
        }
        write(u"bundle.pem"_s, bundle);
        write(u"empty.pem"_s, QByteArray());
        write(u"text.pem"_s, "not a certificate\n");
        // The armour lines are well formed but the body is not valid base64. The loader must
        // reject the content itself and not just look for the markers.
        write(u"broken.pem"_s, "-----BEGIN CERTIFICATE-----\nAAAA!!!!\n-----END CERTIFICATE-----\n");
        write(u"unreadable.pem"_s, bundle);
        // Empty permissions take away read access from the owner too. The unreadable test depends
        // on this and drops superuser overrides so these bits apply.
        QFile::setPermissions(m_dir.filePath(u"unreadable.pem"_s), QFileDevice::Permissions());
    }

    void load_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("certificates");
        QTest::addColumn<QString>("error");

        QTest::newRow("bundle") << u"bundle.pem"_s << 2 << QString();
        QTest::newRow("missing") << u"missing.pem"_s << 0 << u"不存在"_s;
        // An empty name stands for the temporary directory itself. load turns it into m_dir.path()
        // to hit the not-a-regular-file case.
        QTest::newRow("folder") << QString() << 0 << u"不是一般檔案"_s;
        QTest::newRow("empty") << u"empty.pem"_s << 0 << u"沒有任何 PEM 憑證"_s;
        QTest::newRow("text") << u"text.pem"_s << 0 << u"沒有任何 PEM 憑證"_s;
        QTest::newRow("broken") << u"broken.pem"_s << 0 << u"沒有任何 PEM 憑證"_s;
    }

    void load()
    {
        QFETCH(QString, name);
        QFETCH(int, certificates);
        QFETCH(QString, error);
        const QString path = name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
        const CaFileResult result = loadCaFile(path);
        QCOMPARE(result.certificates.size(), certificates);
        // ok() must agree with whether an error was expected. Rows with an empty error fragment
        // are the successful ones.
        QCOMPARE(result.ok(), error.isEmpty());
        // An empty fragment is contained in every string, so this check only matters on failing
        // rows. Printing the actual message makes a mismatch easy to read.
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        if (!result.ok())
            QVERIFY2(result.error.contains(path), "the message names the file");
    }

    void unreadable()
    {
        const QString path = m_dir.filePath(u"unreadable.pem"_s);
        // The superuser reads past permission bits: here it meets them like anyone else.
        const test::WithoutFileOverrides asAnyUser;
        QVERIFY(asAnyUser.ok());
        QFile probe(path);
        // Confirms the setup first. If the file could still be opened, the loader's read failure
        // would never be reached and the test would prove nothing.
        QVERIFY2(!probe.open(QIODevice::ReadOnly), "the file is unreadable to this test");
        const CaFileResult result = loadCaFile(path);
        QVERIFY(!result.ok());
        QVERIFY(result.error.contains(u"無法讀取"_s));
    }

    void environment()
    {
        // Both an unset and an empty variable must give no result at all, not a failed load. An
        // empty setting therefore counts as no setting.
        qunsetenv(caFileVariable);
        QVERIFY(!loadCaFileFromEnvironment());
        qputenv(caFileVariable, QByteArray());
        QVERIFY(!loadCaFileFromEnvironment());
        qputenv(caFileVariable, m_dir.filePath(u"bundle.pem"_s).toLocal8Bit());
        const auto result = loadCaFileFromEnvironment();
        QVERIFY(result && result->ok());
        QCOMPARE(result->certificates.size(), 2);
        // Unsetting at the end keeps the variable from leaking into later tests in the same
        // process.
        qunsetenv(caFileVariable);
    }

    void trustKeepsSystemRoots()
    {
        const QList<QSslCertificate> ours = loadCaFile(m_dir.filePath(u"bundle.pem"_s)).certificates;
        const QSslConfiguration configuration
            = withAdditionalCaCertificates(QSslConfiguration::defaultConfiguration(), ours);
        const QList<QSslCertificate> trusted = configuration.caCertificates();
        for (const QSslCertificate &certificate : ours)
            QVERIFY(trusted.contains(certificate));
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        // An empty system store would let the loop below pass without checking anything, so the
        // test requires roots to be present.
        QVERIFY(!system.isEmpty());
        for (const QSslCertificate &certificate : system)
            QVERIFY(trusted.contains(certificate));
        // Adding certificates must leave peer verification as strict as Qt's default.
        QCOMPARE(configuration.peerVerifyMode(), QSslConfiguration::defaultConfiguration().peerVerifyMode());
    }

    void trustKeepsQtsConfiguration()
    {
        // Unset, and with extra certificates: Qt's default, whose system roots load on demand (an
        // explicit list would turn that off and cost a parse of every root); the extra
        // certificates are checked per reply instead.
        const SslTrust unset;
        // A default-constructed SslTrust tests false, and its configuration is Qt's default
        // unchanged.
        QVERIFY(!unset);
        QCOMPARE(unset.configuration(), QSslConfiguration::defaultConfiguration());
        const QList<QSslCertificate> ours = loadCaFile(m_dir.filePath(u"bundle.pem"_s)).certificates;
        const auto extra = SslTrust::withAdditionalCaCertificates(ours);
        QVERIFY(extra);
        // Even with extra certificates the configuration still equals the default. The extra
        // certificates are held by the SslTrust, not placed in its CA list.
        QCOMPARE(extra.configuration(), QSslConfiguration::defaultConfiguration());

        QSslConfiguration given = QSslConfiguration::defaultConfiguration();
        given.setCaCertificates(ours);
        // A configuration passed in explicitly keeps its own CA list exactly as given.
        QCOMPARE(SslTrust(given).configuration().caCertificates(), ours);
    }

private:
    // If the open fails, QVERIFY records a failure but returns only from this helper, so
    // initTestCase goes on writing the remaining fixtures.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Created with the test object and removed with it. It holds every fixture the tests read.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_CaFile)
#include "tst_CaFile.moc"
