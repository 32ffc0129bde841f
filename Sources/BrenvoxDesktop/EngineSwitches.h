#pragma once

#include <QByteArray>
#include <QString>

namespace brenvox {

// Chromium's switches that keep hidden and minimised pages running at full rate: without them
// the workspace's timers slow to once a second when the window is hidden, and to once a minute
// after a few minutes, which would delay every order notification. The page still reads
// "hidden". They apply to the whole web engine and must be set before it starts.
QByteArray backgroundThrottlingSwitches();

// Adds the switches to QTWEBENGINE_CHROMIUM_FLAGS, keeping what is already there. Call in
// main() before the application object exists.
void keepHiddenPagesRunning();

// Without a GPU device (no /dev/dri node, no NVIDIA device) the only OpenGL is Mesa's software
// rasterizer, which composites the page at a far higher cost in CPU and memory than Qt Quick's
// software renderer with Chromium's own software compositing: chooses those then, unless the
// user picked a scene graph backend. Call in main() before the application object exists.
void preferSoftwareRenderingWithoutGpu();
// Whether a GPU device node is present under this /dev folder.
bool hasGpuDevice(const QString &devRoot);

} // namespace brenvox
