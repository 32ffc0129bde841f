// Viewer windows, blobs, printing, downloads and page dialogs of the workspace, with the real
// Session, QtWebEngine and the reference server over HTTPS.

#include "JsonLiteral.h"
#include "WorkspaceFixture.h"
#include "workspace/BlobReader.h"
#include "workspace/DownloadSaver.h"
#include "workspace/PageDialogs.h"
#include "workspace/ViewerWindow.h"
#include "workspace/WebWorkspaceModule.h"
#include "workspace/WorkspacePopups.h"
#include "workspace/WorkspaceWebView.h"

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

using namespace Qt::StringLiterals;

using namespace brenvox;
using namespace std::chrono_literals;

namespace {

using test::evaluate;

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
    void blobsAboveTheLimitAreDownloaded_data();
    void blobsAboveTheLimitAreDownloaded();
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
    // A real click of the user on the element, in the view that shows the page.
    static void click(QWebEngineView *view, const QString &selector);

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
        DownloadSaverOptions { m_dir->filePath(u"Downloads"_s), &m_alerts, &m_revealer });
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
    WorkspaceServices services = this->services();
    services.badge = nullptr;
    services.downloads = m_downloads.get();
    services.dialogs = &m_dialogs;
    // Without a notification centre, as before the user allows notifications.
    m_notifier.center = false;
    m_web = std::make_unique<WorkspaceController>(services);
    m_web->webView()->resize(1000, 700);
    m_web->start();
    return waitReady();
}

void tst_Viewers::postOpen(const QString &urlExpression)
{
    evaluate(
        m_web->page(),
        u"window.ReactNativeWebView.postMessage(JSON.stringify({type: 'open', url: %1})); true"_s.arg(urlExpression));
}

bool tst_Viewers::waitForLoad(QWebEnginePage *page)
{
    // The viewer's first document is the empty one it starts with: wait for the real one.
    return QTest::qWaitFor(
        [page] {
            const auto state = evaluate(page, u"document.readyState + ' ' + location.href"_s).toString();
            return !page->isLoading() && state.startsWith(u"complete "_s) && !state.endsWith(u"about:blank"_s);
        },
        20000);
}

void tst_Viewers::click(QWebEngineView *view, const QString &selector)
{
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    QTRY_VERIFY(view->focusProxy());
    // A click is only the page's once the renderer knows it is shown at the view's size: on a
    // busy machine that comes a while after the window is exposed.
    const QString shown
        = u"document.visibilityState === 'visible' && innerWidth === %1 && innerHeight === %2"_s.arg(view->width())
              .arg(view->height());
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(view->page(), shown).toBool(), 10000);
    const auto rect
        = evaluate(view->page(),
                   u"(function () { const r = document.querySelector(%1)"
                   ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(
                       jsonLiteral(selector)))
              .toList();
    QCOMPARE(rect.size(), 2);
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(rect.at(0).toInt(), rect.at(1).toInt()));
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
    postOpen(jsonLiteral(m_server->origin() + u"/hostile/viewer.html"_s));
    QTRY_COMPARE(opened.size(), 1);
    auto *viewer = m_web->viewers().first();
    QCOMPARE(titles, QStringList { u"brenvox"_s });
    QCOMPARE(viewer->size(), QSize(1000, 760));
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->tenantOrigin(), m_server->origin());
    // The workspace's profile: its cookies and storage.
    QCOMPARE(viewer->page()->profile(), m_web->page()->profile());
    QTRY_COMPARE_WITH_TIMEOUT(viewer->windowTitle(), u"Viewer test page"_s, 20000);
    // No bridge in a viewer.
    QCOMPARE(evaluate(viewer->page(), u"typeof window.ReactNativeWebView"_s).toString(), u"undefined"_s);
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
    QTest::newRow("other origin") << u"LOCALHOST/hostile/top.html"_s << true;
    QTest::newRow("mail") << u"mailto:someone@example.com"_s << false;
    QTest::newRow("data") << u"data:text/html;base64,PGgxPmhpPC9oMT4="_s << false;
}

