#include "shell/GoMenu.h"

#include "shell/AppCommands.h"
#include "workspace/Workspace.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace brenvox {

GoMenu::GoMenu(AppCommands *target, Workspace *web, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_web(web)
    , m_menu(new QMenu(u"前往"_s))
{
    if (m_web) {
        connect(m_web, &Workspace::navItemsChanged, this, &GoMenu::onNavItemsChanged);
        rebuild(m_web->navItems());
    } else {
        rebuild({});
    }
}

GoMenu::~GoMenu()
{
    // The menu bar only shows the menu; it never owns it.
    delete m_menu.data();
}

void GoMenu::onNavItemsChanged()
{
    if (m_web)
        rebuild(m_web->navItems());
}

void GoMenu::rebuild(const QList<NavEntry> &entries)
{
    if (m_shown == entries)
        return;
    m_shown = entries;
    // Not clear(): it deletes some actions at once and keeps those that another widget also
    // shows (the window holds them for their shortcuts). All go, and later, as one may be
    // firing now; their shortcuts go at once so that the old Ctrl+1… cannot clash.
    const auto old = m_menu->actions();
    for (auto *action : old) {
        m_menu->removeAction(action);
        if (action->parent() == m_menu.data()) {
            action->setShortcuts({});
            action->deleteLater();
        }
    }

    addCommand(m_menu, Commands::palette, m_target);
    m_menu->addSeparator();
    for (const Command *command : { &Commands::home, &Commands::notifications, &Commands::back, &Commands::forward })
        addCommand(m_menu, *command, m_target);
    if (!entries.isEmpty())
        m_menu->addSeparator();
    auto *target = m_target;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto *action = m_menu->addAction(entries[i].title);
        setMenuCommand(action, MenuCommand::openNavItem);
        // Ctrl+1 to Ctrl+9 for the first nine.
        if (i < 9)
            action->setShortcut(QKeySequence(u"Ctrl+"_s + QString::number(i + 1)));
        action->setData(entries[i].path);
        connect(action, &QAction::triggered, action, [target, action] {
            if (action->data().typeId() == QMetaType::QString)
                target->openNavItem(action->data().toString());
        });
    }
    m_menu->addSeparator();
    addCommand(m_menu, Commands::storePicker, m_target);
    addCommand(m_menu, Commands::copyAppLink, m_target);
    Q_EMIT rebuilt();
}

} // namespace brenvox
