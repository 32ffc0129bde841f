#include "AppConfig.h"
#include "DeviceIdentity.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace brenvox;
using AppConfig::detail::HostSource;

Q_DECLARE_METATYPE(std::optional<QString>)

class tst_AppConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("brenvox-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_AppConfig"));
        QSettings().clear();
    }

    void chooseHost_data()
    {
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<QString>("buildHost");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("source");

        const QString build = QStringLiteral("build.example");
        QTest::newRow("variable wins") << std::optional<QString>(QStringLiteral("127.0.0.1:8443")) << build
                                       << QStringLiteral("127.0.0.1:8443") << int(HostSource::environment);
        // Set but empty still counts: the build value is not consulted.
        QTest::newRow("empty variable") << std::optional<QString>(QString()) << build << QString()
                                        << int(HostSource::environment);
        QTest::newRow("blank variable kept unchanged") << std::optional<QString>(QStringLiteral(" a.example ")) << build
                                                       << QStringLiteral(" a.example ") << int(HostSource::environment);
        QTest::newRow("build value") << std::optional<QString>() << build << build << int(HostSource::build);
        QTest::newRow("default") << std::optional<QString>() << QString() << QStringLiteral("default.example")
                                 << int(HostSource::defaultHost);
    }

    void chooseHost()
    {
        QFETCH(std::optional<QString>, environment);
        QFETCH(QString, buildHost);
        QFETCH(QString, host);
        QFETCH(int, source);
        const auto choice = AppConfig::detail::chooseAPIHost(environment, buildHost, QStringLiteral("default.example"));
        QCOMPARE(choice.host, host);
        QCOMPARE(int(choice.source), source);
    }

    void apiBase_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("base");

        QTest::newRow("name") << QStringLiteral("api.brenvox.app")
                              << QStringLiteral("https://api.brenvox.app/restaurant/app-api");
        QTest::newRow("address and port")
            << QStringLiteral("127.0.0.1:8443") << QStringLiteral("https://127.0.0.1:8443/restaurant/app-api");
        QTest::newRow("ipv6") << QStringLiteral("[::1]:9000")
                              << QStringLiteral("https://[::1]:9000/restaurant/app-api");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << QStringLiteral("exa mple.com") << QString();
        QTest::newRow("path") << QStringLiteral("evil.example/x") << QString();
        QTest::newRow("query") << QStringLiteral("evil.example?x=") << QString();
        QTest::newRow("fragment") << QStringLiteral("evil.example#") << QString();
        QTest::newRow("user info") << QStringLiteral("api.brenvox.app@evil.example") << QString();
        QTest::newRow("bad port") << QStringLiteral("api.example:99999") << QString();
    }

    void apiBase()
    {
        QFETCH(QString, host);
        QFETCH(QString, base);
        const auto url = AppConfig::detail::apiBaseFor(host);
        QCOMPARE(url ? url->toString() : QString(), base);
    }

    void constants()
    {
        QCOMPARE(AppConfig::detail::userAgentSuffixFor(QStringLiteral("1.2.0")),
                 QStringLiteral("BrenvoxApp/1.2.0 BrenvoxBridge/4 BrenvoxDesktop/4"));
        QCOMPARE(AppConfig::userAgentSuffix(), AppConfig::detail::userAgentSuffixFor(AppConfig::appVersion()));
        QVERIFY(!AppConfig::bundleId().isEmpty());
        QVERIFY(!AppConfig::appVersion().isEmpty());
        // The rig sets no host, so the process works with the build's.
        if (!qEnvironmentVariableIsSet("BRENVOX_API_HOST")) {
            QVERIFY(!AppConfig::configurationError());
            QCOMPARE(AppConfig::apiBase().path(), QStringLiteral("/restaurant/app-api"));
        }
    }

    void deviceOS_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("macOS patch dropped")
            << QStringLiteral("macOS") << QStringLiteral("14.5.1") << QStringLiteral("macOS 14.5");
        QTest::newRow("macOS") << QStringLiteral("macOS") << QStringLiteral("14.5") << QStringLiteral("macOS 14.5");
        QTest::newRow("debian") << QStringLiteral("Debian GNU/Linux") << QStringLiteral("12")
                                << QStringLiteral("Debian GNU/Linux 12");
        QTest::newRow("ubuntu") << QStringLiteral("Ubuntu") << QStringLiteral("24.04")
                                << QStringLiteral("Ubuntu 24.04");
        QTest::newRow("rolling") << QStringLiteral("Arch Linux") << QString() << QStringLiteral("Arch Linux");
        QTest::newRow("unknown") << QStringLiteral("Linux") << QStringLiteral("unknown") << QStringLiteral("Linux");
    }

    void deviceOS()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(DeviceIdentity::detail::deviceOSText(name, version), text);
    }

    void osRelease()
    {
        QCOMPARE(DeviceIdentity::detail::osReleaseName("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                       "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"),
                 QStringLiteral("Debian GNU/Linux"));
        QCOMPARE(DeviceIdentity::detail::osReleaseName("NAME=Fedora\n"), QStringLiteral("Fedora"));
        QCOMPARE(DeviceIdentity::detail::osReleaseName("ID=x\n"), QString());
        QVERIFY(!DeviceIdentity::deviceOS().isEmpty());
    }

    void deviceIdIsMadeOnceAndKept()
    {
        QSettings().remove(QLatin1String(DeviceIdentity::deviceIdKey));
        const QString id = DeviceIdentity::deviceId();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        QCOMPARE(DeviceIdentity::deviceId(), id);
        QCOMPARE(QSettings().value(QLatin1String(DeviceIdentity::deviceIdKey)).toString(), id);

        // A value stored earlier is returned as it is.
        QSettings().setValue(QLatin1String(DeviceIdentity::deviceIdKey), QStringLiteral("kept-from-before"));
        QCOMPARE(DeviceIdentity::deviceId(), QStringLiteral("kept-from-before"));
    }
};

QTEST_GUILESS_MAIN(tst_AppConfig)
#include "tst_AppConfig.moc"
