#pragma once

#include "workspace/WorkspaceModule.h"

namespace brenvox {

// The workspace on the web engine. The app reaches it through the plugin of the workspace module;
// tests link it directly.
class WebWorkspaceModule : public WorkspaceModule
{
public:
    void registerUrlSchemes() override;
    std::unique_ptr<WorkspaceParts> create(const WorkspaceModuleOptions &options) override;
    bool editWebView(QWidget *widget, PageEdit edit) override;
};

} // namespace brenvox
