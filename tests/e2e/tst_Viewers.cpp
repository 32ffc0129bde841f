// Viewer windows, blobs, printing, downloads and page dialogs of the workspace, with the real
// Session, QtWebEngine and the reference server over HTTPS.

#include "BlobReader.h"
#include "DownloadSaver.h"
#include "JsonLiteral.h"
#include "PageDialogs.h"
#include "ViewerWindow.h"
#include "WorkspaceFixture.h"
#include "WorkspacePopups.h"
#include "WorkspaceWebView.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace brenvox;
using namespace std::chrono_literals;

namespace {

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return {};
    return result;
}

// A valid one-page PDF with the text "Big PDF", padded to about `size` bytes by a stream that
// no page uses.
constexpr auto kMakePdf = R"JS(function makePdf(size) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    null,
  ];
  const text = 'BT /F1 24 Tf 40 100 Td (Big PDF) Tj ET';
  objects[3] = '<< /Length ' + text.length + ' >>\nstream\n' + text + '\nendstream';
  const padding = 'x'.repeat(size);
  objects[5] = '<< /Length ' + padding.length + ' >>\nstream\n' + padding + '\nendstream';
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => { offsets.push(out.length); out += (i + 1) + ' 0 obj\n' + body + '\nendobj\n'; });
  const xref = out.length;
  out += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n';
  for (const o of offsets) out += String(o).padStart(10, '0') + ' 00000 n \n';
  out += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
  return new Blob([out], { type: 'application/pdf' });
})JS";

} // namespace

class tst_Viewers : public test::WorkspaceFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tenantOpenShowsAViewer();
    void otherAddressesGoToTheOpener_data();
    void otherAddressesGoToTheOpener();
    void windowOpenInTheWorkspace();
    void newWindowLinksInAViewer();
    void formsInAViewer();
    void tenantBlobs();
    void blobsThatOpenNothing();
    void printToPdf();
    void printAskedWhileLoading();
    void spreadsheetDownloads();
    void pageDialogs();
    void cancelledFileChooserLeavesTheInputEmpty();
    void signOutClosesEveryViewer();
    void signOutWhileAViewerWaitsInADialog();

private:
    bool startWorkspace();
    void tearDown();
    void postOpen(const QString &urlExpression);
    ViewerWindow *openViewer(const QString &path);
    static bool waitForLoad(QWebEnginePage *page);

    test::FakePageDialogs m_dialogs;
    test::RecordingRevealer m_revealer;
    std::unique_ptr<DownloadSaver> m_downloads;
};

void tst_Viewers::initTestCase()
{
    startServer();
}

void tst_Viewers::init()
{
    m_alerts = {};
    m_dialogs = {};
    m_revealer = {};
    m_opener = {};
    // One signed-in workspace serves every test until a test resets it.
    if (m_web && m_web->ready() && m_web->tenantOrigin())
        return;
    tearDown();
    setUpSession();
    m_downloads = std::make_unique<DownloadSaver>(
        DownloadSaverOptions { m_dir->filePath(QStringLiteral("Downloads")), &m_alerts, &m_revealer });
    m_session->launch();
    QVERIFY(startWorkspace());
}

void tst_Viewers::cleanup()
{
    if (m_web)
        m_web->popups()->closeAll();
    if (m_downloads)
        QDir(m_downloads->folder()).removeRecursively();
    if (QTest::currentTestFailed())
        tearDown();
}

void tst_Viewers::cleanupTestCase()
{
    tearDown();
}

// The controller goes before the downloads it hands over.
void tst_Viewers::tearDown()
{
    m_web.reset();
    m_downloads.reset();
    test::WorkspaceFixture::tearDown();
    m_dir.reset();
}

bool tst_Viewers::startWorkspace()
{
    signIn();
    if (QTest::currentTestFailed())
        return false;
    WebSessionServices services = this->services();
    services.badge = nullptr;
    services.downloads = m_downloads.get();
    services.dialogs = &m_dialogs;
    // Without a notification centre, as before the user allows notifications.
    m_notifier.center = false;
    m_web = std::make_unique<WebSession>(services);
    m_web->webView()->resize(1000, 700);
    m_web->start();
    return waitReady();
}

