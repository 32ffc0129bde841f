#pragma once

#include <QString>

class QWidget;

namespace brenvox {

class WorkspaceModule;

// Finds the workspace module by a path relative to the executable's folder, the same in the
// build tree and installed, and loads it once per process.
class WorkspaceModuleLoader
{
public:
    // From the executable's folder, the same in the build tree and installed.
    static QString relativePath();
    static QString path();
    // The small library that makes a window ready for the web view before the module loads
    // (MainWindow::prepareForWebContent), beside the module.
    static QString webContentProbeRelativePath();
    static QString webContentProbePath();
    // A web content probe under `parent`, made by the probe's library; null, with a warning, when
    // the library is missing.
    static QWidget *createWebContentProbe(QWidget *parent, const QString &library = webContentProbePath());
    // The module with its URL schemes registered; null with `error` set when the file is
    // missing or does not load.
    static WorkspaceModule *load(QString *error);
};

} // namespace brenvox
