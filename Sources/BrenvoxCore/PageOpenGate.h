#pragma once

#include <QList>
#include <QtGlobal>

namespace brenvox {

// What page content asks to open outside its own view.
enum class OpenKind {
    newWindow, // window.open, a link with a new-window target
    external, // the page hands an address to the browser or the system's handler
    redirect, // the server's redirect of the top frame to another site: the browser opens it
    viewer, // the workspace's own "open" message shows a page or file of the tenant in a viewer
    download,
};

struct OpenAsk
{
    OpenKind kind = OpenKind::newWindow;
    bool userInitiated = false; // the engine's word for a new window: a gesture made it
    bool mainFrame = true; // false: the user's focus is in a sub-frame of another origin
    qint64 atMs = 0; // a monotonic clock
    // The gesture was taken for this ask before a round trip to the page (takeGesture).
    bool gestureTaken = false;
};

enum class OpenVerdict {
    allow,
    noGesture, // a new window or an external address without a click or key press of the user
    subFrame, // a new window or an external address after a click in a sub-frame of another origin
    burst, // more than the page may open in one second
    downloadQuota, // too many downloads without a gesture
};

// Decides, per page, what its content may open. A user gesture is a click or key press that
// reached the page's view; each one allows one new window for a short while, so a script cannot
// turn one click into a flood. Every kind counts against a small limit per second, and a page
// may start only a few downloads in a minute without a gesture. Time comes from the caller.
//
//   gesture(t)       one more unused gesture (a few are kept)
//   decide(newWindow) needs the engine's userInitiated, the main frame and an unused gesture
//                    younger than gestureLifetimeMs, which it uses up
//   decide(external) needs the main frame and an unused gesture, which it uses up
//   decide(download) uses up a gesture when there is one, else counts against the quota
//   decide(any)      at most burstPerSecond allowed in any second
class PageOpenGate
{
public:
    static constexpr int burstPerSecond = 5;
    // As long as Chromium lets a click count as a user activation.
    static constexpr qint64 gestureLifetimeMs = 5000;
    static constexpr int gesturelessDownloads = 3;
    static constexpr qint64 downloadWindowMs = 60000;

    void gesture(qint64 atMs);
    bool hasGesture(qint64 atMs) const;
    // Uses up the unused gesture now, for an ask that is decided after a round trip to the page:
    // a later click must not be spent on it. True when there was one.
    bool takeGesture(qint64 atMs);
    OpenVerdict decide(const OpenAsk &ask);

private:
    static void dropOlder(QList<qint64> &times, qint64 before);

    // Unused gestures, oldest first: two quick clicks may both arrive before their requests.
    QList<qint64> m_gestures;
    QList<qint64> m_allowed; // within the last second
    QList<qint64> m_gesturelessDownloads; // within the download window
};

} // namespace brenvox
