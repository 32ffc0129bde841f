/*
 * Tests the pure helpers behind the app's configuration and device identity: the API host
 * precedence, which host strings make a valid API base, the user agent suffix, the OS text and the
 * os-release parsing. It also checks that the device id is stored once and kept. initTestCase must
 * run first, because the device id test writes through QSettings and needs the test-mode, cleared
 * store it sets up.
 */
#include "AppConfig.h"
#include "SettingsKeys.h"
#include "session/DeviceIdentity.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace brenvox;
using AppConfig::detail::HostSource;

// Needed so std::optional<QString> can be used as a QTest data column.
Q_DECLARE_METATYPE(std::optional<QString>)

class tst_AppConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode sends QSettings and standard paths to a test location, so the user's real
        // settings are never touched.
        QStandardPaths::setTestModeEnabled(true);
        // The default QSettings() used below is keyed by these organization and application names,
        // so they are set before the clear.
        QCoreApplication::setOrganizationName(u"brenvox-tests"_s);
        QCoreApplication::setApplicationName(u"tst_AppConfig"_s);
        QSettings().clear();
    }

    void chooseHost_data()
    {
        QTest::addColumn<std::optional<QString>>("environment");
        QTest::addColumn<QString>("buildHost");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("source");

        const QString build = u"build.example"_s;
        // Precedence: a set variable, then the build value, then the default passed as the third
        // argument.
        QTest::newRow("variable wins") << std::optional<QString>(u"127.0.0.1:8443"_s) << build << u"127.0.0.1:8443"_s
                                       << int(HostSource::environment);
        // Set but empty still counts: the build value is not consulted.
        QTest::newRow("empty variable") << std::optional<QString>(QString()) << build << QString()
                                        << int(HostSource::environment);
        // The variable is used as given; spaces are not trimmed.
        QTest::newRow("blank variable kept unchanged")
            << std::optional<QString>(u" a.example "_s) << build << u" a.example "_s << int(HostSource::environment);
        QTest::newRow("build value") << std::optional<QString>() << build << build << int(HostSource::build);
        // An empty build value counts as absent, so the default is chosen.
        QTest::newRow("default") << std::optional<QString>() << QString() << u"default.example"_s
                                 << int(HostSource::defaultHost);
    }

    void chooseHost()
    {
        QFETCH(std::optional<QString>, environment);
        QFETCH(QString, buildHost);
        QFETCH(QString, host);
        QFETCH(int, source);
        const auto choice = AppConfig::detail::chooseAPIHost(environment, buildHost, u"default.example"_s);
        QCOMPARE(choice.host, host);
        // The source is compared as an int because the data column holds HostSource as an int.
        QCOMPARE(int(choice.source), source);
    }

    void apiBase_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<std::optional<QString>>("base");

        const std::optional<QString> none;
        QTest::newRow("name") << u"api.brenvox.app"_s
                              << std::optional<QString>(u"https://api.brenvox.app/restaurant/app-api"_s);
        QTest::newRow("address and port")
            << u"127.0.0.1:8443"_s << std::optional<QString>(u"https://127.0.0.1:8443/restaurant/app-api"_s);
        QTest::newRow("ipv6") << u"[::1]:9000"_s << std::optional<QString>(u"https://[::1]:9000/restaurant/app-api"_s);
        QTest::newRow("empty") << QString() << none;
        // Each of these would change the URL's meaning or fail to parse: a space, a path, a query,
        // a fragment, user info that makes evil.example the real host, and a port above 65535.
        QTest::newRow("blank") << u"exa mple.com"_s << none;
        QTest::newRow("path") << u"evil.example/x"_s << none;
        QTest::newRow("query") << u"evil.example?x="_s << none;
        QTest::newRow("fragment") << u"evil.example#"_s << none;
        QTest::newRow("user info") << u"api.brenvox.app@evil.example"_s << none;
        QTest::newRow("bad port") << u"api.example:99999"_s << none;
    }

    void apiBase()
    {
        QFETCH(QString, host);
        QFETCH(std::optional<QString>, base);
        const std::optional<QUrl> url = AppConfig::detail::apiBaseFor(host);
        // The URL is turned into an optional string so that a rejected host compares as nullopt.
        QCOMPARE(url ? std::optional<QString>(url->toString()) : std::nullopt, base);
    }

    void constants()
    {
        // The suffix puts the app version into the first token and fixed bridge and desktop tokens
        // after it.
        QCOMPARE(AppConfig::detail::userAgentSuffixFor(u"1.2.0"_s),
                 u"BrenvoxApp/1.2.0 BrenvoxBridge/4 BrenvoxDesktop/4"_s);
        QCOMPARE(AppConfig::userAgentSuffix(), AppConfig::detail::userAgentSuffixFor(AppConfig::appVersion()));
        QVERIFY(!AppConfig::bundleId().isEmpty());
        QVERIFY(!AppConfig::appVersion().isEmpty());
        // The rig sets no host, so the process works with the build's.
        if (!qEnvironmentVariableIsSet("BRENVOX_API_HOST")) {
            QVERIFY(!AppConfig::configurationError());
            QCOMPARE(AppConfig::apiBase().path(), u"/restaurant/app-api"_s);
        }
    }

    void deviceOS_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        // Only major and minor are kept: "14.5.1" gives "macOS 14.5".
        QTest::newRow("macOS patch dropped") << u"macOS"_s << u"14.5.1"_s << u"macOS 14.5"_s;
        QTest::newRow("macOS") << u"macOS"_s << u"14.5"_s << u"macOS 14.5"_s;
        QTest::newRow("debian") << u"Debian GNU/Linux"_s << u"12"_s << u"Debian GNU/Linux 12"_s;
        QTest::newRow("ubuntu") << u"Ubuntu"_s << u"24.04"_s << u"Ubuntu 24.04"_s;
        // An empty or "unknown" version leaves just the name.
        QTest::newRow("rolling") << u"Arch Linux"_s << QString() << u"Arch Linux"_s;
        QTest::newRow("unknown") << u"Linux"_s << u"unknown"_s << u"Linux"_s;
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
        // NAME is used rather than PRETTY_NAME, and the quotes around it are stripped.
        QCOMPARE(DeviceIdentity::detail::osReleaseName("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                       "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"),
                 u"Debian GNU/Linux"_s);
        QCOMPARE(DeviceIdentity::detail::osReleaseName("NAME=Fedora\n"), u"Fedora"_s);
        // With no NAME line the result is empty.
        QCOMPARE(DeviceIdentity::detail::osReleaseName("ID=x\n"), QString());
        QVERIFY(!DeviceIdentity::deviceOS().isEmpty());
    }

    void deviceIdIsMadeOnceAndKept()
    {
        // Removing the key forces a fresh id to be made.
        QSettings().remove(SettingsKeys::deviceId);
        const QString id = DeviceIdentity::deviceId();
        QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s)
                    .match(id)
                    .hasMatch());
        // A second call returns the same id, and it is stored under the settings key.
        QCOMPARE(DeviceIdentity::deviceId(), id);
        QCOMPARE(QSettings().value(SettingsKeys::deviceId).toString(), id);

        // A value stored earlier is returned as it is.
        QSettings().setValue(SettingsKeys::deviceId, u"kept-from-before"_s);
        // A stored value is returned without being checked against the UUID form.
        QCOMPARE(DeviceIdentity::deviceId(), u"kept-from-before"_s);
    }
};

QTEST_GUILESS_MAIN(tst_AppConfig)
#include "tst_AppConfig.moc"
