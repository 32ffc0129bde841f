#pragma once

#include "Bridge.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <optional>

namespace brenvox {

class AppCommands;
class Workspace;

// The "前往" menu: fixed items around one item per navigation entry the page publishes.
class GoMenu : public QObject
{
    Q_OBJECT

public:
    // `target` must outlive the menu. Follows `web`'s navigation entries when given.
    GoMenu(AppCommands *target, Workspace *web, QObject *parent = nullptr);
    ~GoMenu() override;

    QMenu *menu() const { return m_menu; }

Q_SIGNALS:
    // The items were replaced (their shortcuts must be taken up again).
    void rebuilt();

public:
    // Rebuilds the items for these entries; the same list as last time changes nothing.
    // Public for tests, which feed entries without a page.
    void rebuild(const QList<NavEntry> &entries);

private:
    void onNavItemsChanged();

    AppCommands *m_target;
    QPointer<Workspace> m_web;
    QPointer<QMenu> m_menu;
    std::optional<QList<NavEntry>> m_shown;
};

} // namespace brenvox
