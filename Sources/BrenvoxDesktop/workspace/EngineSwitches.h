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

// Chromium starts a second zygote, without the sandbox, for helper processes that run unsandboxed;
// with the network service in the browser process and software compositing it is never used, yet
// costs a process (about 9 MiB) and a blocking launch while the engine starts. Such a helper, if one
// is ever needed, is then launched directly. The renderers' sandboxed zygote stays. Call in main()
// before the application object exists.
void startFewerEngineProcesses();

// Without a GPU device (no /dev/dri node, no NVIDIA device) the only OpenGL is Mesa's software
// rasterizer, which composites the page at a far higher cost in CPU and memory than Qt Quick's
// software renderer with Chromium's own software compositing: chooses those then, unless the
// user picked a scene graph backend. Nothing then draws with OpenGL, so on X11 it is not set up
// at all: loading the software driver for the shared context alone costs a start about 150 ms
// before its first window. Call in main() before the application object exists.
void preferSoftwareRenderingWithoutGpu();
// Once the application object exists the display connection has read its switch: drops it from
// the environment again, so that programs the app opens (a file manager, a viewer) do not inherit
// it. The scene graph and engine switches stay, as they are read when the web engine starts.
void forgetStartupDisplaySwitches();
// Whether a GPU device node is present under this /dev folder.
bool hasGpuDevice(const QString &devRoot);

} // namespace brenvox
