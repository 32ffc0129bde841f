#pragma once

#include "Bridge.h"

#include <QString>

namespace brenvox {

// What the workspace asks of the desktop notification centre. The notifier implements it; tests
// record the calls.
class WorkspaceNotifier
{
public:
    virtual ~WorkspaceNotifier() = default;
    virtual void show(const DesktopNotification &notification) = 0;
    // False when the desktop has no notification centre.
    virtual bool hasCenter() const = 0;
    virtual void removeDelivered(const QString &identifier) = 0;
    virtual void removeAllDelivered() = 0;
    virtual void playSound(AlertSoundKind kind) = 0;
};

// Modal alerts over the main window: a fixed sentence and the error's description beneath it.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void showAlert(const QString &message, const QString &informativeText) = 0;
};

} // namespace brenvox