void tst_Viewers::postOpen(const QString &urlExpression)
{
    evaluate(m_web->page(),
             QStringLiteral("window.ReactNativeWebView.postMessage(JSON.stringify({type: 'open', url: %1})); true")
                 .arg(urlExpression));
}

bool tst_Viewers::waitForLoad(QWebEnginePage *page)
{
    // The viewer's first document is the empty one it starts with: wait for the real one.
    return QTest::qWaitFor(
        [page] {
            const auto state = evaluate(page, QStringLiteral("document.readyState + ' ' + location.href")).toString();
            return !page->isLoading() && state.startsWith(QStringLiteral("complete "))
                && !state.endsWith(QStringLiteral("about:blank"));
        },
        20000);
}

ViewerWindow *tst_Viewers::openViewer(const QString &path)
{
    const int before = int(m_web->viewers().size());
    postOpen(jsonLiteral(m_server->origin() + path));
    if (!QTest::qWaitFor([&] { return m_web->viewers().size() == before + 1; }, 10000))
        return nullptr;
    auto *viewer = m_web->viewers().last();
    if (!waitForLoad(viewer->page()))
        return nullptr;
    return viewer;
}

void tst_Viewers::tenantOpenShowsAViewer()
{
    QSignalSpy opened(m_web->popups(), &WorkspacePopups::viewerOpened);
    QStringList titles;
    QObject scope; // the workspace outlives this test
    connect(m_web->popups(), &WorkspacePopups::viewerOpened, &scope,
            [&](ViewerWindow *viewer) { titles.append(viewer->windowTitle()); });
    postOpen(jsonLiteral(m_server->origin() + QStringLiteral("/hostile/viewer.html")));
    QTRY_COMPARE(opened.size(), 1);
    auto *viewer = m_web->viewers().first();
    QCOMPARE(titles, QStringList { QStringLiteral("brenvox") });
    QCOMPARE(viewer->size(), QSize(1000, 760));
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->tenantOrigin(), m_server->origin());
    // The workspace's profile: its cookies and storage.
    QCOMPARE(viewer->page()->profile(), m_web->page()->profile());
    QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), QStringLiteral("Viewer test page"), 20000);
    // No bridge in a viewer.
    QCOMPARE(evaluate(viewer->page(), QStringLiteral("typeof window.ReactNativeWebView")).toString(),
             QStringLiteral("undefined"));
    QVERIFY(m_opener.opened.isEmpty());

    // Closing removes it and deletes it.
    QPointer<ViewerWindow> watched(viewer);
    viewer->close();
    QVERIFY(m_web->viewers().isEmpty());
    QTRY_VERIFY(!watched);
}

void tst_Viewers::otherAddressesGoToTheOpener_data()
{
    // The "open" message carries web and blob addresses only; window.open and links bring the rest.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("message");
    QTest::newRow("other origin") << QStringLiteral("LOCALHOST/hostile/top.html") << true;
    QTest::newRow("mail") << QStringLiteral("mailto:someone@example.com") << false;
    QTest::newRow("data") << QStringLiteral("data:text/html;base64,PGgxPmhpPC9oMT4=") << false;
}

void tst_Viewers::otherAddressesGoToTheOpener()
{
    QFETCH(QString, address);
    QFETCH(bool, message);
    address.replace(QStringLiteral("LOCALHOST"), m_server->localhostOrigin());
    if (message)
        postOpen(jsonLiteral(address));
    else
        m_web->popups()->open(m_web->page(), address);
    QTRY_COMPARE(m_opener.opened.size(), 1);
    QCOMPARE(m_opener.opened.first(), QUrl(address));
    QTest::qWait(200);
    QVERIFY(m_web->viewers().isEmpty());
}

void tst_Viewers::windowOpenInTheWorkspace()
{
    evaluate(m_web->page(), QStringLiteral("window.open(%1); true")
                                .arg(jsonLiteral(m_server->origin() + QStringLiteral("/hostile/viewer.html"))));
    QTRY_COMPARE(m_web->viewers().size(), 1);
    const QUrl foreign(m_server->localhostOrigin() + QStringLiteral("/hostile/top.html?from=window-open"));
    evaluate(m_web->page(), QStringLiteral("window.open(%1); true").arg(jsonLiteral(foreign.toString())));
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { foreign });
    QCOMPARE(m_web->viewers().size(), 1);
    // The workspace itself stayed where it was.
    QVERIFY(m_web->page()->url().toString().startsWith(m_server->origin() + QStringLiteral("/s/")));
}

