// A tenant page that turns on the desktop (devserver's /hostile/attack.html), loaded into the real
// workspace controller with QtWebEngine, the real page dialogs and downloads, against the
// reference server: floods of window.open, mail and our own links from the page and from a frame
// of another origin, an alert with markup, a huge blob, decompression-bomb icons and a download
// whose name hides its type.

#include "JsonLiteral.h"
#include "WorkspaceFixture.h"
#include "shell/StoreIconCache.h"
#include "workspace/DownloadSaver.h"
#include "workspace/PageDialogs.h"
#include "workspace/ViewerWindow.h"
#include "workspace/WorkspacePopups.h"
#include "workspace/WorkspaceWebView.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace brenvox;

namespace {

using test::evaluate;

bool hasFormatCharacter(const QString &text)
{
    const auto codePoints = text.toUcs4();
    return std::any_of(codePoints.cbegin(), codePoints.cend(),
                       [](char32_t c) { return QChar::category(c) == QChar::Other_Format; });
}

} // namespace

class tst_HostilePage : public test::WorkspaceFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void attackFromATenantPage();

private:
    void click(const QString &selector, QPoint offset = {});
    QStringList openedAddresses() const;

    std::unique_ptr<DownloadSaver> m_downloads;
};

void tst_HostilePage::initTestCase()
{
    startServer();
}

void tst_HostilePage::cleanup()
{
    m_web.reset();
    m_downloads.reset();
    tearDown();
}

void tst_HostilePage::click(const QString &selector, QPoint offset)
{
    auto *view = m_web->webView();
    const auto corner = evaluate(m_web->page(),
                                 u"(function () { const r = document.querySelector(%1)"
                                 ".getBoundingClientRect(); return [r.left, r.top]; })()"_s.arg(jsonLiteral(selector)))
                            .toList();
    QCOMPARE(corner.size(), 2);
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {},
                      QPoint(corner.at(0).toInt(), corner.at(1).toInt()) + QPoint(20, 20) + offset);
}

QStringList tst_HostilePage::openedAddresses() const
{
    QStringList out;
    for (const auto &url : m_opener.opened)
        out << url.toString();
    return out;
}

void tst_HostilePage::attackFromATenantPage()
{
    setUpSession();
    m_downloads
        = std::make_unique<DownloadSaver>(DownloadSaverOptions { m_dir->filePath(u"Downloads"_s), &m_alerts, nullptr });
    signIn();
    WorkspaceServices services = this->services();
    services.downloads = m_downloads.get();
    services.dialogs = &WidgetPageDialogs::shared();
    m_web = std::make_unique<WorkspaceController>(services);
    m_web->webView()->resize(800, 600);
    m_web->webView()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_web->webView()));
    m_server->setNextHandoffLanding(u"/hostile/attack.html?store=shilin"_s);
    m_web->start();
    QVERIFY(waitReady());
    QTRY_VERIFY(m_web->webView()->focusProxy());
    // The frame of another origin is in and flooding.
    QTRY_VERIFY_WITH_TIMEOUT(
        evaluate(m_web->page(), u"document.getElementById('flood').getBoundingClientRect().height"_s).toInt() > 0,
        10000);
    QTest::qWait(1500);

    // No click: neither the page's own floods (ten windows, ten mails, ten mail navigations, ten
    // "open" messages for other sites) nor the frame's reach the desktop or open a window.
    evaluate(m_web->page(), u"attack.openMessages(); true"_s);
    QTest::qWait(500);
    QVERIFY2(openedAddresses().isEmpty(), qPrintable(openedAddresses().join(u' ')));
    QCOMPARE(m_web->viewers().size(), 0);

    // A click on the page's button, which asks for five windows: one window.
    click(u"#open-many"_s);
    QTRY_COMPARE(m_web->viewers().size(), 1);
    QTest::qWait(800);
    QCOMPARE(m_web->viewers().size(), 1);
    QCOMPARE(m_web->viewers().first()->tenantOrigin(), m_server->origin());
    m_web->popups()->closeAll();
    m_web->webView()->activateWindow();

    // A click in the frame of another origin: its window.open and its mail navigation of the top
    // frame get nowhere.
    click(u"#flood"_s);
    QTest::qWait(1000);
    QVERIFY2(openedAddresses().isEmpty(), qPrintable(openedAddresses().join(u' ')));
    QCOMPARE(m_web->viewers().size(), 0);

    // The alert's markup is shown as text, in the real dialog.
    QStringList shownAs;
    QTimer inspector;
    connect(&inspector, &QTimer::timeout, &inspector, [&] {
        for (auto *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            for (auto *label : box->findChildren<QLabel *>())
                if (label->text().contains(u"smb://"_s))
                    shownAs << (label->textFormat() == Qt::PlainText ? u"plain"_s : u"markup"_s);
            box->done(0);
            inspector.stop();
        }
    });
    inspector.start(20);
    evaluate(m_web->page(), u"attack.alert(); true"_s);
    QTRY_COMPARE(shownAs, QStringList { u"plain"_s });

    // A blob of 80 MB to open, and an order meanwhile: the order is notified, the blob is saved
    // as a download instead of filling a window.
    QSignalSpy saved(m_downloads.get(), &DownloadSaver::saved);
    const qsizetype shownBefore = m_notifier.shown.size();
    evaluate(m_web->page(), u"attack.hugeBlob(80); true"_s);
    const qint64 order = m_server->emitOrder(u"shilin"_s);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_notifier.shown.cbegin() + shownBefore, m_notifier.shown.cend(),
                                         [order](const DesktopNotification &n) { return n.id == order; }),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
    QCOMPARE(QFileInfo(saved.first().first().toString()).size(), 80 * 1024 * 1024);
    QCOMPARE(m_web->viewers().size(), 0);

    // The download named "invoice\u202Efdp.sh" is saved without the override.
    evaluate(m_web->page(), u"attack.download(); true"_s);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);
    const QString name = QFileInfo(saved.last().first().toString()).fileName();
    QCOMPARE(name, u"invoicefdp.sh"_s);
    for (const auto &file : QDir(m_downloads->folder()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!hasFormatCharacter(file), qPrintable(file));

    // Decompression bombs as store icons give no picture, and the page kept working meanwhile.
    auto &icons = StoreIconCache::instance();
    icons.setTrustedCertificates(m_server->caCertificates());
    for (const auto &path : { u"/hostile/bomb.png"_s, u"/hostile/bomb.svg"_s })
        QVERIFY2(!QCoro::waitFor(icons.load(m_server->origin() + path)), qPrintable(path));
    QVERIFY(m_web->ready());

    // Through all of it, nothing was handed to the desktop.
    QVERIFY2(openedAddresses().isEmpty(), qPrintable(openedAddresses().join(u' ')));
    m_web->webView()->hide();
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_HostilePage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HostilePage.moc"
