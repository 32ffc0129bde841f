#pragma once

#include <QByteArray>

namespace brenvox {

// Chromium's switches that keep hidden and minimised pages running at full rate: without them
// the workspace's timers slow to once a second when the window is hidden, and to once a minute
// after a few minutes, which would delay every order notification. The page still reads
// "hidden". They apply to the whole web engine and must be set before it starts.
QByteArray backgroundThrottlingSwitches();

// Adds the switches to QTWEBENGINE_CHROMIUM_FLAGS, keeping what is already there. Call in
// main() before the application object exists.
void keepHiddenPagesRunning();

} // namespace brenvox
