#pragma once

#include <QString>
#include <functional>

class QObject;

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
    // Maps the module and its libraries on a thread of its own, once: the dynamic linker's work,
    // most of a load, then runs beside the main thread's first paint and the sign-in's requests.
    // Nothing of the module is made there. `then` runs on `context`'s thread when it is done.
    static void preload(QObject *context = nullptr, std::function<void()> then = {});
    // The module with its URL schemes registered; null with `error` set when the file is
    // missing or does not load. Waits for a preload under way.
    static WorkspaceModule *load(QString *error);
};

} // namespace brenvox
