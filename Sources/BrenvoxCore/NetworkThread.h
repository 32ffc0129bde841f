#pragma once

#include <QPointer>
#include <QThread>

class QNetworkAccessManager;

namespace brenvox {

// A QNetworkAccessManager on a thread of its own. Qt's HTTP thread hands a new TLS connection's
// `encrypted` and a POST's body to the manager's thread and waits for it, so a manager on the main
// thread sends nothing while the main thread loads the web engine. Here the sign-in's requests
// leave and come back meanwhile; only their answers wait for the main thread.
//
// Made, used and destroyed on the main thread; the manager itself is used from its own thread
// only (APIClient hands each exchange over). Stopping aborts the exchanges still open, so each
// one finishes, then ends the thread. The application object stops every network thread still
// running when it is destroyed: Qt's TLS backends go with it, and an exchange starting on another
// thread then would crash.
class NetworkThread
{
public:
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread &) = delete;
    NetworkThread &operator=(const NetworkThread &) = delete;

    // Null once stopped.
    QPointer<QNetworkAccessManager> manager() const { return m_manager; }

private:
    void stop();
    static void stopAll();

    QThread m_thread;
    QPointer<QNetworkAccessManager> m_manager;
};

} // namespace brenvox
