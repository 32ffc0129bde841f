#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <optional>

namespace brenvox {

class Session;
class Workspace;

// The zoom levels of the workspace, in percent, from the smallest to the largest.
inline constexpr std::array<int, 13> kZoomSteps { 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300 };

// The next level up (direction 1) or down (-1) from `percent`, which need not be a level itself;
// the bounds stay where they are.
int nextZoomStep(int percent, int direction);

// The zoom of the workspace: one level per user and store, kept in the settings under
// "workspaceZoom/<identity>/<store>" and put back whenever the page changes (the engine starts
// every new page, and so every reload and store switch, at 100 %). Viewers open at the
// workspace's zoom.
class ZoomController : public QObject
{
    Q_OBJECT

public:
    ZoomController(Session *session, Workspace *web, QObject *parent = nullptr);
    ~ZoomController() override;

    // The level in percent for the current user and store (100 while they are unknown).
    int percent() const { return m_percent; }

    void zoomIn();
    void zoomOut();
    void resetZoom();

Q_SIGNALS:
    void percentChanged(int percent);

private:
    void setPercent(int percent);
    void meChanged();
    void apply();
    std::optional<QString> settingsKey() const;

    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    int m_percent = 100;
};

} // namespace brenvox