void tst_Viewers::newWindowLinksInAViewer()
{
    auto *viewer = openViewer(QStringLiteral("/hostile/viewer.html"));
    QVERIFY(viewer);
    auto *page = viewer->page();

    evaluate(page, QStringLiteral("document.getElementById('mail').click(); true"));
    evaluate(page, QStringLiteral("document.getElementById('foreign').click(); true"));
    const QUrl foreign(m_server->secondOrigin() + QStringLiteral("/hostile/top.html?from=viewer"));
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { foreign });

    // The tenant's page takes the viewer's place; no second window.
    evaluate(page, QStringLiteral("document.getElementById('tenant').click(); true"));
    QTRY_COMPARE(page->url(), QUrl(m_server->origin() + QStringLiteral("/hostile/top.html?from=viewer")));
    QCOMPARE(m_web->viewers().size(), 1);
    QCOMPARE(m_opener.opened.size(), 1);
}

void tst_Viewers::formsInAViewer()
{
    auto *viewer = openViewer(QStringLiteral("/hostile/viewer.html"));
    QVERIFY(viewer);
    auto *page = viewer->page();

    // GET to another origin: the browser gets it, the viewer stays.
    evaluate(page, QStringLiteral("document.getElementById('get').submit(); true"));
    const QUrl get(m_server->secondOrigin() + QStringLiteral("/hostile/viewer.html?q=get"));
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { get });
    QTest::qWait(300);
    QCOMPARE(page->url().toString(QUrl::RemoveQuery), m_server->origin() + QStringLiteral("/hostile/viewer.html"));

    // POST over https to another origin stays in the viewer.
    QVERIFY(waitForLoad(page));
    evaluate(page, QStringLiteral("document.getElementById('post').submit(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(page->url(),
                              QUrl(m_server->secondOrigin() + QStringLiteral("/hostile/viewer.html?form=post")), 10000);
    QCOMPARE(m_opener.opened.size(), 1);
}

void tst_Viewers::tenantBlobs()
{
    // A small HTML file: its relative addresses resolve against the tenant origin.
    postOpen(QStringLiteral(
        "URL.createObjectURL(new Blob(['<!doctype html><meta charset=utf-8><title>訂單明細</title>"
        "<a id=rel href=\"/s/shilin/app/orders\">orders</a><p id=text>blob 內容</p>'], {type: 'text/html'}))"));
    QTRY_COMPARE_WITH_TIMEOUT(m_web->viewers().size(), 1, 10000);
    auto *small = m_web->viewers().first();
    QVERIFY(waitForLoad(small->page()));
    QCOMPARE(evaluate(small->page(), QStringLiteral("document.getElementById('text').textContent")).toString(),
             QStringLiteral("blob 內容"));
    QCOMPARE(evaluate(small->page(), QStringLiteral("document.getElementById('rel').href")).toString(),
             m_server->origin() + QStringLiteral("/s/shilin/app/orders"));
    QTRY_COMPARE(small->windowTitle(), QStringLiteral("訂單明細"));

    // A 5 MB PDF is too large for setContent and is served by the private scheme.
    QSignalSpy started(m_downloads.get(), &DownloadSaver::started);
    postOpen(QStringLiteral("URL.createObjectURL((%1)(5 * 1024 * 1024))").arg(QString::fromLatin1(kMakePdf)));
    QTRY_COMPARE_WITH_TIMEOUT(m_web->viewers().size(), 2, 20000);
    auto *large = m_web->viewers().last();

    QSignalSpy loaded(large->page(), &QWebEnginePage::loadFinished);
    QVERIFY(loaded.size() > 0 || loaded.wait(20000));
    QVERIFY(loaded.last().first().toBool());
    QCOMPARE(large->page()->url().scheme(), QStringLiteral("brenvox-content"));
    QVERIFY(m_alerts.alerts.isEmpty());
    QCOMPARE(started.size(), 0);
    QCOMPARE(m_web->popups()->blobReader()->pendingCount(), 0);
}

