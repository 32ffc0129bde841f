/*
 * Tests three things: parsing of base64 data URLs, recognition of SVG addresses, and extraction of
 * a single embedded raster image from SVG icon text. decodeDataURL is held to a strict form: a
 * lowercase scheme and base64 marker, the marker last in the header, and a payload of standard,
 * padded base64 and nothing else. embeddedRaster succeeds only when the SVG holds exactly one
 * double-quoted image data URL of a non-SVG type. A randomized test checks its one-pass element
 * search against the regular expression it stands for, and another test pins the length cap.
 */
#include "DataURL.h"
#include "StoreIcon.h"

#include <QRandomGenerator>
#include <QTest>

using namespace brenvox;
using namespace Qt::Literals::StringLiterals;

using MaybeBytes = std::optional<QByteArray>;
// Registered so the optional byte array can be a QTest data column. An empty optional means no
// image was found.
Q_DECLARE_METATYPE(MaybeBytes)

namespace {

// A 1x1 PNG, as editors embed it.
const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
// Re-encoding gives the base64 text that the rows below splice into URLs and SVG attributes.
const QString pngBase64 = QString::fromLatin1(png.toBase64());

// Wraps image markup in a minimal SVG root that declares the xlink namespace, so both the href and
// the xlink:href rows are well-formed documents.
QString svgWith(const QString &images)
{
    return u"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 64 64\">\n"_s
        + images + u"\n</svg>\n"_s;
}

} // namespace

