#pragma once

#include "MenuValidation.h"

#include <QObject>
#include <QPointer>

class QMenu;
class QMenuBar;

namespace brenvox {

class AppCommands;
class GoMenu;
class RootView;
class Session;
class Updater;
class Workspace;

// What the validation reads; each may be absent, and each outlives the menu or is followed by it.
struct MenuSources
{
    Session *session = nullptr;
    Workspace *web = nullptr;
    Updater *updater = nullptr;
    RootView *root = nullptr; // for the workspace screen, whose page may be covered
};

// The menu bar: the application, edit, view, Go and window menus with their items from the
// command table. The items are enabled by the validation rules whenever a menu opens and
// whenever what the rules read changes.
class MainMenu : public QObject
{
    Q_OBJECT

public:
    // Fills `bar` (which the window owns) and shows `go` in it; `target` must outlive the menu.
    MainMenu(AppCommands *target, GoMenu *go, QMenuBar *bar, const MenuSources &sources, QObject *parent = nullptr);

    MenuState state() const;
    // Applies the validation rules to every item of the menu bar.
    void updateActions();

private:
    void build(AppCommands *target, QMenu *go);
    void follow(GoMenu *go, const MenuSources &sources);

    QPointer<QMenuBar> m_bar;
    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    QPointer<Updater> m_updater;
    QPointer<RootView> m_root;
};

} // namespace brenvox
