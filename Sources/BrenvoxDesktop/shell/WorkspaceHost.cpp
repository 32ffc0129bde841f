/*
 * Stands in for the module's workspace until something needs it. Questions about state are
 * answered by the made workspace, or by defaults while none exists. Commands that need the page
 * call ensureParts, which loads the module through the source, makes the parts, forwards the inner
 * workspace's signals and applies a zoom or reset that waited. A failed load is kept in
 * m_loadError, so later calls fail at once and the overlay shows the error; reloadWorkspace clears
 * it for another try. hold and release make start() wait until released.
 */
#include "shell/WorkspaceHost.h"

#include "session/Session.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace brenvox {
namespace {

// Shows warnings and above unless configured otherwise; the loader logs under the same category
// name.
Q_LOGGING_CATEGORY(lcHost, "brenvox.workspace.module", QtWarningMsg)

// Stands for the find bar while there is no page to search.
class InertFindPanel : public FindPanel
{
public:
    explicit InertFindPanel(QWidget *host)
        : FindPanel(host)
    {
        // Hidden from the start, and its open() does nothing, so it never shows over the error
        // overlay.
        hide();
    }
    void open() override { }
    void close() override { }
    void setTop(int) override { }
};

} // namespace

const char *const WorkspaceHost::loadFailedText = "無法載入工作區元件。";

WorkspaceHost::WorkspaceHost(ModuleSource source, WorkspaceModuleOptions options, QObject *parent)
    : Workspace(parent)
    , m_source(std::move(source))
    , m_options(std::move(options))
{
}

WorkspaceHost::~WorkspaceHost()
{
    // Destroys the module's workspace in the destructor body, while this host is still a whole
    // object, before its remaining members and the Workspace base go.
    m_parts.reset();
}

bool WorkspaceHost::loadModule()
{
    // Loaded at most once: a module already there, or an error already kept, answers at once until
    // reloadWorkspace clears the error.
    if (m_module)
        return true;
    if (m_loadError)
        return false;
    QString error;
    // With no source the load fails with an empty error text; m_loadError then holds an empty
    // string, which still counts as a failure.
    m_module = m_source ? m_source(&error) : nullptr;
    if (!m_module) {
        m_loadError = error;
        qCWarning(lcHost).noquote() << "cannot load the workspace module:" << error;
        // overlay() now falls back to the kept error, so the overlay switches to the load-failed
        // text.
        Q_EMIT overlayChanged(overlay());
        return false;
    }
    return true;
}

WorkspaceParts *WorkspaceHost::ensureParts()
{
    if (m_parts)
        return m_parts.get();
    if (!loadModule())
        return nullptr;
    m_parts = m_module->create(m_options);
    Workspace *workspace = made();
    // Signals are forwarded before the zoom and reset below, so changes those cause reach this
    // host's listeners.
    follow(workspace);
    // A zoom set before the workspace existed is applied now.
    if (m_zoomFactor)
        workspace->setZoomFactor(*m_zoomFactor);
    // The website data left by whoever used the profile before goes before anything loads.
    if (std::exchange(m_resetPending, false))
        workspace->reset();
    Q_EMIT partsCreated(m_parts.get());
    // A view made during create() came before follow() connected viewCreated, so it is announced
    // here.
    if (workspace->hasView())
        Q_EMIT viewCreated();
    return m_parts.get();
}

void WorkspaceHost::follow(Workspace *workspace)
{
    connect(workspace, &Workspace::readyChanged, this, &Workspace::readyChanged);
    connect(workspace, &Workspace::overlayChanged, this, &Workspace::overlayChanged);
    connect(workspace, &Workspace::retryAtChanged, this, &Workspace::retryAtChanged);
    connect(workspace, &Workspace::sheetChanged, this, &Workspace::sheetChanged);
    connect(workspace, &Workspace::badgeCountChanged, this, &Workspace::badgeCountChanged);
    connect(workspace, &Workspace::navItemsChanged, this, &Workspace::navItemsChanged);
    connect(workspace, &Workspace::viewCreated, this, &Workspace::viewCreated);
    connect(workspace, &Workspace::urlChanged, this, &Workspace::urlChanged);
    connect(workspace, &Workspace::windowZoomRequested, this, &Workspace::windowZoomRequested);
}

void WorkspaceHost::release()
{
    m_held = false;
    // Carries out the start that was asked for while held; clearing the flag first means a later
    // release does not start again.
    if (std::exchange(m_startPending, false))
        start();
}

bool WorkspaceHost::ready() const
{
    // Nothing made means not ready.
    return made() && made()->ready();
}

Overlay WorkspaceHost::overlay() const
{
    if (Workspace *workspace = made())
        return workspace->overlay();
    // With nothing made, the load error's text is shown, if there is one.
    if (m_loadError)
        return Overlay::error(QString::fromUtf8(loadFailedText));
    return Overlay::none();
}