void tst_Viewers::blobsThatOpenNothing()
{
    // Another origin's blob, and a page that forges an answer in its own world: nothing.
    postOpen(jsonLiteral(QStringLiteral("blob:") + m_server->localhostOrigin()
                      + QStringLiteral("/6f1c2a3e-0000-4000-8000-000000000000")));
    evaluate(m_web->page(), QStringLiteral("typeof window.brenvoxAnswer"));
    QCOMPARE(evaluate(m_web->page(), QStringLiteral("typeof window.brenvoxAnswer")).toString(),
             QStringLiteral("undefined"));
    QTest::qWait(500);
    QVERIFY(m_web->viewers().isEmpty());
    QVERIFY(m_opener.opened.isEmpty());
    QVERIFY(m_alerts.alerts.isEmpty());

    // A tenant blob that is gone: the page cannot read it.
    postOpen(QStringLiteral("(function () { const u = URL.createObjectURL(new Blob(['x'])); URL.revokeObjectURL(u);"
                            " return u; })()"));
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts.alerts.size(), 1, 10000);
    QCOMPARE(m_alerts.alerts.first(), std::make_pair(QStringLiteral("無法開啟檔案"), QStringLiteral("檔案內容無法讀取")));
    QVERIFY(m_web->viewers().isEmpty());

    // An answer that arrives after a sign-out belongs to nobody.
    m_alerts = {};
    postOpen(QStringLiteral("URL.createObjectURL(new Blob(['<p>late</p>'], {type: 'text/html'}))"));
    m_web->reset();
    QTest::qWait(800);
    QVERIFY(m_web->viewers().isEmpty());
    QVERIFY(m_alerts.alerts.isEmpty());
}

void tst_Viewers::printToPdf()
{
    auto *viewer = openViewer(QStringLiteral("/hostile/viewer.html"));
    QVERIFY(viewer);
    QSignalSpy printed(viewer, &ViewerWindow::printed);
    evaluate(viewer->page(), QStringLiteral("window.print(); true"));
    QTRY_COMPARE(m_dialogs.printRequests, 1);
    // "beforeprint" came first, then the dialog.
    QCOMPARE(evaluate(viewer->page(), QStringLiteral("window.printLog.join()")).toString(),
             QStringLiteral("beforeprint complete"));
    const auto pdf = m_dir->filePath(QStringLiteral("printed.pdf"));
    m_dialogs.answerPrint(pdf);
    QVERIFY(printed.wait(30000));
    QCOMPARE(printed.first().first().toBool(), true);
    QTRY_COMPARE(evaluate(viewer->page(), QStringLiteral("window.printLog.join()")).toString(),
                 QStringLiteral("beforeprint complete,afterprint"));

    QProcess text;
    text.start(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
    QVERIFY2(text.waitForFinished(20000), "pdftotext (poppler-utils) is needed");
    const auto out = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY(out.contains(QStringLiteral("brenvox viewer receipt 4711")));
}

void tst_Viewers::printAskedWhileLoading()
{
    postOpen(jsonLiteral(m_server->origin() + QStringLiteral("/hostile/viewer.html?print=early")));
    QTRY_COMPARE(m_web->viewers().size(), 1);
    auto *viewer = m_web->viewers().first();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.printRequests, 1, 20000);
    // The dialog waited for the document to load.
    QCOMPARE(evaluate(viewer->page(), QStringLiteral("window.printLog.join()")).toString(),
             QStringLiteral("beforeprint complete"));
    QSignalSpy printed(viewer, &ViewerWindow::printed);
    m_dialogs.answerPrint(QString());
    QVERIFY(printed.size() == 1 || printed.wait(5000));
    QCOMPARE(printed.first().first().toBool(), false);
    QTRY_COMPARE(evaluate(viewer->page(), QStringLiteral("window.printLog.join()")).toString(),
                 QStringLiteral("beforeprint complete,afterprint"));
}

