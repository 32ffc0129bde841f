// The entry of the workspace module that the app loads at run time.
#include "workspace/QuickGraphicsApi.h"
#include "workspace/WebWorkspaceModule.h"

#include <QObject>

namespace brenvox {

class WorkspacePlugin : public QObject, public WebWorkspaceModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BrenvoxWorkspaceModule_iid)
    Q_INTERFACES(brenvox::WorkspaceModule)

public:
    // Made when the app loads the module, before its first web view.
    WorkspacePlugin() { chooseWebEngineGraphicsApi(); }
};

} // namespace brenvox

#include "WorkspacePlugin.moc"