class tst_DataURL : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("png") << u"data:image/png;base64,"_s + pngBase64 << true << png << u"image/png"_s;
        // When the media type is empty, mimeType falls back to application/octet-stream.
        QTest::newRow("no media type") << u"data:;base64,YWJj"_s << true << "abc"_ba << u"application/octet-stream"_s;
        // Parameters such as charset are dropped, so mimeType holds only the type before the first
        // semicolon.
        QTest::newRow("parameters dropped")
            << u"data:text/plain;charset=utf-8;base64,YQ=="_s << true << "a"_ba << u"text/plain"_s;
        // The media type is returned exactly as written, including its case and trailing space.
        QTest::newRow("media type as written") << u"data:Text/HTML ;base64,YQ=="_s << true << "a"_ba << u"Text/HTML "_s;
        QTest::newRow("empty payload") << u"data:image/gif;base64,"_s << true << QByteArray() << u"image/gif"_s;
        // Everything after the first comma must be base64, so a second comma makes the whole
        // address invalid.
        QTest::newRow("comma in the payload") << u"data:;base64,YQ==,"_s << false << QByteArray() << QString();
        QTest::newRow("not base64") << u"data:text/plain,hello"_s << false << QByteArray() << QString();
        // The base64 marker must be the last parameter, directly before the comma.
        QTest::newRow("base64 not at the end")
            << u"data:text/plain;base64;x,YQ=="_s << false << QByteArray() << QString();
        // The marker and the scheme are matched case-sensitively, so capitals reject the address.
        QTest::newRow("base64 in capitals") << u"data:text/plain;BASE64,YQ=="_s << false << QByteArray() << QString();
        QTest::newRow("scheme in capitals") << u"DATA:;base64,YQ=="_s << false << QByteArray() << QString();
        QTest::newRow("no comma") << u"data:;base64"_s << false << QByteArray() << QString();
        // decodeDataURL tolerates no whitespace anywhere in the payload. This differs from the
        // wrapped SVG attribute row, where embeddedRaster strips it first.
        QTest::newRow("line break in payload") << u"data:;base64,YW\nJj"_s << false << QByteArray() << QString();
        QTest::newRow("space in payload") << u"data:;base64,YW Jj"_s << false << QByteArray() << QString();
        QTest::newRow("trailing line break") << u"data:;base64,YWJj\n"_s << false << QByteArray() << QString();
        // Only the standard alphabet is accepted, not the URL-safe one.
        QTest::newRow("URL-safe alphabet") << u"data:;base64,-_8="_s << false << QByteArray() << QString();
        // Padding is required. Without its "==", the same payload that gives "a" in the rows above
        // is rejected.
        QTest::newRow("missing padding") << u"data:;base64,YQ"_s << false << QByteArray() << QString();
        QTest::newRow("padding in the middle") << u"data:;base64,YQ==YQ=="_s << false << QByteArray() << QString();
        // Padding may only close the text. It may not appear mid-payload or make up the whole
        // payload.
        QTest::newRow("only padding") << u"data:;base64,===="_s << false << QByteArray() << QString();
        QTest::newRow("non-ASCII in payload") << u"data:;base64,YW\u00E9j"_s << false << QByteArray() << QString();
        QTest::newRow("not a data address") << u"https://a.example/x.png"_s << false << QByteArray() << QString();
    }

    void decode()
    {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QFETCH(QByteArray, data);
        QFETCH(QString, mimeType);
        const std::optional<DataURL> decoded = decodeDataURL(url);
        QCOMPARE(decoded.has_value(), ok);
        if (ok) {
            QCOMPARE(decoded->data, data);
            QCOMPARE(decoded->mimeType, mimeType);
        }
    }

    void svgURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << u"https://cdn.example/icons/store.svg"_s << true;
        QTest::newRow("capitals") << u"https://cdn.example/STORE.SVG"_s << true;
        QTest::newRow("query") << u"https://cdn.example/store.svg?v=3"_s << true;
        QTest::newRow("fragment") << u"https://cdn.example/store.svg#icon"_s << true;
        QTest::newRow("svgz") << u"https://cdn.example/store.svgz"_s << false;
        // The rows show a .svg ending counts, ignoring case, at the end of the path or of the
        // query. A .svgz ending, or .svg followed by more path, does not.
        QTest::newRow("svg in the middle") << u"https://cdn.example/store.svg/icon.png"_s << false;
        QTest::newRow("svg word in the query") << u"https://cdn.example/icon.png?f=.svg"_s << true;
        QTest::newRow("png") << u"https://cdn.example/store.png"_s << false;
    }

    void svgURL()
    {
        QFETCH(QString, url);
        QFETCH(bool, expected);
        QCOMPARE(isSvgURL(url), expected);
    }

    void embedded_data()
    {
        QTest::addColumn<QString>("svg");
        QTest::addColumn<MaybeBytes>("expected");
        // Splits the payload after 20 and after 50 characters and inserts spaces, CRLF and a tab,
        // the way long attributes get wrapped. embeddedRaster must drop this whitespace before
        // decoding.
        const QString wrapped
            = pngBase64.left(20) + u"\n     "_s + pngBase64.mid(20, 30) + u"\r\n\t"_s + pngBase64.mid(50);
        QTest::newRow("href") << svgWith(u"<image width=\"64\" height=\"64\" href=\"data:image/png;base64,"_s
                                         + pngBase64 + u"\"/>"_s)
                              << MaybeBytes(png);
        // Spaces around the equals sign are allowed, and the xlink-prefixed attribute counts like
        // plain href.
        QTest::newRow("xlink:href, wrapped lines")
            << svgWith(u"<image xlink:href = \"data:image/png;base64,"_s + wrapped + u"\" width=\"64\"/>"_s)
            << MaybeBytes(png);
        // Element name, attribute name and media type are matched ignoring case, and a tag without
        // a self-closing slash is accepted.
        QTest::newRow("capitals") << svgWith(u"<IMAGE HREF=\"data:image/PNG;base64,"_s + pngBase64 + u"\">"_s)
                                  << MaybeBytes(png);
        QTest::newRow("jpeg") << svgWith(u"<image href=\"data:image/jpeg;base64,YWJj\"/>"_s) << MaybeBytes("abc"_ba);
        // Only double-quoted attribute values are recognised, so single quotes give no image.
        QTest::newRow("single quotes") << svgWith(u"<image href='data:image/png;base64,"_s + pngBase64 + u"'/>"_s)
                                       << MaybeBytes();
        // Two images make the choice ambiguous, so even identical ones give nothing.
        QTest::newRow("two images") << svgWith(u"<image href=\"data:image/png;base64,YWJj\"/>"
                                               "<image href=\"data:image/png;base64,YWJj\"/>"_s)
                                    << MaybeBytes();
        QTest::newRow("no image") << svgWith(u"<rect width=\"64\" height=\"64\"/>"_s) << MaybeBytes();
        // The element name must end at a word boundary, so a longer name such as imagex is not an
        // image element.
        QTest::newRow("imagex is no image")
            << svgWith(u"<imagex href=\"data:image/png;base64,YWJj\"/>"_s) << MaybeBytes();
        QTest::newRow("external file") << svgWith(u"<image href=\"store.png\"/>"_s) << MaybeBytes();
        // An SVG inside a data URL is refused; only raster types are returned.
        QTest::newRow("svg data address")
            << svgWith(u"<image href=\"data:image/svg+xml;base64,YWJj\"/>"_s) << MaybeBytes();
        QTest::newRow("broken base64") << svgWith(u"<image href=\"data:image/png;base64,YWJ*\"/>"_s) << MaybeBytes();
        // Text that is not SVG at all gives no result.
        QTest::newRow("not svg at all") << u"\x89PNG\r\n"_s << MaybeBytes();
    }

    void embedded()
    {
        QFETCH(QString, svg);
        QFETCH(MaybeBytes, expected);
        QCOMPARE(embeddedRaster(svg), expected);
    }

    void imageElementsAsThePatternFindsThem()
    {
        // The one-pass search against the pattern it stands for, on short texts built from the
        // pieces that matter to it: letter case, word characters (also beyond the BMP) after the
        // name, and brackets.
        const QStringList pieces { u"<image"_s, u"<IMAGE"_s, u"<imAge"_s,     u"<i"_s,        u"mage"_s, u"x"_s,
                                   u"_"_s,      u"-"_s,      u" "_s,          u">"_s,         u"<"_s,    u"/"_s,
                                   u"\u00e9"_s, u"\u0660"_s, u"\U0001D400"_s, u"\U0001F600"_s };
        // The fixed seed makes every run produce the same texts, and QVERIFY2 prints any text that
        // fails.
        QRandomGenerator random(20261216);
        for (int round = 0; round < 5000; ++round) {
            QString text;
            // bounded(14) gives 0 to 13, so each text joins up to thirteen pieces and may be
            // empty.
            for (int i = random.bounded(14); i > 0; --i)
                text += pieces.at(random.bounded(int(pieces.size())));
            QStringList found;
            for (const QStringView element : detail::imageElements(text))
                found.append(element.toString());
            // Group 0 makes matches return whole matches. The one-pass search must find the same
            // elements in the same order.
            QVERIFY2(found == detail::matches(u"<image\\b[^>]*>"_s, text, 0), qPrintable(text));
        }
    }

    void longIconTexts()
    {
        // Unclosed tags all the way: the pattern scans the rest of the text again from every
        // "<image", about 10^12 steps whenever PCRE2 runs without its JIT (QT_ENABLE_REGEXP_JIT=0,
        // or no executable memory for it).
        QCOMPARE(embeddedRaster(u"<image"_s.repeated(maxStoreIconSvgLength / 6)), MaybeBytes());

        const QString icon = svgWith(u"<image href=\"data:image/png;base64,"_s + pngBase64 + u"\"/>"_s);
        // Pads the icon with spaces to exactly maxStoreIconSvgLength characters. It is still
        // accepted at that length, and one more character pushes it over the cap and yields
        // nothing.
        const QString atTheCap = icon + QString(maxStoreIconSvgLength - icon.size(), u' ');
        QCOMPARE(embeddedRaster(atTheCap), MaybeBytes(png));
        QCOMPARE(embeddedRaster(atTheCap + u' '), MaybeBytes());
    }

    void matchesSkipsGroupsThatDidNotTakePart()
    {
        // The pattern is matched ignoring case, since "AX" gives "X". The bare "a" has no group 1,
        // so it is left out rather than adding an empty string.
        QCOMPARE(detail::matches(u"a(x)?"_s, u"ax a AX"_s, 1), (QStringList { u"x"_s, u"X"_s }));
        QCOMPARE(detail::matches(u"a(x)?"_s, u"ax a"_s, 0), (QStringList { u"ax"_s, u"a"_s }));
        // An invalid pattern, here an unclosed group, yields an empty list rather than an error.
        QCOMPARE(detail::matches(u"(unclosed"_s, u"unclosed"_s, 0), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_DataURL)
#include "tst_DataURL.moc"
