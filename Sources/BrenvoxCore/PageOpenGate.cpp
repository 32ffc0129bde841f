/*
 * Keeps three lists of times per page and decides each open request against them. gesture records
 * clicks. decide first drops allowed opens older than a second and gesture-less downloads older
 * than the download window. It then checks the frame and the gesture for new windows and external
 * addresses, then the per-second burst, then the download quota. On allow it spends one gesture
 * and records the time. takeGesture lets a caller spend the gesture before a round trip and then
 * pass gestureTaken, so decide neither demands nor spends another.
 */
#include "PageOpenGate.h"

#include <algorithm>

namespace brenvox {

namespace {
// At most eight unused gestures are kept; a ninth pushes out the oldest.
constexpr qsizetype kKeptGestures = 8;
}

void PageOpenGate::gesture(qint64 atMs)
{
    m_gestures.append(atMs);
    if (m_gestures.size() > kKeptGestures)
        m_gestures.removeFirst();
}

bool PageOpenGate::hasGesture(qint64 atMs) const
{
    // A gesture counts only if it is not in the future and at most gestureLifetimeMs old: with one
    // at 1000, an ask at 6000 passes and one at 6001 fails.
    return std::any_of(m_gestures.cbegin(), m_gestures.cend(),
                       [atMs](qint64 g) { return atMs >= g && atMs - g <= gestureLifetimeMs; });
}

bool PageOpenGate::takeGesture(qint64 atMs)
{
    // Stale ones go with it; one from the future (a clock step) stays.
    m_gestures.removeIf([atMs](qint64 g) { return atMs - g > gestureLifetimeMs; });
    // The list is oldest first, so the oldest usable gesture is spent; a future one is skipped and
    // kept.
    const auto it = std::find_if(m_gestures.begin(), m_gestures.end(), [atMs](qint64 g) { return atMs >= g; });
    if (it == m_gestures.end())
        return false;
    m_gestures.erase(it);
    return true;
}

void PageOpenGate::dropOlder(QList<qint64> &times, qint64 before)
{
    times.removeIf([before](qint64 t) { return t <= before; });
}

OpenVerdict PageOpenGate::decide(const OpenAsk &ask)
{
    // Only allowed times strictly newer than one second ago stay: at 2000, an allow at 1000 is
    // dropped and one at 1001 still counts toward burstPerSecond.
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
    // Checked after the gesture tests, so a refused window is not counted; redirect and viewer
    // asks meet only this limit.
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
        takeGesture(ask.atMs);
    m_allowed.append(ask.atMs);
    return OpenVerdict::allow;
}

} // namespace brenvox
