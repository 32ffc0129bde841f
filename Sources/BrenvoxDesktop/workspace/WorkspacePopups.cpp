#include "workspace/WorkspacePopups.h"

#include "LoadPolicy.h"
#include "platform/SystemOpener.h"
#include "platform/WorkspaceNotifier.h"
#include "workspace/BlobReader.h"

#include <QDialog>
#include <QTimer>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {
const auto kCannotOpenFile = u"無法開啟檔案"_s;
const auto kUnreadable = u"檔案內容無法讀取"_s;
} // namespace

WorkspacePopups::WorkspacePopups(PopupServices services, UserContentController *content, StateProvider state,
                                 QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_state(std::move(state))
    , m_blobs(new BlobReader(content, this))
{
}

WorkspacePopups::~WorkspacePopups()
{
    closeAll();
}

QList<ViewerWindow *> WorkspacePopups::viewers() const
{
    QList<ViewerWindow *> out;
    for (const auto &v : m_viewers)
        if (v)
            out.append(v.data());
    return out;
}

void WorkspacePopups::open(WorkspacePage *workspacePage, const QString &address, bool admitted)
{
    const auto state = m_state();
    if (!state.tenantOrigin || !workspacePage)
        return;
    const auto admit = [workspacePage, admitted](OpenKind kind) {
        return admitted || workspacePage->admit(kind);
    };
    if (address.startsWith(u"blob:"_s, Qt::CaseInsensitive)) {
        if (blobOrigin(address) == state.tenantOrigin && admit(OpenKind::viewer))
            openBlob(workspacePage, address, *state.tenantOrigin, state.generation);
        return;
    }
    // Our own links would come back to us through the system as deep links.
    if (isOwnScheme(address))
        return;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return;
    if (originOf(address) == state.tenantOrigin) {
        if (admit(OpenKind::viewer))
            showViewer(url, workspacePage->profile(), *state.tenantOrigin);
        return;
    }
    // Another origin, or an address without one (mail, telephone, "data:"): the desktop decides,
    // within the opener's own list of schemes.
    if (admit(OpenKind::external))
        openWithSystem(url);
}

ViewerWindow *WorkspacePopups::showViewer(const ViewerContent &content, QWebEngineProfile *profile,
                                          const QString &tenantOrigin)
{
    auto *viewer = new ViewerWindow(
        content, tenantOrigin,
        ViewerServices { profile, m_services.opener, m_services.dialogs, m_services.trustedCertificates });
    connect(viewer, &ViewerWindow::closing, this, [this](ViewerWindow *closed) {
        m_viewers.removeIf([closed](const auto &v) { return !v || v == closed; });
    });
    m_viewers.append(viewer);
    Q_EMIT viewerOpened(viewer);
    return viewer;
}

QList<QWebEnginePage *> WorkspacePopups::closeAll()
{
    QList<QWebEnginePage *> busy;
    const auto open = viewers();
    m_viewers.clear();
    for (auto *viewer : open) {
        viewer->disconnect(this);
        auto *page = viewer->page();
        if (page && page->inDialog()) {
            // Its page is inside the dialog's own event loop: deleting it now would pull the
            // page out from under that call.
            QPointer<ViewerWindow> guard(viewer);
            connect(
                page, &WorkspacePage::dialogReturned, viewer, [guard] { delete guard.data(); }, Qt::QueuedConnection);
            viewer->setAttribute(Qt::WA_DeleteOnClose, false);
            viewer->close();
            const auto dialogs = viewer->findChildren<QDialog *>();
            for (auto *dialog : dialogs)
                dialog->reject();
            busy.append(page);
            continue;
        }
        // At once rather than later: the profile the viewer uses may be about to go.
        viewer->close();
        delete viewer;
    }
    return busy;
}

void WorkspacePopups::openBlob(QWebEnginePage *workspacePage, const QString &address, const QString &tenantOrigin,
                               qint64 started)
{
    QPointer<WorkspacePopups> self(this);
    QPointer<QWebEnginePage> page(workspacePage);
    m_blobs->read(workspacePage, address, [self, page, tenantOrigin, started](const BlobAnswer &answer) {
        if (!self)
            return;
        // Too large for a window: the page saves it as a download instead.
        if (answer.tooLarge)
            return;
        if (!answer.bytes) {
            self->blobFailed(started);
            return;
        }
        // A sign-out, a reset or another tenant since the question: the answer belongs to nobody.
        const auto state = self->m_state();
        if (state.generation != started || !state.signedIn || state.tenantOrigin != tenantOrigin || !page)
            return;
        self->showViewer(ViewerData { *answer.bytes, answer.mimeType, QUrl(tenantOrigin + u'/') }, page->profile(),
                         tenantOrigin);
    });
}

void WorkspacePopups::blobFailed(qint64 started)
{
    const auto state = m_state();
    if (state.generation != started || !state.signedIn)
        return;
    // The page's own error text is the engine's English; the user gets one sentence of ours.
    if (m_services.alerts)
        m_services.alerts->showAlert(kCannotOpenFile, kUnreadable);
}

void WorkspacePopups::openWithSystem(const QUrl &url)
{
    if (!m_services.opener)
        return;
    QTimer::singleShot(0, this, [this, url] { m_services.opener->open(url); });
}

} // namespace brenvox
