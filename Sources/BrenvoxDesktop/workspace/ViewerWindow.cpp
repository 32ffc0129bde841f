#include "workspace/ViewerWindow.h"

#include "LoadPolicy.h"
#include "platform/SystemOpener.h"
#include "screens/PlainText.h"
#include "screens/ScreenTheme.h"
#include "workspace/FindBar.h"
#include "workspace/PageDialogs.h"
#include "workspace/UserContentController.h"
#include "workspace/ViewerContentScheme.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPrinter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace detail {

// Decides what acceptNavigationRequest cannot: the engine does not say whether a form is sent
// by POST or GET. A form sent by GET from the main frame to an address the viewer may not show
// goes to the desktop instead; a POST form may go anywhere over https.
class FormMethodGuard : public QWebEngineUrlRequestInterceptor
{
public:
    FormMethodGuard(QString tenantOrigin, std::function<void(const QUrl &)> toDesktop)
        : m_tenantOrigin(std::move(tenantOrigin))
        , m_toDesktop(std::move(toDesktop))
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            || info.navigationType() != QWebEngineUrlRequestInfo::NavigationTypeFormSubmitted
            || info.requestMethod().toUpper() == "POST")
            return;
        const auto url = info.requestUrl();
        if (loadDecision(url.toString(QUrl::FullyEncoded), true, m_tenantOrigin) == LoadDecision::allow)
            return;
        // Sent to the desktop; the viewer cancels the redirect and stays on its page (a blocked
        // request would leave an error page in its place).
        m_toDesktop(url);
        info.redirect(QUrl(QString::fromLatin1(kViewerContentScheme) + u"://sent-to-desktop/"_s));
    }

private:
    QString m_tenantOrigin;
    std::function<void(const QUrl &)> m_toDesktop;
};

} // namespace detail

namespace {

const auto kTitle = u"brenvox"_s;
const auto kPrintHandler = u"brenvoxPrint"_s;

// Replaces the page's print function: raise "beforeprint", then ask the shell to print, at once
// when the document has loaded, otherwise once it has.
const auto kPrintShim
    = u"window.print=function(){var go=function(){window.dispatchEvent(new Event('beforeprint'));window.webkit.messageHandlers.brenvoxPrint.postMessage('')};if(document.readyState==='complete'){go()}else{window.addEventListener('load',go,{once:true})}};"_s;

const auto kAfterPrint = u"window.dispatchEvent(new Event('afterprint'))"_s;

// Printing the page makes the engine raise its own (trusted) "beforeprint" and "afterprint"
// while the printer works; the page hears only ours, once each, around the dialog. Registered
// before any script of the page, so it runs before the page's own listeners.
const auto kQuietEngineEvents
    = u"(function(){var quiet=function(e){if(e.isTrusted){e.stopImmediatePropagation()}};window.addEventListener('beforeprint',quiet,true);window.addEventListener('afterprint',quiet,true)})();"_s;

QString withCharset(const QString &mimeType)
{
    const auto type = mimeType.isEmpty() ? u"application/octet-stream"_s : mimeType;
    if (type.startsWith(u"text/"_s) && !type.contains(u"charset"_s, Qt::CaseInsensitive))
        return type + u";charset=utf-8"_s;
    return type;
}

} // namespace

bool ViewerWindow::fitsSetContent(qsizetype bytes, const QString &mimeType)
{
    // "data:" + type + ";base64," + four characters for every three bytes.
    const qsizetype encoded = 4 * ((bytes + 2) / 3);
    return encoded + withCharset(mimeType).size() + 16 < kSetContentLimit;
}

ViewerWindow::ViewerWindow(const ViewerContent &content, const QString &tenantOrigin, ViewerServices services)
    : QWidget(nullptr)
    , m_tenantOrigin(tenantOrigin)
    , m_services(std::move(services))
    , m_content(std::make_unique<UserContentController>())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kTitle);
    resize(theme::viewerWindowSize);

    m_content->addUserScript(UserScript { kQuietEngineEvents, ScriptInjectionTime::documentStart, true });
    m_content->addUserScript(UserScript { kPrintShim, ScriptInjectionTime::documentStart, true });
    QPointer<ViewerWindow> self(this);
    m_content->addScriptMessageHandler(std::make_shared<ScriptRelay>([self](const ScriptMessage &) {
                                           if (self)
                                               self->printPage();
                                       }),
                                       kPrintHandler);

    m_formGuard = std::make_unique<detail::FormMethodGuard>(m_tenantOrigin, [self](const QUrl &url) {
        if (self && self->m_page)
            self->m_page->leave(url, OpenKind::external, [self, url] {
                if (self)
                    self->openWithSystem(url);
            });
    });

    m_view = new QWebEngineView(this);
    m_page = new WorkspacePage(m_services.profile, m_content.get(), this);
    m_page->setDelegate(this);
    m_page->setTrustedCertificates(m_services.trustedCertificates);
    m_page->setDialogPresenter(m_services.dialogs);
    m_page->setUrlRequestInterceptor(m_formGuard.get());
    // The engine's PDF viewer is its only plugin; without it a PDF would become a download.
    m_page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    m_view->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadFinished, this, &ViewerWindow::onLoadFinished);
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString &, bool success) { printFinished(success); });
    connect(m_view, &QWebEngineView::printFinished, this, &ViewerWindow::printFinished);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_findBar = new FindBar(m_view, this);
    auto *find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, m_findBar, &FindBar::open);
    addAction(find);
    // The window's own keys; closing, quitting and settings come from the application's menu,
    // which follows the window in front.
    auto *print = new QAction(this);
    print->setShortcut(QKeySequence::Print);
    connect(print, &QAction::triggered, this, &ViewerWindow::printPage);
    addAction(print);

    if (auto *screen = QGuiApplication::primaryScreen()) {
        auto frame = QRect(QPoint(0, 0), theme::viewerWindowSize);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();

    load(content);
}

