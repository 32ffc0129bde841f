#include "CaFile.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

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
        for (const char *name : { "a", "b" }) {
            const QString key = m_dir.filePath(QStringLiteral("%1.key").arg(QLatin1String(name)));
            const QString cert = m_dir.filePath(QStringLiteral("%1.pem").arg(QLatin1String(name)));
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=brenvox test %1").arg(QLatin1String(name)),
                            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert });
            QVERIFY(openssl.waitForFinished(30000));
            QCOMPARE(openssl.exitCode(), 0);
            QFile file(cert);
            QVERIFY(file.open(QIODevice::ReadOnly));
            bundle += "# comment lines between certificates are fine\n" + file.readAll();
        }
        write(QStringLiteral("bundle.pem"), bundle);
        write(QStringLiteral("empty.pem"), QByteArray());
        write(QStringLiteral("text.pem"), "not a certificate\n");
        write(QStringLiteral("broken.pem"), "-----BEGIN CERTIFICATE-----\nAAAA!!!!\n-----END CERTIFICATE-----\n");
        write(QStringLiteral("unreadable.pem"), bundle);
        QFile::setPermissions(m_dir.filePath(QStringLiteral("unreadable.pem")), QFileDevice::Permissions());
    }

    void load_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("certificates");
        QTest::addColumn<QString>("error");

        QTest::newRow("bundle") << QStringLiteral("bundle.pem") << 2 << QString();
        QTest::newRow("missing") << QStringLiteral("missing.pem") << 0 << QStringLiteral("不存在");
        QTest::newRow("folder") << QString() << 0 << QStringLiteral("不是一般檔案");
        QTest::newRow("empty") << QStringLiteral("empty.pem") << 0 << QStringLiteral("沒有任何 PEM 憑證");
        QTest::newRow("text") << QStringLiteral("text.pem") << 0 << QStringLiteral("沒有任何 PEM 憑證");
        QTest::newRow("broken") << QStringLiteral("broken.pem") << 0 << QStringLiteral("沒有任何 PEM 憑證");
    }

    void load()
    {
        QFETCH(QString, name);
        QFETCH(int, certificates);
        QFETCH(QString, error);
        const QString path = name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
        const CaFileResult result = loadCaFile(path);
        QCOMPARE(result.certificates.size(), certificates);
        QCOMPARE(result.ok(), error.isEmpty());
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        if (!result.ok())
            QVERIFY2(result.error.contains(path), "the message names the file");
    }

    void unreadable()
    {
        const QString path = m_dir.filePath(QStringLiteral("unreadable.pem"));
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("running with rights that read any file");
        const CaFileResult result = loadCaFile(path);
        QVERIFY(!result.ok());
        QVERIFY(result.error.contains(QStringLiteral("無法讀取")));
    }

    void environment()
    {
        qunsetenv(caFileVariable);
        QVERIFY(!loadCaFileFromEnvironment());
        qputenv(caFileVariable, QByteArray());
        QVERIFY(!loadCaFileFromEnvironment());
        qputenv(caFileVariable, m_dir.filePath(QStringLiteral("bundle.pem")).toLocal8Bit());
        const auto result = loadCaFileFromEnvironment();
        QVERIFY(result && result->ok());
        QCOMPARE(result->certificates.size(), 2);
        qunsetenv(caFileVariable);
    }

    void trustKeepsSystemRoots()
    {
        const QList<QSslCertificate> ours = loadCaFile(m_dir.filePath(QStringLiteral("bundle.pem"))).certificates;
        const QSslConfiguration configuration
            = withAdditionalCaCertificates(QSslConfiguration::defaultConfiguration(), ours);
        const QList<QSslCertificate> trusted = configuration.caCertificates();
        for (const QSslCertificate &certificate : ours)
            QVERIFY(trusted.contains(certificate));
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QVERIFY(!system.isEmpty());
        for (const QSslCertificate &certificate : system)
            QVERIFY(trusted.contains(certificate));
        QCOMPARE(configuration.peerVerifyMode(), QSslConfiguration::defaultConfiguration().peerVerifyMode());
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_CaFile)
#include "tst_CaFile.moc"
