#pragma once

#include "workspace/Workspace.h"

#include <QString>
#include <QtPlugin>
#include <memory>

class QWidget;

namespace brenvox {

class DownloadList;
class Notifier;
class WebProfiles;

// Where the web views keep their website data.
struct WebProfileOptions
{
    QString dataRoot; // persistent storage of every generation lives below it
    QString cacheRoot; // the HTTP caches likewise
    QString userAgentSuffix;
};

// What the module's workspace is made with.
struct WorkspaceModuleOptions
{
    // Its profiles and downloads are left empty: they are the module's own.
    WorkspaceServices services;
    // A download that finishes while the workspace is out of view is announced here.
    Notifier *notifier = nullptr;
    WebProfileOptions profiles;
    WorkspaceTiming timing;
};

// The editing actions a web view carries out for the Edit menu, in the Edit menu's order.
enum class PageEdit { undo, redo, cut, copy, paste, selectAll };

// What the module makes for one process: the workspace, the web views' profiles and the
// downloads they save. Destroying it takes them all down.
class WorkspaceParts
{
public:
    virtual ~WorkspaceParts() = default;
    virtual Workspace *workspace() const = 0;
    virtual DownloadList *downloads() const = 0;
    virtual WebProfiles *profiles() const = 0;
};

// The part of the app that needs the web engine, loaded when the workspace is first needed so
// that a start reaches its first paint without mapping the engine's libraries. Nothing here
// needs the web engine's headers.
class WorkspaceModule
{
public:
    virtual ~WorkspaceModule() = default;

    // Once, before anything else of the module: the engine takes URL schemes only before its
    // first profile exists.
    virtual void registerUrlSchemes() = 0;
    virtual std::unique_ptr<WorkspaceParts> create(const WorkspaceModuleOptions &options) = 0;
    // Whether `widget` is a web view (of the workspace or a viewer); if so it carries out `edit`.
    virtual bool editWebView(QWidget *widget, PageEdit edit) = 0;
};

} // namespace brenvox

#define BrenvoxWorkspaceModule_iid "app.brenvox.WorkspaceModule/1"
Q_DECLARE_INTERFACE(brenvox::WorkspaceModule, BrenvoxWorkspaceModule_iid)