ViewerWindow::~ViewerWindow()
{
    m_closed = true;
    // The view, then its page, both before the content controller and the interceptor they use.
    delete m_view.data();
    if (m_page) {
        m_page->setDelegate(nullptr);
        delete m_page.data();
    }
}

QWebEngineView *ViewerWindow::view() const
{
    return m_view;
}

void ViewerWindow::load(const ViewerContent &content)
{
    if (const auto *url = std::get_if<QUrl>(&content)) {
        m_page->load(*url);
        return;
    }
    const auto &data = std::get<ViewerData>(content);
    if (fitsSetContent(data.bytes.size(), data.mimeType)) {
        m_page->setContent(data.bytes, withCharset(data.mimeType), data.baseUrl.value_or(QUrl(u"about:blank"_s)));
        return;
    }
    m_largeContent
        = std::make_unique<ViewerContentRegistration>(m_services.profile, data.bytes, withCharset(data.mimeType));
    m_page->load(m_largeContent->url());
}

void ViewerWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closed) {
        m_closed = true;
        m_content->removeScriptMessageHandler(kPrintHandler);
        Q_EMIT closing(this);
    }
    QWidget::closeEvent(event);
}

void ViewerWindow::setZoomFactor(qreal factor)
{
    m_zoom = factor;
    if (m_page)
        m_page->setZoomFactor(factor);
}

void ViewerWindow::onLoadFinished(bool ok)
{
    Q_UNUSED(ok);
    // A new document may start at 100 %.
    if (m_page && !qFuzzyCompare(m_zoom, 1.0))
        m_page->setZoomFactor(m_zoom);
    const auto title = m_page ? m_page->title() : QString();
    if (!title.isEmpty())
        setWindowTitle(plainWindowTitle(title));
}

bool ViewerWindow::acceptNavigation(WorkspacePage *page, const QUrl &url, QWebEnginePage::NavigationType type,
                                    bool isMainFrame)
{
    if (page != m_page || url.isEmpty())
        return false;
    // Its own large content; nothing else of that scheme.
    if (isViewerContentUrl(url)) {
        return m_largeContent && url == m_largeContent->url();
    }
    // A form over https may leave the tenant origin when it is sent by POST; the form guard
    // sends a GET one to the desktop before it loads.
    if (type == QWebEnginePage::NavigationTypeFormSubmitted && url.scheme().toLower() == u"https"_s)
        return true;
    switch (loadDecision(url.toString(QUrl::FullyEncoded), isMainFrame, m_tenantOrigin)) {
    case LoadDecision::allow:
        return true;
    case LoadDecision::browser:
    case LoadDecision::system:
        // A viewer has no sign-in of its own to land elsewhere: every way out needs a click.
        m_page->leave(url, OpenKind::external, [this, url] { openWithSystem(url); });
        return false;
    case LoadDecision::handoffFailed:
    case LoadDecision::block:
        return false;
    }
    return false;
}

void ViewerWindow::newWindowRequested(WorkspacePage *page, const QUrl &url)
{
    if (page != m_page)
        return;
    if (url.isEmpty())
        return;
    if (originOf(url.toString(QUrl::FullyEncoded)) == m_tenantOrigin) {
        // A page of the tenant takes this viewer's place instead of a window of its own.
        QTimer::singleShot(0, this, [this, url] {
            if (m_page)
                m_page->load(url);
        });
        return;
    }
    if (url.scheme().toLower().startsWith(u"http"_s))
        openWithSystem(url);
}

void ViewerWindow::openWithSystem(const QUrl &url)
{
    if (!m_services.opener)
        return;
    // Never from inside the engine's callbacks.
    QTimer::singleShot(0, this, [this, url] { m_services.opener->open(url); });
}

void ViewerWindow::printPage()
{
    // After the message handler has returned; one print at a time.
    QTimer::singleShot(0, this, [this] {
        if (m_printing || m_closed || !m_view)
            return;
        m_printing = true;
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        auto *dialogs = m_services.dialogs ? m_services.dialogs : &WidgetPageDialogs::shared();
        QPointer<ViewerWindow> self(this);
        dialogs->choosePrinter(this, m_printer.get(), [self](bool accepted) {
            if (self)
                self->printAnswered(accepted);
        });
    });
}

void ViewerWindow::printAnswered(bool accepted)
{
    if (!accepted || !m_view) {
        afterPrint(false);
        return;
    }
    // "Print to file" as PDF: the engine writes the PDF itself, with its text, where a printer
    // would only get pictures of the pages.
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty()) {
        m_page->printToPdf(m_printer->outputFileName(), m_printer->pageLayout(), m_printer->pageRanges());
        return;
    }
    m_view->print(m_printer.get());
}

void ViewerWindow::printFinished(bool success)
{
    if (m_printing)
        afterPrint(success);
}

void ViewerWindow::afterPrint(bool printed)
{
    m_printing = false;
    m_printer.reset();
    if (m_page)
        m_page->runJavaScript(kAfterPrint);
    Q_EMIT this->printed(printed);
}

} // namespace brenvox
