// The entry of the workspace module that the app loads at run time.
#include "workspace/WebWorkspaceModule.h"

#include <QObject>

namespace brenvox {

class WorkspacePlugin : public QObject, public WebWorkspaceModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BrenvoxWorkspaceModule_iid)
    Q_INTERFACES(brenvox::WorkspaceModule)
};

} // namespace brenvox

#include "WorkspacePlugin.moc"
