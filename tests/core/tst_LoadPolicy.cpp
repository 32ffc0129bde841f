/*
 * Table-driven QTest slots pin down the navigation policy from LoadPolicy.h by its results alone.
 * Each *_data slot adds named rows, and its partner slot fetches the current row and compares with
 * QCOMPARE. The first table turns web addresses into a normalised origin or nothing. The next
 * reads the origin wrapped in a blob address. The largest maps an address, a top-frame flag and an
 * optional tenant origin to a LoadDecision. The last compares an optional address with an optional
 * allowed origin. Rows share no state, so their order has no meaning.
 */
#include "LoadPolicy.h"

#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

using MaybeText = std::optional<QString>;
// Registering these types with QMetaType lets addColumn and QFETCH carry them as column types.
Q_DECLARE_METATYPE(MaybeText)
Q_DECLARE_METATYPE(LoadDecision)

namespace QTest {
// QCOMPARE calls this only when the two sides differ, to print them. Quoting an engaged value
// keeps an empty origin apart from absence, which prints as absent.
template<> char *toString(const MaybeText &text)
{
    // qstrdup copies the text before the temporary from qPrintable is destroyed; QTest frees the
    // returned buffer with delete[].
    return qstrdup(text ? qPrintable(u'"' + *text + u'"') : "absent");
}
} // namespace QTest

