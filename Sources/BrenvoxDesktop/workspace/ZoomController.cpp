/*
 * Keeps one zoom level per signed-in user and store. Each time the session's user changes, it
 * reads the stored level, and falls back to 100 when there is no user, no stored value or a value
 * outside kZoomSteps. zoomIn, zoomOut and resetZoom step through kZoomSteps and write the result
 * back. Every change ends in apply(), which hands the factor to the workspace. percentChanged
 * fires only when the number actually moved.
 */
#include "workspace/ZoomController.h"

#include "SettingsKeys.h"
#include "session/Session.h"
#include "workspace/Workspace.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace brenvox {

// Finds the first level strictly beyond `percent` in the chosen direction, so a value between
// levels goes to its neighbour: 95 up gives 100, 95 down gives 90. At the ends the end itself
// comes back (300 up stays 300). Any direction not above zero counts as down.
int nextZoomStep(int percent, int direction)
{
    if (direction > 0) {
        for (int step : kZoomSteps) {
            if (step > percent)
                return step;
        }
        return kZoomSteps.back();
    }
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
        if (*it < percent)
            return *it;
    }
    return kZoomSteps.front();
}

ZoomController::ZoomController(Session *session, Workspace *web, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_web(web)
{
    connect(session, &Session::meChanged, this, &ZoomController::meChanged);
    meChanged();
}

ZoomController::~ZoomController() = default;

void ZoomController::zoomIn()
{
    setPercent(nextZoomStep(m_percent, 1));
}

void ZoomController::zoomOut()
{
    setPercent(nextZoomStep(m_percent, -1));
}

void ZoomController::resetZoom()
{
    setPercent(100);
}

void ZoomController::setPercent(int percent)
{
    const int clamped = std::clamp(percent, kZoomSteps.front(), kZoomSteps.back());
    // Without a known user and store nothing is written, but the level still changes for this
    // session; 100 is kept by removing the key.
    if (const auto key = settingsKey()) {
        QSettings settings;
        if (clamped == 100)
            settings.remove(*key);
        else
            settings.setValue(*key, clamped);
    }
    const bool changed = clamped != m_percent;
    m_percent = clamped;
    apply();
    if (changed)
        Q_EMIT percentChanged(m_percent);
}

void ZoomController::meChanged()
{
    // Another user or store (or none): its own level, 100 % when it has none.
    int percent = 100;
    if (const auto key = settingsKey()) {
        bool ok = false;
        const int stored = QSettings().value(*key).toInt(&ok);
        if (ok && stored >= kZoomSteps.front() && stored <= kZoomSteps.back())
            percent = stored;
    }
    const bool changed = percent != m_percent;
    m_percent = percent;
    apply();
    if (changed)
        Q_EMIT percentChanged(m_percent);
}

void ZoomController::apply()
{
    // The workspace keeps it for its next pages and viewers.
    if (m_web)
        m_web->setZoomFactor(m_percent / 100.0);
}

std::optional<QString> ZoomController::settingsKey() const
{
    const auto me = m_session ? m_session->me() : std::nullopt;
    if (!me)
        return std::nullopt;
    return SettingsKeys::workspaceZoom(me->user.identityId, me->store.storeId);
}

} // namespace brenvox