void tst_Viewers::otherAddressesGoToTheOpener()
{
    QFETCH(QString, address);
    QFETCH(bool, message);
    address.replace(u"LOCALHOST"_s, m_server->localhostOrigin());
    // The user's click on the page's button, which an address for the desktop needs.
    m_web->page()->userGesture();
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
    // Two buttons of the page that call window.open when clicked.
    const QUrl foreign(m_server->localhostOrigin() + u"/hostile/top.html?from=window-open"_s);
    evaluate(m_web->page(),
             u"for (const [id, url] of [['open-tenant', %1], ['open-foreign', %2]]) {"
             " const b = document.createElement('button'); b.id = id; b.textContent = id;"
             " b.style = 'position:fixed;left:300px;width:150px;height:40px;z-index:99;top:'"
             " + (id === 'open-tenant' ? 200 : 260) + 'px';"
             " b.onclick = () => window.open(url); document.body.appendChild(b); } true"_s.arg(
                 jsonLiteral(m_server->origin() + u"/hostile/viewer.html"_s), jsonLiteral(foreign.toString())));
    // Without a click of the user, window.open opens nothing.
    evaluate(m_web->page(), u"document.getElementById('open-tenant').click(); true"_s);
    QTest::qWait(300);
    QVERIFY(m_web->viewers().isEmpty());

    m_web->webView()->show();
    click(m_web->webView(), u"#open-tenant"_s);
    QTRY_COMPARE(m_web->viewers().size(), 1);
    m_web->webView()->activateWindow();
    click(m_web->webView(), u"#open-foreign"_s);
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { foreign });
    QCOMPARE(m_web->viewers().size(), 1);
    m_web->webView()->hide();
    // The workspace itself stayed where it was.
    QVERIFY(m_web->page()->url().toString().startsWith(m_server->origin() + u"/s/"_s));
}

void tst_Viewers::newWindowLinksInAViewer()
{
    auto *viewer = openViewer(u"/hostile/viewer.html"_s);
    QVERIFY(viewer);
    auto *page = viewer->page();

    // A script's clicks open nothing; the user's do.
    evaluate(page, u"document.getElementById('foreign').click(); true"_s);
    QTest::qWait(300);
    QVERIFY(m_opener.opened.isEmpty());
    click(viewer->view(), u"#mail"_s);
    click(viewer->view(), u"#foreign"_s);
    const QUrl foreign(m_server->secondOrigin() + u"/hostile/top.html?from=viewer"_s);
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { foreign });

    // The tenant's page takes the viewer's place; no second window.
    click(viewer->view(), u"#tenant"_s);
    QTRY_COMPARE(page->url(), QUrl(m_server->origin() + u"/hostile/top.html?from=viewer"_s));
    QCOMPARE(m_web->viewers().size(), 1);
    QCOMPARE(m_opener.opened.size(), 1);
}

void tst_Viewers::formsInAViewer()
{
    auto *viewer = openViewer(u"/hostile/viewer.html"_s);
    QVERIFY(viewer);
    auto *page = viewer->page();

    // GET to another origin: the browser gets it, the viewer stays. The user's click on the
    // form's button stands behind it.
    page->userGesture();
    evaluate(page, u"document.getElementById('get').submit(); true"_s);
    const QUrl get(m_server->secondOrigin() + u"/hostile/viewer.html?q=get"_s);
    QTRY_COMPARE(m_opener.opened, QList<QUrl> { get });
    QTest::qWait(300);
    QCOMPARE(page->url().toString(QUrl::RemoveQuery), m_server->origin() + u"/hostile/viewer.html"_s);

    // POST over https to another origin stays in the viewer.
    QVERIFY(waitForLoad(page));
    evaluate(page, u"document.getElementById('post').submit(); true"_s);
    QTRY_COMPARE_WITH_TIMEOUT(page->url(), QUrl(m_server->secondOrigin() + u"/hostile/viewer.html?form=post"_s), 10000);
    QCOMPARE(m_opener.opened.size(), 1);
}