void tst_Viewers::spreadsheetDownloads()
{
    QSignalSpy saved(m_downloads.get(), &DownloadSaver::saved);
    // A type no web view shows becomes a download, in the workspace…
    evaluate(m_web->page(), QStringLiteral("document.getElementById('download-xlsx').click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
    // …and in a viewer of the workspace's page.
    auto *viewer = openViewer(QStringLiteral("/s/shilin/app/orders"));
    QVERIFY(viewer);
    QTRY_VERIFY(evaluate(viewer->page(), QStringLiteral("!!document.getElementById('download-xlsx').href")).toBool());
    evaluate(viewer->page(), QStringLiteral("document.getElementById('download-xlsx').click(); true"));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);

    const QDir folder(m_dir->filePath(QStringLiteral("Downloads")));
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), (QStringList { QStringLiteral("menu (1).xlsx"), QStringLiteral("menu.xlsx") }));
    QCOMPARE(m_revealer.revealed.size(), 2);
    QVERIFY(m_alerts.alerts.isEmpty());
    // Neither view left its page.
    QVERIFY(m_web->ready());
    QCOMPARE(viewer->page()->url(), QUrl(m_server->origin() + QStringLiteral("/s/shilin/app/orders")));
}

void tst_Viewers::pageDialogs()
{
    auto *page = m_web->page();
    m_dialogs.confirmAnswer = false;
    QCOMPARE(evaluate(page, QStringLiteral("confirm('確定要刪除嗎？')")).toBool(), false);
    QCOMPARE(m_dialogs.confirms, QStringList { QStringLiteral("確定要刪除嗎？") });
    evaluate(page, QStringLiteral("alert('已儲存'); true"));
    QCOMPARE(m_dialogs.alerts, QStringList { QStringLiteral("已儲存") });
    // A text prompt is refused without a dialog.
    QCOMPARE(evaluate(page, QStringLiteral("String(prompt('名稱？', 'x'))")).toString(), QStringLiteral("null"));

    auto *viewer = openViewer(QStringLiteral("/hostile/viewer.html"));
    QVERIFY(viewer);
    m_dialogs.confirmAnswer = true;
    QCOMPARE(evaluate(viewer->page(), QStringLiteral("confirm('列印？')")).toBool(), true);
    QCOMPARE(m_dialogs.confirms.size(), 2);
}

void tst_Viewers::cancelledFileChooserLeavesTheInputEmpty()
{
    auto *viewer = openViewer(QStringLiteral("/hostile/viewer.html"));
    QVERIFY(viewer);
    auto *view = viewer->view();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QTRY_VERIFY(view->focusProxy());
    const auto shown = QStringLiteral("document.visibilityState === 'visible' && innerWidth === %1")
                           .arg(view->width());
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(viewer->page(), shown).toBool(), 10000);
    m_dialogs.filesAnswer = std::nullopt;
    // The input is a user's click away from its chooser.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(170, 430));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.chooserOptions.size(), 1, 10000);
    QVERIFY(m_dialogs.chooserOptions.first().multiple);
    QVERIFY(!m_dialogs.chooserOptions.first().directories);
    QCOMPARE(evaluate(viewer->page(), QStringLiteral("document.getElementById('file').files.length")).toInt(), 0);
}

void tst_Viewers::signOutClosesEveryViewer()
{
    QVERIFY(openViewer(QStringLiteral("/hostile/viewer.html")));
    QVERIFY(openViewer(QStringLiteral("/s/shilin/app/orders")));
    QList<QPointer<ViewerWindow>> viewers;
    for (auto *v : m_web->viewers())
        viewers.append(v);
    const auto oldFolder = m_profiles->storagePath();
    m_web->reset();
    QVERIFY(m_web->viewers().isEmpty());
    for (const auto &v : viewers)
        QVERIFY(!v);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldFolder), 10000);
}

void tst_Viewers::signOutWhileAViewerWaitsInADialog()
{
    QPointer<ViewerWindow> viewer = openViewer(QStringLiteral("/hostile/viewer.html"));
    QVERIFY(viewer);
    QPointer<QWebEnginePage> page = viewer->page();
    const auto oldFolder = m_profiles->storagePath();
    m_dialogs.whileConfirming = [this] { m_web->reset(); };
    page->runJavaScript(QStringLiteral("window.answer = confirm('要刪除嗎？'); true"));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.confirms.size(), 1, 10000);
    // The sign-out rejected the dialog; the viewer and its page go once it has returned, and
    // the old profile's folder after them.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer, 10000);
    QVERIFY(!page);
    QVERIFY(m_web->viewers().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(oldFolder), 10000);
    QVERIFY(m_profiles->storagePath() != oldFolder);
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_Viewers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Viewers.moc"