std::optional<QDateTime> WorkspaceHost::retryAt() const
{
    return made() ? made()->retryAt() : std::nullopt;
}

std::optional<Sheet> WorkspaceHost::sheet() const
{
    // While nothing is made, the sheet kept for the load-error case is reported.
    return made() ? made()->sheet() : m_sheet;
}

void WorkspaceHost::setSheet(std::optional<Sheet> sheet)
{
    // Closing a sheet never makes the workspace; it only clears a kept sheet and signals if one
    // was there.
    if (!sheet && !made()) {
        if (std::exchange(m_sheet, std::nullopt))
            Q_EMIT sheetChanged();
        return;
    }
    if (ensureParts()) {
        made()->setSheet(sheet);
        return;
    }
    // Without the module the settings (and their sign-out) still open over the error.
    Session *session = m_options.services.session;
    // Kept only while signed in and only when it changed; for example, opening settings with the
    // module missing sets m_sheet and emits sheetChanged once.
    if (session && session->phase().is(SessionPhase::Kind::signedIn) && m_sheet != sheet) {
        m_sheet = sheet;
        Q_EMIT sheetChanged();
    }
}

int WorkspaceHost::badgeCount() const
{
    return made() ? made()->badgeCount() : 0;
}

QList<NavEntry> WorkspaceHost::navItems() const
{
    return made() ? made()->navItems() : QList<NavEntry>();
}

QWidget *WorkspaceHost::widget() const
{
    // The interface makes widget() const, but making the workspace changes this host, hence the
    // const_cast.
    return const_cast<WorkspaceHost *>(this)->ensureParts() ? made()->widget() : nullptr;
}

void WorkspaceHost::prepareView()
{
    if (ensureParts())
        made()->prepareView();
}

bool WorkspaceHost::hasView() const
{
    return made() && made()->hasView();
}

FindPanel *WorkspaceHost::createFindBar(QWidget *host) const
{
    if (const_cast<WorkspaceHost *>(this)->ensureParts())
        return made()->createFindBar(host);
    // Without the module the caller still gets a find bar, one that never opens.
    return new InertFindPanel(host);
}

void WorkspaceHost::start()
{
    if (m_held) {
        // Remembered, and carried out by release().
        m_startPending = true;
        return;
    }
    if (ensureParts())
        made()->start();
}

void WorkspaceHost::reset()
{
    // A start that waited is dropped along with the old state.
    m_startPending = false;
    if (std::exchange(m_sheet, std::nullopt))
        Q_EMIT sheetChanged();
    if (Workspace *workspace = made())
        workspace->reset();
    else
        m_resetPending = true;
}

void WorkspaceHost::reloadWorkspace()
{
    if (!made() && m_loadError) {
        // Another try: the module may be back (an update that was under way, say).
        m_loadError.reset();
        if (!ensureParts())
            return;
        // The overlay moves from the load error to the new workspace's own state.
        Q_EMIT overlayChanged(overlay());
        made()->start();
        return;
    }
    if (ensureParts())
        made()->reloadWorkspace();
}

QCoro::Task<> WorkspaceHost::switchStore(qint64 storeId, std::optional<QString> returnPath)
{
    // Returns without switching when the module cannot be loaded.
    QPointer<Workspace> workspace = ensureParts() ? made() : nullptr;
    if (!workspace)
        co_return;
    co_await workspace->switchStore(storeId, std::move(returnPath));
}

void WorkspaceHost::openTarget(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId)
{
    if (ensureParts())
        made()->openTarget(storeId, path, notificationId);
}

void WorkspaceHost::navigate(const QString &path)
{
    if (ensureParts())
        made()->navigate(path);
}

void WorkspaceHost::openPalette()
{
    if (ensureParts())
        made()->openPalette();
}

void WorkspaceHost::sendWindowState()
{
    // Only a workspace that exists gets the window state; none is made for it.
    if (Workspace *workspace = made())
        workspace->sendWindowState();
}

void WorkspaceHost::goBack()
{
    if (Workspace *workspace = made())
        workspace->goBack();
}

void WorkspaceHost::goForward()
{
    if (Workspace *workspace = made())
        workspace->goForward();
}

bool WorkspaceHost::canGoBack() const
{
    return made() && made()->canGoBack();
}

bool WorkspaceHost::canGoForward() const
{
    return made() && made()->canGoForward();
}

void WorkspaceHost::setZoomFactor(double factor)
{
    // Kept, so ensureParts can apply it to a workspace made later.
    m_zoomFactor = factor;
    if (Workspace *workspace = made())
        workspace->setZoomFactor(factor);
}

std::optional<QString> WorkspaceHost::currentLink() const
{
    return made() ? made()->currentLink() : std::nullopt;
}

} // namespace brenvox