class tst_LoadPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void origin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<MaybeText>("expected");
        // A disengaged optional marks rows where no origin may be derived.
        const MaybeText none;
        QTest::newRow("normalised") << u"HTTPS://User:Pw@Shop.EXAMPLE:443/app/orders?x=1"_s
                                    << MaybeText(u"https://shop.example"_s);
        QTest::newRow("http default port") << u"http://a.example:80/x"_s << MaybeText(u"http://a.example"_s);
        QTest::newRow("https other port") << u"https://a.example:8443/"_s << MaybeText(u"https://a.example:8443"_s);
        // Default ports belong to their scheme, so :443 survives on http and :80 survives on
        // https.
        QTest::newRow("http keeps :443") << u"http://a.example:443"_s << MaybeText(u"http://a.example:443"_s);
        QTest::newRow("https keeps :80") << u"https://a.example:80"_s << MaybeText(u"https://a.example:80"_s);
        // Only one trailing default port is stripped, so the rest of the authority stays as
        // written.
        QTest::newRow("default port removed once")
            << u"https://a.example:443:443"_s << MaybeText(u"https://a.example:443"_s);
        // The authority ends at the first ?, # or /, so a slash later in a query or fragment never
        // lengthens the host.
        QTest::newRow("query right after host") << u"https://a.example?x=/y"_s << MaybeText(u"https://a.example"_s);
        QTest::newRow("fragment right after host") << u"https://a.example#/y"_s << MaybeText(u"https://a.example"_s);
        // An @ counts as the end of user information only inside the authority, before the first
        // slash.
        QTest::newRow("@ in the path is not user information")
            << u"https://a.example/x@b.example"_s << MaybeText(u"https://a.example"_s);
        QTest::newRow("last @ of the authority counts")
            << u"https://u@v@B.example/"_s << MaybeText(u"https://b.example"_s);
        // Brackets of an IPv6 literal are kept, and only the default port is removed.
        QTest::newRow("host is kept as written") << u"https://[::1]:443/"_s << MaybeText(u"https://[::1]"_s);
        QTest::newRow("non-ASCII host lower-cased")
            << u"https://\u00C4.example"_s << MaybeText(u"https://\u00E4.example"_s);
        QTest::newRow("other scheme") << u"ftp://a.example"_s << none;
        // U+017F upper-cases to S under Unicode, so this row requires the scheme to match by ASCII
        // letters alone.
        QTest::newRow("scheme with long s") << u"http\u017F://a.example"_s << none;
        QTest::newRow("single slash") << u"https:/a.example"_s << none;
        QTest::newRow("no scheme") << u"a.example/x"_s << none;
        // Each of these rows leaves an empty host once user information or a port is removed, and
        // gives no origin.
        QTest::newRow("empty host") << u"https:///x"_s << none;
        QTest::newRow("only user information") << u"https://user@/x"_s << none;
        QTest::newRow("only the default port") << u"https://:443/x"_s << none;
        QTest::newRow("only another port") << u"https://:8443/x"_s << none;
        // No trimming happens: the scheme must open the text.
        QTest::newRow("leading space") << u" https://a.example"_s << none;
        QTest::newRow("empty") << QString() << none;
    }

    void origin()
    {
        QFETCH(QString, url);
        QFETCH(MaybeText, expected);
        QCOMPARE(originOf(url), expected);
    }

    void blob_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<MaybeText>("expected");
        // After the blob: prefix, the wrapped address follows the same origin rules, so A.example
        // is lower-cased.
        QTest::newRow("blob of https") << u"blob:https://A.example/5f1c"_s << MaybeText(u"https://a.example"_s);
        QTest::newRow("upper-case blob") << u"BLOB:https://a.example/5f1c"_s << MaybeText(u"https://a.example"_s);
        QTest::newRow("blob of an opaque origin") << u"blob:null/5f1c"_s << MaybeText();
        QTest::newRow("not a blob") << u"https://a.example/5f1c"_s << MaybeText();
    }

    void blob()
    {
        QFETCH(QString, url);
        QFETCH(MaybeText, expected);
        QCOMPARE(blobOrigin(url), expected);
    }

    void decision_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("isTopFrame");
        QTest::addColumn<MaybeText>("tenant");
        QTest::addColumn<LoadDecision>("expected");
        // The tenant is given in normalised form; the rows below vary the spelling of the address
        // only.
        const MaybeText tenant(u"https://shop.example"_s);
        const MaybeText noTenant;

        QTest::newRow("same origin") << u"https://shop.example/app/orders"_s << true << tenant << LoadDecision::allow;
        // Case, user information and the default port are normalised away before the comparison,
        // so this counts as the tenant.
        QTest::newRow("same origin, other spelling")
            << u"HTTPS://staff@Shop.Example:443/app"_s << true << tenant << LoadDecision::allow;
        QTest::newRow("other origin") << u"https://other.example/"_s << true << tenant << LoadDecision::browser;
        QTest::newRow("other port") << u"https://shop.example:8443/"_s << true << tenant << LoadDecision::browser;
        // The scheme is part of the origin, so http on the tenant host is foreign.
        QTest::newRow("http of the tenant host")
            << u"http://shop.example/"_s << true << tenant << LoadDecision::browser;
        // A top-frame web address with no usable origin is handed to the browser, not blocked.
        QTest::newRow("web address without origin") << u"https:///x"_s << true << tenant << LoadDecision::browser;
        // Sub-frames may load any web origin; only the top frame is held to the tenant.
        QTest::newRow("other origin in a sub-frame")
            << u"https://other.example/"_s << false << tenant << LoadDecision::allow;
        // Until a tenant is known, any web address is allowed in the top frame.
        QTest::newRow("no tenant yet") << u"https://other.example/"_s << true << noTenant << LoadDecision::allow;
        QTest::newRow("upper-case http without tenant")
            << u"HTTP://x.example"_s << true << noTenant << LoadDecision::allow;
        // Handoff failure wins over the frame and tenant checks, and a query or a further path
        // still matches.
        QTest::newRow("handoff failed") << u"brenvox://auth/web-handoff-failed"_s << true << tenant
                                        << LoadDecision::handoffFailed;
        QTest::newRow("handoff failed with query in a sub-frame")
            << u"brenvox://auth/web-handoff-failed?reason=used"_s << false << noTenant << LoadDecision::handoffFailed;
        QTest::newRow("handoff failed with path")
            << u"brenvox://auth/web-handoff-failed/x"_s << true << tenant << LoadDecision::handoffFailed;
        // The handoff address is matched in its exact lower-case spelling; otherwise it falls
        // under the app's own scheme and is blocked.
        QTest::newRow("handoff failed in upper case")
            << u"BRENVOX://AUTH/WEB-HANDOFF-FAILED"_s << true << tenant << LoadDecision::block;
        // about:blank, data in a sub-frame and a blob of the tenant origin stay in the view.
        QTest::newRow("about:blank") << u"about:blank"_s << true << tenant << LoadDecision::allow;
        QTest::newRow("data in a sub-frame") << u"data:text/html,hi"_s << false << tenant << LoadDecision::allow;
        QTest::newRow("upper-case blob") << u"BLOB:https://shop.example/1"_s << true << tenant << LoadDecision::allow;
        // Another origin must not keep its page in the top frame by wrapping it in a blob.
        QTest::newRow("blob of another origin in the top frame")
            << u"blob:https://other.example/1"_s << true << tenant << LoadDecision::block;
        // A blob with an opaque origin never equals the tenant, so it is blocked like a foreign
        // blob.
        QTest::newRow("blob of an opaque origin in the top frame")
            << u"blob:null/1"_s << true << tenant << LoadDecision::block;
        QTest::newRow("blob of another origin in a sub-frame")
            << u"blob:https://other.example/1"_s << false << tenant << LoadDecision::allow;
        // With no tenant there is nothing to compare a blob with, so it is allowed.
        QTest::newRow("blob before the tenant is known")
            << u"blob:https://other.example/1"_s << true << noTenant << LoadDecision::allow;
        QTest::newRow("mail in the top frame") << u"mailto:a@b.example"_s << true << tenant << LoadDecision::system;
        // A link for the system, such as tel or mailto, leads to a system decision in the top
        // frame, while this sub-frame row blocks it.
        QTest::newRow("telephone in a sub-frame") << u"tel:+886212345678"_s << false << tenant << LoadDecision::block;
        // Our own links never go from page content to the system (and so back to us).
        QTest::newRow("own scheme") << u"brenvox://open?store=102"_s << true << tenant << LoadDecision::block;
        QTest::newRow("own scheme in upper case")
            << u"BrenVox://open?path=/orders"_s << true << noTenant << LoadDecision::block;
        // The sign-in scheme is blocked as well, so page content cannot trigger it.
        QTest::newRow("sign-in scheme") << u"brenvox-desktop://auth/line?code=x"_s << true << tenant
                                        << LoadDecision::block;
        QTest::newRow("javascript in a sub-frame")
            << u"javascript:alert(1)"_s << false << noTenant << LoadDecision::block;
        QTest::newRow("empty") << QString() << true << tenant << LoadDecision::system;
    }

    void decision()
    {
        QFETCH(QString, url);
        QFETCH(bool, isTopFrame);
        QFETCH(MaybeText, tenant);
        QFETCH(LoadDecision, expected);
        QCOMPARE(loadDecision(url, isTopFrame, tenant), expected);
    }

    void fromOrigin_data()
    {
        QTest::addColumn<MaybeText>("address");
        QTest::addColumn<MaybeText>("allowed");
        QTest::addColumn<bool>("expected");
        const MaybeText tenant(u"https://shop.example"_s);
        QTest::newRow("same origin") << MaybeText(u"https://shop.example"_s) << tenant << true;
        // The address is normalised before the comparison, so case, the default port and a path do
        // not matter.
        QTest::newRow("same origin, other spelling") << MaybeText(u"https://SHOP.example:443/x"_s) << tenant << true;
        QTest::newRow("other origin") << MaybeText(u"https://evil.example"_s) << tenant << false;
        // Whole origins are compared, so an allowed host that is only a prefix of the address does
        // not match.
        QTest::newRow("suffix of the host") << MaybeText(u"https://shop.example.evil"_s) << tenant << false;
        // The text null names an opaque origin, which never matches.
        QTest::newRow("opaque origin") << MaybeText(u"null"_s) << tenant << false;
        // If either side is absent, the result is false.
        QTest::newRow("address absent") << MaybeText() << tenant << false;
        QTest::newRow("allowed absent") << MaybeText(u"https://shop.example"_s) << MaybeText() << false;
    }

    void fromOrigin()
    {
        QFETCH(MaybeText, address);
        QFETCH(MaybeText, allowed);
        QFETCH(bool, expected);
        QCOMPARE(isFromOrigin(address, allowed), expected);
    }
};

QTEST_GUILESS_MAIN(tst_LoadPolicy)
#include "tst_LoadPolicy.moc"
