// The update feed's answer as read, and what it means for a build: the version order, the build
// number as a tie-break, and the download addresses that are refused.

#include "UpdateFeed.h"

#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

class tst_UpdateFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // 2: not comparable
        QTest::newRow("equal") << u"1.4.0"_s << u"1.4.0"_s << 0;
        QTest::newRow("missing part is zero") << u"1.4"_s << u"1.4.0"_s << 0;
        // Parts are compared as numbers: 10 > 9 gives 1, where comparing them as text would have
        // put 1.10 first.
        QTest::newRow("numeric, not text") << u"1.10"_s << u"1.9"_s << 1;
        QTest::newRow("leading zeros") << u"1.04"_s << u"1.4"_s << 0;
        QTest::newRow("older") << u"0.9.9"_s << u"1.0"_s << -1;
        // A 30-digit part must still rank above 9 rather than make the comparison fail.
        QTest::newRow("huge part") << u"1.123456789012345678901234567890"_s << u"1.9"_s << 1;
        // An empty or non-digit part on either side makes the whole comparison fail instead of
        // guessing an order.
        QTest::newRow("empty part") << u"1..2"_s << u"1.2"_s << 2;
        QTest::newRow("letters") << u"1.2a"_s << u"1.2"_s << 2;
        QTest::newRow("empty") << QString() << u"1.2"_s << 2;
        QTest::newRow("not comparable on the right") << u"1.2"_s << u"1.2-beta"_s << 2;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // nullopt becomes 2 so that a failed comparison fits in the same int column as -1, 0 and
        // 1.
        QCOMPARE(brenvox::compareVersions(a, b).value_or(2), order);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("notes");
        const QByteArray url = "\"url\": \"https://downloads.example.com/brenvox/\""_ba;
        const auto feed = [&url](const QByteArray &fields) -> QByteArray {
            // fields supply their own leading comma, so feed({}) yields a complete object with
            // only version and url.
            return "{\"version\": \"1.5.0\", "_ba + url + fields + "}";
        };

        QTest::newRow("everything") << feed(R"(, "build": "60", "notes": "修正。")"_ba) << true << u"60"_s
                                    << u"修正。"_s;
        QTest::newRow("build and notes absent") << feed({}) << true << QString() << QString();
        QTest::newRow("build and notes null")
            << feed(R"(, "build": null, "notes": null)"_ba) << true << QString() << QString();
        // A whole JSON number is accepted and read back as the text 61.
        QTest::newRow("build as a whole number") << feed(R"(, "build": 61)"_ba) << true << u"61"_s << QString();
        // A bad build rejects the entire entry, not just the build field.
        QTest::newRow("build with a fraction") << feed(R"(, "build": 61.5)"_ba) << false << QString() << QString();
        QTest::newRow("negative build") << feed(R"(, "build": -1)"_ba) << false << QString() << QString();
        QTest::newRow("build with letters") << feed(R"(, "build": "61a")"_ba) << false << QString() << QString();
        // Notes must be a string or null; an array rejects the entry.
        QTest::newRow("notes not text") << feed(R"(, "notes": ["a"])"_ba) << false << QString() << QString();
        QTest::newRow("version a number")
            << QByteArray("{\"version\": 2, "_ba + url + "}") << false << QString() << QString();
        QTest::newRow("version missing") << QByteArray("{"_ba + url + "}") << false << QString() << QString();
        // Only plain dotted numbers pass as a version, so a suffix rejects the entry.
        QTest::newRow("version with a suffix")
            << QByteArray("{\"version\": \"2.0-rc1\", "_ba + url + "}") << false << QString() << QString();
        QTest::newRow("url missing") << R"({"version": "2.0"})"_ba << false << QString() << QString();
        // The download address must be https with a host; http, an empty host and javascript: are
        // all refused.
        QTest::newRow("http url") << "{\"version\": \"2.0\", \"url\": \"http://downloads.example.com/\"}"_ba << false
                                  << QString() << QString();
        QTest::newRow("https without a host")
            << "{\"version\": \"2.0\", \"url\": \"https:///brenvox\"}"_ba << false << QString() << QString();
        QTest::newRow("javascript url") << "{\"version\": \"2.0\", \"url\": \"javascript:alert(1)\"}"_ba << false
                                        << QString() << QString();
        // Input that is not a complete JSON object yields no entry rather than a partial one.
        QTest::newRow("an array") << R"(["2.0"])"_ba << false << QString() << QString();
        QTest::newRow("cut off") << R"({"version": "2.0",)"_ba << false << QString() << QString();
        QTest::newRow("empty") << QByteArray() << false << QString() << QString();
    }

    void parse()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(QString, build);
        QFETCH(QString, notes);
        const std::optional<UpdateFeedEntry> entry = UpdateFeedEntry::parse(json);
        QCOMPARE(entry.has_value(), valid);
        // Every valid row was built by feed, so version and url are the same in each.
        if (!entry)
            return;
        QCOMPARE(entry->version, u"1.5.0"_s);
        QCOMPARE(entry->url, QUrl(u"https://downloads.example.com/brenvox/"_s));
        QCOMPARE(entry->build, build);
        QCOMPARE(entry->notes, notes);
    }

    // This build is 1.4.0 (52).
    void report_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("ourBuild");
        QTest::addColumn<bool>("available");
        // The version decides first: 1.5 is above 1.4.0, so the feed's lower build 1 does not
        // matter.
        QTest::newRow("newer version, older build") << u"1.5"_s << u"1"_s << u"52"_s << true;
        // 1.4 equals 1.4.0 because the missing part counts as zero, so the build breaks the tie,
        // and 53 > 52 means an update is available.
        QTest::newRow("same version, newer build") << u"1.4"_s << u"53"_s << u"52"_s << true;
        QTest::newRow("same version, same build") << u"1.4.0"_s << u"52"_s << u"52"_s << false;
        // The tie-break offers an update only when both builds are numbers; a missing feed build,
        // an unknown own build or "dev" all count as up to date.
        QTest::newRow("same version, no build in the feed") << u"1.4.0"_s << QString() << u"52"_s << false;
        QTest::newRow("same version, our build unknown") << u"1.4.0"_s << u"99"_s << QString() << false;
        QTest::newRow("same version, our build not a number") << u"1.4.0"_s << u"99"_s << u"dev"_s << false;
        // An older version is not an update, whatever its build number.
        QTest::newRow("older version, newer build") << u"1.3.9"_s << u"99"_s << u"52"_s << false;
    }

    void report()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, ourBuild);
        QFETCH(bool, available);
        // Aggregate order is version, build, download address, notes.
        const UpdateFeedEntry entry { version, build, QUrl(u"https://downloads.example.com/"_s), u"修正。"_s };
        const UpdateReport report = updateReport(entry, u"1.4.0"_s, ourBuild);
        QCOMPARE(report.kind, available ? UpdateReport::Kind::available : UpdateReport::Kind::upToDate);
        QCOMPARE(report.version, version);
        QCOMPARE(report.build, build);
        QCOMPARE(report.notes, u"修正。"_s);
        // The download page travels only with an update to download.
        QCOMPARE(report.downloadUrl, available ? entry.url : QUrl());
        // No row here produces a message, whether or not an update is available.
        QVERIFY(report.message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_UpdateFeed)
#include "tst_UpdateFeed.moc"
