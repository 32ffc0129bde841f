/*
 * Checks the app-link helpers: parseAppLink turning a custom-scheme URL into an optional AppLink,
 * appLinkURL writing one, their round trip, and spaPath mapping a web page path below an "app"
 * piece to an in-app route. Each test is data-driven: a _data slot lists rows and the matching
 * slot compares the helper's result with the expected value, where an empty optional means
 * rejected or absent. The QTest::toString specializations let QCOMPARE print optional links and
 * texts readably when a row fails.
 */
#include "AppLink.h"

#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

using MaybeLink = std::optional<AppLink>;
using MaybeText = std::optional<QString>;
using MaybeStore = std::optional<qint64>;
// Registering these optional types lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(MaybeLink)
Q_DECLARE_METATYPE(MaybeText)
Q_DECLARE_METATYPE(MaybeStore)

namespace QTest {
// Prints "rejected" for an empty optional, else the path and store with "absent" for unset
// members; qstrdup allocates with new[], as QTest expects for the string it later frees.
template<> char *toString(const MaybeLink &link)
{
    if (!link)
        return qstrdup("rejected");
    const QString text
        = u"AppLink(path: %1, store: %2)"_s.arg(link->path ? u'"' + *link->path + u'"' : u"absent"_s,
                                                link->storeId ? QString::number(*link->storeId) : u"absent"_s);
    return qstrdup(qPrintable(text));
}
template<> char *toString(const MaybeText &text)
{
    // qPrintable's pointer lives only until the end of the full expression, so qstrdup copies it
    // before the temporary string is destroyed.
    return qstrdup(text ? qPrintable(u'"' + *text + u'"') : "absent");
}
} // namespace QTest

