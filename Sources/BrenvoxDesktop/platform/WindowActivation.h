#pragma once

#include "InstanceMessage.h"

class QWidget;

namespace brenvox {

// Shows, raises and focuses a top-level window, using the launcher's token where the desktop wants
// one before it moves the focus: on Wayland the xdg-activation token, on X11 the startup id's
// timestamp, after which the launcher's startup feedback (the busy cursor) is ended. Without a
// token the desktop decides alone (it may only mark the window as wanting attention).
void activateWindow(QWidget *window, const ActivationToken &token = {});

} // namespace brenvox
