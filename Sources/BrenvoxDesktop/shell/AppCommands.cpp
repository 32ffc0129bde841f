/*
 * Turns a Command table entry into a menu action: the item gets its title, its validation rule
 * stored as a property, and its keys when asked. Triggering it runs the command on the target.
 * menuCommandOf reads that property back.
 */
#include "shell/AppCommands.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace brenvox {
namespace {

constexpr char kCommandProperty[] = "brenvoxMenuCommand";

} // namespace

QList<QKeySequence> Command::shortcuts() const
{
    QList<QKeySequence> list;
    for (const QStringView key : keys) {
        // The keys array always has two slots, so a command with one key leaves the second empty,
        // and that slot is skipped.
        if (!key.isEmpty())
            list.append(QKeySequence(key.toString()));
    }
    return list;
}

QAction *addCommand(QMenu *menu, const Command &command, AppCommands *target, WithKeys keys)
{
    auto *action = menu->addAction(command.title.toString());
    setMenuCommand(action, command.rule);
    if (keys == WithKeys::yes) {
        action->setShortcuts(command.shortcuts());
        if (command.scope == Command::Scope::application)
            action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // The lambda keeps its own copy of the function pointer, not a reference to the command.
    const auto run = command.run;
    QObject::connect(action, &QAction::triggered, action, [target, run] {
        if (target)
            run(*target);
    });
    return action;
}

MenuCommand menuCommandOf(const QAction *action)
{
    const auto value = action->property(kCommandProperty);
    // An action made without setMenuCommand has no such property and reports `other`.
    return value.isValid() ? MenuCommand(value.toInt()) : MenuCommand::other;
}

void setMenuCommand(QAction *action, MenuCommand command)
{
    action->setProperty(kCommandProperty, int(command));
}

} // namespace brenvox
