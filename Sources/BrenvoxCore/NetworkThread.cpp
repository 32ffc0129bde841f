#include "NetworkThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <vector>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// The threads still running, for the application's destructor. Main thread only.
std::vector<NetworkThread *> &running()
{
    static std::vector<NetworkThread *> threads;
    return threads;
}

} // namespace

NetworkThread::NetworkThread()
    : m_manager(new QNetworkAccessManager)
{
    m_thread.setObjectName(u"brenvox-network"_s);
    m_manager->moveToThread(&m_thread);
    m_thread.start();
    if (running().empty())
        qAddPostRoutine(&NetworkThread::stopAll);
    running().push_back(this);
}

NetworkThread::~NetworkThread()
{
    stop();
}

void NetworkThread::stop()
{
    std::erase(running(), this);
    if (running().empty())
        qRemovePostRoutine(&NetworkThread::stopAll);
    if (!m_thread.isRunning())
        return;
    // Queued behind every exchange handed over so far, so none is left unstarted. The manager
    // deletes its replies without a finished signal; aborting them first lets their waiters go on.
    QMetaObject::invokeMethod(
        m_manager,
        [manager = m_manager.data()] {
            for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
                reply->abort();
            delete manager;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void NetworkThread::stopAll()
{
    const std::vector<NetworkThread *> threads = running();
    for (NetworkThread *thread : threads)
        thread->stop();
}

} // namespace brenvox
