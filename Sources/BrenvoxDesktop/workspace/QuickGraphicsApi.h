#pragma once

#include <QQuickWindow>

namespace brenvox {

// The web engine's views draw through Qt Quick, which it wants on OpenGL (or Vulkan) and shares
// OpenGL contexts with. Linked to the executable, the engine chose that before main(); loaded at
// run time, whatever brings the first Qt Quick widget chooses it first, as the engine would.
inline void chooseWebEngineGraphicsApi()
{
    const auto api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

} // namespace brenvox
