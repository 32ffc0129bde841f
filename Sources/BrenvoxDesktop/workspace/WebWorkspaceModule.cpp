/*
 * Builds the workspace on the web engine: WebWorkspaceParts owns the profiles, a file revealer and
 * a download saver, and hands the controller a copy of the caller's services pointing at them. The
 * members are built in declaration order, so each one a later member uses already exists; the
 * controller comes last and goes first. editWebView turns a PageEdit into the matching engine
 * action.
 */
#include "workspace/WebWorkspaceModule.h"

#include "workspace/DownloadSaver.h"
#include "workspace/WebProfiles.h"
#include "workspace/WorkspaceController.h"

#include <QWebEnginePage>
#include <QWebEngineView>

namespace brenvox {
namespace {

class WebWorkspaceParts : public WorkspaceParts
{
public:
    // m_revealer is declared before m_downloads, so its address points at a constructed object
    // here.
    explicit WebWorkspaceParts(const WorkspaceModuleOptions &options)
        : m_profiles(options.profiles)
        , m_downloads(DownloadSaverOptions {
              {}, options.services.alerts, &m_revealer, options.services.badge, options.notifier })
    {
        // The caller's profiles and download entries are replaced by the members owned here.
        WorkspaceServices services = options.services;
        services.profiles = &m_profiles;
        services.downloads = &m_downloads;
        m_workspace = std::make_unique<WorkspaceController>(services, options.timing);
    }

    ~WebWorkspaceParts() override
    {
        // The controller's views and pages go before the profiles they use.
        m_workspace.reset();
    }

    Workspace *workspace() const override { return m_workspace.get(); }
    DownloadList *downloads() const override { return const_cast<DownloadSaver *>(&m_downloads); }
    WebProfiles *profiles() const override { return const_cast<WebProfiles *>(&m_profiles); }

private:
    WebProfiles m_profiles;
    DesktopFileRevealer m_revealer;
    DownloadSaver m_downloads;
    std::unique_ptr<WorkspaceController> m_workspace;
};

} // namespace

void WebWorkspaceModule::registerUrlSchemes()
{
    registerWebUrlSchemes();
}

std::unique_ptr<WorkspaceParts> WebWorkspaceModule::create(const WorkspaceModuleOptions &options)
{
    return std::make_unique<WebWorkspaceParts>(options);
}

bool WebWorkspaceModule::editWebView(QWidget *widget, PageEdit edit)
{
    auto *view = qobject_cast<QWebEngineView *>(widget);
    if (!view)
        return false;
    // Indexed by int(edit), so this order must match PageEdit: an edit whose value is 3 triggers
    // Copy.
    static constexpr QWebEnginePage::WebAction actions[]
        = { QWebEnginePage::Undo, QWebEnginePage::Redo,  QWebEnginePage::Cut,
            QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll };
    view->page()->triggerAction(actions[int(edit)]);
    return true;
}

} // namespace brenvox