class tst_AppLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<MaybeLink>("expected");
        // rejected is the empty optional; front is a link with neither path nor store; open builds
        // a link with a path and an optional store.
        const MaybeLink rejected;
        const MaybeLink front(AppLink {});
        const auto open = [](const QString &path, MaybeStore store = std::nullopt) {
            return MaybeLink(AppLink { path, store });
        };

        // The bare scheme with ":", "//" or "///" yields the front link, while any path under an
        // empty or missing host is rejected.
        QTest::newRow("scheme and colon") << u"brenvox:"_s << front;
        QTest::newRow("scheme and //") << u"brenvox://"_s << front;
        QTest::newRow("scheme and ///") << u"brenvox:///"_s << front;
        QTest::newRow("empty host, other path") << u"brenvox:///orders"_s << rejected;
        QTest::newRow("no host, other path") << u"brenvox:orders"_s << rejected;
        // Only the host "open" is accepted, case-insensitively along with the scheme; the link's
        // own path is ignored and a missing path item means "/".
        QTest::newRow("open without query") << u"brenvox://open"_s << open(u"/"_s);
        QTest::newRow("capitals") << u"BRENVOX://OPEN?path=/menu"_s << open(u"/menu"_s);
        QTest::newRow("path of the link ignored") << u"brenvox://open/ignored?path=/a"_s << open(u"/a"_s);
        QTest::newRow("other host") << u"brenvox://close?path=/a"_s << rejected;
        QTest::newRow("other scheme") << u"https://open?path=/a"_s << rejected;
        QTest::newRow("no scheme") << u"open?path=/a"_s << rejected;

        // Store must be a positive decimal that fits qint64, optionally with one leading plus (a
        // raw "+" is not read as a space), and leading zeros are allowed. Zero, negatives,
        // overflow, empty values, spaces, fractions, non-ASCII digits and a leading byte order
        // mark are rejected. A store item with no "=" counts as absent, the first occurrence wins,
        // and item names are case-sensitive.
        QTest::newRow("store 12") << u"brenvox://open?store=12"_s << open(u"/"_s, 12);
        QTest::newRow("store +12") << u"brenvox://open?store=%2B12&path=/a"_s << open(u"/a"_s, 12);
        QTest::newRow("store with raw + stays a plus") << u"brenvox://open?store=+12"_s << open(u"/"_s, 12);
        QTest::newRow("store with leading zeros") << u"brenvox://open?store=007"_s << open(u"/"_s, 7);
        QTest::newRow("store largest") << u"brenvox://open?store=9223372036854775807"_s
                                       << open(u"/"_s, std::numeric_limits<qint64>::max());
        QTest::newRow("store beyond 64 bits") << u"brenvox://open?store=9223372036854775808"_s << rejected;
        QTest::newRow("store far beyond 64 bits") << u"brenvox://open?store=99999999999999999999999"_s << rejected;
        QTest::newRow("store 0") << u"brenvox://open?store=0"_s << rejected;
        QTest::newRow("store -3") << u"brenvox://open?store=-3"_s << rejected;
        QTest::newRow("store smallest") << u"brenvox://open?store=-9223372036854775808"_s << rejected;
        QTest::newRow("store empty") << u"brenvox://open?store=&path=/a"_s << rejected;
        QTest::newRow("store without =") << u"brenvox://open?store&path=/a"_s << open(u"/a"_s);
        QTest::newRow("store letters") << u"brenvox://open?store=abc"_s << rejected;
        QTest::newRow("store 12.5") << u"brenvox://open?store=12.5"_s << rejected;
        QTest::newRow("store leading space") << u"brenvox://open?store=%2012"_s << rejected;
        QTest::newRow("store sign alone") << u"brenvox://open?store=-"_s << rejected;
        QTest::newRow("store two signs") << u"brenvox://open?store=+-1"_s << rejected;
        QTest::newRow("store full-width digits") << u"brenvox://open?store=%EF%BC%91%EF%BC%92"_s << rejected;
        QTest::newRow("store Arabic-Indic digits") << u"brenvox://open?store=%D9%A1"_s << rejected;
        QTest::newRow("store after a byte order mark") << u"brenvox://open?store=%EF%BB%BF12"_s << rejected;
        QTest::newRow("two stores, first counts") << u"brenvox://open?store=5&store=x"_s << open(u"/"_s, 5);
        QTest::newRow("name is case-sensitive") << u"brenvox://open?Store=x&PATH=//y"_s << open(u"/"_s);

        // Path must start with a single "/": relative, empty and "//" paths are rejected even when
        // percent-encoded, and a path item with no "=" means "/". The value is decoded once, so
        // %3F and %26 become part of the path, while "+" stays literal. A path that isn't UTF-8 is
        // rejected, but an unrelated item that isn't UTF-8 is ignored.
        QTest::newRow("path relative") << u"brenvox://open?path=orders"_s << rejected;
        QTest::newRow("path //") << u"brenvox://open?path=//evil.example"_s << rejected;
        QTest::newRow("path encoded //") << u"brenvox://open?path=%2F%2Fevil.example"_s << rejected;
        QTest::newRow("path empty") << u"brenvox://open?path="_s << rejected;
        QTest::newRow("path without =") << u"brenvox://open?path"_s << open(u"/"_s);
        QTest::newRow("path decoded") << u"brenvox://open?path=%2Forders%3Ftab%3Dnew%26x%3D1&store=5"_s
                                      << open(u"/orders?tab=new&x=1"_s, 5);
        QTest::newRow("path with plus and non-ASCII")
            << u"brenvox://open?path=/a+b/%E8%A8%82%E5%96%AE"_s << open(u"/a+b/\u8A02\u55AE"_s);
        QTest::newRow("path after a byte order mark") << u"brenvox://open?path=%EF%BB%BF/a"_s << rejected;
        // The byte order mark makes the first item a different name, so the second, "//b", is the
        // path that counts and is rejected.
        QTest::newRow("name after a byte order mark is another name")
            << u"brenvox://open?%EF%BB%BFpath=/a&path=//b"_s << rejected;
        QTest::newRow("path not UTF-8") << u"brenvox://open?path=/%FF"_s << rejected;
        QTest::newRow("other item not UTF-8") << u"brenvox://open?utm=%FF&path=/a"_s << open(u"/a"_s);
        QTest::newRow("two paths, first counts") << u"brenvox://open?path=/a&path=//b"_s << open(u"/a"_s);
    }

    void parse()
    {
        QFETCH(QString, link);
        QFETCH(MaybeLink, expected);
        QCOMPARE(parseAppLink(QUrl(link)), expected);
    }

    // The writer always uses host "open", puts path before store and percent-encodes everything
    // outside the listed punctuation, using UTF-8 and upper-case hex. A negative store is written
    // as given even though the parser rejects it, and a path that can't be encoded as UTF-8 yields
    // only the scheme with "//".
    void write_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<MaybeStore>("store");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query and store") << u"/orders?tab=new"_s << MaybeStore(5)
                                         << u"brenvox://open?path=/orders%3Ftab%3Dnew&store=5"_s;
        QTest::newRow("no store") << u"/orders"_s << MaybeStore() << u"brenvox://open?path=/orders"_s;
        QTest::newRow("space, plus, ampersand, hash, percent")
            << u"/a b+c&d#e%f"_s << MaybeStore() << u"brenvox://open?path=/a%20b%2Bc%26d%23e%25f"_s;
        QTest::newRow("allowed punctuation stays")
            << u"/-._~!$'()*,;:@/"_s << MaybeStore() << u"brenvox://open?path=/-._~!$'()*,;:@/"_s;
        QTest::newRow("other ASCII encoded")
            << u"/\"<>[]\\^`{|}"_s << MaybeStore() << u"brenvox://open?path=/%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"_s;
        QTest::newRow("non-ASCII as UTF-8, upper-case hex")
            << u"/\u8A02\u55AE/\U0001F600"_s << MaybeStore(12)
            << u"brenvox://open?path=/%E8%A8%82%E5%96%AE/%F0%9F%98%80&store=12"_s;
        QTest::newRow("control character") << u"/a\nb"_s << MaybeStore() << u"brenvox://open?path=/a%0Ab"_s;
        QTest::newRow("negative store") << u"/"_s << MaybeStore(-3) << u"brenvox://open?path=/&store=-3"_s;
        QTest::newRow("unpaired surrogate") << QString(u"/a"_s + QChar(0xD800)) << MaybeStore() << u"brenvox://"_s;
    }

    void write()
    {
        QFETCH(QString, path);
        QFETCH(MaybeStore, store);
        QFETCH(QString, expected);
        QCOMPARE(appLinkURL(path, store), expected);
    }

    // For every row, parsing the written URL must give back exactly the inputs; the literal
    // percent sequences in the escapes row must come back undecoded, so the writer has to encode
    // "%" itself.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<MaybeStore>("store");
        QTest::newRow("plain") << u"/orders/12"_s << MaybeStore(1);
        QTest::newRow("query") << u"/orders?tab=new&page=2#top"_s << MaybeStore(42);
        QTest::newRow("escapes and percent") << u"/a b+c/%41%zz?x=?&y==/"_s << MaybeStore();
        QTest::newRow("non-ASCII") << u"/\u5E97\u92EA/\U0001F600\u00E9"_s
                                   << MaybeStore(std::numeric_limits<qint64>::max());
        QTest::newRow("root") << u"/"_s << MaybeStore();
    }

    void roundTrip()
    {
        QFETCH(QString, path);
        QFETCH(MaybeStore, store);
        QCOMPARE(parseAppLink(QUrl(appLinkURL(path, store))), MaybeLink(AppLink { path, store }));
    }

    // spaPath finds the first path piece exactly equal to "app", case-sensitive and not merely a
    // prefix of a longer piece, and returns the rest with the leading slashes collapsed to one,
    // "/" when nothing follows. It appends "?query" only for a non-empty query, e.g.
    // "/shop/app/orders/12" with "tab=1" gives "/orders/12?tab=1". No such piece, or an empty
    // path, gives an empty optional.
    void spa_data()
    {
        QTest::addColumn<QString>("pagePath");
        QTest::addColumn<MaybeText>("query");
        QTest::addColumn<MaybeText>("expected");
        QTest::newRow("below app") << u"/shop/app/orders/12"_s << MaybeText() << MaybeText(u"/orders/12"_s);
        QTest::newRow("with query") << u"/shop/app/orders/12"_s << MaybeText(u"tab=1"_s)
                                    << MaybeText(u"/orders/12?tab=1"_s);
        QTest::newRow("empty query") << u"/shop/app/orders"_s << MaybeText(u""_s) << MaybeText(u"/orders"_s);
        QTest::newRow("app alone") << u"/shop/app"_s << MaybeText() << MaybeText(u"/"_s);
        QTest::newRow("app and slash") << u"/shop/app/"_s << MaybeText() << MaybeText(u"/"_s);
        QTest::newRow("app alone with query") << u"/app"_s << MaybeText(u"x=1"_s) << MaybeText(u"/?x=1"_s);
        QTest::newRow("double slash after app") << u"/app//orders"_s << MaybeText() << MaybeText(u"/orders"_s);
        QTest::newRow("trailing slash kept") << u"/app/orders/"_s << MaybeText() << MaybeText(u"/orders/"_s);
        QTest::newRow("first app counts") << u"/app/x/app/y"_s << MaybeText() << MaybeText(u"/x/app/y"_s);
        QTest::newRow("no app piece") << u"/shop/orders"_s << MaybeText() << MaybeText();
        QTest::newRow("App in capitals") << u"/shop/App/orders"_s << MaybeText() << MaybeText();
        QTest::newRow("app as part of a piece") << u"/apps/orders"_s << MaybeText() << MaybeText();
        QTest::newRow("empty path") << QString() << MaybeText() << MaybeText();
    }

    void spa()
    {
        QFETCH(QString, pagePath);
        QFETCH(MaybeText, query);
        QFETCH(MaybeText, expected);
        // Both sides are optionals, so a row expecting no result also fails if spaPath returns an
        // empty string rather than nothing.
        QCOMPARE(spaPath(pagePath, query), expected);
    }
};

QTEST_GUILESS_MAIN(tst_AppLink)
#include "tst_AppLink.moc"
