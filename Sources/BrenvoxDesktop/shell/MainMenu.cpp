/*
 * Builds the menu bar from the shared command table and keeps each item's enabled state in line
 * with the session, the workspace, the updater and the root view. The constructor calls build(),
 * which fills the bar and hooks every menu's aboutToShow. It then calls follow(), which hooks the
 * sources' change signals. Both lead to updateActions(), which takes one state() snapshot and
 * applies the validation rules to every item. The sources are held by QPointer, so any source that
 * has gone reads as absent.
 */
#include "shell/MainMenu.h"

#include "session/Session.h"
#include "shell/AppCommands.h"
#include "shell/GoMenu.h"
#include "shell/RootView.h"
#include "shell/Updater.h"
#include "shell/WorkspaceView.h"
#include "workspace/Workspace.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace brenvox {

MainMenu::MainMenu(AppCommands *target, GoMenu *go, QMenuBar *bar, const MenuSources &sources, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_session(sources.session)
    , m_web(sources.web)
    , m_updater(sources.updater)
    , m_root(sources.root)
{
    build(target, go->menu());
    follow(go, sources);
}

void MainMenu::build(AppCommands *target, QMenu *go)
{
    // A null entry in the list stands for a separator, so each menu is written as one flat list.
    auto add = [target](QMenu *menu, std::initializer_list<const Command *> commands) {
        for (const Command *command : commands) {
            if (command)
                addCommand(menu, *command, target);
            else
                menu->addSeparator();
        }
    };
    using namespace Commands;

    auto *app = m_bar->addMenu(u"brenvox"_s);
    add(app, { &about, &checkForUpdates, nullptr, &settings, nullptr, &hide, nullptr, &quit });

    auto *edit = m_bar->addMenu(u"編輯"_s);
    add(edit, { &undo, &redo, nullptr, &cut, &copy, &paste, &selectAll, nullptr, &find });

    auto *view = m_bar->addMenu(u"顯示方式"_s);
    add(view, { &reload, nullptr, &zoomIn, &zoomOut, &actualSize, nullptr, &fullScreen });

    // The Go menu stays owned by GoMenu; the bar only shows it.
    go->setTitle(u"前往"_s);
    m_bar->addMenu(go);

    auto *window = m_bar->addMenu(u"視窗"_s);
    add(window, { &minimize, &zoomWindow, &closeWindow, nullptr, &mainWindow });

    // Items are validated whenever a menu opens, as well as when their inputs change.
    for (auto *menu : { app, edit, view, go, window })
        connect(menu, &QMenu::aboutToShow, this, &MainMenu::updateActions);
}

void MainMenu::follow(GoMenu *go, const MenuSources &sources)
{
    // An absent source gets no connection, so its items are validated only when a menu opens.
    auto on = [this](auto *source, auto signal) {
        if (source)
            connect(source, signal, this, &MainMenu::updateActions);
    };
    on(go, &GoMenu::rebuilt);
    on(sources.session, &Session::phaseChanged);
    on(sources.session, &Session::meChanged);
    on(sources.web, &Workspace::readyChanged);
    on(sources.web, &Workspace::overlayChanged);
    on(sources.web, &Workspace::sheetChanged);
    // The history moves with every address of the page.
    on(sources.web, &Workspace::urlChanged);
    on(sources.updater, &Updater::canCheckChanged);
}

MenuState MainMenu::state() const
{
    MenuState state;
    state.signedIn = m_session && m_session->phase().is(SessionPhase::Kind::signedIn);
    state.hasWorkspace = m_web != nullptr;
    state.workspaceReady = m_web && m_web->ready();
    // Only a page that exists has a history; asking for it must not start the engine.
    if (state.workspaceReady) {
        state.backIsTenant = m_web->canGoBack();
        state.forwardIsTenant = m_web->canGoForward();
    }
    // Without a user profile, availableStores keeps MenuState's default.
    if (m_session && m_session->me())
        state.availableStores = int(m_session->me()->availableStores.size());
    state.canCheckForUpdates = m_updater && m_updater->canCheck();
    // pageShown is read only while the root view exists and has a workspace screen.
    if (auto *workspace = m_root ? m_root->workspace() : nullptr)
        state.pageShown = workspace->pageShown();
    return state;
}

void MainMenu::updateActions()
{
    // The window and its bar go first when the app ends.
    if (!m_bar)
        return;
    const auto state = this->state();
    const auto barItems = m_bar->actions();
    for (auto *barItem : barItems) {
        // Only bar entries with a submenu are walked, and only the items directly inside are set;
        // nested submenus are not descended into.
        if (!barItem->menu())
            continue;
        for (auto *action : barItem->menu()->actions()) {
            if (!action->isSeparator())
                action->setEnabled(isMenuCommandEnabled(menuCommandOf(action), state));
        }
    }
}

} // namespace brenvox
