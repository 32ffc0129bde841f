#include "PageOpenGate.h"

namespace brenvox {

bool PageOpenGate::hasGesture(qint64 atMs) const
{
    return m_gestureAt >= 0 && atMs >= m_gestureAt && atMs - m_gestureAt <= gestureLifetimeMs;
}

bool PageOpenGate::takeGesture(qint64 atMs)
{
    const bool had = hasGesture(atMs);
    m_gestureAt = -1;
    return had;
}

void PageOpenGate::dropOlder(QList<qint64> &times, qint64 before)
{
    times.removeIf([before](qint64 t) { return t <= before; });
}

OpenVerdict PageOpenGate::decide(const OpenAsk &ask)
{
    dropOlder(m_allowed, ask.atMs - 1000);
    dropOlder(m_gesturelessDownloads, ask.atMs - downloadWindowMs);
    const bool gesture = ask.gestureTaken || hasGesture(ask.atMs);

    if (ask.kind == OpenKind::newWindow) {
        if (!ask.mainFrame)
            return OpenVerdict::subFrame;
        if (!ask.userInitiated || !gesture)
            return OpenVerdict::noGesture;
    }
    if (ask.kind == OpenKind::external) {
        if (!ask.mainFrame)
            return OpenVerdict::subFrame;
        if (!gesture)
            return OpenVerdict::noGesture;
    }
    if (m_allowed.size() >= burstPerSecond)
        return OpenVerdict::burst;
    if (ask.kind == OpenKind::download && !gesture) {
        if (m_gesturelessDownloads.size() >= gesturelessDownloads)
            return OpenVerdict::downloadQuota;
        m_gesturelessDownloads.append(ask.atMs);
    }
    // One gesture, one window, one address handed out or one download.
    if (gesture && !ask.gestureTaken
        && (ask.kind == OpenKind::newWindow || ask.kind == OpenKind::external || ask.kind == OpenKind::download))
        m_gestureAt = -1;
    m_allowed.append(ask.atMs);
    return OpenVerdict::allow;
}

} // namespace brenvox