void tst_Viewers::tenantBlobs()
{
    // A small HTML file: its relative addresses resolve against the tenant origin.
    postOpen(u"URL.createObjectURL(new Blob(['<!doctype html><meta charset=utf-8><title>訂單明細</title>"
             "<a id=rel href=\"/s/shilin/app/orders\">orders</a><p id=text>blob 內容</p>'], {type: 'text/html'}))"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_web->viewers().size(), 1, 10000);
    auto *small = m_web->viewers().first();
    QVERIFY(waitForLoad(small->page()));
    QCOMPARE(evaluate(small->page(), u"document.getElementById('text').textContent"_s).toString(), u"blob 內容"_s);
    QCOMPARE(evaluate(small->page(), u"document.getElementById('rel').href"_s).toString(),
             m_server->origin() + u"/s/shilin/app/orders"_s);
    QTRY_COMPARE(small->windowTitle(), u"訂單明細"_s);

    // A 5 MB PDF is too large for setContent and is served by the private scheme.
    QSignalSpy started(m_downloads.get(), &DownloadSaver::started);
    postOpen(u"URL.createObjectURL((%1)(5 * 1024 * 1024))"_s.arg(QString::fromLatin1(kMakePdf)));
    QTRY_COMPARE_WITH_TIMEOUT(m_web->viewers().size(), 2, 20000);
    auto *large = m_web->viewers().last();

    QSignalSpy loaded(large->page(), &QWebEnginePage::loadFinished);
    QVERIFY(loaded.size() > 0 || loaded.wait(20000));
    QVERIFY(loaded.last().first().toBool());
    QCOMPARE(large->page()->url().scheme(), u"brenvox-content"_s);
    // Registered as secure before the engine started: the content may use what https pages may.
    QCOMPARE(evaluate(large->page(), u"window.isSecureContext"_s).toBool(), true);
    QVERIFY(m_alerts.alerts.isEmpty());
    QCOMPARE(started.size(), 0);
    QCOMPARE(m_web->popups()->blobReader()->pendingCount(), 0);
}

void tst_Viewers::blobsThatOpenNothing()
{
    // Another origin's blob, and a page that forges an answer in its own world: nothing.
    postOpen(jsonLiteral(u"blob:"_s + m_server->localhostOrigin() + u"/6f1c2a3e-0000-4000-8000-000000000000"_s));
    evaluate(m_web->page(), u"typeof window.brenvoxAnswer"_s);
    QCOMPARE(evaluate(m_web->page(), u"typeof window.brenvoxAnswer"_s).toString(), u"undefined"_s);
    QTest::qWait(500);
    QVERIFY(m_web->viewers().isEmpty());
    QVERIFY(m_opener.opened.isEmpty());
    QVERIFY(m_alerts.alerts.isEmpty());

    // A tenant blob that is gone: the page cannot read it.
    postOpen(u"(function () { const u = URL.createObjectURL(new Blob(['x'])); URL.revokeObjectURL(u);"
             " return u; })()"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts.alerts.size(), 1, 10000);
    QCOMPARE(m_alerts.alerts.first(), std::make_pair(u"無法開啟檔案"_s, u"檔案內容無法讀取"_s));
    QVERIFY(m_web->viewers().isEmpty());

    // An answer that arrives after a sign-out belongs to nobody.
    m_alerts = {};
    postOpen(u"URL.createObjectURL(new Blob(['<p>late</p>'], {type: 'text/html'}))"_s);
    m_web->reset();
    QTest::qWait(800);
    QVERIFY(m_web->viewers().isEmpty());
    QVERIFY(m_alerts.alerts.isEmpty());
}

