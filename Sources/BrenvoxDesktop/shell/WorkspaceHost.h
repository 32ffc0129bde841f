#pragma once

#include "workspace/Workspace.h"
#include "workspace/WorkspaceModule.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace brenvox {

// The workspace as the shell holds it from launch: it stands in for the module's workspace and
// makes that workspace (loading the module, the web engine with it) only when something needs it,
// then hands everything on. A module that cannot be loaded leaves the workspace on an error
// overlay, never a crash.
class WorkspaceHost : public Workspace
{
    Q_OBJECT

public:
    // Gives the module (loaded and with its URL schemes registered), or null and why not.
    using ModuleSource = std::function<WorkspaceModule *(QString *error)>;

    WorkspaceHost(ModuleSource source, WorkspaceModuleOptions options, QObject *parent = nullptr);
    ~WorkspaceHost() override;

    // Loads the module without making anything of it yet (no web engine starts): during idle time,
    // so that a sign-in finds it there. False when it cannot be loaded.
    bool loadModule();
    // The module's workspace, made now if need be; null when the module cannot be loaded.
    WorkspaceParts *ensureParts();
    WorkspaceParts *parts() const { return m_parts.get(); }
    WorkspaceModule *module() const { return m_module; }
    // The error overlay's text when the module could not be loaded.
    static const char *const loadFailedText;

    // While held, start() waits (the engine starts after the first paint); release() carries
    // out a start that waited.
    void hold() { m_held = true; }
    void release();
    bool held() const { return m_held; }

    // Workspace: what is asked of it answers without making it.
    bool ready() const override;
    Overlay overlay() const override;
    std::optional<QDateTime> retryAt() const override;
    std::optional<Sheet> sheet() const override;
    int badgeCount() const override;
    QList<NavEntry> navItems() const override;
    bool hasView() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    std::optional<QString> currentLink() const override;
    // Kept for the workspace once it is made.
    void setZoomFactor(double factor) override;
    void reset() override;
    // Made to wait (start) or done only on a workspace that exists.
    void start() override;
    void sendWindowState() override;
    void goBack() override;
    void goForward() override;
    // These need the workspace, and make it.
    QWidget *widget() const override;
    void prepareView() override;
    FindPanel *createFindBar(QWidget *host) const override;
    void setSheet(std::optional<Sheet> sheet) override;
    void reloadWorkspace() override;
    QCoro::Task<> switchStore(qint64 storeId, std::optional<QString> returnPath) override;
    void openTarget(std::optional<qint64> storeId, const QString &path, std::optional<qint64> notificationId) override;
    void navigate(const QString &path) override;
    void openPalette() override;

Q_SIGNALS:
    // The module's workspace exists from now on.
    void partsCreated(brenvox::WorkspaceParts *parts);

private:
    Workspace *made() const { return m_parts ? m_parts->workspace() : nullptr; }
    void follow(Workspace *workspace);

    ModuleSource m_source;
    WorkspaceModuleOptions m_options;
    WorkspaceModule *m_module = nullptr;
    std::unique_ptr<WorkspaceParts> m_parts;
    std::optional<QString> m_loadError;
    bool m_held = false;
    bool m_startPending = false;
    bool m_resetPending = false;
    std::optional<double> m_zoomFactor;
    // The sheet while the module cannot be loaded.
    std::optional<Sheet> m_sheet;
};

} // namespace brenvox