void tst_Viewers::blobsAboveTheLimitAreDownloaded_data()
{
    QTest::addColumn<int>("kilobytes");
    QTest::addColumn<bool>("viewer"); // or a download
    // The limit is 3 MB here (50 MB in the app); pieces are about a megabyte each.
    QTest::newRow("below the limit, in several pieces") << 2900 << true;
    QTest::newRow("empty") << 0 << true;
    QTest::newRow("above the limit") << 3100 << false;
}

void tst_Viewers::blobsAboveTheLimitAreDownloaded()
{
    QFETCH(int, kilobytes);
    QFETCH(bool, viewer);
    auto *reader = m_web->popups()->blobReader();
    reader->setMaxBytes(3000 * 1024);
    QSignalSpy saved(m_downloads.get(), &DownloadSaver::saved);
    // A pattern of sixteen characters, so that a lost or repeated piece shows.
    const auto repeats = kilobytes * 1024 / 16;
    postOpen(u"URL.createObjectURL(new Blob(['0123456789abcdef'.repeat(%1)], {type: 'text/plain'}))"_s.arg(repeats));
    const QByteArray expected = QByteArray("0123456789abcdef").repeated(repeats);
    if (viewer) {
        QTRY_COMPARE_WITH_TIMEOUT(m_web->viewers().size(), 1, 20000);
        auto *page = m_web->viewers().first()->page();
        QVERIFY(waitForLoad(page) || expected.isEmpty());
        const auto check
            = u"document.body ? document.body.innerText === '0123456789abcdef'.repeat(%1) : %2"_s.arg(repeats).arg(
                expected.isEmpty() ? u"true"_s : u"false"_s);
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, check).toBool(), 10000);
        QCOMPARE(saved.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
        QFile file(saved.first().first().toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expected);
        QTest::qWait(300);
        QVERIFY(m_web->viewers().isEmpty());
    }
    QVERIFY(m_alerts.alerts.isEmpty());
    QCOMPARE(reader->pendingCount(), 0);
    reader->setMaxBytes(BlobReader::defaultMaxBytes);
}

void tst_Viewers::printToPdf()
{
    auto *viewer = openViewer(u"/hostile/viewer.html"_s);
    QVERIFY(viewer);
    QSignalSpy printed(viewer, &ViewerWindow::printed);
    evaluate(viewer->page(), u"window.print(); true"_s);
    QTRY_COMPARE(m_dialogs.printRequests, 1);
    // "beforeprint" came first, then the dialog.
    QCOMPARE(evaluate(viewer->page(), u"window.printLog.join()"_s).toString(), u"beforeprint complete"_s);
    const auto pdf = m_dir->filePath(u"printed.pdf"_s);
    m_dialogs.answerPrint(pdf);
    QVERIFY(printed.wait(30000));
    QCOMPARE(printed.first().first().toBool(), true);
    QTRY_COMPARE(evaluate(viewer->page(), u"window.printLog.join()"_s).toString(),
                 u"beforeprint complete,afterprint"_s);

    QProcess text;
    text.start(u"pdftotext"_s, { pdf, u"-"_s });
    QVERIFY2(text.waitForFinished(20000), "pdftotext (poppler-utils) is needed");
    const auto out = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY(out.contains(u"brenvox viewer receipt 4711"_s));
}

void tst_Viewers::printAskedWhileLoading()
{
    postOpen(jsonLiteral(m_server->origin() + u"/hostile/viewer.html?print=early"_s));
    QTRY_COMPARE(m_web->viewers().size(), 1);
    auto *viewer = m_web->viewers().first();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.printRequests, 1, 20000);
    // The dialog waited for the document to load.
    QCOMPARE(evaluate(viewer->page(), u"window.printLog.join()"_s).toString(), u"beforeprint complete"_s);
    QSignalSpy printed(viewer, &ViewerWindow::printed);
    m_dialogs.answerPrint(QString());
    QVERIFY(printed.size() == 1 || printed.wait(5000));
    QCOMPARE(printed.first().first().toBool(), false);
    QTRY_COMPARE(evaluate(viewer->page(), u"window.printLog.join()"_s).toString(),
                 u"beforeprint complete,afterprint"_s);
}

void tst_Viewers::spreadsheetDownloads()
{
    QSignalSpy saved(m_downloads.get(), &DownloadSaver::saved);
    // A type no web view shows becomes a download, in the workspace…
    evaluate(m_web->page(), u"document.getElementById('download-xlsx').click(); true"_s);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
    // …and in a viewer of the workspace's page.
    auto *viewer = openViewer(u"/s/shilin/app/orders"_s);
    QVERIFY(viewer);
    QTRY_VERIFY(evaluate(viewer->page(), u"!!document.getElementById('download-xlsx').href"_s).toBool());
    evaluate(viewer->page(), u"document.getElementById('download-xlsx').click(); true"_s);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);

    const QDir folder(m_dir->filePath(u"Downloads"_s));
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), (QStringList { u"menu (1).xlsx"_s, u"menu.xlsx"_s }));
    QCOMPARE(m_revealer.revealed.size(), 2);
    QVERIFY(m_alerts.alerts.isEmpty());
    // Neither view left its page.
    QVERIFY(m_web->ready());
    QCOMPARE(viewer->page()->url(), QUrl(m_server->origin() + u"/s/shilin/app/orders"_s));
}

void tst_Viewers::pageDialogs()
{
    auto *page = m_web->page();
    m_dialogs.confirmAnswer = false;
    QCOMPARE(evaluate(page, u"confirm('確定要刪除嗎？')"_s).toBool(), false);
    QCOMPARE(m_dialogs.confirms, QStringList { u"確定要刪除嗎？"_s });
    evaluate(page, u"alert('已儲存'); true"_s);
    QCOMPARE(m_dialogs.alerts, QStringList { u"已儲存"_s });
    // A text prompt is refused without a dialog.
    QCOMPARE(evaluate(page, u"String(prompt('名稱？', 'x'))"_s).toString(), u"null"_s);

    auto *viewer = openViewer(u"/hostile/viewer.html"_s);
    QVERIFY(viewer);
    m_dialogs.confirmAnswer = true;
    QCOMPARE(evaluate(viewer->page(), u"confirm('列印？')"_s).toBool(), true);
    QCOMPARE(m_dialogs.confirms.size(), 2);
}

void tst_Viewers::cancelledFileChooserLeavesTheInputEmpty()
{
    auto *viewer = openViewer(u"/hostile/viewer.html"_s);
    QVERIFY(viewer);
    auto *view = viewer->view();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QTRY_VERIFY(view->focusProxy());
    const auto shown = u"document.visibilityState === 'visible' && innerWidth === %1"_s.arg(view->width());
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(viewer->page(), shown).toBool(), 10000);
    m_dialogs.filesAnswer = std::nullopt;
    // The input is a user's click away from its chooser.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(170, 430));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.chooserOptions.size(), 1, 10000);
    QVERIFY(m_dialogs.chooserOptions.first().multiple);
    QVERIFY(!m_dialogs.chooserOptions.first().directories);
    QCOMPARE(evaluate(viewer->page(), u"document.getElementById('file').files.length"_s).toInt(), 0);
}

void tst_Viewers::signOutClosesEveryViewer()
{
    QVERIFY(openViewer(u"/hostile/viewer.html"_s));
    QVERIFY(openViewer(u"/s/shilin/app/orders"_s));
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
    QPointer<ViewerWindow> viewer = openViewer(u"/hostile/viewer.html"_s);
    QVERIFY(viewer);
    QPointer<QWebEnginePage> page = viewer->page();
    const auto oldFolder = m_profiles->storagePath();
    m_dialogs.whileConfirming = [this] {
        m_web->reset();
    };
    page->runJavaScript(u"window.answer = confirm('要刪除嗎？'); true"_s);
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
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // As in the app: the schemes are registered when the workspace module loads, after the
    // application object and before the first profile.
    WebWorkspaceModule().registerUrlSchemes();
    tst_Viewers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Viewers.moc"
